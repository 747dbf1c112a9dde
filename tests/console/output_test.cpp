// Console output: the bytes each operation sends, where putChar sends them, the status line,
// the full screen reset, and the identify test that decides the machine family.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/output.h"
#include "console/sound.h"
#include "host/frontend/orvex_console.h"
#include "support/screen_rig.h"

namespace korve {
namespace {

using platform::Cell;
using platform::MachineKind;
using test::ScreenRig;
using namespace std::string_literals;

using test::bothKinds;
using test::kindName;

// Checks console output from two sides: the exact bytes each operation sends, caught on the
// printer route, and what those bytes do to an emulated screen. Each test builds its own
// ScreenRig, which joins a machine, a host and a Program, so no state passes from one test to the
// next. Most tests fill the screen and move the cursor first, then compare with a copy of the
// cells, so that a stray write shows up. The last group runs detectMachineFamily against a host
// that counts the keyboard polls and can slip keys in at a chosen one.
const std::string statusLineText = "\033x1\033Y8 " + std::string(80, ' ') + "\r";

// With the printer selected every byte goes there unchanged, so the printer shows exactly
// what an operation sends; the screen must not change at all.
TEST(ConsoleOutput, BytesSentByEachOperation) {
    struct Case {
        const char* name;
        // Matters to the expected bytes only for resetScreen, which sends a different sequence on
        // each family.
        MachineKind kind;
        std::function<void(Program&)> operation;
        std::string bytes;
    };
    const auto pc = MachineKind::PcCompatible;
    // setCursor takes a 1-based row and column and sends each plus 31 as a character after ESC Y.
    // Row 4, column 17 gives 35 and 48, which are "#" and "0"; row 25 gives 56, the "8" in
    // statusLineText. The s suffix on the "AB\0CD" literal keeps the text behind the NUL, so that
    // case shows putString itself stopping there.
    const Case cases[] = {
        {"clearScreen", pc, clearScreen, "\033E"},
        {"saveCursor", pc, saveCursor, "\033j"},
        {"restoreCursor", pc, restoreCursor, "\033k"},
        {"cursorOff", pc, cursorOff, "\033x5"},
        {"cursorOn", pc, cursorOn, "\033y5"},
        {"graphicsOn", pc, graphicsOn, "\033F"},
        {"graphicsOff", pc, graphicsOff, "\033G"},
        {"reverseOn", pc, reverseOn, "\033p"},
        {"reverseOff", pc, reverseOff, "\033q"},
        {"newline", pc, newline, "\r\n"},
        {"putSpaces 3", pc, [](Program& p) { putSpaces(p, 3); }, "   "},
        {"putSpaces 0", pc, [](Program& p) { putSpaces(p, 0); }, ""},
        {"putString stops at NUL", pc, [](Program& p) { putString(p, "AB\0CD"s); }, "AB"},
        {"putString empty", pc, [](Program& p) { putString(p, ""); }, ""},
        {"putString passes high bytes", pc, [](Program& p) { putString(p, "\xe1\xff"); }, "\xe1\xff"},
        {"setCursor 1,1", pc, [](Program& p) { setCursor(p, 1, 1); }, "\033Y  "},
        {"setCursor 25,1", pc, [](Program& p) { setCursor(p, 25, 1); }, "\033Y8 "},
        {"setCursor 4,17", pc, [](Program& p) { setCursor(p, 4, 17); }, "\033Y#0"},
        {"setCursor 23,2", pc, [](Program& p) { setCursor(p, 23, 2); }, "\033Y6!"},
        {"setCursor 24,80", pc, [](Program& p) { setCursor(p, 24, 80); }, "\033Y7o"},
        {"setCursor 17,57", pc, [](Program& p) { setCursor(p, 17, 57); }, "\033Y0X"},
        {"clearStatusLine", pc, clearStatusLine, statusLineText},
        {"showStatus", pc, [](Program& p) { showStatus(p, "** HI **"); }, "\033j" + statusLineText + "** HI **\033k"},
        {"resetScreen on a PC", pc, resetScreen, "\033z"},
        {"resetScreen on an Orvex", MachineKind::Orvex, resetScreen, "\033j" + statusLineText + "\033k\033E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig(c.kind);
        rig.fillScreen();
        // Away from the home position, so that a cursor moved by mistake, even to 0,0, is noticed.
        rig.moveCursor(5, 10);
        // A copy, not a reference: the cells are compared with it after the operation has run.
        const auto before = rig.screen().cells;
        // Set only after the screen is prepared, so that the operation under test is the first to
        // run on the printer route.
        rig.program.outputRoute = OutputRoute::Printer;
        c.operation(rig.program);
        EXPECT_EQ(rig.host.printed, c.bytes);
        // The helper gives an empty text when the two sets of cells are equal.
        EXPECT_EQ(test::firstDifference(rig.screen().cells, before), "");
        EXPECT_EQ(rig.screen().cursorRow, 5);
        EXPECT_EQ(rig.screen().cursorColumn, 10);
    }
}

TEST(ConsoleOutput, ConsoleRouteReachesTheFamilysScreen) {
    // The highlight tells the two screens apart: intensity on a PC, reverse video on an Orvex.
    const std::pair<MachineKind, std::uint8_t> cases[] = {{MachineKind::PcCompatible, 0x0F}, {MachineKind::Orvex, 0x70}};
    for (const auto& [kind, highlighted] : cases) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        // setCursor counts from 1 and at() from 0, so 6,11 is the cell at 5,10 checked below.
        setCursor(rig.program, 6, 11);
        reverseOn(rig.program);
        putString(rig.program, "OK");
        reverseOff(rig.program);
        putChar(rig.program, '!');
        EXPECT_EQ(rig.screen().at(5, 10), (Cell{'O', highlighted}));
        EXPECT_EQ(rig.screen().at(5, 11), (Cell{'K', highlighted}));
        // Back to the normal attribute 07h on both families, which shows that reverseOff took
        // effect.
        EXPECT_EQ(rig.screen().at(5, 12), (Cell{'!', 0x07}));
        EXPECT_EQ(rig.host.printed, "");
    }
}

TEST(ConsoleOutput, SwitchingBackFromThePrinterDrawsAgain) {
    ScreenRig rig;
    rig.program.outputRoute = OutputRoute::Printer;
    putString(rig.program, "\033EP\r\n");
    rig.program.outputRoute = OutputRoute::Console;
    putString(rig.program, "S");
    EXPECT_EQ(rig.host.printed, "\033EP\r\n");
    // The fresh screen's cursor is still at its start, so "S" lands in the first cell. Had the
    // printer's bytes been drawn too, "P" would stand there and "S" one row lower.
    EXPECT_EQ(rig.row(0).substr(0, 2), "S ");
}

TEST(ConsoleOutput, ClearStatusLineBlanksLine25AndLeavesTheCursorAtItsStart) {
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        rig.fillScreen();
        rig.moveCursor(5, 10);
        const auto before = rig.screen().cells;
        clearStatusLine(rig.program);
        EXPECT_EQ(rig.row(24), std::string(80, ' '));
        EXPECT_EQ(rig.screen().cursorRow, 24);
        // The 80 blanks fill the line; the carriage return that ends the sequence brings the
        // cursor back to column 0.
        EXPECT_EQ(rig.screen().cursorColumn, 0);
        // The first 24 * 80 = 1920 cells are the rows above the status line, and they must be
        // untouched.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24 * 80, rig.screen().cells.begin()));
    }
}

TEST(ConsoleOutput, StatusMessagesKeepTheCursorWhereItWas) {
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        rig.fillScreen();
        rig.moveCursor(5, 10);
        const auto before = rig.screen().cells;
        showStatus(rig.program, "** PATH NOT FOUND **");
        // The message has 20 characters, so 60 blanks fill the row of 80; leftovers of the filled
        // screen would fail here.
        EXPECT_EQ(rig.row(24), "** PATH NOT FOUND **" + std::string(60, ' '));
        EXPECT_EQ(rig.screen().cursorRow, 5);
        EXPECT_EQ(rig.screen().cursorColumn, 10);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24 * 80, rig.screen().cells.begin()));
        // A shorter message leaves nothing of the longer one behind.
        showStatus(rig.program, "OK");
        EXPECT_EQ(rig.row(24), "OK" + std::string(78, ' '));
    }
}

