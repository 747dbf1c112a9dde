// Console output: the one route every character takes (screen or printer), the control
// sequences of the screen language, and the status line.
#pragma once

#include <cstdint>
#include <string_view>

#include "program.h"

namespace korve {

void detectMachineFamily(Program& p);
void putChar(Program& p, std::uint8_t character);
// Each byte up to the first NUL (or the end of the text).
void putString(Program& p, std::string_view text);
// Each byte of a text that holds no NUL, such as one the program put together: putString
// without looking for one.
void putText(Program& p, std::string_view text);
void newline(Program& p);
void putSpaces(Program& p, std::uint16_t count);
void clearScreen(Program& p);
void resetScreen(Program& p);
// Line 1 to 25, column 1 to 80.
void setCursor(Program& p, std::uint8_t line, std::uint8_t column);
void saveCursor(Program& p);
void restoreCursor(Program& p);
void cursorOff(Program& p);
void cursorOn(Program& p);
void graphicsOn(Program& p);
void graphicsOff(Program& p);
void reverseOn(Program& p);
void reverseOff(Program& p);
void clearStatusLine(Program& p);
void showStatus(Program& p, std::string_view message);
void showError(Program& p, std::string_view message);
void showSuccess(Program& p, std::string_view message);

// Fields that change at every step of long work are drawn only when they can be seen: at
// once while the screen is being shown (on a PC the colour adapter's vertical retrace; an
// Orvex's console firmware shows what it is given, so there always), else held back until
// the next step, a wait or the end, which draw them with drawHeldBack. A field drawn so
// holds whatever drawing it at every step would have left there. Inline, as it is asked once
// a unit of long work and a frame comes only once in many thousands of units.
inline bool screenBeingShown(Program& p) {
    constexpr std::uint16_t colourStatusPort = 0x3DA;
    constexpr std::uint8_t verticalRetrace = 0x08;
    return p.machineFamily == MachineFamily::Orvex || (p.sys.ports.in(colourStatusPort) & verticalRetrace) != 0;
}
inline void drawWhenSeen(Program& p, void (*draw)(Program&)) {
    if (!screenBeingShown(p)) {
        p.heldBack.draw = draw;
        return;
    }
    p.heldBack.draw = nullptr;
    draw(p);
}
void drawHeldBack(Program& p);

}  // namespace korve
