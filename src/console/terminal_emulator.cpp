/*
 * Interprets a byte stream holding text, control characters and ESC sequences, and turns it into
 * cursor moves, scrolls and character writes on the video service. Text enters through
 * emulatorPutText, which handles whole cursor addresses and plain runs in one step and passes what
 * is left on one byte at a time. The state field says whether the next byte is ordinary or belongs
 * to a sequence, and it outlives a call, so a sequence may be split between two texts. Line feeds
 * and clearing from the home position work on rows 0 to 23, which keeps row 24 still as the status
 * line; addressing, restoring a saved position and the reset can reach it.
 */
#include "console/terminal_emulator.h"

#include <algorithm>
#include <array>

namespace korve {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t lastRow = 24;         // the status line
constexpr std::uint8_t lastMainRow = 23;     // scrolling and clearing stop here
constexpr std::uint8_t hiddenCursor = 0x20;  // bit 5 of the start scan line hides the cursor
// Showing the cursor sets these fixed scan lines; the shape it had before it was hidden is not
// remembered.
constexpr std::uint8_t shownCursorStart = 6;
constexpr std::uint8_t shownCursorEnd = 7;

// Code page 437 bytes shown for 0x5E to 0x7E in graphics mode.
constexpr std::uint8_t firstGraphicsCode = 0x5E;
constexpr std::array<std::uint8_t, 33> graphicsTable = {
    0xF9, 0xDB, 0xB3, 0xC4, 0xC5, 0xBF, 0xD9, 0xC0, 0xDA, 0xF1, 0x1A,  // ^ _ ` a to h
    0xB0, 0xF6, 0x19, 0xDA, 0xBF, 0xD9, 0xC0, 0xDF, 0xDE, 0xDB, 0xC2,  // i to s
    0xB4, 0xC1, 0xC3, 0x58, 0x2F, 0x5C, 0xDF, 0xDC, 0xDD, 0xDE, 0x14,  // t to z { | } ~
};

// What the letter after ESC asks for. CursorAddress, Colour, SetMode and ResetMode only select the
// state that collects their arguments; the others are complete with the letter.
enum class EscapeAction : std::uint8_t {
    CursorAddress, ClearScreen, GraphicsOn, GraphicsOff, ClearToEndOfScreen, ClearToEndOfLine,
    Up, Down, Right, Left, Home, ReverseLineFeed, ClearLine, HighlightOn, HighlightOff,
    SaveCursor, RestoreCursor, Colour, SetMode, ResetMode, Reset,
};

struct EscapeEntry {
    std::uint8_t letter;
    EscapeAction action;
};

// Searched from the first entry; the first letter that matches wins.
constexpr std::array<EscapeEntry, 21> escapeTable = {{
    {'Y', EscapeAction::CursorAddress},
    {'E', EscapeAction::ClearScreen},
    {'F', EscapeAction::GraphicsOn},
    {'G', EscapeAction::GraphicsOff},
    {'J', EscapeAction::ClearToEndOfScreen},
    {'K', EscapeAction::ClearToEndOfLine},
    {'A', EscapeAction::Up},
    {'B', EscapeAction::Down},
    {'C', EscapeAction::Right},
    {'D', EscapeAction::Left},
    {'H', EscapeAction::Home},
    {'I', EscapeAction::ReverseLineFeed},
    {'l', EscapeAction::ClearLine},
    {'p', EscapeAction::HighlightOn},
    {'q', EscapeAction::HighlightOff},
    {'j', EscapeAction::SaveCursor},
    {'k', EscapeAction::RestoreCursor},
    {'m', EscapeAction::Colour},
    {'x', EscapeAction::SetMode},
    {'y', EscapeAction::ResetMode},
    {'z', EscapeAction::Reset},
}};

// A coordinate of an addressing sequence; the program only sends positions on the screen,
// anything else is held at the nearest edge so nothing is written off the screen.
std::uint8_t addressed(std::uint8_t character, std::uint8_t last) {
    // Coordinates arrive with 32 added, so that they are never control characters. Row byte 56
    // gives 24; with a last row of 24, byte 60 gives 28 and is held at 24, and byte 10 gives -22
    // and is held at 0. The signed int keeps that negative value from wrapping before the clamp.
    const int value = int{character} - 32;
    return static_cast<std::uint8_t>(std::clamp(value, 0, int{last}));
}

}  // namespace

