// A recovery on a FAT32 volume cut off at each of its writes in turn: the FAT copies, the
// FSInfo sector, the directory cluster holding the entry. It flushes after each of those
// steps, so the cut is made two ways: the write fails and those before it landed, or the
// power goes and the writes since the last flush are lost. Whatever it leaves, fsck.fat
// judges no worse than clusters no entry names, FAT copies that differ or a free count
// it mends; repaired, the un-erase run again brings the file back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fat32_cells.h"
#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/recording_volume.h"
#include "support/wide_image.h"
#include "unerase/fat_image.h"

namespace korve::test {
namespace {

struct CutOffLayout {
    const char* name;
    const char* mkfs;     // options besides -F 32
    unsigned fatCopies;   // that each FAT transfer goes to
};
void PrintTo(const CutOffLayout& layout, std::ostream* out) { *out << layout.name; }

// An erased file and how its recovery is asked for.
struct Erased {
    std::string keys, path, directory, name;
    std::vector<std::uint8_t> data;
    unsigned fatRuns;  // the runs of consecutive FAT sectors its chain changes
};

class Fat32CutOff : public ::testing::TestWithParam<CutOffLayout> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mmd", "mdir", "mtype", "mshowfat"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        // 64 MB of one-sector clusters: a 40 MB filler puts the files past cluster 65535.
        image = WideImage::makeFat32(65536, GetParam().mkfs, 40);
        ASSERT_TRUE(image);
        layout = parseFsckLayout(runCommand("fsck.fat -n -v " + image->quoted() + " 2>&1").output);
        ASSERT_GT(layout.bytesPerSector, 0);
    }

    CommandResult mtools(const std::string& command) const {
        return runCommand(command + " -i " + image->quoted() + " 2>&1");
    }
    void tool(const std::string& command) const { ASSERT_EQ(mtools(command).status, 0) << command; }
    CommandResult fsck() const { return runCommand("fsck.fat -n " + image->quoted() + " 2>&1"); }
    void restore(const std::filesystem::path& copy) const {
        ASSERT_EQ(runCommand("cp --sparse=always '" + copy.string() + "' " + image->quoted()).status, 0);
    }

    struct Recorded {
        std::vector<RecordingVolume::Write> writes;
        std::vector<std::size_t> flushedAfter;
    };

    // Runs KORVE on the image file through a volume whose write numbered `failing` is cut off
    // as CUT says; what it wrote, failed or not, and when it flushed.
    Recorded korve(const std::string& keys, std::optional<std::size_t> failing, std::string* screen = nullptr,
                   RecordingVolume::Cut cut = RecordingVolume::Cut::WriteFails) {
        ProgramRun run;
        auto volume = std::make_unique<RecordingVolume>(image->open(), failing, cut);
        const RecordingVolume& recorded = *volume;
        run.withOwnVolume(std::move(volume));
        EXPECT_TRUE(run.run(keys));
        EXPECT_EQ(run.frontend->keysLeft(), 0u);
        if (screen) *screen = run.screenText();
        if (!failing) {
            EXPECT_EQ(run.row(24), "*** FILE RECOVERY COMPLETE ***") << run.screenText();
        }
        return {recorded.writes, recorded.flushedAfter};
    }

    std::unique_ptr<WideImage> image;
    FsckLayout layout;
};

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32CutOff,
                         ::testing::Values(CutOffLayout{"TwoMirroredFats", "-s 1", 2},
                                           CutOffLayout{"OneFat", "-s 1 -f 1", 1}),
                         [](const auto& info) { return info.param.name; });

