// Un-erase checked by the real FAT tools: volumes made by mkfs.fat, filled by mcopy and
// emptied by mdel, recovered by KORVE headless, then read back by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>

#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/recording_volume.h"

namespace korve::test {
namespace {

struct Format {
    const char* name;
    const char* mkfs;       // the options and size in KiB
    unsigned clusters = 0;  // the data clusters the volume is then given; 0: as made
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

bool haveTools() {
    bool all = true;
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mdeltree", "mmd", "mmove", "mdir", "mtype"})
        all = requireTool(tool) && all;
    return all;
}

std::string pseudoRandomText(std::size_t length, unsigned seed) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>(' ' + (seed >> 16) % 95);
    }
    return text;
}

class Oracle : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "the FAT tools are not installed";
        ASSERT_EQ(runCommand(in("mkfs.fat " + std::string(GetParam().mkfs) + " >/dev/null")).status, 0);
        if (GetParam().clusters != 0) {
            ASSERT_TRUE(setClusterCount(image(), GetParam().clusters));
        }
    }
    std::string image() const { return (dir.path() / "volume.img").string(); }
    std::string in(const std::string& command) const { return "cd '" + dir.path().string() + "' && " + command; }
    void tool(const std::string& command) { ASSERT_EQ(runCommand(in(command + " 2>&1")).status, 0) << command; }
    void file(const std::string& name, const std::string& text) {
        writeWholeFile((dir.path() / name).string(), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Runs KORVE on the image with the keys and writes back what it left; the status line.
    std::string korve(const std::string& keys) { return korveFailing(keys, std::nullopt).row(24); }
    // The same over a volume whose write numbered `failing` (0 the first) fails and lands
    // nothing, as when the disk gives out there, or with Cut::PowerLost takes the writes
    // since the last flush with it.
    ProgramRun korveFailing(const std::string& keys, std::optional<std::size_t> failing,
                            RecordingVolume::Cut cut = RecordingVolume::Cut::WriteFails) {
        ProgramRun run;
        auto volume = std::make_unique<RecordingVolume>(readWholeFile(image()), failing, cut);
        const RecordingVolume& written = *volume;
        run.withOwnVolume(std::move(volume));
        EXPECT_TRUE(run.run(keys));
        EXPECT_EQ(run.frontend->keysLeft(), 0u);
        writeWholeFile(image(), written.bytes());
        writes = written.writes.size();
        flushedAfter = written.flushedAfter;
        return run;
    }
    std::string mtype(const std::string& path) { return runCommand(in("mtype -i volume.img '" + path + "'")).output; }
    std::string mdir(const std::string& path) { return runCommand(in("mdir -b -i volume.img '" + path + "'")).output; }
    void expectFsckContent() {
        const CommandResult fsck = runCommand(in("fsck.fat -n volume.img 2>&1"));
        EXPECT_EQ(fsck.status, 0) << fsck.output;
    }

    TempDir dir;
    std::size_t writes = 0;  // made by the last run
    std::vector<std::size_t> flushedAfter;  // its flushes, by the writes before each
};

INSTANTIATE_TEST_SUITE_P(Formats, Oracle,
                         ::testing::Values(Format{"Fat12", "-C volume.img 1440"},
                                           Format{"Fat16", "-F 16 -C volume.img 16384"},
                                           // The most clusters of a 12-bit FAT, the fewest of a 16-bit one.
                                           Format{"Fat12Of4084Clusters", "-F 12 -s 1 -r 512 -C volume.img 2060", 4084},
                                           Format{"Fat16Of4085Clusters", "-F 16 -s 1 -r 512 -C volume.img 4200", 4085}),
                         [](const auto& info) { return info.param.name; });

TEST_P(Oracle, FilesErasedByMdelComeBackWholeInTheRootAndInASubdirectory) {
    const std::string report = pseudoRandomText(5000, 1), single = "x", deep = pseudoRandomText(9000, 2);
    file("report.txt", report);
    file("single.txt", single);
    file("deep.txt", deep);
    file("keep.txt", "kept");
    tool("mmd -i volume.img ::SUB");
    tool("mcopy -i volume.img keep.txt ::KEEP.TXT");
    tool("mcopy -i volume.img report.txt ::REPORT.TXT");
    tool("mcopy -i volume.img single.txt ::SINGLE.TXT");
    tool("mcopy -i volume.img deep.txt ::SUB/DEEP.TXT");
    tool("mcopy -i volume.img keep.txt ::SUB/STAY.TXT");
    tool("mdel -i volume.img ::REPORT.TXT ::SINGLE.TXT ::SUB/DEEP.TXT");
    ASSERT_EQ(mdir("::").find("REPORT"), std::string::npos);

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"xeport.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"SINGLE.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"sub\" RET \"DEEP.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");

    expectFsckContent();
    EXPECT_EQ(mdir("::"), "::/SUB/\n::/KEEP.TXT\n::/XEPORT.TXT\n::/SINGLE.TXT\n");
    EXPECT_EQ(mdir("::SUB"), "::/SUB/DEEP.TXT\n::/SUB/STAY.TXT\n");
    EXPECT_EQ(mtype("::XEPORT.TXT"), report);
    EXPECT_EQ(mtype("::SINGLE.TXT"), single);
    EXPECT_EQ(mtype("::SUB/DEEP.TXT"), deep);
    EXPECT_EQ(mtype("::SUB/STAY.TXT"), "kept");
}

