/*
 * Calls the BIOS video services of a machine directly and checks the text screen, cursor and
 * speaker count they leave. The fixture is built anew for each test, while calls inside one test
 * share its cursor and cells, so their order matters. Several tests first give the rows different
 * letters, so that the place where a letter ends up shows how far a scroll went. Two tests compare
 * the screen's version before and after a call.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/machine.h"

namespace korve::platform {
namespace {

class BiosVideoTest : public ::testing::Test {
protected:
    Machine machine;
    // A reference into machine, so machine has to stay declared above it: members are initialised
    // in the order of their declaration.
    BiosVideo& video = machine.services().video;

    // Both bounds are inclusive. Row 0 is filled with 'A' and row 24 with 'Y', in attribute 0x07.
    void fillRows(int from, int to) {
        for (int row = from; row <= to; ++row)
            for (int column = 0; column < TextScreen::columns; ++column)
                machine.screen.at(row, column) = Cell{static_cast<std::uint8_t>('A' + row), 0x07};
    }
};

TEST_F(BiosVideoTest, ScrollUpMovesTheWindowAndBlanksTheNewLinesInTheFillAttribute) {
    fillRows(0, 24);
    // The window is rows 0 to 23. The 'B' of row 1 goes to row 0, the 'X' of row 23 to row 22, and
    // row 23 becomes blank in 0x17.
    video.scrollUp(1, 0x17, 0, 0, 23, 79);
    EXPECT_EQ(machine.screen.at(0, 0).character, 'B');
    EXPECT_EQ(machine.screen.at(22, 79).character, 'A' + 23);
    EXPECT_EQ(machine.screen.at(23, 5), (Cell{' ', 0x17}));
    EXPECT_EQ(machine.screen.at(24, 0).character, 'A' + 24) << "row 24 lies outside the window";
}

TEST_F(BiosVideoTest, ScrollDownMovesTheWindowAndBlanksTheTopLine) {
    fillRows(0, 24);
    // The same window the other way: 'A' goes to row 1, 'W' to row 23, and the 'X' that stood
    // there is pushed out rather than into row 24.
    video.scrollDown(1, 0x07, 0, 0, 23, 79);
    EXPECT_EQ(machine.screen.at(0, 0), (Cell{' ', 0x07}));
    EXPECT_EQ(machine.screen.at(1, 0).character, 'A');
    EXPECT_EQ(machine.screen.at(23, 0).character, 'A' + 22);
    EXPECT_EQ(machine.screen.at(24, 0).character, 'A' + 24);
}

TEST_F(BiosVideoTest, ALineCountOfZeroClearsOnlyTheWindowAndAWindowPastTheScreenIsClipped) {
    fillRows(0, 24);
    // The window starts at row 2, column 10; its far corner of 200, 200 is held to 24, 79. Row 1
    // and column 9 are the neighbours that must keep their letters.
    video.scrollUp(0, 0x70, 2, 10, 200, 200);
    EXPECT_EQ(machine.screen.at(1, 10).character, 'B');
    EXPECT_EQ(machine.screen.at(2, 9).character, 'C');
    EXPECT_EQ(machine.screen.at(2, 10), (Cell{' ', 0x70}));
    EXPECT_EQ(machine.screen.at(24, 79), (Cell{' ', 0x70}));
}

TEST_F(BiosVideoTest, WriteCharAttrLeavesTheCursorAndCursorPositionsAreClipped) {
    video.setCursorPosition(3, 78);
    // Three copies from column 78 take columns 78 and 79, then column 0 of row 4.
    video.writeCharAttr('x', 0x1F, 3);
    EXPECT_EQ(machine.screen.at(3, 78), (Cell{'x', 0x1F}));
    EXPECT_EQ(machine.screen.at(3, 79), (Cell{'x', 0x1F}));
    EXPECT_EQ(machine.screen.at(4, 0), (Cell{'x', 0x1F}));
    EXPECT_EQ(video.readCursorPosition().row, 3);
    EXPECT_EQ(video.readCursorPosition().column, 78);

    video.setCursorPosition(24, 79);
    video.writeCharAttr('y', 0x07, 5);  // nothing past the last cell
    EXPECT_EQ(machine.screen.at(24, 79).character, 'y');
    video.setCursorPosition(99, 99);
    EXPECT_EQ(video.readCursorPosition().row, 24);
    EXPECT_EQ(video.readCursorPosition().column, 79);
}

TEST_F(BiosVideoTest, TeletypeActsOnControlCharactersKeepsCellAttributesAndWraps) {
    // An attribute unlike the usual 0x07 shows that teletype replaces the character alone.
    machine.screen.at(0, 0).attribute = 0x1E;
    video.teletype('A');
    EXPECT_EQ(machine.screen.at(0, 0), (Cell{'A', 0x1E}));
    video.teletype(8);
    EXPECT_EQ(video.readCursorPosition().column, 0);
    video.teletype(8);
    EXPECT_EQ(video.readCursorPosition().column, 0) << "backspace stops at column 0";
    video.teletype(7);
    EXPECT_EQ(machine.speaker.bells, 1u);
    EXPECT_EQ(machine.screen.at(0, 0).character, 'A') << "a bell draws nothing";

    video.setCursorPosition(24, 79);
    // With letters in row 0 alone, a blank at its start afterwards means that row 1 has moved up.
    fillRows(0, 0);
    video.teletype('Z');  // the last cell: wraps and scrolls the whole screen
    EXPECT_EQ(machine.screen.at(23, 79).character, 'Z');
    EXPECT_EQ(machine.screen.at(0, 0).character, ' ');
    EXPECT_EQ(video.readCursorPosition().row, 24);
    EXPECT_EQ(video.readCursorPosition().column, 0);
}

// 13h writes the characters in the attribute given, from the position given, and moves the
// cursor past them; the four that act in teletype act here too, as do the line's and the
// screen's ends.
TEST_F(BiosVideoTest, WriteStringWritesInItsAttributeActsOnControlsAndWrapsAsTeletypeDoes) {
    fillRows(0, 24);
    video.writeString(2, 10, 0x1F, "abc");
    EXPECT_EQ(machine.screen.at(2, 10), (Cell{'a', 0x1F}));
    EXPECT_EQ(machine.screen.at(2, 12), (Cell{'c', 0x1F}));
    EXPECT_EQ(machine.screen.at(2, 13).character, 'C') << "nothing past them";
    EXPECT_EQ(video.readCursorPosition().row, 2);
    EXPECT_EQ(video.readCursorPosition().column, 13);

    // x lands in column 5, backspace returns there and y replaces it; z goes to column 0, the line
    // feed moves from column 1 of row 3 to column 1 of row 4, and w leaves the cursor in column 2.
    video.writeString(3, 5, 0x70, "x\by\rz\nw\a");
    EXPECT_EQ(machine.screen.at(3, 5), (Cell{'y', 0x70})) << "backspace, then over the x";
    EXPECT_EQ(machine.screen.at(3, 0), (Cell{'z', 0x70})) << "carriage return to column 0";
    EXPECT_EQ(machine.screen.at(4, 1), (Cell{'w', 0x70})) << "line feed keeps the column";
    EXPECT_EQ(machine.speaker.bells, 1u);
    EXPECT_EQ(video.readCursorPosition().column, 2);

    video.writeString(24, 78, 0x07, "pqr");  // the last cells: on at the next line, the screen scrolled
    EXPECT_EQ(machine.screen.at(23, 78).character, 'p');
    EXPECT_EQ(machine.screen.at(23, 79).character, 'q');
    EXPECT_EQ(machine.screen.at(24, 0).character, 'r');
    EXPECT_EQ(video.readCursorPosition().row, 24);
    EXPECT_EQ(video.readCursorPosition().column, 1);

    video.writeString(99, 0, 0x07, "s");  // a position past the screen is held at its edge
    EXPECT_EQ(machine.screen.at(24, 0).character, 's');
}

// The frontends draw only when the screen's version has moved: every entry that changes what
// is shown must move it, or a change would wait for the next one to appear.
TEST_F(BiosVideoTest, EveryVisibleChangeMovesTheVersion) {
    // The calls run in turn on one machine, so a service is covered once it has a row here.
    const struct {
        const char* name;
        std::function<void(BiosVideo&)> call;
    } entries[] = {
        {"01h cursor shape", [](BiosVideo& v) { v.setCursorShape(0x20, 0x20); }},
        {"02h cursor position", [](BiosVideo& v) { v.setCursorPosition(5, 6); }},
        {"05h active page", [](BiosVideo& v) { v.selectActivePage(1); }},
        {"06h scroll up", [](BiosVideo& v) { v.scrollUp(1, 0x07, 0, 0, 24, 79); }},
        {"07h scroll down", [](BiosVideo& v) { v.scrollDown(1, 0x07, 0, 0, 24, 79); }},
        {"09h one character", [](BiosVideo& v) { v.writeCharAttr('x', 0x1F, 1); }},
        {"09h several characters", [](BiosVideo& v) { v.writeCharAttr('x', 0x1F, 4); }},
        {"0Eh teletype", [](BiosVideo& v) { v.teletype('x'); }},
        {"13h write string", [](BiosVideo& v) { v.writeString(3, 4, 0x07, "xy"); }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const auto before = machine.screen.version;
        entry.call(video);
        EXPECT_GT(machine.screen.version, before);
    }
}

TEST_F(BiosVideoTest, CursorShapeAndBorderAreKeptForTheFrontend) {
    const auto before = machine.screen.version;
    video.setCursorShape(0x20, 0x20);
    EXPECT_TRUE(machine.screen.cursorHidden());
    EXPECT_GT(machine.screen.version, before);
    video.setCursorShape(6, 7);
    EXPECT_FALSE(machine.screen.cursorHidden());
    // Port 3D9h is the CGA colour select register. Its low four bits are the border colour in text
    // mode: 0x38 gives 8, while the whole byte is kept in colourSelect.
    machine.services().ports.out(0x3D9, 0x38);
    EXPECT_EQ(machine.screen.borderColour, 8);
    EXPECT_EQ(machine.colourSelect, 0x38);
}

}  // namespace
}  // namespace korve::platform
