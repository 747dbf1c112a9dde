/*
 * Plays scripted keys into the whole program and then inspects what they left: screen rows and
 * colours, the program's geometry and sector buffer, and the emulated machine. The start method of
 * each fixture builds a run for the machine kind under test, mounts its volumes before the first
 * key, plays an opening RET followed by the test's keys, and returns the finished run. The tests
 * therefore see only the state after the last key, and a test that needs an intermediate state has
 * to make another run. Each suite is repeated for both machine kinds.
 */
#include <gtest/gtest.h>

#include "host/volumes/volume_builder.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// Sixteen blanks and 34 characters, so the title fills columns 16 to 49 of row 0. The default
// title range of expectWholeScreenIn depends on the same numbers.
const std::string menuTitle = std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here";

// The sector count is one the tests compare with. It differs from the 720 and 2880 of the
// diskettes, so the total alone tells which volume the geometry was built from.
std::vector<std::uint8_t> fat16Image() { return host::VolumeBuilder(host::VolumeLayout::fat16Volume(20000)).image(); }
std::vector<std::uint8_t> diskette360k() { return host::VolumeBuilder(host::VolumeLayout::diskette360k()).image(); }

class DriveChange : public ::testing::TestWithParam<MachineKind> {
protected:
    // The demo diskette on A:, a FAT16 volume on B:, a 360 KB diskette on P:.
    ProgramRun start(const std::string& keys) {
        ProgramRun run(GetParam());
        // Drive numbers count from 0 for A, so 1 is B and 15 is P. C stays without a volume, which
        // the disk error test relies on.
        run.withVolume({}).withVolume(fat16Image(), 1).withVolume(diskette360k(), 15);
        // F6 opens the prompt, so the keys passed in are typed into it, and an empty string leaves
        // it open. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(run.run("RET F6 " + keys));
        return run;
    }
};

// The generator supplies the last part of each test's name. gtest requires these to be unique and
// made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Families, DriveChange, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(DriveChange, PromptsOnTheStatusLineForOneLetter) {
    ProgramRun run = start("");
    EXPECT_EQ(run.row(24), "Enter Drive:");
    EXPECT_EQ(run.row(0), menuTitle) << "the menu stays behind the prompt";
}

TEST_P(DriveChange, ALetterOfEitherCaseRebuildsThatDrivesGeometry) {
    struct Case {
        const char* keys;
        std::uint8_t drive;
        char letter;
        bool fat16;
        std::uint16_t totalSectors;
    };
    // Typing x after b still selects B, so a second letter does not replace the first. The last
    // case goes to B and back to A, so its 2880 sectors must come from a rebuild over B's 20000
    // and not from the state at startup.
    for (const Case& c : {Case{"\"b\" RET", 1, 'B', true, 20000}, Case{"\"B\" RET", 1, 'B', true, 20000},
                          Case{"\"p\" RET", 15, 'P', false, 720}, Case{"\"b\" \"x\" RET", 1, 'B', true, 20000},
                          Case{"\"b\" RET F6 \"a\" RET", 0, 'A', false, 2880}}) {
        ProgramRun run = start(c.keys);
        EXPECT_FALSE(run.exitedByItself()) << c.keys;
        EXPECT_EQ(run.row(24), std::string(" DRIVE ==>  ") + c.letter) << c.keys;
        EXPECT_EQ(run.row(0), menuTitle) << c.keys << ": the menu is redrawn above the message";
        EXPECT_EQ(run.row(16), "Function:") << c.keys;
        const VolumeGeometry& g = run.program->geometry;
        EXPECT_EQ(g.drive, c.drive) << c.keys;
        EXPECT_EQ(g.fat16, c.fat16) << c.keys;
        EXPECT_EQ(g.totalSectors, c.totalSectors) << c.keys;
        EXPECT_EQ(run.machine->currentDrive, c.drive) << c.keys << ": DOS's default drive follows";
        // Offset 510 holds the first byte of the boot signature 55 AA.
        EXPECT_EQ(run.program->sectorBuffer[510], 0x55) << c.keys << ": sector 0 is left in the buffer";
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << c.keys;
    }
}

// Choosing the drive that is already current must not be skipped as a change to nothing. The keys
// first put another sector in the buffer, so a match with the image's first 512 bytes can only
// come from a new read.
TEST_P(DriveChange, TheCurrentDriveAgainRebuildsItsGeometryAndRereadsSectorZero) {
    ProgramRun run(GetParam());
    run.withVolume({});
    // Sector mode leaves the FAT's first sector in the buffer.
    ASSERT_TRUE(run.run("RET F3 F8 \"1\" RET F9 F6 \"a\" RET"));
    EXPECT_EQ(run.row(24), " DRIVE ==>  A");
    // The cast is unchecked and holds only while drive A is mounted from an in-memory image.
    const auto& image = static_cast<const platform::MemoryVolume&>(*run.machine->drives[0].volume).bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, run.program->sectorBuffer.begin()));
    EXPECT_EQ(run.program->geometry.totalSectors, 2880);
}