TEST_P(Oracle, AFileWhoseFirstClusterALaterFileTookIsRefusedAndTheImageStaysAsItWas) {
    file("old.txt", pseudoRandomText(3000, 3));
    file("new.txt", "written after the erasure");
    tool("mmd -i volume.img ::SUB");
    tool("mcopy -i volume.img old.txt ::OLD.TXT");
    tool("mdel -i volume.img ::OLD.TXT");
    // In the sub-directory, so that it takes the erased file's clusters but not its entry.
    tool("mcopy -i volume.img new.txt ::SUB/NEW.TXT");
    const std::vector<std::uint8_t> before = readWholeFile(image());

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD.TXT\" RET"), "** CAN'T RECOVER THE FILE!!! **");
    EXPECT_TRUE(readWholeFile(image()) == before);
    expectFsckContent();
}

// Two erased versions of one file: once one is back under its name, the other is refused
// that name, which would make two entries of it, and comes back under another.
TEST_P(Oracle, ASecondErasedVersionIsRefusedTheNameTheFirstGotBack) {
    const std::string older = pseudoRandomText(2500, 5), newer = pseudoRandomText(1200, 6);
    file("older.txt", older);
    file("newer.txt", newer);
    file("filler.txt", pseudoRandomText(3000, 7));
    tool("mcopy -i volume.img filler.txt ::FILLER.TXT");
    tool("mcopy -i volume.img older.txt ::NOTES.TXT");
    tool("mmd -i volume.img ::SUB");
    tool("mdel -i volume.img ::FILLER.TXT ::NOTES.TXT");
    // The newer version takes FILLER.TXT's clusters, then its entry, before the older one's.
    tool("mcopy -i volume.img newer.txt ::SUB/NOTES.TXT");
    tool("mmove -i volume.img ::SUB/NOTES.TXT ::NOTES.TXT");
    tool("mdel -i volume.img ::NOTES.TXT");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"notes.txt\" RET \"L\" \"2\" RET"), "*** FILE RECOVERY COMPLETE ***");
    const std::vector<std::uint8_t> before = readWholeFile(image());
    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"notes.txt\" RET"), "** CAN'T RECOVER THE FILE!!! **");
    EXPECT_TRUE(readWholeFile(image()) == before);
    expectFsckContent();
    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"votes.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckContent();
    EXPECT_EQ(mtype("::NOTES.TXT"), older);
    EXPECT_EQ(mtype("::VOTES.TXT"), newer);
}

TEST_P(Oracle, ASubdirectoryRemovedByMdeltreeComesBackAndThenItsFiles) {
    const std::string first = "the first file", second = pseudoRandomText(6000, 4);
    file("first.txt", first);
    file("second.bin", second);
    tool("mmd -i volume.img ::OLD");
    tool("mcopy -i volume.img first.txt ::OLD/FIRST.TXT");
    tool("mcopy -i volume.img second.bin ::OLD/SECOND.BIN");
    tool("mdeltree -i volume.img ::OLD");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckContent();
    EXPECT_EQ(mdir("::"), "::/OLD/\n");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"OLD\" RET \"FIRST.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"OLD\" RET \"SECOND.BIN\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckContent();
    EXPECT_EQ(mdir("::OLD"), "::/OLD/FIRST.TXT\n::/OLD/SECOND.BIN\n");
    EXPECT_EQ(mtype("::OLD/FIRST.TXT"), first);
    EXPECT_EQ(mtype("::OLD/SECOND.BIN"), second);
}