TEST(ConsoleOutput, ResetScreenBlanksAll25LinesOnBothFamilies) {
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        rig.fillScreen();
        rig.moveCursor(5, 10);
        resetScreen(rig.program);
        for (int r = 0; r < 25; ++r) EXPECT_EQ(rig.row(r), std::string(80, ' ')) << "row " << r;
        EXPECT_EQ(rig.screen().cursorRow, 0);
        EXPECT_EQ(rig.screen().cursorColumn, 0);
    }
}

TEST(ConsoleOutput, ResetScreenOnAPcEndsGraphicsMode) {
    ScreenRig rig;
    graphicsOn(rig.program);
    resetScreen(rig.program);
    // A letter shows the mode: if graphics had outlasted the reset, "a" would be drawn as a
    // graphics character.
    putString(rig.program, "a");
    EXPECT_EQ(rig.screen().at(0, 0).character, 'a');
}

// The sound comes first, then the message: at the first sound event line 25 still holds
// what was there before.
TEST(ConsoleOutput, ErrorAndSuccessMessagesFollowTheirSounds) {
    // The number of tones and the divisor of the first one tell the two sounds apart.
    struct Case {
        const char* name;
        void (*show)(Program&, std::string_view);
        std::uint16_t firstDivisor;
        std::size_t tones;
    };
    const Case cases[] = {{"error", showError, 0x2000, 8}, {"success", showSuccess, 4560, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig;
        installTimerHook(rig.program);
        std::vector<std::string> line25AtSound;
        rig.host.onSound = [&](platform::Machine& m, const platform::SoundEvent&) {
            line25AtSound.push_back(m.screen.rowText(24));
        };
        c.show(rig.program, "*** DONE ***");
        ASSERT_EQ(rig.machine->speaker.tones.size(), c.tones);
        EXPECT_EQ(rig.machine->speaker.tones.front().divisor, c.firstDivisor);
        // An ASSERT, because front() on an empty vector is undefined; the test has to stop here if
        // no sound came.
        ASSERT_FALSE(line25AtSound.empty());
        EXPECT_EQ(line25AtSound.front(), std::string(80, ' '));
        // The 12 characters of the message and one blank after it.
        EXPECT_EQ(rig.row(24).substr(0, 13), "*** DONE *** ");
        removeTimerHook(rig.program);
    }
}

// ---------------------------------------------------------------------------------------
// The identify test.

TEST(MachineFamilyTest, PcConsoleShowsNoAnswer) {
    ScreenRig rig;
    // Starts from the wrong family, so the test passes only if detectMachineFamily really stores
    // its finding.
    rig.program.machineFamily = MachineFamily::Orvex;
    rig.fillScreen();
    rig.moveCursor(0, 0);
    const auto before = rig.screen().cells;
    detectMachineFamily(rig.program);

    EXPECT_EQ(rig.program.machineFamily, MachineFamily::PcCompatible);
    // Without an answer the polling runs to its limit of 300 before the PC family is settled on.
    EXPECT_EQ(rig.host.polls, 300);
    EXPECT_TRUE(rig.machine->keyboard.empty());
    EXPECT_EQ(rig.machine->idleCount, 0u);  // no pause between the polls
    // ESC and "Z" were written and then covered by the two blanks.
    EXPECT_EQ(rig.screen().at(0, 0).character, ' ');
    EXPECT_EQ(rig.screen().at(0, 1).character, ' ');
    // The first two cells are left out because the request and the blanks over it changed them.
    EXPECT_TRUE(std::equal(before.begin() + 2, before.end(), rig.screen().cells.begin() + 2));
    EXPECT_EQ(rig.screen().cursorRow, 0);
    EXPECT_EQ(rig.screen().cursorColumn, 0);
}

TEST(MachineFamilyTest, OrvexConsoleAnswers) {
    ScreenRig rig(MachineKind::Orvex);
    rig.program.machineFamily = MachineFamily::PcCompatible;
    rig.fillScreen();
    rig.moveCursor(0, 0);
    const auto before = rig.screen().cells;
    detectMachineFamily(rig.program);

    EXPECT_EQ(rig.program.machineFamily, MachineFamily::Orvex);
    // The console has answered by the first poll, so a single one is enough.
    EXPECT_EQ(rig.host.polls, 1);
    EXPECT_TRUE(rig.machine->keyboard.empty());  // the rest of the answer was flushed
    // The console carried the request out: nothing of it is left on the screen.
    EXPECT_EQ(rig.row(0).substr(0, 2), "  ");
    EXPECT_TRUE(std::equal(before.begin() + 2, before.end(), rig.screen().cells.begin() + 2));
    EXPECT_EQ(rig.screen().cursorColumn, 0);
}

TEST(MachineFamilyTest, FirstNonzeroCharacterWithinThePollsDecides) {
    struct Case {
        const char* name;
        // Keys sharing a poll number are pushed in the order listed, so a whole answer can arrive
        // at once.
        std::vector<std::pair<int, std::uint16_t>> keysAtPoll;  // poll number, key word
        MachineFamily family;
        int polls;  // -1: not checked
    };
    // A nonzero character decides whatever it is: a lone "K" counts as much as the ESC that begins
    // the full answer. The case at poll 300 pins the limit, since a loop one poll shorter would
    // miss the key and report a PC.
    const Case cases[] = {
        {"nothing comes", {}, MachineFamily::PcCompatible, 300},
        {"answer at the first poll", {{1, 0x1B}, {1, '/'}, {1, 'K'}}, MachineFamily::Orvex, 1},
        {"answer at the last poll", {{300, 'K'}}, MachineFamily::Orvex, 300},
        {"a NUL is not an answer and polling goes on", {{1, 0x0000}, {20, 'K'}}, MachineFamily::Orvex, 20},
        {"only a NUL comes", {{1, 0x0000}}, MachineFamily::PcCompatible, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig;
        // Capturing the case by reference works because it outlives the rig, which is built anew
        // in each pass of the loop.
        rig.host.onPoll = [&c](platform::Machine& m, int poll) {
            for (const auto& [at, key] : c.keysAtPoll)
                if (at == poll) m.pushKey(key);
        };
        detectMachineFamily(rig.program);
        EXPECT_EQ(rig.program.machineFamily, c.family);
        if (c.polls >= 0) {
            EXPECT_EQ(rig.host.polls, c.polls);
        }
        // Holds for the full answer too: ESC decides at the first poll, and the "/" and "K" behind
        // it must not stay to be read as typed keys.
        EXPECT_TRUE(rig.machine->keyboard.empty());
    }
}

}  // namespace
}  // namespace korve
