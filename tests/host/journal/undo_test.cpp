// The undo journal as a user meets it: headless runs with --journal that edit a sector,
// change attributes and recover a file on volumes made by mkfs.fat and mtools, then
// korve --undo, and the image is byte for byte what it was; journals that are cut, damaged or
// name an image that changed are refused and change nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/volumes/file_volume.h"
#include "host/journal/journal.h"
#include "support/korve_binary.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

struct Format {
    const char* name;
    const char* mkfs;  // the options and size in KiB
    const char* type;  // as the undo names what stands in the image
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

constexpr std::size_t sectorSize = 512;
constexpr std::size_t editedSector = 2000;  // in the free data area of both formats

// Each run ends where its keys run out, its screen left for the dump.
// Sector mode: sector 2000's first byte becomes 41h, written with F3 Y.
constexpr const char* sectorEdit = "RET F3 F8 \"2000\" RET \"41\" F3 \"Y\"\n";
// Directory mode: KEEP.TXT becomes read-only and hidden.
constexpr const char* attributeChange = "RET F2 F4 \"KEEP.TXT -RH\" RET\n";
// Un-erase: REPORT.TXT, erased by mdel, comes back as XEPORT.TXT.
constexpr const char* recovery = "RET F5 \"y\" \"n\" \"xeport.txt\" RET\n";

class UndoTest : public KorveBinaryTest, public ::testing::WithParamInterface<Format> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mattrib", "mtype"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is missing";
        for (int line = 0; line < 150; ++line) report += "line " + std::to_string(line) + " of the report\r\n";
        writeAll(at("report.txt"), report);
        writeAll(at("keep.txt"), "kept\r\n");
        tool("mkfs.fat " + std::string(GetParam().mkfs) + " >/dev/null");
        tool("mcopy -i volume.img keep.txt ::KEEP.TXT && mcopy -i volume.img report.txt ::REPORT.TXT");
        tool("mdel -i volume.img ::REPORT.TXT");
        original = image();
        ASSERT_EQ(attributesOfKeep(), "A");
    }

    void tool(const std::string& command) {
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && " + command + " 2>&1").status, 0) << command;
    }
    std::string image() { return readAll(at("volume.img")); }
    std::string imagePath() { return fs::canonical(at("volume.img")).string(); }
    std::string sector(const std::string& bytes, std::size_t number) {
        return bytes.substr(number * sectorSize, sectorSize);
    }

    // A headless run with the journal, which must end with STATUS on the screen.
    void journalled(const char* keys, const std::string& status) {
        writeAll(at("keys.txt"), keys);
        const Outcome o = korve("--journal undo.log --script keys.txt --screen-dump screen.txt volume.img");
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_NE(readAll(at("screen.txt")).find(status), std::string::npos) << readAll(at("screen.txt"));
    }
    void editSector() { journalled(sectorEdit, "Sector: 2000 (07D0h)"); }
    void changeAttributes() { journalled(attributeChange, "** ATTRIBUTES MODIFIED **"); }
    void recover() { journalled(recovery, "*** FILE RECOVERY COMPLETE ***"); }

    // The letters mattrib shows before the name.
    std::string attributesOfKeep() {
        const std::string line =
            test::runCommand("cd '" + dir.path().string() + "' && mattrib -i volume.img ::KEEP.TXT").output;
        std::string letters;
        for (char c : line.substr(0, line.find("::")))
            if (c != ' ') letters += c;
        return letters;
    }

    // A refused undo: one line on stderr, status 2, the image as it was.
    void expectRefused(const std::string& arguments, const std::string& reason) {
        const std::string before = image();
        const Outcome o = korve("--undo " + arguments + " --yes");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "korve: " + reason + "; nothing was restored\n");
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(image() == before) << "the refused undo changed the image";
    }

    std::string report;
    std::string original;
};

INSTANTIATE_TEST_SUITE_P(Formats, UndoTest,
                         ::testing::Values(Format{"Fat12", "-C volume.img 1440", "FAT12"},
                                           Format{"Fat16", "-F 16 -C volume.img 16384", "FAT16"}),
                         [](const auto& info) { return info.param.name; });