// A recovery cut off at any of its writes leaves at worst clusters in use that no entry
// names, or FAT copies that differ, and the entry still erased: fsck.fat reclaims the
// clusters, and the un-erase run again brings the file back whole. The FAT copies are
// flushed together before the entry is written, so a power cut there loses both copies.
TEST_P(Oracle, ARecoveryCutOffAtAnyWriteLeavesWhatFsckReclaimsAndCanBeRunAgain) {
    const std::string report = pseudoRandomText(5000, 8), deep = pseudoRandomText(9000, 9);
    file("report.txt", report);
    file("deep.txt", deep);
    tool("mmd -i volume.img ::SUB");
    tool("mcopy -i volume.img report.txt ::REPORT.TXT");
    tool("mcopy -i volume.img deep.txt ::SUB/DEEP.TXT");
    tool("mdel -i volume.img ::REPORT.TXT ::SUB/DEEP.TXT");
    const std::vector<std::uint8_t> erased = readWholeFile(image());
    struct Recovery {
        std::string keys, path, text, directory;
    };
    for (const Recovery& r : {Recovery{"RET F5 \"y\" \"n\" \"REPORT.TXT\" RET", "::REPORT.TXT", report, "::"},
                              Recovery{"RET F5 \"y\" \"y\" \"SUB\" RET \"DEEP.TXT\" RET", "::SUB/DEEP.TXT", deep,
                                       "::SUB"}}) {
        writeWholeFile(image(), erased);
        ASSERT_EQ(korve(r.keys), "*** FILE RECOVERY COMPLETE ***");
        const std::size_t recoveryWrites = writes;
        ASSERT_EQ(recoveryWrites, 3u) << "two FAT copies and the directory";
        EXPECT_EQ(flushedAfter, (std::vector<std::size_t>{2, 3})) << "the FAT copies, then the directory";
        for (std::size_t cut = 0; cut < 2 * recoveryWrites; ++cut) {
            const auto how = cut < recoveryWrites ? RecordingVolume::Cut::WriteFails : RecordingVolume::Cut::PowerLost;
            SCOPED_TRACE(r.path + (how == RecordingVolume::Cut::PowerLost ? " power lost at write " : " cut off at write ") +
                         std::to_string(cut % recoveryWrites));
            writeWholeFile(image(), erased);
            const ProgramRun failed = korveFailing(r.keys, cut % recoveryWrites, how);
            EXPECT_NE(failed.screenText().find("FATAL ERROR #12"), std::string::npos) << failed.screenText();

            const CommandResult fsck = runCommand(in("fsck.fat -n volume.img 2>&1"));
            EXPECT_EQ(worseThanLostClusters(fsck.output), std::vector<std::string>{}) << fsck.output;
            EXPECT_EQ(mdir(r.directory).find(r.path.substr(r.path.rfind(':') + 1)), std::string::npos)
                << "the entry stays erased";
            if (fsck.status != 0) reclaimLostClusters(image());
            expectFsckContent();

            EXPECT_EQ(korve(r.keys), "*** FILE RECOVERY COMPLETE ***");
            expectFsckContent();
            EXPECT_TRUE(mtype(r.path) == r.text) << "not the file as it was";
        }
    }
}

