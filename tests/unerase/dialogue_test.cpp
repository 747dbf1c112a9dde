// The un-erase dialogue as a user meets it, from the main menu's F5, on both families.
#include <gtest/gtest.h>

#include "host/volumes/volume_builder.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

const std::string menuTitle = std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here";
// Key scripts: bare words are keys, and text in double quotes is typed. The first "y" goes on past
// the warning; the next answer says whether the file lies in a sub-directory. The blank at the end
// lets a test append more keys.
constexpr const char* toWarning = "RET F5 ";
constexpr const char* toRootName = "RET F5 \"y\" \"n\" ";
constexpr const char* toSubdirectoryName = "RET F5 \"y\" \"y\" ";

// An ordinary file whose bytes read like a directory holding an erased REPORT.TXT of 5 bytes
// at the free cluster 2000.
std::vector<std::uint8_t> entryLookalike() {
    std::vector<std::uint8_t> bytes(512, 0);
    // E5h in place of the first letter marks an erased entry. The literal is in two parts because
    // the E of EPORT would otherwise be read as one more hex digit.
    const std::string name = "\xE5" "EPORT  TXT";
    std::copy(name.begin(), name.end(), bytes.begin());
    bytes[11] = 0x20;
    // The first cluster is stored low byte first: 2000 is 07D0h, so byte 26 gets D0h and byte 27
    // gets 07h.
    bytes[26] = 2000 & 0xFF;
    bytes[27] = 2000 >> 8;
    bytes[28] = 5;
    return bytes;
}

// FOO.TXT, BOO.TXT and ZOO.TXT erased in the root, REPORT.TXT erased in SUB, a live
// EMPTY.TXT that owns no cluster, a sub-directory entry HOLLOW that owns none either, and
// DATA.BIN, an ordinary file that looks like a directory.
std::vector<std::uint8_t> threeErased() {
    host::VolumeBuilder builder(host::VolumeLayout::diskette1440k());
    builder.addDirectory("", "SUB");
    builder.addTextFile("", "EMPTY.TXT", "");
    builder.addTextFile("SUB", "KEEP.TXT", "kept");
    // This time goes to the entries added after it, and the list test expects it as 05-07-86
    // 09:05:30.
    builder.setTimestamp({1986, 5, 7, 9, 5, 30});
    // Without their first letters the three names are the same, so one typed name matches them
    // all. Their order here gives them the numbers 1 to 3, and their sizes of 3, 7 and 11 bytes
    // tell them apart.
    builder.addErasedTextFile("", "FOO.TXT", "foo");
    builder.addErasedTextFile("", "BOO.TXT", "boo boo");
    builder.addErasedTextFile("", "ZOO.TXT", "zoo zoo zoo");
    builder.addErasedTextFile("SUB", "REPORT.TXT", "report");
    // Attribute 10h makes HOLLOW a directory, so it is found by name, but without data there is no
    // chain to search.
    builder.addFile("", "HOLLOW", {}, 0x10);
    builder.addFile("", "DATA.BIN", entryLookalike());
    return builder.image();
}

class Dialogue : public ::testing::TestWithParam<MachineKind> {
protected:
    ProgramRun start(const std::string& keys, std::vector<std::uint8_t> image = threeErased()) {
        ProgramRun run(GetParam());
        run.withVolume(std::move(image));
        // Copied after mounting and before any key is handled. Each start replaces it, so compare
        // only the latest run with it, unless the runs share an image.
        before = volumeBytes(run);
        // An ASSERT would not compile here, as it needs a function that returns void; a failed run
        // is noted and still returned.
        EXPECT_TRUE(run.run(keys));
        return run;
    }
    static const std::vector<std::uint8_t>& volumeBytes(const ProgramRun& run) {
        // The cast is unchecked, so drive 0 must hold a MemoryVolume. The result is a reference:
        // keep the run alive while using it.
        return static_cast<const platform::MemoryVolume&>(*run.machine->drives[0].volume).bytes();
    }
    // How many error sounds the run made: a PC's ends on its lowest tone, an Orvex's is clicks.
    static std::size_t errorSounds(const ProgramRun& run) {
        // One error sound is taken as 32 clicks, and the division drops any remainder.
        if (run.machine->kind() == MachineKind::Orvex) return run.machine->speaker.clicks / 32;
        // Counting only the tone of divisor 9000h makes a sound of several tones count once.
        return static_cast<std::size_t>(std::count_if(run.machine->speaker.tones.begin(), run.machine->speaker.tones.end(),
                                                      [](const platform::Tone& t) { return t.divisor == 0x9000; }));
    }
    // The program must still be running, with the menu drawn and the status on the last row. That
    // no keys are left shows the whole script was used, so the dialogue did not stop waiting for
    // input halfway. The keys argument only labels a failure.
    void expectBackAtMenu(const ProgramRun& run, const std::string& status, const std::string& keys) {
        EXPECT_FALSE(run.exitedByItself()) << keys;
        EXPECT_EQ(run.row(0), menuTitle) << keys;
        EXPECT_EQ(run.row(16), "Function:") << keys;
        EXPECT_EQ(run.row(24), status) << keys;
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << keys;
    }
    std::vector<std::uint8_t> before;
};

