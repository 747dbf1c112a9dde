// The screen language carried out on the text screen: by the PC emulator, and by the Orvex
// console device, which must do the same except for the highlight.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/output.h"
#include "console/terminal_emulator.h"
#include "support/screen_rig.h"

namespace korve {
namespace {

using platform::Cell;
using platform::MachineKind;
using test::ScreenRig;
using namespace std::string_literals;

using test::bothKinds;
using test::kindName;

// ---------------------------------------------------------------------------------------
// Sequences that only move the cursor: the screen must stay exactly as it was, and the
// sequence must be over, so the next character is drawn where the cursor ended.

struct CursorCase {
    const char* name;
    // Where the cursor is put before the input is sent. Rows run from 0 to 24 and columns from 0
    // to 79; row 24 is the status line.
    int row, column;
    // A std::string, so that an input can hold a NUL. "\0"s is one byte long, while a plain "\0"
    // would convert to an empty string and test nothing.
    std::string input;
    int wantRow, wantColumn;
};

// ESC Y takes a row and a column character, each 20h above its value: "#0" is 23h and 30h, so row
// 3, column 16. Values outside the screen are held at its edge: ESC as the row gives 1Bh - 20h,
// below zero, so row 0. Tabs stop at multiples of eight up to 72, and from there on the cursor
// stays. The colour, graphics and highlight cases end back in the default state, because the test
// draws a plain character afterwards.
const CursorCase cursorCases[] = {
    {"up", 5, 10, "\033A", 4, 10},
    {"up on row 0 stays", 0, 10, "\033A", 0, 10},
    {"down", 5, 10, "\033B", 6, 10},
    {"down on row 23 stays", 23, 10, "\033B", 23, 10},
    {"down on row 24 stays", 24, 10, "\033B", 24, 10},
    {"right", 5, 10, "\033C", 5, 11},
    {"right on column 79 stays", 5, 79, "\033C", 5, 79},
    {"left", 5, 10, "\033D", 5, 9},
    {"left on column 0 stays", 5, 0, "\033D", 5, 0},
    {"home", 12, 40, "\033H", 0, 0},
    {"reverse line feed off row 0 moves up", 5, 10, "\033I", 4, 10},
    {"reverse line feed on row 24 moves up", 24, 3, "\033I", 23, 3},
    {"address top left", 9, 9, "\033Y  ", 0, 0},
    {"address status line", 0, 0, "\033Y8 ", 24, 0},
    {"address bottom right", 0, 0, "\033Y8o", 24, 79},
    {"address line 4 column 17", 0, 0, "\033Y#0", 3, 16},
    {"address past the screen is held at the edge", 0, 0, "\033Y\x7e\xff", 24, 79},
    {"address row character ESC is taken as the row", 9, 9, "\033Y\033(", 0, 8},
    {"address column character ESC is taken as the column", 9, 9, "\033Y%\033", 5, 0},
    {"tab from 0", 3, 0, "\t", 3, 8},
    {"tab from 8", 3, 8, "\t", 3, 16},
    {"tab from 5", 3, 5, "\t", 3, 8},
    {"tab from 71", 3, 71, "\t", 3, 72},
    {"tab from 72 stays", 3, 72, "\t", 3, 72},
    {"tab from 79 stays", 3, 79, "\t", 3, 79},
    {"carriage return", 5, 40, "\r", 5, 0},
    {"carriage return on row 24", 24, 40, "\r", 24, 0},
    {"backspace", 5, 10, "\b", 5, 9},
    {"backspace on column 0 stays", 5, 0, "\b", 5, 0},
    {"line feed", 5, 10, "\n", 6, 10},
    {"line feed on row 22", 22, 7, "\n", 23, 7},
    {"line feed on row 24 does nothing", 24, 7, "\n", 24, 7},
    {"save and restore", 5, 10, "\033j\033H\033k", 5, 10},
    {"restore before any save goes home", 7, 7, "\033k", 0, 0},
    {"NUL is ignored", 5, 10, "\0"s, 5, 10},
    {"escape letter with bit 7 is not in the table", 12, 40, "\033\xc8", 12, 40},
    {"escape letter not in the table is consumed", 12, 40, "\033Z", 12, 40},
    {"ESC after ESC is consumed", 12, 40, "\033\033", 12, 40},
    {"ESC NUL is consumed", 12, 40, "\033\0"s, 12, 40},
    {"console mode 1 is absorbed", 12, 40, "\033x1", 12, 40},
    {"console mode ? is absorbed", 12, 40, "\033y?\033x?", 12, 40},
    {"colour selection draws nothing", 12, 40, "\033m71\033m70", 12, 40},
    {"graphics and highlight draw nothing", 12, 40, "\033F\033G\033p\033q", 12, 40},
};

// The input is checked first for what it leaves on the screen, then one more character is sent. If
// a sequence were still waiting for an argument, that character would be swallowed and the second
// comparison would fail.
TEST(TerminalEmulator, CursorSequencesMoveWithoutDrawing) {
    for (MachineKind kind : bothKinds) {
        for (const CursorCase& c : cursorCases) {
            SCOPED_TRACE(std::string(kindName(kind)) + ": " + c.name);
            // A new rig for each case, so that no saved cursor, colour or half-read sequence
            // carries over. The case that restores before any save depends on this.
            ScreenRig rig(kind);
            // The screen starts with a pattern rather than blanks, since clearing or scrolling a
            // blank screen would not show.
            rig.fillScreen();
            rig.moveCursor(c.row, c.column);
            // auto makes this a copy, so it keeps the old cells while the screen goes on changing.
            const auto before = rig.screen().cells;

            rig.put(c.input);
            EXPECT_EQ(rig.screen().cursorRow, c.wantRow);
            EXPECT_EQ(rig.screen().cursorColumn, c.wantColumn);
            EXPECT_EQ(test::firstDifference(rig.screen().cells, before), "");

            rig.put("Q");
            auto expected = before;
            // Cells lie row by row, 80 to a row: row 3, column 16 is cell 3 * 80 + 16 = 256.
            expected[static_cast<std::size_t>(c.wantRow * 80 + c.wantColumn)] = Cell{'Q', 0x07};
            EXPECT_EQ(test::firstDifference(rig.screen().cells, expected), "");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Clearing and scrolling. Each case says, for every cell, which row of the starting
// pattern it should hold afterwards, or that it is blank in the fill attribute.

constexpr int blank = -1;
using Layout = std::function<int(int row, int column)>;

struct AreaCase {
    const char* name;
    int row, column;
    std::string input;
    int wantRow, wantColumn;
    // The attribute that blanked cells must get: 07h by default, 17h after ESC m71.
    std::uint8_t fill;
    // Gives the source row for a cell, or blank. The column needs no mapping, because these
    // operations move whole rows and no cell goes sideways.
    Layout layout;
};

// In the line feed case on row 23, row 0 must hold old row 1, row 22 old row 23, row 23 is blank
// and row 24 keeps its own text. ESC J reaches down to row 23 when it starts on the main screen,
// but from row 24 it clears just the rest of that row, so the status line is lost only when the
// cursor stands on it.
const AreaCase areaCases[] = {
    {"clear screen keeps the status line", 10, 10, "\033E", 0, 0, 0x07,
     [](int r, int) { return r <= 23 ? blank : r; }},
    {"reset clears all 25 rows", 10, 10, "\033z", 0, 0, 0x07, [](int, int) { return blank; }},
    {"clear to end of screen", 5, 10, "\033J", 5, 10, 0x07,
     [](int r, int c) { return r >= 5 && r <= 23 && c >= 10 ? blank : r; }},
    {"clear to end of screen on row 22", 22, 10, "\033J", 22, 10, 0x07,
     [](int r, int c) { return (r == 22 || r == 23) && c >= 10 ? blank : r; }},
    {"clear to end of screen on row 23 clears only its rest", 23, 10, "\033J", 23, 10, 0x07,
     [](int r, int c) { return r == 23 && c >= 10 ? blank : r; }},
    {"clear to end of screen on row 24 clears only its rest", 24, 10, "\033J", 24, 10, 0x07,
     [](int r, int c) { return r == 24 && c >= 10 ? blank : r; }},
    {"clear to end of line", 5, 10, "\033K", 5, 10, 0x07,
     [](int r, int c) { return r == 5 && c >= 10 ? blank : r; }},
    {"clear to end of line from column 79", 5, 79, "\033K", 5, 79, 0x07,
     [](int r, int c) { return r == 5 && c == 79 ? blank : r; }},
    {"clear line", 5, 10, "\033l", 5, 10, 0x07, [](int r, int) { return r == 5 ? blank : r; }},
    {"clear status line row", 24, 10, "\033l", 24, 10, 0x07, [](int r, int) { return r == 24 ? blank : r; }},
    {"line feed on row 23 scrolls the main screen only", 23, 10, "\n", 23, 10, 0x07,
     [](int r, int) { return r < 23 ? r + 1 : r == 23 ? blank : 24; }},
    {"reverse line feed on row 0 scrolls down", 0, 10, "\033I", 0, 10, 0x07,
     [](int r, int) { return r == 0 ? blank : r <= 23 ? r - 1 : 24; }},
    {"clear screen in the selected colours", 10, 10, "\033m71\033E", 0, 0, 0x17,
     [](int r, int) { return r <= 23 ? blank : r; }},
    {"reset in the selected colours", 10, 10, "\033m71\033z", 0, 0, 0x17, [](int, int) { return blank; }},
    {"scroll in the selected colours", 23, 10, "\033m71\n", 23, 10, 0x17,
     [](int r, int) { return r < 23 ? r + 1 : r == 23 ? blank : 24; }},
    {"reverse scroll in the selected colours", 0, 10, "\033m71\033I", 0, 10, 0x17,
     [](int r, int) { return r == 0 ? blank : r <= 23 ? r - 1 : 24; }},
    {"clear to end of screen in the selected colours", 20, 70, "\033m71\033J", 20, 70, 0x17,
     [](int r, int c) { return r >= 20 && r <= 23 && c >= 70 ? blank : r; }},
};

// Compares the whole screen with the layout of the case, so that a cell wrongly touched outside
// the cleared area is found as well as one wrongly left inside it.
TEST(TerminalEmulator, ClearingAndScrolling) {
    for (MachineKind kind : bothKinds) {
        for (const AreaCase& c : areaCases) {
            SCOPED_TRACE(std::string(kindName(kind)) + ": " + c.name);
            ScreenRig rig(kind);
            rig.fillScreen();
            rig.moveCursor(c.row, c.column);

            rig.put(c.input);
            EXPECT_EQ(rig.screen().cursorRow, c.wantRow);
            EXPECT_EQ(rig.screen().cursorColumn, c.wantColumn);
            // Counts the wrong cells of one case so that no more than three are reported; a scroll
            // gone wrong could otherwise print up to 2000 messages.
            int wrong = 0;
            for (int r = 0; r < 25; ++r) {
                for (int col = 0; col < 80; ++col) {
                    const int source = c.layout(r, col);
                    // Cells that stay or move keep their old attribute 07h even when the case has
                    // selected other colours; the new colours go to the blanks alone.
                    const Cell want = source == blank ? Cell{' ', c.fill} : Cell{ScreenRig::patternAt(source, col), 0x07};
                    // The count goes up only when the cell differs, because && evaluates its right
                    // side last. The first wrong cell already fails the test.
                    if (rig.screen().at(r, col) != want && ++wrong <= 3)
                        ADD_FAILURE() << "cell " << r << "," << col << " holds "
                                      << int{rig.screen().at(r, col).character} << "/"
                                      << int{rig.screen().at(r, col).attribute};
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Drawing.

TEST(TerminalEmulator, DrawsAtTheCursorAndAdvances) {
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        rig.moveCursor(3, 5);
        // Control characters without a meaning of their own are drawn as their glyphs.
        rig.put("AB\x01\x0c\x1a\x1c\x7f");
        // Seven characters from column 5 fill columns 5 to 11, which leaves the cursor on column
        // 12.
        EXPECT_EQ(rig.row(3).substr(5, 7), "AB\x01\x0c\x1a\x1c\x7f");
        EXPECT_EQ(rig.screen().at(3, 5), (Cell{'A', 0x07}));
        EXPECT_EQ(rig.screen().cursorRow, 3);
        EXPECT_EQ(rig.screen().cursorColumn, 12);
    }
}

// X moves the cursor from 78 to 79. Y is drawn there and the cursor stays, so Z lands on the same
// cell.
TEST(TerminalEmulator, ColumnSeventyNineNeverWraps) {
    ScreenRig rig;
    rig.moveCursor(3, 78);
    rig.put("XYZ");
    EXPECT_EQ(rig.screen().at(3, 78).character, 'X');
    EXPECT_EQ(rig.screen().at(3, 79).character, 'Z');  // Y written there first, then replaced
    // The row below must still be blank: the text neither wraps nor carries over.
    EXPECT_EQ(rig.row(4), std::string(80, ' '));
    EXPECT_EQ(rig.screen().cursorRow, 3);
    EXPECT_EQ(rig.screen().cursorColumn, 79);
}

TEST(TerminalEmulator, BitSevenIsClearedBeforeDrawing) {
    ScreenRig rig;
    // E1h loses its top bit and becomes 61h, "a"; C1h becomes 41h, "A". The cursor stops at column
    // 2 because the third byte draws nothing.
    rig.put("\xe1\xc1\x80");  // 0x80 becomes NUL and is ignored
    EXPECT_EQ(rig.row(0).substr(0, 3), "aA ");
    EXPECT_EQ(rig.screen().cursorColumn, 2);
}

TEST(TerminalEmulator, EscapeAfterEscapeLetsTheNextCharacterDraw) {
    ScreenRig rig;
    rig.moveCursor(2, 2);
    // The second ESC is taken as the letter of the first sequence and ends it. Were it to start a
    // new sequence, the E would clear the screen instead of being drawn.
    rig.put("\033\033E");
    EXPECT_EQ(rig.screen().at(2, 2).character, 'E');
}

TEST(TerminalEmulator, BellRingsWithoutDrawing) {
    ScreenRig rig;
    rig.moveCursor(2, 2);
    const auto before = rig.screen().cells;
    rig.put("\a");
    // Exactly one ring for one BEL.
    EXPECT_EQ(rig.machine->speaker.bells, 1u);
    EXPECT_EQ(test::firstDifference(rig.screen().cells, before), "");
    EXPECT_EQ(rig.screen().cursorColumn, 2);
}

TEST(TerminalEmulator, GraphicsModeTranslatesCaretToTilde) {
    // 0x5D to 0x7F: the first and last are outside the table and shown unchanged.
    std::string codes;
    // These are 35 codes in rising order, so the code at index n is 5Dh + n.
    for (int c = 0x5D; c <= 0x7F; ++c) codes.push_back(static_cast<char>(c));
    // Lies parallel to codes: the glyph at index n belongs to code 5Dh + n. For example "a" is
    // 61h, index 4, and shows as C4h, the horizontal line. An entry added or dropped here would
    // shift the ones after it.
    const std::string shown =
        "\x5d\xf9\xdb\xb3\xc4\xc5\xbf\xd9\xc0\xda\xf1\x1a\xb0\xf6\x19\xda\xbf\xd9\xc0"
        "\xdf\xde\xdb\xc2\xb4\xc1\xc3\x58\x2f\x5c\xdf\xdc\xdd\xde\x14\x7f";
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        // The carriage return and line feed still act as controls in graphics mode, which is how
        // the second part comes to stand on row 1.
        rig.put("\033F" + codes + "\r\nA\x01");  // below the table unchanged
        EXPECT_EQ(rig.row(0).substr(0, shown.size()), shown);
        EXPECT_EQ(rig.row(1).substr(0, 2), "A\x01");
        // After ESC G the same "a" that gave a line before is a letter again.
        rig.put("\033Ga");
        EXPECT_EQ(rig.screen().at(1, 2).character, 'a');
    }
    // Checks the translation function by itself over the 256 byte values, including those from 80h
    // up, which it must hand back as they are.
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        if (c >= 0x5E && c <= 0x7E)
            EXPECT_EQ(graphicsCharacter(code), static_cast<std::uint8_t>(shown[static_cast<std::size_t>(c - 0x5D)]));
        else
            EXPECT_EQ(graphicsCharacter(code), code) << c;
    }
}

TEST(TerminalEmulator, BlockFrameEdgeShowsLineDrawing) {
    ScreenRig rig;
    // "f" is the corner DAh, "a" the line C4h and "s" the tee C2h, so the five letters draw the
    // start of a frame's top edge.
    rig.put("\033Ffaaas\033G");
    EXPECT_EQ(rig.row(0).substr(0, 5), "\xda\xc4\xc4\xc4\xc2");
}

TEST(TerminalEmulator, ResetTurnsGraphicsOffAndKeepsTheRest) {
    ScreenRig rig;
    // Starts on another page so that the return to page 0 can be seen as the work of the reset.
    rig.screen().activePage = 1;
    // Sets up what the reset must keep: colours 17h, the hidden cursor, and a saved position of
    // row 5 (25h - 20h), column 10 (2Ah - 20h). Graphics mode is switched on last, just before ESC
    // z.
    rig.put("\033m71\033x5\033Y%*\033j\033F\033z");
    EXPECT_EQ(rig.screen().activePage, 0);
    EXPECT_TRUE(rig.screen().cursorHidden());
    // The "a" comes out as a letter, so graphics mode is off, and ESC k still finds the position
    // saved before the reset.
    rig.put("a\033k");
    EXPECT_EQ(rig.screen().at(0, 0), (Cell{'a', 0x17}));
    EXPECT_EQ(rig.screen().cursorRow, 5);
    EXPECT_EQ(rig.screen().cursorColumn, 10);
}

TEST(TerminalEmulator, ColourAndIntensity) {
    struct Case {
        const char* name;
        std::string input;
        std::uint8_t attribute;
    };
    // ESC m takes the foreground and then the background, and the attribute is background * 16 +
    // foreground: "71" gives 17h, "12" gives 21h. FFh and F9h have 7 and 1 in their low three
    // bits, so they also give 17h. Intensity adds 08h, turning 17h into 1Fh, and a new colour
    // selection drops it.
    const Case cases[] = {
        {"at load", "", 0x07},
        {"white on blue", "\033m71", 0x17},
        {"white on black", "\033m70", 0x07},
        {"only the low three bits count", "\033m\xff\xf9", 0x17},
        {"intensity on", "\033m71\033p", 0x1F},
        {"intensity off again", "\033m71\033p\033q", 0x17},
        {"colour selection clears intensity", "\033p\033m12", 0x21},
        {"intensity on the default", "\033p", 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig;
        rig.put(c.input + "X");
        EXPECT_EQ(rig.screen().at(0, 0), (Cell{'X', c.attribute}));
        // The attribute the emulator keeps must agree with the one that reached the screen.
        EXPECT_EQ(rig.program.emulator.state.attribute, c.attribute);
    }
}

TEST(TerminalEmulator, CursorShape) {
    for (MachineKind kind : bothKinds) {
        SCOPED_TRACE(kindName(kind));
        ScreenRig rig(kind);
        rig.put("\033x5");
        EXPECT_EQ(rig.screen().cursorStart, 0x20);
        EXPECT_EQ(rig.screen().cursorEnd, 0x20);
        EXPECT_TRUE(rig.screen().cursorHidden());
        rig.put("\033y?\033x1\033y4");  // other mode arguments change nothing
        EXPECT_TRUE(rig.screen().cursorHidden());
        rig.put("\033y5");
        EXPECT_EQ(rig.screen().cursorStart, 6);
        EXPECT_EQ(rig.screen().cursorEnd, 7);
        // The cursor is visible now, so this shows that modes other than 5 do not hide it either.
        rig.put("\033x?\033y1");
        EXPECT_FALSE(rig.screen().cursorHidden());
    }
}

TEST(TerminalEmulator, UnknownEscapeLettersReachTheHook) {
    // Declared before the emulator that is built on its video service, so it is destroyed after
    // it.
    platform::Machine machine;
    TerminalEmulator emulator(machine.services().video);
    std::string seen;
    emulator.onUnknownEscape = [&seen](std::uint8_t letter) { seen.push_back(static_cast<char>(letter)); };
    // Z, ESC and C8h are not in the table and reach the hook; E and x are, and do not. C8h arrives
    // with bit 7 still set: stripped, it would be 48h, the "H" that sends the cursor home. The
    // cast goes through an unsigned byte because char may be signed.
    for (char c : "\033Z\033E\033\033\033\xc8\033x1"s) emulator.emulatorPutChar(static_cast<std::uint8_t>(c));
    EXPECT_EQ(seen, "Z\033\xc8");
}

TEST(TerminalEmulator, OrvexHighlightIsReverseVideo) {
    ScreenRig rig(MachineKind::Orvex);
    // The highlight swaps the two halves of the attribute: 07h becomes 70h, and 21h from "12"
    // becomes 12h. ESC q swaps them back, so D has 21h again.
    rig.put("\033pA\033qB\033m12\033pC\033qD");
    EXPECT_EQ(rig.screen().at(0, 0), (Cell{'A', 0x70}));
    EXPECT_EQ(rig.screen().at(0, 1), (Cell{'B', 0x07}));
    EXPECT_EQ(rig.screen().at(0, 2), (Cell{'C', 0x12}));
    EXPECT_EQ(rig.screen().at(0, 3), (Cell{'D', 0x21}));
}

TEST(TerminalEmulator, TheOrvexConsoleShowsHighBytesAsCharactersWhereThePcDropsBitSeven) {
    // The echo of Orvex key codes (F5 is 9Bh, keypad Enter 8Dh) must not act as ESC or CR.
    ScreenRig orvex(MachineKind::Orvex);
    // The literal is split because a hex escape takes in the hex digits that follow: "\x8db" would
    // be read as one escape.
    orvex.put("\x9b" "Y\x8d" "b");
    EXPECT_EQ(orvex.row(0).substr(0, 5), "\x9bY\x8d" "b ");
    EXPECT_EQ(orvex.screen().cursorColumn, 4);

    ScreenRig pc(MachineKind::PcCompatible);
    pc.put("\xe1");  // E1h is "a"
    EXPECT_EQ(pc.screen().at(0, 0).character, 'a');
    pc.put("\x8d");  // 8Dh is a carriage return
    EXPECT_EQ(pc.screen().cursorColumn, 0);
    // Bit 7 goes before the graphics table is consulted: E1h becomes 61h, and 61h becomes C4h.
    pc.put("\033F\xe1");  // and in graphics mode "a" is the horizontal line
    EXPECT_EQ(pc.screen().at(0, 0).character, 0xC4);
    pc.put("\x9b" "E");  // 9Bh starts a sequence, so "E" clears the screen
    EXPECT_EQ(pc.screen().at(0, 0).character, ' ');
    EXPECT_EQ(pc.screen().cursorColumn, 0);
}

// A text written at once (putText: the emulator, or the Orvex console, takes it whole) leaves
// the screen as writing its characters one at a time does, whatever pieces it comes in:
// sequences cut between pieces, runs up to and past column 79, graphics, highlighting,
// colours, control characters and high bytes.
TEST(TerminalEmulator, ATextTakenAtOnceDrawsWhatItsCharactersOneByOneDraw) {
    // The two machines read the middle of this text differently. On the PC 9Bh acts as ESC, so
    // "Y", the blank and the next ESC form an address, row 0 and column 0, and "Y7 last line" is
    // drawn there. On the Orvex 9Bh is a glyph, the following ESC Y addresses row 23, and the two
    // line feeds after the text scroll the screen.
    const std::string text = "\033E\033Y%!Sector: 1234 (04D2h)\033Y6Xab\033pHEX\033q/ASCII\033F`abc^~\033G x"
                             "\033Y(Fa long line of text that runs on past the last column of the screen, and on"
                             "\033m12 coloured \033m70\r\n\ttab\bback\a\x8d\xe1\x9b" "Y \033Y7 last line\n\n"
                             "\033j\033Y8 status\033k\033x5\033y5\033ZQ\033Y8O99";
    for (const MachineKind kind : bothKinds) {
        // The small sizes cut the sequences at different places, between ESC and its letter or
        // between the arguments; the last size passes the text in one piece.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                        std::size_t{7}, std::size_t{64}, text.size()}) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", pieces of " + std::to_string(piece));
            // Both rigs live through the whole text, so a sequence begun in one piece has to be
            // finished by the next.
            ScreenRig byCharacter(kind), byText(kind);
            for (std::size_t at = 0; at < text.size(); at += piece) {
                // substr shortens the last piece to what is left, so the text length need not be a
                // multiple of the piece size.
                const std::string_view part = std::string_view(text).substr(at, piece);
                byCharacter.put(part);
                putText(byText.program, part);
                // Compared after each piece, so the offset in the message tells where the two
                // first part. ASSERT ends the test there, as later differences would only follow
                // from the first.
                ASSERT_EQ(test::firstDifference(byText.screen().cells, byCharacter.screen().cells), "") << at;
                ASSERT_EQ(byText.screen().cursorRow, byCharacter.screen().cursorRow) << at;
                ASSERT_EQ(byText.screen().cursorColumn, byCharacter.screen().cursorColumn) << at;
                ASSERT_EQ(byText.screen().cursorStart, byCharacter.screen().cursorStart) << at;
            }
            EXPECT_EQ(byText.machine->keyboard, byCharacter.machine->keyboard) << "the Orvex's answer to \\eZ";
        }
    }
}

}  // namespace
}  // namespace korve