TEST_P(UndoTest, ASectorEditAnAttributeChangeAndARecoveryAreAllUndone) {
    editSector();
    EXPECT_EQ(sector(image(), editedSector)[0], 'A');
    changeAttributes();
    EXPECT_EQ(attributesOfKeep(), "HR");
    recover();
    EXPECT_EQ(test::runCommand("cd '" + dir.path().string() + "' && mtype -i volume.img ::XEPORT.TXT").output, report);

    // Three runs appended to one journal; the undo names the image by its absolute path and
    // what it holds: the boot record, a root directory sector, and a sector of each FAT.
    const Outcome o = korve("--undo undo.log --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, imagePath() + ": 4 sectors to put back, into a " + GetParam().type + " volume without a label\n" +
                         imagePath() + ": restored 4 sectors (5 writes undone)\n");
    EXPECT_TRUE(image() == original) << "the image is not what it was before the three runs";

    // Once more: every sector already holds what it held before, so nothing changes.
    const Outcome again = korve("--undo undo.log --yes");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, imagePath() + ": nothing to restore (each sector holds what it held before KORVE wrote it)\n");
    EXPECT_TRUE(image() == original);
}

TEST_P(UndoTest, AJournalCutInsideItsLastRecordUndoesTheRecordsBeforeIt) {
    editSector();
    changeAttributes();
    const std::string afterBoth = image();
    std::string journal = readAll(at("undo.log"));
    const auto contents = std::get<JournalContents>(decodeJournal(journal));
    ASSERT_FALSE(contents.records.empty());
    const std::size_t last = encodeJournalRecord(contents.records.back()).size();
    writeAll(at("undo.log"), journal.substr(0, journal.size() - last / 2));

    const Outcome o = korve("--undo undo.log --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    // The sector edit's one record stands before the attribute change's.
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(o.out, imagePath() + ": 1 sector to put back, into a " + GetParam().type + " volume without a label\n" +
                         imagePath() + ": restored 1 sector (1 write undone)\n"
                         "undo.log: its last record was cut short, so its write was never made; the complete record "
                         "before it was undone\n");
    // The sector edit is undone; the attribute change, whose record was cut, stays.
    std::string expected = afterBoth;
    expected.replace(editedSector * sectorSize, sectorSize, sector(original, editedSector));
    EXPECT_TRUE(image() == expected);
    EXPECT_EQ(attributesOfKeep(), "HR");
}

TEST_P(UndoTest, ADamagedJournalIsRefused) {
    editSector();
    const std::string journal = readAll(at("undo.log"));
    std::string damaged = journal;
    damaged[200] = static_cast<char>(damaged[200] ^ 0x10);
    writeAll(at("damaged.log"), damaged);
    writeAll(at("notes.txt"), "not a journal\n");

    expectRefused("damaged.log", "damaged.log: record 1 at byte 16 is damaged (bad checksum)");
    expectRefused("notes.txt", "notes.txt: not a KORVE journal");
    expectRefused("missing.log", "missing.log: No such file or directory");
    EXPECT_EQ(sector(image(), editedSector)[0], 'A');

    // Cut inside its header, a journal was never written to: there is nothing to undo.
    writeAll(at("header.log"), journal.substr(0, 10));
    const Outcome cut = korve("--undo header.log");
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "header.log: cut short inside its header (10 of its 16 bytes): its run ended before it "
                       "journalled a write, so that run wrote nothing to any image; nothing to undo\n");
    EXPECT_EQ(sector(image(), editedSector)[0], 'A');
}

TEST_P(UndoTest, AnImageChangedSinceIsRefusedNamingTheSectorAndRestoredWithForce) {
    editSector();
    recover();
    std::string changed = image();
    changed[editedSector * sectorSize + 1] = 'x';  // another program wrote there since
    writeAll(at("volume.img"), changed);

    // The records are checked newest first: the recovery's sectors still hold what it wrote.
    expectRefused("undo.log", imagePath() + ": sector 2000 no longer holds what KORVE wrote there (record 1 of "
                                            "undo.log; --force restores it all the same)");
    const Outcome forced = korve("--undo undo.log --force --yes");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("; 1 sector that had changed since was overwritten)\n"), std::string::npos) << forced.out;
    EXPECT_TRUE(image() == original);
}