// The demo diskette's erased files, each where its data lie in the original image.
TEST(DemoDiskette, EveryErasedFileComesBackAndReadsCorrectly) {
    if (!haveTools()) GTEST_SKIP() << "the FAT tools are not installed";
    const std::vector<std::uint8_t> demo = host::demoDiskette();
    ProgramRun run;
    run.withVolume(demo);
    ASSERT_TRUE(run.run("RET F5 \"y\" \"n\" \"recipes.txt\" RET"
                        " F5 \"y\" \"n\" \"letter.txt\" RET \"L\" \"1\" RET"
                        " F5 \"y\" \"n\" \"better.txt\" RET"
                        " F5 \"y\" \"y\" \"letters\" RET \"draft.txt\" RET"));
    EXPECT_EQ(run.row(24), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(run.frontend->keysLeft(), 0u);
    TempDir dir;
    const std::string path = (dir.path() / "demo.img").string();
    writeWholeFile(path, static_cast<const platform::MemoryVolume&>(*run.machine->drives[0].volume).bytes());
    EXPECT_EQ(runCommand("fsck.fat -n '" + path + "' 2>&1").status, 0);

    // An erased entry of the original still says where its data begin and how long they are.
    auto original = [&](std::size_t directoryOffset, const std::string& name11) {
        for (std::size_t at = directoryOffset; at < directoryOffset + 16 * 512; at += 32) {
            if (demo[at] != 0xE5 || std::string(demo.begin() + at + 1, demo.begin() + at + 11) != name11.substr(1)) continue;
            const std::size_t first = demo[at + 26] | (demo[at + 27] << 8);
            const std::size_t size = demo[at + 28] | (demo[at + 29] << 8);
            const std::size_t data = (33 + (first - 2)) * 512;
            return std::string(demo.begin() + data, demo.begin() + data + size);
        }
        ADD_FAILURE() << name11;
        return std::string();
    };
    const std::size_t root = 19 * 512;
    EXPECT_EQ(runCommand("mtype -i '" + path + "' ::RECIPES.TXT").output, original(root, "RECIPES TXT"));
    const std::string letter = runCommand("mtype -i '" + path + "' ::LETTER.TXT").output;
    EXPECT_NE(letter.find("Dear friend"), std::string::npos);
    EXPECT_EQ(letter, original(root, "LETTER  TXT"));
    EXPECT_EQ(runCommand("mtype -i '" + path + "' ::BETTER.TXT").output, "A better letter, erased as well.\r\n");
    const std::string draft = runCommand("mtype -i '" + path + "' ::LETTERS/DRAFT.TXT").output;
    EXPECT_EQ(draft, "Draft of a letter, erased from the LETTERS directory.\r\n");
}

// The demo's README.TXT names the files the un-erase brings back, and says how to type
// them: typed as it names them, in its order, each comes back under that name.
TEST(DemoDiskette, EveryFileItsReadmeOffersComesBackTypedAsItIsNamed) {
    if (!haveTools()) GTEST_SKIP() << "the FAT tools are not installed";
    TempDir dir;
    const std::string path = (dir.path() / "demo.img").string();
    writeWholeFile(path, host::demoDiskette());
    const std::string readme = runCommand("mtype -i '" + path + "' ::README.TXT").output;
    const std::string lead = "brings back ";
    const std::size_t from = readme.find(lead);
    ASSERT_NE(from, std::string::npos) << readme;
    const std::size_t to = readme.find(".\r\n", from);
    const std::string offered = readme.substr(from + lead.size(), to - from - lead.size());
    std::vector<std::string> names;
    const std::regex name(R"([^\s,]+\.[A-Z?]{3})");
    for (auto m = std::sregex_iterator(offered.begin(), offered.end(), name); m != std::sregex_iterator(); ++m)
        names.push_back(m->str());
    ASSERT_GE(names.size(), 3u) << offered;

    auto runOnTheDemo = [](const std::string& keys) {
        auto run = std::make_unique<ProgramRun>();
        run->withVolume(host::demoDiskette());
        EXPECT_TRUE(run->run(keys));
        return run;
    };
    std::string keys = "RET";
    for (const std::string& offeredName : names) {
        SCOPED_TRACE(offeredName);
        const std::size_t slash = offeredName.find('\\');
        if (slash == std::string::npos)
            keys += " F5 \"y\" \"n\" \"" + offeredName + "\" RET";
        else
            keys += " F5 \"y\" \"y\" \"" + offeredName.substr(0, slash) + "\" RET \"" + offeredName.substr(slash + 1) +
                    "\" RET";
        auto run = runOnTheDemo(keys);
        // Several erased files of one name: the first listed is taken.
        if (run->screenText().find("Erased Files Have Been Found") != std::string::npos) {
            keys += " \"L\" \"1\" RET";
            run = runOnTheDemo(keys);
        }
        ASSERT_EQ(run->row(24), "*** FILE RECOVERY COMPLETE ***");
        writeWholeFile(path, static_cast<const platform::MemoryVolume&>(*run->machine->drives[0].volume).bytes());
        std::string mtoolsPath = "::" + offeredName;
        std::replace(mtoolsPath.begin(), mtoolsPath.end(), '\\', '/');
        EXPECT_EQ(runCommand("mtype -i '" + path + "' '" + mtoolsPath + "' >/dev/null 2>&1").status, 0);
    }
}

}  // namespace
}  // namespace korve::test