std::uint8_t graphicsCharacter(std::uint8_t code) {
    // The lower bound is tested first, so the subtraction below cannot go negative. Code 61h takes
    // entry 3 and 7Eh the last, entry 32; 7Fh lies just past the table and is returned unchanged.
    if (code < firstGraphicsCode || code >= firstGraphicsCode + graphicsTable.size()) return code;
    return graphicsTable[code - firstGraphicsCode];
}

// A character shown in the current mode: graphics turn 5Eh to 7Eh into line drawing.
void TerminalEmulator::drawCode(std::uint8_t c) { draw(state.graphics ? graphicsCharacter(c) : c); }

// Each pass takes at least one byte: both shortcuts return 0 when they do not apply, and the
// single-character path then takes over.
void TerminalEmulator::emulatorPutText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Inside a sequence the next byte is an argument even if it looks like text, so the
        // shortcuts must wait for the normal state.
        if (state.state == EmulatorMode::Normal) {
            if (const std::size_t taken = cursorAddressAt(text, at); taken != 0) {
                at += taken;
                continue;
            }
            if (const std::size_t taken = drawRunAt(text, at); taken != 0) {
                at += taken;
                continue;
            }
        }
        emulatorPutChar(static_cast<std::uint8_t>(text[at++]));
    }
}

// "\eY" and its line and column whole in the text from AT, in the normal state: what the
// four steps of the sequence do, at once. How many characters it took, or 0.
std::size_t TerminalEmulator::cursorAddressAt(std::string_view text, std::size_t at) {
    // The length test comes first so the reads behind it stay inside the text. An address cut off
    // by the end of the text returns 0 and goes through the states byte by byte, to the same
    // position.
    if (text.size() - at < 4 || text[at] != static_cast<char>(esc) || text[at + 1] != 'Y') return 0;
    video_.setCursorPosition(addressed(static_cast<std::uint8_t>(text[at + 2]), lastRow),
                             addressed(static_cast<std::uint8_t>(text[at + 3]), lastColumn));
    return 4;
}

// The ordinary characters from AT that draw as themselves and leave the cursor before the last
// column, written at once; how many, or 0 for fewer than two.
std::size_t TerminalEmulator::drawRunAt(std::string_view text, std::size_t at) {
    // Graphics mode may replace codes from 5Eh up, so these characters have to pass through
    // drawCode singly.
    if (state.graphics) return 0;
    const platform::CursorState cursor = video_.readCursorPosition();
    // Room stops short of the last column: three columns before it, at most three characters go
    // out together. A character for the last column itself is left to the single-character path.
    const std::size_t room = std::min<std::size_t>(text.size() - at, lastColumn - cursor.column);
    std::size_t length = 0;
    while (length < room && static_cast<std::uint8_t>(text[at + length]) >= ' ' &&
           static_cast<std::uint8_t>(text[at + length]) <= 0x7F)
        ++length;
    if (length < 2) return 0;
    // Reversal is worked out at the time of writing and state.attribute stays as it was, so
    // switching it off needs no saved colours.
    const bool reverse = highlight_ == Highlight::Reverse && state.reversed;
    video_.writeString(cursor.row, cursor.column, reverse ? reversedAttribute(state.attribute) : state.attribute,
                       text.substr(at, length));
    return length;
}