TEST_P(UndoTest, AnImageOfAnotherSizeOrInUseIsRefused) {
    editSector();
    const std::string edited = image();
    {
        // Another KORVE has the image open for writing: the undo takes the same lock.
        auto held = openVolume(at("volume.img").string(), false);
        ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));
        expectRefused("undo.log", imagePath() + ": in use by another program (locked)");
    }
    writeAll(at("volume.img"), edited + std::string(sectorSize, '\0'));
    expectRefused("undo.log", imagePath() + ": " + std::to_string(edited.size() + sectorSize) +
                                  " bytes, but the journal names an image of " + std::to_string(edited.size()) +
                                  " bytes there");
}

// A write the journal cannot take first is not made: the run ends on the program's disk
// error, and the line at exit says why.
TEST_P(UndoTest, AWriteThatCannotBeJournalledIsNotMade) {
    writeAll(at("keys.txt"), "RET F3 \"41\" F3 \"Y\" F9 F9\n");  // the boot record's first byte
    const auto err = at("stderr.txt");
    // Past 1 KiB nothing may grow: the journal's header fits, a record of a sector does not.
    const auto result = test::runCommand("cd '" + dir.path().string() + "' && ulimit -f 1 && '" KORVE_BINARY
                                         "' --journal undo.log --script keys.txt volume.img 2>'" + err.string() + "'");
    const std::string stderrText = readAll(err);
    EXPECT_EQ(result.status, 1) << stderrText;
    EXPECT_NE(stderrText.find("FATAL ERROR #"), std::string::npos) << stderrText;
    const std::string line = "korve: volume.img: writing bytes 0 to 511: not done, since the journal undo.log could "
                             "not take them: File too large\n";
    ASSERT_GE(stderrText.size(), line.size());
    EXPECT_EQ(stderrText.substr(stderrText.size() - line.size()), line);
    EXPECT_TRUE(image() == original);
    EXPECT_EQ(readAll(at("undo.log")), encodeJournalHeader());  // no part of the record is left
}


// An attribute change the journal cannot take is not made, and putting the sector's old
// contents back writes nothing new: the screen and the line at exit say the attributes are
// as they were, which they are.
TEST_P(UndoTest, AnAttributeChangeTheJournalCannotTakeLeavesTheAttributesAsTheyWere) {
    writeAll(at("keys.txt"), attributeChange);
    const auto err = at("stderr.txt");
    const auto result = test::runCommand("cd '" + dir.path().string() + "' && ulimit -f 1 && '" KORVE_BINARY
                                         "' --journal undo.log --script keys.txt --screen-dump /dev/stdout volume.img "
                                         "2>'" + err.string() + "'");
    const std::string stderrText = readAll(err);
    EXPECT_EQ(result.status, 2) << stderrText;
    EXPECT_NE(result.output.find("** NO ATTRIBUTES CHANGED **"), std::string::npos) << result.output;
    EXPECT_EQ(stderrText.find("may be the new one"), std::string::npos) << stderrText;
    EXPECT_TRUE(image() == original);
}

// A journal cut inside its only record undoes nothing and says so plainly.
TEST_P(UndoTest, AJournalCutInsideItsOnlyRecordSaysItHeldNone) {
    editSector();
    const std::string journal = readAll(at("undo.log"));
    writeAll(at("undo.log"), journal.substr(0, journal.size() - 100));
    const Outcome o = korve("--undo undo.log --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "undo.log: its last record was cut short, so its write was never made; it held no complete "
                     "record before it\n");
}

