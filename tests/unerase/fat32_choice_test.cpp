// The choice of first cluster on FAT32 volumes of more than 8 million clusters made by
// mkfs.fat (4 GB of 512-byte clusters, 32 GB of 4 KB clusters, both sparse): a file whose
// high word was cleared at its erasure has some 127 candidates. The one holding data comes
// first, the list pages 15 at a time with its count and header on every page, numbers past
// 99 are taken, every refusal writes nothing, and the recovery is exact (mtype, fsck.fat).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/recording_volume.h"
#include "support/wide_image.h"
#include "support/wide_images.h"
#include "unerase/fat_image.h"

namespace korve::test {
namespace {

struct HugeVolume {
    const char* name;
    const char* size;  // for truncate
    const char* mkfs;
};
void PrintTo(const HugeVolume& volume, std::ostream* out) { *out << volume.name; }

constexpr std::uint32_t lowWord = 0x1234;

class HugeChoice : public ::testing::TestWithParam<HugeVolume> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype", "mshowfat"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
        ASSERT_EQ(runCommand("truncate -s " + std::string(GetParam().size) + " " + quoted() + " && mkfs.fat -F 32 " +
                             GetParam().mkfs + " " + quoted() + " >/dev/null")
                      .status,
                  0);
        layout = parseFsckLayout(runCommand("fsck.fat -n -v " + quoted() + " 2>&1").output);
        last = static_cast<std::uint32_t>(layout.clusterCount + 1);
        candidates = (last - lowWord) / 0x10000 + 1;
        ASSERT_GT(candidates, 120u);
        // mtools goes on after the cluster FSInfo's next-free hint names: the file lands on the
        // candidate three below the highest.
        start = lowWord + (candidates - 4) * 0x10000;
        ASSERT_TRUE(setNextFreeHint(image(), start - 1));
        writeWholeFile(folder.path() / "report", report);
        ASSERT_EQ(runCommand("mcopy -i " + quoted() + " '" + (folder.path() / "report").string() + "' ::REPORT.TXT").status, 0);
        ASSERT_EQ(mshowfatChain(image(), "::REPORT.TXT").front(), start);
        ASSERT_EQ(runCommand("mdel -i " + quoted() + " ::REPORT.TXT").status, 0);
        // What many deleters do and mtools does not: the first cluster's high word cleared.
        const std::uint64_t root = clusterOffset(layout, 2);
        ASSERT_EQ(asText(readBytesAt(image(), root + 1, 10)), std::string("EPORT  TXT"));
        patch(image(), root + 20, {0, 0});
    }

    std::string image() const { return (folder.path() / "huge.img").string(); }
    std::string quoted() const { return "'" + image() + "'"; }

    // Runs the keys on the image through a volume that records its writes.
    ProgramRun& korve(const std::string& keys) {
        run = std::make_unique<ProgramRun>();
        auto volume = std::make_unique<RecordingVolume>(openImage(image()));
        recorded = volume.get();
        run->withOwnVolume(std::move(volume));
        EXPECT_TRUE(run->run(keys));
        EXPECT_EQ(run->frontend->keysLeft(), 0u) << keys;
        return *run;
    }
    std::string pageOf(std::uint32_t firstNumber) const {
        const std::string screen = run->screenText();
        EXPECT_EQ(run->row(2), std::to_string(candidates) + " Free Clusters May Be Where The File Begins. Their First Bytes:")
            << screen;
        EXPECT_EQ(run->row(4), "  #  CLUSTER   DATA") << screen;
        char number[8];
        std::snprintf(number, sizeof number, "%03u. ", firstNumber);
        EXPECT_EQ(run->row(6).substr(0, 5), number) << screen;
        return screen;
    }

    TempDir folder;
    FsckLayout layout;
    std::uint32_t last = 0, candidates = 0, start = 0;
    const std::vector<std::uint8_t> report = patterned(13000, 5);
    std::unique_ptr<ProgramRun> run;
    RecordingVolume* recorded = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Fat32, HugeChoice,
                         ::testing::Values(HugeVolume{"Of4GbInClustersOf512Bytes", "4G", "-s 1"},
                                           HugeVolume{"Of32GbInClustersOf4Kb", "32G", "-s 8"}),
                         [](const auto& info) { return info.param.name; });

const std::string asked = "RET F5 \"y\" \"n\" \"report.txt\" RET";

TEST_P(HugeChoice, TheClusterHoldingDataComesFirstAndTheListPagesWithItsHeader) {
    std::string firstBytes;
    for (std::size_t i = 0; i < 16; ++i) firstBytes += hex8(report[i]).substr(6) + " ";
    korve(asked);
    const std::string first = pageOf(1);
    EXPECT_EQ(run->row(6).substr(0, 15 + 48), "001. " + hex8(start) + "h " + firstBytes);
    EXPECT_EQ(run->row(7), "002. " + hex8(lowWord) + "h 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 (zeros)");
    EXPECT_EQ(run->row(22), "Enter The NUMBER Of The Cluster The File Begins At,");
    EXPECT_EQ(run->row(23), "RETURN For Numbers 16 To 30, Or Anything Else To Abort:");
    EXPECT_TRUE(recorded->writes.empty());

    korve(asked + " RET");
    pageOf(16);
    EXPECT_EQ(run->row(6).substr(0, 14), "016. " + hex8(lowWord + 14 * 0x10000) + "h");
    EXPECT_TRUE(recorded->writes.empty());

    // Past the last page Return is no number: as any other refusal, nothing is written.
    std::string toTheEnd = asked;
    for (std::uint32_t shown = 15; shown < candidates; shown += 15) toTheEnd += " RET";
    const std::string lastPage = korve(toTheEnd).screenText();
    EXPECT_NE(lastPage.find("\nOr Anything Else To Abort:"), std::string::npos) << lastPage;
    EXPECT_EQ(lastPage.find("RETURN For"), std::string::npos) << "the last page asks for no more";
    const std::string tooHigh = std::to_string(candidates + 1);
    for (const std::string& keys : {asked + " \"0\" RET", asked + " \"" + tooHigh + "\" RET", asked + " \"x\" RET",
                                    toTheEnd + " RET"}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(korve(keys).row(24), "** BAD CLUSTER NUMBER **");
        EXPECT_TRUE(recorded->writes.empty());
    }

    EXPECT_EQ(korve(asked + " \"1\" RET").row(24), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));
}

// With data in the 110 lowest candidates, the file's own cluster is the 111th: on the eighth
// page, and chosen there by its three digits.
TEST_P(HugeChoice, ANumberPast99IsChosenOnItsPageAndTheRecoveryIsExact) {
    for (std::uint32_t k = 0; k < 110; ++k) patch(image(), clusterOffset(layout, lowWord + k * 0x10000), {0xAB, 0xCD});
    std::string keys = asked;
    for (int page = 1; page < 8; ++page) keys += " RET";
    korve(keys);
    pageOf(106);
    EXPECT_EQ(run->row(11).substr(0, 14), "111. " + hex8(start) + "h");
    EXPECT_EQ(run->row(12).substr(0, 14), "112. " + hex8(lowWord + 110 * 0x10000) + "h");
    EXPECT_NE(run->row(12).find("(zeros)"), std::string::npos);

    EXPECT_EQ(korve(keys + " \"111\" RET").row(24), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));
    const std::string highWord{char(start >> 16), char(start >> 24)};
    EXPECT_EQ(asText(readBytesAt(image(), clusterOffset(layout, 2) + 20, 2)), highWord) << "the high word";
}

}  // namespace
}  // namespace korve::test