// The generator names the cases Orvex and Pc in test reports, where gtest would number them.
INSTANTIATE_TEST_SUITE_P(Families, Dialogue, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(Dialogue, OpensWithTheWarningAndItsQuestion) {
    ProgramRun run = start(toWarning);
    const std::vector<std::string> expected = {
        "",
        std::string(24, ' ') + "UNERASE FILE MODE",
        "", "", "",
        "WARNING! No Disk Writes Should Have Occurred After The File Was Erased,",
        "         And, If The File Is In A Subdirectory, You Must Be Logged Into",
        "         The PARENT Directory Of That Sub-Directory. Use The <F2>",
        "         Command To Change Directories Before Proceeding. Also,",
        "         Make Sure You Have A Backup Copy Of This Disk.",
        "", "",
        "DO YOU WISH TO CONTINUE (Y or N)?",
    };
    // The list starts at row 0, so its empty strings check that those rows are blank.
    for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(run.row(static_cast<int>(r)), expected[r]) << "row " << r;
    // Column 24 is the title's first letter. Only a difference from the normal attribute 07h is
    // asked for, so each family may highlight in its own way.
    EXPECT_NE(run.cell(1, 24).attribute, 0x07) << "the title is highlighted";
    EXPECT_NE(run.cell(5, 0).attribute, 0x07) << "so is WARNING!";
    // WARNING! fills columns 0 to 7, so column 8 is the first cell that must be normal again.
    EXPECT_EQ(run.cell(5, 8).attribute, 0x07);

    // Each later question gets a fresh run with one more answer in its script.
    ProgramRun where = start(std::string(toWarning) + "\"y\"");
    EXPECT_EQ(where.row(14), "Is The Erased File Located In A Sub-Directory (Y or N)?");
    ProgramRun name = start(toRootName);
    EXPECT_EQ(name.row(16), "Enter The Name Of The File To Recover:");
    ProgramRun subdirectory = start(toSubdirectoryName);
    EXPECT_EQ(subdirectory.row(16), "Enter The Name Of That Sub-Directory:");
}

TEST_P(Dialogue, AnswersOtherThanTheOnesAskedForLeadBackToTheMenuWithoutAWord) {
    // The scripts leave at different depths: at the warning, at the sub-directory question, at a
    // file name that is empty, has wildcards or names another drive, and at the question that
    // follows several matches. None may leave a message, a sound or a changed byte.
    for (const std::string& keys :
         {std::string(toWarning) + "\"n\"", std::string(toWarning) + "RET", std::string(toWarning) + "F5",
          std::string(toWarning) + "\"y\" \"x\"", std::string(toWarning) + "\"y\" RET", std::string(toRootName) + "RET",
          std::string(toRootName) + "\"*.TXT\" RET", std::string(toRootName) + "\"?OO.TXT\" RET",
          std::string(toRootName) + "\"Q:FOO.TXT\" RET", std::string(toRootName) + "\"COO.TXT\" RET \"x\"",
          std::string(toSubdirectoryName) + "\"SUB\" RET RET"}) {
        ProgramRun run = start(keys);
        expectBackAtMenu(run, "", keys);
        EXPECT_EQ(errorSounds(run), 0u) << keys;
        EXPECT_TRUE(volumeBytes(run) == before) << keys;
    }
    // Kept out of the loop because this way back, though also without a message, sounds once.
    ProgramRun empty = start(std::string(toSubdirectoryName) + "RET");
    expectBackAtMenu(empty, "", "an empty sub-directory name");
    EXPECT_EQ(errorSounds(empty), 1u) << "an empty sub-directory name has the error sound";
}

TEST_P(Dialogue, RefusalsShowTheirMessageUnderTheMenu) {
    struct Case {
        std::string keys;
        const char* message;
    };
    // Wildcards and a foreign drive get a message in a sub-directory's name, though in a file's
    // name they lead back silently. Leading blanks are part of the messages compared.
    for (const Case& c : {
             // XEPORT.TXT would match the erased REPORT.TXT, but that lies in SUB, so a search of
             // the root must miss it. The last case is the reverse: FOO.TXT lies in the root and
             // is sought in SUB.
             Case{std::string(toRootName) + "\"XEPORT.TXT\" RET", " ** REQUESTED FILE NOT FOUND! **"},
             Case{std::string(toSubdirectoryName) + "\"S*\" RET", "** BAD FILE NAME **"},
             Case{std::string(toSubdirectoryName) + "\"Q:SUB\" RET", "** BAD FILE NAME **"},
             Case{std::string(toSubdirectoryName) + "\"NOSUCH\" RET", "** SUB-DIRECTORY NOT FOUND **"},
             Case{std::string(toSubdirectoryName) + "\"HOLLOW\" RET \"REPORT.TXT\" RET",
                  " ** NO SPACE ALLOCATED TO THAT FILE! **"},
             // Ordinary files are no sub-directories, whatever their bytes look like.
             Case{std::string(toSubdirectoryName) + "\"EMPTY.TXT\" RET", "** SUB-DIRECTORY NOT FOUND **"},
             Case{std::string(toSubdirectoryName) + "\"DATA.BIN\" RET", "** SUB-DIRECTORY NOT FOUND **"},
             Case{std::string(toSubdirectoryName) + "\"SUB\" RET \"FOO.TXT\" RET", " ** REQUESTED FILE NOT FOUND! **"},
         }) {
        ProgramRun run = start(c.keys);
        expectBackAtMenu(run, c.message, c.keys);
        EXPECT_EQ(errorSounds(run), 1u) << c.keys;
        EXPECT_TRUE(volumeBytes(run) == before) << c.keys;
    }
}

TEST_P(Dialogue, AFileThatLooksLikeADirectoryIsNeverRecoveredInto) {
    // Taken for a sub-directory, DATA.BIN would get a byte of its own changed and cluster
    // 2000 linked with no entry to own it. The name typed after the refusal goes to the menu.
    ProgramRun run = start(std::string(toSubdirectoryName) + "\"DATA.BIN\" RET \"REPORT.TXT\" RET");
    // The status row is not checked, since the menu takes the keys typed after the refusal and may
    // have changed it.
    EXPECT_EQ(run.row(0), menuTitle);
    EXPECT_TRUE(volumeBytes(run) == before);
}

TEST_P(Dialogue, SeveralMatchesAreCountedListedAndChosenByNumber) {
    // An erased name has lost its first letter, so coo.txt matches FOO, BOO and ZOO alike. The
    // typed C becomes the first letter of the file recovered.
    const std::string toList = std::string(toRootName) + "\"coo.txt\" RET";
    ProgramRun asked = start(toList);
    EXPECT_EQ(asked.row(18), "03 Erased Files Have Been Found With Similar Names. Press 'L' To");
    EXPECT_EQ(asked.row(19), "List Them And Continue, Or Press Anything Else To Abort:");

    ProgramRun listed = start(toList + " \"l\"");
    const std::string line = "    ?OO     .TXT     ";
    // The list has pushed the earlier text up five rows: the name question was on row 16 and is
    // now on 11, and the answer's line went from 19 to 14.
    EXPECT_EQ(listed.row(11), "Enter The Name Of The File To Recover: coo.txt");
    EXPECT_EQ(listed.row(14), "List Them And Continue, Or Press Anything Else To Abort: l");
    EXPECT_EQ(listed.row(16), " #       FILENAME       SIZE      DATE        TIME");
    EXPECT_EQ(listed.row(17), std::string(52, '-'));
    EXPECT_EQ(listed.row(18), "01." + line + "3       05-07-86    09:05:30");
    EXPECT_EQ(listed.row(19), "02." + line + "7       05-07-86    09:05:30");
    EXPECT_EQ(listed.row(20), "03." + line + "11      05-07-86    09:05:30");
    EXPECT_EQ(listed.row(22), "Enter The NUMBER Of The File You Wish To");
    EXPECT_EQ(listed.row(23), "Recover, Or Anything Else To Abort:");

    // 0 and 4 lie just outside the valid 1 to 3, and 1x shows that a number followed by other text
    // is refused whole.
    for (const char* refused : {"\"0\" RET", "\"4\" RET", "RET", "\"x\" RET", "\"1x\" RET", "\"-1\" RET"}) {
        ProgramRun run = start(toList + " \"L\" " + refused);
        expectBackAtMenu(run, "** BAD FILE NUMBER **", refused);
        EXPECT_TRUE(volumeBytes(run) == before) << refused;
    }
    for (const char* third : {"\"03\" RET", "\"3\" RET"}) {
        ProgramRun run = start(toList + " \"L\" " + third);
        expectBackAtMenu(run, "*** FILE RECOVERY COMPLETE ***", third);
        const auto& after = volumeBytes(run);
        std::size_t changedEntries = 0;
        // On this diskette the root follows 1 boot sector and two FATs of 9 sectors, so it starts
        // at sector 19. It has 224 entries of 32 bytes.
        const std::size_t root = 19 * 512;
        for (std::size_t at = root; at < root + 224 * 32; at += 32)
            if (!std::equal(after.begin() + at, after.begin() + at + 32, before.begin() + at)) {
                // Exactly one entry may differ, which shows that the other two matches stay
                // erased.
                ++changedEntries;
                EXPECT_EQ(std::string(after.begin() + at, after.begin() + at + 11), "COO     TXT");
                EXPECT_EQ(after[at + 28], 11) << "the third, ZOO.TXT's entry";
            }
        EXPECT_EQ(changedEntries, 1u);
    }
}

TEST_P(Dialogue, NinetyNineOfManyMatchesAreCountedListedAndCanBeChosen) {
    host::VolumeBuilder builder(host::VolumeLayout::fat16Volume(20000));
    builder.addErasedTextFile("", "MANY.TXT", "many");
    std::vector<std::uint8_t> image = builder.image();
    const std::size_t root = std::size_t{builder.firstRootSector()} * 512;
    // Copies the first root entry into the next 119 slots, which makes 120 erased entries, more
    // than the two-digit count can show.
    for (std::size_t i = 1; i < 120; ++i) std::copy_n(image.begin() + root, 32, image.begin() + root + 32 * i);
    const std::string toList = std::string(toRootName) + "\"MANY.TXT\" RET";
    // The line break before 99 ties the number to the start of its row, so a longer number ending
    // in 99 would not pass.
    EXPECT_NE(start(toList, image).screenText().find("\n99 Erased Files Have Been Found"), std::string::npos);
    ProgramRun listed = start(toList + " \"L\"", image);
    EXPECT_EQ(listed.row(20), "99.    ?ANY    .TXT     4       06-15-89    12:00:00");
    EXPECT_EQ(listed.row(21), "") << "no 100th line";
    ProgramRun chosen = start(toList + " \"L\" \"99\" RET", image);
    expectBackAtMenu(chosen, "*** FILE RECOVERY COMPLETE ***", "the 99th");
    // The list counts from 1, so number 99 is the entry at index 98. It gets the typed M, while
    // its neighbour at index 97 keeps the erase mark.
    EXPECT_EQ(volumeBytes(chosen)[root + 32 * 98], 'M');
    EXPECT_EQ(volumeBytes(chosen)[root + 32 * 97], 0xE5);
}

TEST_P(Dialogue, ASingleMatchIsRecoveredAtOnceInTheRootOrASubdirectory) {
    // The extension TX is not taken as the start of TXT: it must match whole.
    ProgramRun root = start(std::string(toRootName) + "\"xoo.tx\" RET");
    expectBackAtMenu(root, " ** REQUESTED FILE NOT FOUND! **", "xoo.tx");
    // With one match there is no count and no list, so the script ends at the name. Lower case is
    // accepted for both names.
    ProgramRun sub = start(std::string(toSubdirectoryName) + "\"sub\" RET \"report.txt\" RET");
    expectBackAtMenu(sub, "*** FILE RECOVERY COMPLETE ***", "SUB\\REPORT.TXT");
    EXPECT_EQ(errorSounds(sub), 0u);
    EXPECT_FALSE(volumeBytes(sub) == before);
}

TEST_P(Dialogue, ARecoveredSubdirectoryListsItsFilesInDirectoryMode) {
    // OLD erased with its files in it: its entry marked, its one cluster freed.
    host::VolumeBuilder builder(host::VolumeLayout::diskette1440k());
    const std::uint16_t old = builder.addDirectory("", "OLD");
    builder.addTextFile("OLD", "KEPT.TXT", "kept inside");
    // Erasing frees the cluster in the FAT but leaves its bytes, so the entry of KEPT.TXT is still
    // there to be found.
    builder.setFatEntry(old, 0);
    std::vector<std::uint8_t> image = builder.image();
    const std::size_t entry = std::size_t{builder.firstRootSector()} * 512;
    // The next line overwrites a byte of this entry, so the test stops here if OLD is not the
    // first in the root.
    ASSERT_EQ(std::string(image.begin() + entry, image.begin() + entry + 3), "OLD");
    image[entry] = 0xE5;

    ProgramRun run = start("RET F5 \"y\" \"n\" \"old\" RET F2 F3 \"OLD\" RET F2", image);
    EXPECT_EQ(run.row(0), "    .       .    [...D.]      ..      .    [...D.]      KEPT    .TXT [....A]");
    // The same image without the un-erase, to show that OLD can be entered only because of the
    // recovery. This local run hides the fixture's member of the same name.
    ProgramRun before = start("RET F2 F3 \"OLD\" RET", image);
    EXPECT_NE(before.row(24), " PATH ==>  OLD") << "not there before the recovery";
}

TEST_P(Dialogue, TheEditorsSearchPatternOutlivesAVisit) {
    // The pattern is the bytes of OO and two blanks. It is set in the editor first, and the
    // un-erase then follows in the same run, so both use one program state.
    ProgramRun run = start("RET F3 F5 \"4F 4F 20 20\" RET F9 F5 \"y\" \"n\" \"coo.txt\" RET \"L\" \"2\" RET");
    expectBackAtMenu(run, "*** FILE RECOVERY COMPLETE ***", "search, then un-erase");
    const EditorState& editor = run.program->editor;
    EXPECT_TRUE(editor.patternSet);
    // An ASSERT, because the comparison below reads four bytes of the pattern.
    ASSERT_EQ(editor.patternLength, 4);
    EXPECT_EQ(std::vector(editor.searchPattern.begin(), editor.searchPattern.begin() + 4),
              (std::vector<std::uint8_t>{'O', 'O', ' ', ' '}));
}

TEST_P(Dialogue, AVolumeTooLargeForTheBuffersIsRefusedBeforeAnythingIsRead) {
    host::VolumeLayout bigCluster = host::VolumeLayout::diskette1440k();
    // 64 sectors of 512 bytes make a cluster of 32 KB, while 60000 sectors give fewer than 940
    // clusters, so the FAT stays small.
    bigCluster.sectorsPerCluster = 64;
    bigCluster.totalSectors = 60000;
    host::VolumeLayout bigRoot = host::VolumeLayout::diskette1440k();
    // 1024 entries of 32 bytes take 32 KB, against 7 KB for the usual 224.
    bigRoot.rootEntries = 1024;
    host::VolumeLayout bigFat = host::VolumeLayout::fat16Volume(65535);
    // One sector per cluster gives nearly 65000 clusters at 2 bytes each, so the FAT alone comes
    // to about 127 KB.
    bigFat.sectorsPerCluster = 1;
    for (const auto& [what, layout] : {std::pair{"cluster", bigCluster}, std::pair{"root directory", bigRoot},
                                       std::pair{"FAT", bigFat}}) {
        host::VolumeBuilder builder(layout);
        builder.addErasedTextFile("", "FOO.TXT", "foo");
        // The script ends at F5: the refusal must come in place of the warning, before any
        // question is asked.
        ProgramRun run = start("RET F5", builder.image());
        expectBackAtMenu(run, "** VOLUME TOO LARGE FOR UN-ERASE **", what);
        EXPECT_EQ(errorSounds(run), 1u) << what;
        EXPECT_TRUE(volumeBytes(run) == before) << what;
    }
}

}  // namespace
}  // namespace korve::test
