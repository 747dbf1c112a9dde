/*
 * Carries out the BIOS text-screen and keyboard services on state kept in the machine. Both scroll
 * calls clip their window to the screen and share one row-moving routine. Teletype and string
 * output write at the cursor and advance it cell by cell, which scrolls the whole screen once the
 * last row is passed. Code that changes the screen finishes by touching it. Reading a key idles
 * the machine until its queue holds one.
 */
#include <algorithm>

#include "platform/machine.h"

namespace korve::platform {

namespace {

constexpr int lastRow = TextScreen::rows - 1;
constexpr int lastColumn = TextScreen::columns - 1;

struct Window {
    int top, left, bottom, right;
    bool empty() const { return top > bottom || left > right; }
};

// Only bottom and right are clamped. A window starting below the screen comes out empty: with 25
// rows, top 30 and bottom 40 give bottom 24, so top exceeds bottom.
Window clip(std::uint8_t top, std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
    return {top, left, std::min<int>(bottom, lastRow), std::min<int>(right, lastColumn)};
}

void blankRow(TextScreen& screen, int row, const Window& w, std::uint8_t attribute) {
    for (int column = w.left; column <= w.right; ++column) screen.at(row, column) = Cell{' ', attribute};
}

void copyRow(TextScreen& screen, int from, int to, const Window& w) {
    for (int column = w.left; column <= w.right; ++column) screen.at(to, column) = screen.at(from, column);
}

}  // namespace

void BiosVideo::setCursorShape(std::uint8_t start, std::uint8_t end) {
    screen_.cursorStart = start;
    screen_.cursorEnd = end;
    screen_.touch();
}

void BiosVideo::selectActivePage(std::uint8_t page) {
    screen_.activePage = page;
    screen_.touch();
}

namespace {

// Functions 06h and 07h: the window's rows move by `lines` (all of them for 0 or more than
// the window holds) and the rows they leave are blanked in the fill attribute.
void scrollWindow(TextScreen& screen, bool up, std::uint8_t lines, std::uint8_t attribute, const Window& w) {
    if (w.empty()) return;
    const int height = w.bottom - w.top + 1;
    // For rows 5 to 10 the height is 6: 2 lines scrolled up copy rows 7 to 10 onto 5 to 8 and
    // blank 9 and 10. With a shift of 6 nothing is copied and all are blanked.
    const int shift = (lines == 0 || lines >= height) ? height : lines;
    if (up) {
        for (int row = w.top; row <= w.bottom - shift; ++row) copyRow(screen, row + shift, row, w);
        for (int row = w.bottom - shift + 1; row <= w.bottom; ++row) blankRow(screen, row, w, attribute);
    } else {
        // Works from the bottom up, so that each source row is read before it is overwritten.
        for (int row = w.bottom; row >= w.top + shift; --row) copyRow(screen, row - shift, row, w);
        for (int row = w.top; row < w.top + shift; ++row) blankRow(screen, row, w, attribute);
    }
    screen.touch();
}

}  // namespace

void BiosVideo::scrollUp(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                         std::uint8_t bottom, std::uint8_t right) {
    scrollWindow(screen_, true, lines, attribute, clip(top, left, bottom, right));
}

void BiosVideo::scrollDown(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                           std::uint8_t bottom, std::uint8_t right) {
    scrollWindow(screen_, false, lines, attribute, clip(top, left, bottom, right));
}

void BiosVideo::nextLine() {
    TextScreen& screen = screen_;
    if (screen.cursorRow < lastRow) {
        ++screen.cursorRow;
    } else {
        // Read before the scroll, which moves the cell's contents away.
        const std::uint8_t fill = screen.at(screen.cursorRow, screen.cursorColumn).attribute;
        scrollUp(1, fill, 0, 0, lastRow, lastColumn);
    }
}

void BiosVideo::teletype(std::uint8_t character) {
    TextScreen& screen = screen_;
    switch (character) {
        case 7: machine_.ringBell(); return;
        case 8:
            // Backspace only moves the cursor: it erases nothing and stops at column 0.
            if (screen.cursorColumn > 0) --screen.cursorColumn;
            break;
        case 10: nextLine(); break;
        case 13: screen.cursorColumn = 0; break;
        default:
            // Teletype keeps the attribute already in the cell.
            screen.at(screen.cursorRow, screen.cursorColumn).character = character;
            nextCell();
    }
    screen.touch();
}

void BiosVideo::nextCell() {
    TextScreen& screen = screen_;
    if (screen.cursorColumn < lastColumn) {
        ++screen.cursorColumn;
        return;
    }
    // The column is reset first, so a scroll in nextLine takes its fill attribute from the first
    // cell of the last row.
    screen.cursorColumn = 0;
    nextLine();
}

// The rest of a string 13h writes, from the cursor on: what does not fit the line, or what
// comes from the first character that acts on.
void BiosVideo::writeStringOn(std::uint8_t attribute, std::string_view characters) {
    TextScreen& screen = screen_;
    for (const char c : characters) {
        const auto character = static_cast<std::uint8_t>(c);
        // Control characters move the cursor or ring the bell and leave the attribute unused.
        if (actsInTeletype(c)) {
            teletype(character);
            continue;
        }
        screen.at(screen.cursorRow, screen.cursorColumn) = Cell{character, attribute};
        nextCell();
    }
    screen.touch();
}

bool BiosKeyboard::keystrokeWaitingAfterPoll() {
    machine_.host().poll(machine_);
    return !buffer_.empty();
}

std::uint16_t BiosKeyboard::readKeystroke() {
    while (machine_.keyboard.empty()) machine_.idle(WaitingFor::Key);
    // The wait above ends only with a key queued, so front() is valid here.
    const std::uint16_t key = machine_.keyboard.front();
    machine_.keyboard.pop_front();
    return key;
}

}  // namespace korve::platform