void TerminalEmulator::putOtherChar(std::uint8_t character) {
    // This test comes before bit 7 is touched, because a sequence must see its bytes as received.
    if (state.state != EmulatorMode::Normal) {
        sequenceCharacter(character);
        return;
    }
    // High bytes kept as characters go straight to draw, past the graphics table. Otherwise bit 7
    // is dropped and the rest is obeyed: 8Dh acts as a carriage return, 9Bh as ESC.
    if (character >= 0x80 && highBytes_ == HighBytes::Characters) {
        draw(character);
        return;
    }
    const auto c = static_cast<std::uint8_t>(character & 0x7F);
    if (c < ' ') {
        controlCharacter(c);
        return;
    }
    drawCode(c);
}

// A character below 20h in the normal state: the few that act, the rest drawn as they are.
void TerminalEmulator::controlCharacter(std::uint8_t c) {
    switch (c) {
    case esc:
        state.state = EmulatorMode::Escape;
        return;
    case 0:
        return;
    case '\t': {
        const platform::CursorState cursor = video_.readCursorPosition();
        // The next multiple of 8: column 5 gives 8 and column 8 gives 16. A stop beyond the last
        // column leaves the cursor where it is.
        const int next = (cursor.column + 8) & ~7;
        if (next <= lastColumn) video_.setCursorPosition(cursor.row, static_cast<std::uint8_t>(next));
        return;
    }
    case '\n': {
        const std::uint8_t row = video_.readCursorPosition().row;
        // Above row 23 the cursor just moves down. On row 23 a teletype line feed would enter the
        // status line, so rows 0 to 23 are scrolled instead; on row 24 nothing happens.
        if (row < lastMainRow) {
            video_.teletype('\n');
        } else if (row == lastMainRow) {
            video_.scrollUp(1, state.attribute, 0, 0, lastMainRow, lastColumn);
        }
        return;
    }
    case '\a':
    case '\r':
    case '\b':
        video_.teletype(c);
        return;
    default:
        drawCode(c);
        return;
    }
}