TEST_P(DriveChange, AnEmptyOrBadEntryIsRefusedAndNothingChanges) {
    // The entries sit at the edges of the accepted range: Q would be drive 16, one past P, and @
    // is the character just before A. A typed space counts as a bad letter, not as an empty entry.
    for (const auto& [keys, message] : {std::pair{"RET", "** NO DRIVE SPECIFIED **"},
                                        std::pair{"\"Q\" RET", "** BAD DRIVE SPECIFIED **"},
                                        std::pair{"\"q\" RET", "** BAD DRIVE SPECIFIED **"},
                                        std::pair{"\"1\" RET", "** BAD DRIVE SPECIFIED **"},
                                        std::pair{"SPACE RET", "** BAD DRIVE SPECIFIED **"},
                                        std::pair{"\"@\" RET", "** BAD DRIVE SPECIFIED **"}}) {
        ProgramRun run = start(keys);
        EXPECT_EQ(run.row(24), message) << keys;
        EXPECT_EQ(run.row(0), menuTitle) << keys;
        // Drive 0 with 2880 sectors is the state from before F6, so a refused entry must not have
        // touched the geometry even in part.
        EXPECT_EQ(run.program->geometry.drive, 0) << keys;
        EXPECT_EQ(run.program->geometry.totalSectors, 2880) << keys;
        EXPECT_EQ(run.machine->currentDrive, 0) << keys;
    }
}

// C would be drive 2, a letter within the accepted range, so the entry passes the prompt's check
// and fails only when the disk is read.
TEST_P(DriveChange, ALetterWithoutAVolumeEndsTheRunWithTheDiskError) {
    ProgramRun run = start("\"c\" RET");
    EXPECT_TRUE(run.exitedByItself());
    EXPECT_NE(run.screenText().find("\nFATAL ERROR #2\n"), std::string::npos) << run.screenText();
    EXPECT_EQ(run.program->geometry.drive, 2) << "the drive was already changed";
}

// Runs with the demo diskette alone, since colours do not depend on the other drives. Every F7
// comes from the test's own keys.
class ColourToggle : public ::testing::TestWithParam<MachineKind> {
protected:
    ProgramRun start(const std::string& keys) {
        ProgramRun run(GetParam());
        run.withVolume({});
        EXPECT_TRUE(run.run("RET " + keys));
        return run;
    }
    bool pc() const { return GetParam() == MachineKind::PcCompatible; }
    // Every cell but the title's on row 0, which carry the highlight over the same colours.
    void expectWholeScreenIn(const ProgramRun& run, std::uint8_t attribute, const std::string& context,
                             int titleStart = 16, int titleEnd = 50) {
        // Wrong cells are counted so that a failure gives one message with a total instead of one
        // message per cell.
        int wrong = 0;
        for (int r = 0; r < platform::TextScreen::rows; ++r)
            for (int c = 0; c < platform::TextScreen::columns; ++c) {
                // The end column is exclusive: with the defaults, columns 16 to 49 are left out.
                const bool title = r == 0 && c >= titleStart && c < titleEnd;
                if (!title && run.cell(r, c).attribute != attribute) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << context;
        EXPECT_NE(run.cell(0, titleStart).attribute, attribute) << context << ": the title is still highlighted";
    }
};

INSTANTIATE_TEST_SUITE_P(Families, ColourToggle, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

// Attribute 17h is background 1, blue, with foreground 7. The low four bits of the colour select
// value are the border colour, so 38h goes with border 8 and the monochrome 30h with border 0.
TEST_P(ColourToggle, F7PaintsTheWholeScreenWhiteOnBlueWithADarkGreyBorder) {
    ProgramRun run = start("F7");
    EXPECT_TRUE(run.program->colourSelected);
    expectWholeScreenIn(run, 0x17, "colour");
    EXPECT_EQ(run.row(0), menuTitle);
    EXPECT_EQ(run.row(16), "Function:");
    EXPECT_EQ(run.machine->colourSelect, pc() ? 0x38 : 0x00) << "an Orvex has no colour adapter";
    EXPECT_EQ(run.machine->screen.borderColour, pc() ? 8 : 0);
}

TEST_P(ColourToggle, ASecondF7GoesBackToMonochromeAndAThirdToColour) {
    ProgramRun twice = start("F7 F7");
    EXPECT_FALSE(twice.program->colourSelected);
    expectWholeScreenIn(twice, 0x07, "monochrome");
    EXPECT_EQ(twice.program->emulator.state.attribute, 0x07);
    EXPECT_EQ(twice.machine->colourSelect, pc() ? 0x30 : 0x00);
    EXPECT_EQ(twice.machine->screen.borderColour, 0);

    // A third press shows that the key still toggles after a return to monochrome.
    ProgramRun thrice = start("F7 F7 F7");
    EXPECT_TRUE(thrice.program->colourSelected);
    expectWholeScreenIn(thrice, 0x17, "colour again");
    EXPECT_EQ(thrice.machine->colourSelect, pc() ? 0x38 : 0x00);
}

TEST_P(ColourToggle, LaterScreensAndMessagesKeepTheColours) {
    ProgramRun help = start("F7 F1");
    // The help title lies in columns 24 to 39. With the default range the highlight check would
    // look at column 16, left of that title, and the cells on either side of it would go
    // unchecked.
    expectWholeScreenIn(help, 0x17, "help screen", 24, 40);
    ProgramRun refused = start("F7 F6 RET");
    EXPECT_EQ(refused.row(24), "** NO DRIVE SPECIFIED **");
    EXPECT_EQ(refused.cell(24, 0).attribute, 0x17);
    // The message is 24 characters long, so column 79 is a blank cell and shows that the cleared
    // rest of the line takes the colours too.
    EXPECT_EQ(refused.cell(24, 79).attribute, 0x17);
}

}  // namespace
}  // namespace korve::test
