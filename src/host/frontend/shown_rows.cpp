/*
 * Finds the commonest background colour, leaves out the first row in a fixed order that is blank
 * on that colour and free of the cursor, and renumbers the rows below it.
 */
#include "host/frontend/shown_rows.h"

#include <algorithm>
#include <array>

namespace korve::host {

namespace {

using platform::TextScreen;

constexpr int statusRow = TextScreen::rows - 1;
constexpr int lastMainRow = statusRow - 1;

bool blankCharacter(std::uint8_t character) { return character == ' ' || character == 0x00 || character == 0xFF; }
// Bit 7 is masked off: attributes 70h and F0h both give 7.
int backgroundOf(const platform::Cell& cell) { return (cell.attribute >> 4) & 0x07; }

// The colour most of the screen stands on: a blank cell of another (a highlighted blank, a
// bar) is something to see.
int groundColour(const TextScreen& screen) {
    std::array<int, 8> cells{};
    for (const platform::Cell& cell : screen.cells) ++cells[static_cast<std::size_t>(backgroundOf(cell))];
    // On a tie the lowest colour number wins, since max_element returns the first maximum.
    return static_cast<int>(std::max_element(cells.begin(), cells.end()) - cells.begin());
}

bool holdsNothing(const TextScreen& screen, int row, int ground) {
    for (int column = 0; column < TextScreen::columns; ++column) {
        const platform::Cell& cell = screen.at(row, column);
        if (!blankCharacter(cell.character) || backgroundOf(cell) != ground) return false;
    }
    return true;
}

}  // namespace

std::optional<int> ShownRows::lineOf(int row) const {
    if (!leftOut_ || row < *leftOut_) return row;
    if (row == *leftOut_) return std::nullopt;
    return row - 1;
}

ShownRows ShownRows::of(const TextScreen& screen, int lines) {
    ShownRows shown;
    if (lines >= TextScreen::rows) return shown;
    const bool cursorShown = !screen.cursorHidden() && screen.activePage == 0 && screen.cursorRow < TextScreen::rows;
    // -1 matches no row, so a hidden cursor protects none.
    const int cursorRow = cursorShown ? screen.cursorRow : -1;
    const int ground = groundColour(screen);
    // Filled as 23, 0, 1 and so on to 22; status row 24 is never a candidate.
    std::array<int, lastMainRow + 1> order{};
    order[0] = lastMainRow;
    for (int row = 0; row < lastMainRow; ++row) order[static_cast<std::size_t>(row + 1)] = row;
    for (int row : order) {
        if (row != cursorRow && holdsNothing(screen, row, ground)) {
            shown.leftOut_ = row;
            return shown;
        }
    }
    shown.leftOut_ = cursorRow == 0 ? lastMainRow : 0;
    return shown;
}

}  // namespace korve::host
