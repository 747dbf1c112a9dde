// Which rows of the 80x25 screen a terminal of 24 lines shows: one that holds nothing is left
// out, never the cursor's or the status line; where every row holds something, the first.
#include "host/frontend/shown_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korve::host {
namespace {

using platform::TextScreen;

void put(TextScreen& screen, int row, const std::string& text, std::uint8_t attribute = 0x07) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        platform::Cell& cell = screen.at(row, static_cast<int>(i));
        cell.character = static_cast<std::uint8_t>(text[i]);
        cell.attribute = attribute;
    }
}

// Every row but those named holds text; the cursor stands on row CURSOR, shown.
TextScreen screenWithBlankRows(std::initializer_list<int> blank, int cursor) {
    TextScreen screen;
    for (int row = 0; row < TextScreen::rows; ++row)
        if (std::find(blank.begin(), blank.end(), row) == blank.end()) put(screen, row, "row " + std::to_string(row));
    screen.cursorRow = static_cast<std::uint8_t>(cursor);
    return screen;
}

TEST(ShownRows, TwentyFiveLinesOrMoreShowEveryRow) {
    const TextScreen screen = screenWithBlankRows({}, 3);
    for (int lines : {25, 26, 60}) {
        const ShownRows shown = ShownRows::of(screen, lines);
        EXPECT_EQ(shown.leftOut(), std::nullopt) << lines;
        EXPECT_EQ(shown.count(), 25);
        EXPECT_EQ(shown.lineOf(24), 24);
    }
}

TEST(ShownRows, TwentyFourLinesLeaveOutARowThatHoldsNothing) {
    struct Case {
        const char* what;
        std::initializer_list<int> blank;
        int cursor;
        int leftOut;
    };
    const Case cases[] = {
        // The editor's screens, the main menu: line 24 is empty.
        {"line 24 empty", {0, 2, 15, 21, 23}, 24, 23},
        // A wide volume's sector mode fills line 24: its empty first line goes.
        {"line 1 empty", {0, 2, 15, 21}, 6, 0},
        {"a line between", {5, 9}, 24, 5},
        // An empty row the cursor stands on stays: the next one goes.
        {"the cursor on the empty line 24", {0, 23}, 23, 0},
        {"the cursor on the empty first line", {0, 7}, 0, 7},
        // Every row holds something: the first goes, or with the cursor on it the last of
        // the main screen.
        {"every row full", {}, 10, 0},
        {"every row full, the cursor on the first", {}, 0, 23},
        // The status line is never left out, empty or not.
        {"only the status line empty", {24}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShownRows shown = ShownRows::of(screenWithBlankRows(c.blank, c.cursor), 24);
        ASSERT_EQ(shown.leftOut(), c.leftOut);
        EXPECT_EQ(shown.count(), 24);
        EXPECT_EQ(shown.lineOf(c.leftOut), std::nullopt);
        EXPECT_EQ(shown.lineOf(24), 23) << "the status line is the terminal's last";
        if (c.leftOut > 0) {
            EXPECT_EQ(shown.lineOf(c.leftOut - 1), c.leftOut - 1);
        }
        EXPECT_EQ(shown.lineOf(c.leftOut + 1), c.leftOut);
    }
}

TEST(ShownRows, AHiddenCursorKeepsNoRow) {
    TextScreen screen = screenWithBlankRows({0, 23}, 23);
    screen.cursorStart = 0x20;  // hidden
    EXPECT_EQ(ShownRows::of(screen, 24).leftOut(), 23);
}

TEST(ShownRows, BlanksOnAnotherColourThanTheScreensAreSomethingToSee) {
    // White on blue after the colour toggle: every row on blue, line 24 empty.
    TextScreen screen = screenWithBlankRows({23}, 5);
    for (platform::Cell& cell : screen.cells) cell.attribute = 0x17;
    EXPECT_EQ(ShownRows::of(screen, 24).leftOut(), 23) << "blanks on the screen's own colour hold nothing";
    // A highlighted bar of blanks on line 24, the first line empty.
    put(screen, 0, std::string(80, ' '), 0x17);
    put(screen, 23, std::string(80, ' '), 0x71);
    EXPECT_EQ(ShownRows::of(screen, 24).leftOut(), 0);
}

}  // namespace
}  // namespace korve::host
