// The terminal emulator: carries out the console control sequences the program writes
// (cursor addressing, clearing, highlighting, graphics characters, colours) with BIOS
// video services. A PC-compatible runs every screen through it; the Orvex console device
// reuses it with reverse video for the highlight.
#pragma once

#include <cstdint>
#include <functional>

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
    explicit TerminalEmulator(platform::BiosVideo& video, Highlight highlight = Highlight::Intensity)
        : video_(video), highlight_(highlight) {}

    void emulatorPutChar(std::uint8_t character);

    EmulatorState state;
    // Called with an escape letter that is not in the escape table (the Orvex console answers
    // the identify request "\eZ" here). Unset, such letters are absorbed.
    std::function<void(std::uint8_t)> onUnknownEscape;

private:
    platform::BiosVideo& video_;
    Highlight highlight_;
};

// The code page 437 byte that graphics mode shows for a character code.
std::uint8_t graphicsCharacter(std::uint8_t code);

}  // namespace korve