// A character inside an escape sequence.
void TerminalEmulator::sequenceCharacter(std::uint8_t character) {
    // Argument states take whatever byte comes next, ESC and control characters included. Y and m
    // take two arguments, x and y one, and the last one returns to Normal.
    switch (state.state) {
    case EmulatorMode::Normal:  // emulatorPutChar handles this state itself
        return;

    case EmulatorMode::Escape: {
        // Set before the lookup, so an unknown letter and every complete action end the sequence
        // without further care; actions with arguments overwrite it below.
        state.state = EmulatorMode::Normal;
        // The letter is matched as received, bit 7 included.
        const auto entry = std::find_if(escapeTable.begin(), escapeTable.end(),
                                        [character](const EscapeEntry& e) { return e.letter == character; });
        if (entry == escapeTable.end()) {
            if (onUnknownEscape) onUnknownEscape(character);
            return;
        }
        const platform::CursorState cursor = video_.readCursorPosition();
        const std::uint8_t row = cursor.row;
        const std::uint8_t column = cursor.column;
        const std::uint8_t attribute = state.attribute;
        switch (entry->action) {
        case EscapeAction::CursorAddress:
            state.state = EmulatorMode::CursorRow;
            return;
        case EscapeAction::ClearScreen:
            // A scroll by 0 lines blanks the whole window, as in the BIOS video service; the other
            // clearing actions use it too.
            video_.scrollUp(0, attribute, 0, 0, lastMainRow, lastColumn);
            video_.setCursorPosition(0, 0);
            return;
        case EscapeAction::GraphicsOn:
            state.graphics = true;
            return;
        case EscapeAction::GraphicsOff:
            state.graphics = false;
            return;
        case EscapeAction::ClearToEndOfScreen:
            video_.scrollUp(0, attribute, row, column, row, lastColumn);
            if (row < lastMainRow) {
                video_.scrollUp(0, attribute, static_cast<std::uint8_t>(row + 1), column, lastMainRow, lastColumn);
            }
            return;
        case EscapeAction::ClearToEndOfLine:
            video_.scrollUp(0, attribute, row, column, row, lastColumn);
            return;
        case EscapeAction::Up:
            if (row > 0) video_.setCursorPosition(static_cast<std::uint8_t>(row - 1), column);
            return;
        case EscapeAction::Down:
            // Stops at row 23, so moving down never enters the status line.
            if (row < lastMainRow) video_.setCursorPosition(static_cast<std::uint8_t>(row + 1), column);
            return;
        case EscapeAction::Right:
            if (column < lastColumn) video_.setCursorPosition(row, static_cast<std::uint8_t>(column + 1));
            return;
        case EscapeAction::Left:
            if (column > 0) video_.setCursorPosition(row, static_cast<std::uint8_t>(column - 1));
            return;
        case EscapeAction::Home:
            video_.setCursorPosition(0, 0);
            return;
        case EscapeAction::ReverseLineFeed:
            if (row == 0) {
                video_.scrollDown(1, attribute, 0, 0, lastMainRow, lastColumn);
            } else {
                video_.setCursorPosition(static_cast<std::uint8_t>(row - 1), column);
            }
            return;
        case EscapeAction::ClearLine:
            video_.scrollUp(0, attribute, row, 0, row, lastColumn);
            return;
        case EscapeAction::HighlightOn:
            if (highlight_ == Highlight::Reverse) {
                state.reversed = true;
            } else {
                state.attribute = static_cast<std::uint8_t>(attribute | 0x08);
            }
            return;
        case EscapeAction::HighlightOff:
            if (highlight_ == Highlight::Reverse) {
                state.reversed = false;
            } else {
                state.attribute = static_cast<std::uint8_t>(attribute & 0x77);
            }
            return;
        case EscapeAction::SaveCursor:
            // There is one saved position, and a second save replaces the first; save and restore
            // pairs must not be nested.
            state.savedRow = row;
            state.savedColumn = column;
            return;
        case EscapeAction::RestoreCursor:
            video_.setCursorPosition(state.savedRow, state.savedColumn);
            return;
        case EscapeAction::Colour:
            state.state = EmulatorMode::ColourForeground;
            return;
        case EscapeAction::SetMode:
            state.state = EmulatorMode::SetModeArgument;
            return;
        case EscapeAction::ResetMode:
            state.state = EmulatorMode::ResetModeArgument;
            return;
        case EscapeAction::Reset:
            state.graphics = false;
            video_.selectActivePage(0);
            // Unlike ClearScreen this blanks row 24 as well. The current attribute is kept and
            // colours the blanks.
            video_.scrollUp(0, attribute, 0, 0, lastRow, lastColumn);
            video_.setCursorPosition(0, 0);
            return;
        }
        return;
    }

    case EmulatorMode::CursorRow:
        // Kept raw until the column arrives, so the cursor moves once, to the finished position.
        state.pendingRow = character;
        state.state = EmulatorMode::CursorColumn;
        return;

    case EmulatorMode::CursorColumn:
        state.state = EmulatorMode::Normal;
        video_.setCursorPosition(addressed(state.pendingRow, lastRow), addressed(character, lastColumn));
        return;

    case EmulatorMode::ColourForeground:
        // Replaces the whole attribute, background and highlight bit included; the second argument
        // then adds the new background. Arguments "7" and "1" give 07h and then 17h.
        state.attribute = static_cast<std::uint8_t>(character & 0x07);
        state.state = EmulatorMode::ColourBackground;
        return;

    case EmulatorMode::ColourBackground:
        state.attribute = static_cast<std::uint8_t>(state.attribute | ((character & 0x07) << 4));
        state.state = EmulatorMode::Normal;
        return;

    case EmulatorMode::SetModeArgument:
        // Only mode 5 has an effect; any other argument, such as the 1 sent with the status line
        // blanking, is swallowed so that it is not drawn.
        if (character == '5') video_.setCursorShape(hiddenCursor, hiddenCursor);
        state.state = EmulatorMode::Normal;
        return;

    case EmulatorMode::ResetModeArgument:
        if (character == '5') video_.setCursorShape(shownCursorStart, shownCursorEnd);
        state.state = EmulatorMode::Normal;
        return;
    }
}

}  // namespace korve
