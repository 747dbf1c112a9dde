/*
 * Plays scripted keys into the program on both machine kinds and checks the main menu: its layout,
 * the help screen, the exit and the keys it has no function for. Every script begins with RET,
 * which brings up the menu, and the tests look at the screen, cursor and vectors once the keys
 * have been played. A test that compares two moments, such as help shown and help left, starts a
 * new run for each.
 */
#include <gtest/gtest.h>

#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

class MainMenu : public ::testing::TestWithParam<MachineKind> {
protected:
    ProgramRun start(const std::string& keys) {
        ProgramRun run(GetParam());
        run.withVolume({});
        EXPECT_TRUE(run.run(keys));
        return run;
    }
    // 0x70 is reverse video and 0x0F is bright white on black; ordinary text is 0x07 on both
    // machines.
    std::uint8_t highlight() const { return GetParam() == MachineKind::Orvex ? 0x70 : 0x0F; }
};

INSTANTIATE_TEST_SUITE_P(Families, MainMenu, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(MainMenu, ListsTheFunctionsUnderItsHighlightedTitle) {
    ProgramRun run = start("RET");
    const std::string tab3(24, ' ');
    const std::vector<std::string> expected = {
        std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here", "", "", "", "",
        tab3 + "F1 - Help", tab3 + "F2 - Directory Mode", tab3 + "F3 - Sector Mode", tab3 + "F4 - File Mode",
        tab3 + "F5 - Un-Erase File", tab3 + "F6 - Change Drives", tab3 + "F7 - Color/Monochrome", "",
        tab3 + "F9 - Exit To MS-DOS", "", "", "Function:"};
    // The list covers rows 0 to 16, blank ones included, so an entry that moves by a row fails.
    for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(run.row(static_cast<int>(r)), expected[r]) << "row " << r;
    EXPECT_EQ(run.cell(0, 16).attribute, highlight());
    EXPECT_EQ(run.cell(0, 49).attribute, highlight());
    // The title ends at column 49, so column 50 must be back to the ordinary attribute.
    EXPECT_EQ(run.cell(0, 50).attribute, 0x07);
    EXPECT_EQ(run.machine->screen.cursorRow, 16);
    // The prompt's nine characters end at column 8, and the cursor waits after one blank.
    EXPECT_EQ(run.machine->screen.cursorColumn, 10);
}

TEST_P(MainMenu, F1ShowsTheHelpScreenUntilAKeyThenTheMenu) {
    ProgramRun help = start("RET F1");
    EXPECT_EQ(help.row(0), std::string(24, ' ') + "Hellp From KORVE");
    EXPECT_EQ(help.cell(0, 24).attribute, highlight());
    EXPECT_EQ(help.row(2), " F1 -- Prints This List.");
    EXPECT_EQ(help.row(20), " F7 -- Toggles Between A Color And Monochrome Display.");
    EXPECT_EQ(help.row(24), "Press Any Key:");

    ProgramRun back = start("RET F1 \"q\"");
    EXPECT_EQ(back.row(0), std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here");
    EXPECT_EQ(back.row(24), "") << "the menu comes back from a reset screen";
}

TEST_P(MainMenu, F9LeavesWithAClearedScreenAndTheTimerGivenBack) {
    ProgramRun run = start("RET F9");
    EXPECT_TRUE(run.exitedByItself());
    // Twenty-five newlines and nothing else: each row of the screen is empty.
    EXPECT_EQ(run.screenText(), std::string(25, '\n'));
    // The timer tick vector is 0x1C on a PC and 0x51 on an Orvex.
    EXPECT_EQ(run.machine->vectors[GetParam() == MachineKind::Orvex ? 0x51 : 0x1C],
              (platform::FarAddress{0xF000, 0xFF53}));
}

TEST_P(MainMenu, OtherKeysRedrawTheMenu) {
    // F8 is among these because the menu lists no function for it.
    for (const char* key : {"F8", "\"a\"", "RET", "UP", "\"7\""}) {
        ProgramRun run = start(std::string("RET ") + key);
        EXPECT_FALSE(run.exitedByItself()) << key;
        EXPECT_EQ(run.row(16), "Function:") << key << ": the echo goes with the redraw";
        EXPECT_EQ(run.row(5), std::string(24, ' ') + "F1 - Help") << key;
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << key;
    }
}

}  // namespace
}  // namespace korve::test
