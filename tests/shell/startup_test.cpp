/*
 * Runs the whole program on an emulated machine and checks what a user sees and hears up to the
 * main menu. Each test builds a ProgramRun, usually gives it a volume, runs it with a string of
 * keys, then reads back the screen, the cursor, the speaker, the vectors or the keys left. An
 * empty volume is enough for the banner and menu tests, while the failure tests give a small
 * arena, no volume or an unreadable one. Keys still unread at the end show that the run stopped
 * before the banner.
 */
#include <gtest/gtest.h>

#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// The attribute expected on the highlighted part of the warning: reverse video (70h) on the Orvex,
// bright white on black (0Fh) on a PC.
constexpr std::uint8_t highlightOn(MachineKind kind) { return kind == MachineKind::Orvex ? 0x70 : 0x0F; }

// Empty because it only carries the parameter: each TEST_P on it runs once for each machine
// family.
class BothFamilies : public ::testing::TestWithParam<MachineKind> {};

// The lambda ends the test names in Orvex or Pc instead of a bare index, so a failure names its
// family.
INSTANTIATE_TEST_SUITE_P(Families, BothFamilies, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(BothFamilies, TheBannerWarnsAndWaitsAfterItsPrompt) {
    ProgramRun run(GetParam());
    run.withVolume({});
    // With no keys given, the program must still be waiting at the banner when the run stops.
    EXPECT_TRUE(run.run(""));
    EXPECT_FALSE(run.exitedByItself());
    EXPECT_EQ(run.row(0).substr(0, 23), std::string(17, ' ') + "KORVE ");
    EXPECT_EQ(run.row(2), std::string(34, ' ') + "Version 1.0.D");
    EXPECT_EQ(run.row(7), " WARNING! This software has the capability of rendering any disk, useless!");
    EXPECT_EQ(run.row(8), "          The Vorna Users' Group  will not be responsible for any problems");
    EXPECT_EQ(run.row(9), "          incurred from its improper use.");
    EXPECT_EQ(run.row(13), " Pressing the RETURN key will allow you to cross the river STYX.");
    EXPECT_EQ(run.row(14), " Any other key will return you to the relative safety of MS-DOS:");
    // Columns 0 to 9 are the leading blank, the eight characters of "WARNING!" and the blank after
    // it; column 10, the T of "This", is back to the normal 07h.
    for (int column = 0; column < 10; ++column) EXPECT_EQ(run.cell(7, column).attribute, highlightOn(GetParam()));
    EXPECT_EQ(run.cell(7, 10).attribute, 0x07);
    // The prompt fills columns 0 to 63 of row 14, so column 65 leaves one blank between its colon
    // and the cursor.
    EXPECT_EQ(run.machine->screen.cursorRow, 14);
    EXPECT_EQ(run.machine->screen.cursorColumn, 65);
}

TEST_P(BothFamilies, AnyKeyButReturnAtTheBannerLeavesWithAClearedScreen) {
    for (const char* key : {"\"x\"", "F1", "ESC"}) {
        ProgramRun run(GetParam());
        run.withVolume({});
        ASSERT_TRUE(run.run(key));
        EXPECT_TRUE(run.exitedByItself()) << key;
        // 25 line ends and nothing else: every row of the screen is empty.
        EXPECT_EQ(run.screenText(), std::string(25, '\n')) << key;
        // The timer hook sits at a different vector in each family. The address expected lies in
        // segment F000h, so a vector still pointing into the program would fail.
        const platform::FarAddress timerVector = run.machine->vectors[GetParam() == MachineKind::Orvex ? 0x51 : 0x1C];
        EXPECT_EQ(timerVector, (platform::FarAddress{0xF000, 0xFF53})) << "the timer hook is given back";
    }
}

TEST_P(BothFamilies, ReturnOrCtrlMAtTheBannerShowsTheMainMenu) {
    for (const char* key : {"RET", "^M"}) {
        ProgramRun run(GetParam());
        run.withVolume({});
        ASSERT_TRUE(run.run(key));
        EXPECT_FALSE(run.exitedByItself());
        EXPECT_EQ(run.row(0), std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here") << key;
    }
}

TEST(StartUp, AShortArenaEndsTheRunWithTheMemoryMessages) {
    struct Case {
        std::uint32_t arena;
        const char* message;
        std::uint64_t clicks;  // the error sound: before the family is known, the Orvex's clicks
    };
    // The sizes lie just under each step's need: 900h is below 999h, and the other two are one
    // short of a first and of a second 800h on top of 999h.
    for (const Case& c : {Case{0x900, "\nALLOCATED MEMORY MODIFICATION FAILURE!\n", 32},
                          Case{0x999 + 0x7FF, "\nCAN'T ALLOCATE BUFFERS!\n", 0},
                          Case{0x999 + 0x800 + 0x7FF, "\nCAN'T ALLOCATE BUFFERS!\n", 0}}) {
        for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
            ProgramRun run(kind, c.arena);
            run.withVolume({});
            ASSERT_TRUE(run.run("RET"));
            EXPECT_TRUE(run.exitedByItself());
            EXPECT_NE(run.screenText().find(c.message), std::string::npos) << run.screenText();
            EXPECT_EQ(run.frontend->keysLeft(), 1u) << "no banner: the key is never read";
            EXPECT_EQ(run.machine->speaker.bells, 1u) << "the message's own bell";
            EXPECT_EQ(run.machine->speaker.clicks, c.clicks);
            EXPECT_TRUE(run.machine->speaker.tones.empty());
        }
    }
}

TEST(StartUp, OnAnOrvexTheKeypadEnterAtTheBannerLeaves) {
    // Its code is 8Dh, not a character 0Dh; on a PC the keypad Enter is a Return.
    ProgramRun orvex(MachineKind::Orvex);
    orvex.withVolume({});
    ASSERT_TRUE(orvex.run("KPENTER"));
    EXPECT_TRUE(orvex.exitedByItself());

    ProgramRun pc(MachineKind::PcCompatible);
    pc.withVolume({});
    ASSERT_TRUE(pc.run("KPENTER"));
    EXPECT_FALSE(pc.exitedByItself());
    EXPECT_EQ(pc.row(0), std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here");
}

TEST(StartUp, AMissingVolumeEndsTheRunWithTheDiskErrorBeforeTheBanner) {
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        ProgramRun run(kind);  // nothing on A:
        ASSERT_TRUE(run.run("RET"));
        EXPECT_TRUE(run.exitedByItself());
        // The message goes to line 24; the three line ends after it scroll it up to line 21.
        EXPECT_EQ(run.screenText(), std::string(20, '\n') + "FATAL ERROR #2\n" + std::string(4, '\n'));
        // The RET is still queued, so no banner asked for it.
        EXPECT_EQ(run.frontend->keysLeft(), 1u);
    }
}

TEST(StartUp, AnUnrecognisedFormatEndsTheRunBeforeTheBanner) {
    std::vector<std::uint8_t> blank(512 * 40, 0);  // no parameter block, no FAT to find
    // Bytes 4 and 5 make 0200h, low byte first.
    blank[4] = 0x00;
    blank[5] = 0x02;  // the alternate layout's 512 bytes per sector
    blank[6] = 1;
    blank[9] = 2;
    // As many sectors as the image holds: 512 * 40 bytes.
    blank[0x0C] = 40;
    ProgramRun run;
    run.withVolume(blank);
    ASSERT_TRUE(run.run("RET"));
    EXPECT_TRUE(run.exitedByItself());
    // Line 24, then the exit's line end scrolls it up one line.
    EXPECT_EQ(run.row(22), "UNKNOWN DISK FORMAT!!");
    EXPECT_EQ(run.row(23), "");
}

}  // namespace
}  // namespace korve::test