// A journal others may read or write, or a link at its path, is refused before the run
// writes anything, the image and the file left as they were.
TEST_P(UndoTest, ARunWithAJournalOthersMayReadIsRefusedBeforeItWrites) {
    writeAll(at("keys.txt"), sectorEdit);
    writeAll(at("shared.log"), "");
    fs::permissions(at("shared.log"), fs::perms(0666));
    const Outcome shared = korve("--journal shared.log --script keys.txt volume.img");
    EXPECT_EQ(shared.status, 2);
    EXPECT_EQ(shared.err, "korve: shared.log: others may read or write it (mode 0666; a journal holds sectors of your "
                          "disks: chmod 600 it, or give --journal a new file)\n");
    EXPECT_EQ(readAll(at("shared.log")), "");
    fs::create_symlink(at("elsewhere.log"), at("linked.log"));
    const Outcome linked = korve("--journal linked.log --script keys.txt volume.img");
    EXPECT_EQ(linked.status, 2);
    EXPECT_EQ(linked.err, "korve: linked.log: is a symbolic link (a journal is never reached through one: name the "
                          "file itself)\n");
    EXPECT_FALSE(fs::exists(at("elsewhere.log")));
    EXPECT_TRUE(image() == original);
}

// The image named by a symbolic link: the journal names the file the run wrote, and a link
// changed since leads the undo nowhere else.
TEST_P(UndoTest, AnImageReachedThroughALinkIsNamedByTheFileWritten) {
    fs::create_symlink(at("volume.img"), at("link.img"));
    writeAll(at("keys.txt"), sectorEdit);
    ASSERT_EQ(korve("--journal undo.log --script keys.txt link.img").status, 0);
    fs::remove(at("link.img"));
    fs::create_symlink(at("undo.log"), at("link.img"));
    const Outcome o = korve("--undo undo.log --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, imagePath() + ": 1 sector to put back, into a " + GetParam().type + " volume without a label\n" +
                         imagePath() + ": restored 1 sector (1 write undone)\n");
    EXPECT_TRUE(image() == original);
}

// Three runs of one journal on a FAT32 volume of 4 KB clusters, each writing the root
// directory's first cluster: the attributes of F1.TXT, the recovery of F18.TXT (its entry in
// the same sector), the attributes again. Each sector gets back what it held before the
// first write to it, as cmp judges.
TEST(Fat32Undo, ThreeRunsOverOneDirectorySectorAreUndoneExactly) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mattrib", "cmp"})
        if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is missing";
    test::TempDir dir;
    auto inDir = [&](const std::string& command) {
        const auto result = test::runCommand("cd '" + dir.path().string() + "' && " + command + " 2>&1");
        EXPECT_EQ(result.status, 0) << command << ": " << result.output;
        return result.output;
    };
    // 65529 clusters: FAT32, with no cluster numbers past 16 bits to choose among.
    inDir("mkfs.fat -F 32 -s 8 -C fat32.img 262660 >/dev/null");
    for (int i = 1; i <= 20; ++i)
        inDir("echo 'file " + std::to_string(i) + "' > f.txt && mcopy -i fat32.img f.txt ::F" + std::to_string(i) + ".TXT");
    inDir("mdel -i fat32.img ::F18.TXT && cp fat32.img original.img");

    struct Step {
        const char* keys;
        const char* shown;
    };
    for (const Step& step : {Step{"RET F2 F4 \"F1.TXT -RH\" RET", "** ATTRIBUTES MODIFIED **"},
                             Step{"RET F5 \"y\" \"n\" \"F18.TXT\" RET", "*** FILE RECOVERY COMPLETE ***"},
                             Step{"RET F2 F4 \"F1.TXT -A\" RET", "** ATTRIBUTES MODIFIED **"}}) {
        writeAll(dir.path() / "keys.txt", step.keys);
        inDir("'" KORVE_BINARY "' --journal undo.log --script keys.txt --screen-dump screen.txt fat32.img");
        EXPECT_NE(readAll(dir.path() / "screen.txt").find(step.shown), std::string::npos) << step.keys;
    }
    EXPECT_NE(inDir("mattrib -i fat32.img ::F18.TXT"), "");

    const std::string path = fs::canonical(dir.path() / "fat32.img").string();
    EXPECT_EQ(inDir("'" KORVE_BINARY "' --undo undo.log --yes"),
              path + ": 4 sectors to put back, into a FAT32 volume without a label\n" + path +
                  ": restored 4 sectors (4 writes undone)\n");
    EXPECT_EQ(inDir("cmp original.img fat32.img && echo same"), "same\n");
}

}  // namespace
}  // namespace korve::host