TEST_P(Fat32CutOff, ARecoveryCutOffAtAnyWriteLeavesWhatFsckMendsAndCanBeRunAgain) {
    const std::size_t perFatSector = static_cast<std::size_t>(layout.bytesPerSector) / 4;
    const std::size_t cluster = static_cast<std::size_t>(layout.bytesPerCluster);
    // REPORT.TXT fills a hole before KEEP.BIN and goes on after it: KEEP.BIN's chain covers
    // more than a FAT sector, so REPORT.TXT's changes two runs of FAT sectors apart and a
    // cut between them leaves half a chain.
    Erased report{"RET F5 \"y\" \"n\" \"REPORT.TXT\" RET", "::REPORT.TXT", "::", "REPORT", patterned(cluster * 200, 8), 2};
    Erased deep{"RET F5 \"y\" \"y\" \"SUB\" RET \"DEEP.TXT\" RET", "::SUB/DEEP.TXT", "::SUB", "DEEP",
                patterned(cluster * perFatSector * 2 + 77, 9), 1};
    tool("mmd ::SUB");
    ASSERT_TRUE(image->copyIn(patterned(cluster * 50, 1), "::HOLE.BIN"));
    ASSERT_TRUE(image->copyIn(patterned(cluster * perFatSector * 2, 2), "::KEEP.BIN"));
    tool("mdel ::HOLE.BIN");
    ASSERT_TRUE(forgetNextFree(image->path().string(), layout.bytesPerSector));
    ASSERT_TRUE(image->copyIn(report.data, report.path));
    ASSERT_TRUE(image->copyIn(deep.data, deep.path));
    const std::vector<std::uint32_t> reportChain = image->clustersOf(report.path);
    const std::vector<std::uint32_t> keepChain = image->clustersOf("::KEEP.BIN");
    ASSERT_GT(reportChain.front(), 0xFFFFu);
    ASSERT_LT(reportChain.front(), keepChain.front()) << "in the hole";
    ASSERT_GT(reportChain.back(), keepChain.back()) << "and after KEEP.BIN";
    ASSERT_GT(image->clustersOf(deep.path).front(), 0xFFFFu);
    tool("mdel " + report.path + " " + deep.path);
    const auto erased = image->snapshot("erased.img");

    for (const Erased& e : {report, deep}) {
        SCOPED_TRACE(e.path);
        ASSERT_NO_FATAL_FAILURE(restore(erased));
        const Recorded recovery = korve(e.keys, std::nullopt);
        const std::size_t recoveryWrites = recovery.writes.size();
        const std::size_t fatWrites = e.fatRuns * GetParam().fatCopies;
        ASSERT_EQ(recoveryWrites, fatWrites + 2) << "the FAT copies, FSInfo and the entry";
        EXPECT_EQ(recovery.flushedAfter, (std::vector<std::size_t>{fatWrites, fatWrites + 1, fatWrites + 2}))
            << "one flush after each step";
        for (std::size_t cut = 0; cut < 2 * recoveryWrites; ++cut) {
            const auto how = cut < recoveryWrites ? RecordingVolume::Cut::WriteFails : RecordingVolume::Cut::PowerLost;
            const std::size_t at = cut % recoveryWrites;
            SCOPED_TRACE((how == RecordingVolume::Cut::PowerLost ? "power lost at write " : "cut off at write ") +
                         std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(restore(erased));
            std::string screen;
            const auto writes = korve(e.keys, at, &screen, how).writes;
            EXPECT_EQ(writes.size(), at + 1) << "nothing written after the failure";
            EXPECT_NE(screen.find("FATAL ERROR #12"), std::string::npos) << screen;

            const CommandResult judged = fsck();
            EXPECT_EQ(worseThanLostClusters(judged.output), std::vector<std::string>{}) << judged.output;
            EXPECT_EQ(mtools("mdir -b " + e.directory).output.find(e.name), std::string::npos) << "the entry stays erased";
            if (judged.status != 0) {
                const std::string repair = reclaimLostClusters(image->path().string());
                const CommandResult repaired = fsck();
                EXPECT_EQ(repaired.status, 0) << judged.output << repair << repaired.output;
            }

            korve(e.keys, std::nullopt);
            const CommandResult again = fsck();
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_TRUE(mtype(image->path(), e.path) == asText(e.data)) << "not the file as it was";
        }
    }
}

}  // namespace
}  // namespace korve::test
