// The terminal emulator: carries out the console control sequences the program writes
// (cursor addressing, clearing, highlighting, graphics characters, colours) with BIOS
// video services. A PC-compatible runs every screen through it; the Orvex console device
// reuses it with reverse video for the highlight.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/services.h"

namespace korve {

enum class EmulatorMode : std::uint8_t {
    Normal,
    Escape,
    CursorRow,
    CursorColumn,
    ColourForeground,
    ColourBackground,
    SetModeArgument,
    ResetModeArgument,
};

enum class Highlight : std::uint8_t { Intensity, Reverse };

// What a byte of 80h or above means outside a sequence: the PC emulator takes it as the same
// byte without bit 7; the Orvex console shows it as a character (the echo of a key code).
enum class HighBytes : std::uint8_t { SevenBit, Characters };

struct EmulatorState {
    EmulatorMode state = EmulatorMode::Normal;
    bool graphics = false;
    std::uint8_t attribute = 0x07;
    std::uint8_t pendingRow = 0;
    std::uint8_t savedRow = 0;
    std::uint8_t savedColumn = 0;
    bool reversed = false;  // with Highlight::Reverse: inside "\ep" ... "\eq"
};

class TerminalEmulator {
public:
    explicit TerminalEmulator(platform::BiosVideo& video, Highlight highlight = Highlight::Intensity,
                              HighBytes highBytes = HighBytes::SevenBit)
        : video_(video), highlight_(highlight), highBytes_(highBytes) {}

    // Nearly every character the program writes is an ordinary one in the normal state: it is
    // drawn here, inline, and only the others take the call.
    void emulatorPutChar(std::uint8_t character) {
        if (state.state == EmulatorMode::Normal && character >= ' ' && character <= 0x7F && !state.graphics) {
            draw(character);
            return;
        }
        putOtherChar(character);
    }
    // The characters in turn, as emulatorPutChar takes each: a cursor address and a run of
    // ordinary characters that ends before the last column take one BIOS call each.
    void emulatorPutText(std::string_view text);

    EmulatorState state;
    // Called with an escape letter that is not in the escape table (the Orvex console answers
    // the identify request "\eZ" here). Unset, such letters are absorbed.
    std::function<void(std::uint8_t)> onUnknownEscape;

private:
    // Written at the cursor, which then moves right; at column 79 it stays (no wrap).
    void draw(std::uint8_t shown) {
        const platform::CursorState cursor = video_.readCursorPosition();
        const bool reverse = highlight_ == Highlight::Reverse && state.reversed;
        video_.writeCharAttr(shown, reverse ? reversedAttribute(state.attribute) : state.attribute, 1);
        if (cursor.column < lastColumn) video_.setCursorPosition(cursor.row, static_cast<std::uint8_t>(cursor.column + 1));
    }
    // Foreground and background colours exchanged; intensity and blink stay.
    static std::uint8_t reversedAttribute(std::uint8_t attribute) {
        return static_cast<std::uint8_t>((attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07));
    }
    static constexpr std::uint8_t lastColumn = 79;

    void putOtherChar(std::uint8_t character);
    std::size_t cursorAddressAt(std::string_view text, std::size_t at);
    std::size_t drawRunAt(std::string_view text, std::size_t at);
    void drawCode(std::uint8_t c);
    void controlCharacter(std::uint8_t c);
    void sequenceCharacter(std::uint8_t character);

    platform::BiosVideo& video_;
    Highlight highlight_;
    HighBytes highBytes_;
};

// The code page 437 byte that graphics mode shows for a character code.
std::uint8_t graphicsCharacter(std::uint8_t code);

}  // namespace korve
