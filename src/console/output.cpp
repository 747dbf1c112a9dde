#include "console/output.h"

#include <array>
#include <utility>

#include "console/sound.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t esc = 0x1B;

// The identify request, written straight to the DOS console: a console that does not know it
// shows ESC and "Z", which the two blanks after the first carriage return then cover.
constexpr std::string_view identifyRequest = "\033Z\r  \r$";
constexpr int identifyPolls = 300;

// Console mode 1 (line 25 on), line 25 column 1, 80 blanks, back to column 1.
constexpr auto statusLineBlanking = [] {
    constexpr std::string_view head = "\033x1\033Y8 ";
    std::array<char, head.size() + 80 + 1> text{};
    std::size_t i = 0;
    for (char c : head) text[i++] = c;
    for (int n = 0; n < 80; ++n) text[i++] = ' ';
    text[i] = '\r';
    return text;
}();

}  // namespace

void detectMachineFamily(Program& p) {
    p.sys.dos.displayString(identifyRequest);
    p.machineFamily = MachineFamily::PcCompatible;
    for (int poll = 0; poll < identifyPolls; ++poll) {
        if (p.sys.dos.directConsoleInput() != 0) {
            p.machineFamily = MachineFamily::Orvex;
            break;
        }
    }
    // The rest of an Orvex console's answer is of no use.
    p.sys.dos.flushKeyboardBuffer();
}

void putChar(Program& p, std::uint8_t character) {
    if (p.outputRoute == OutputRoute::Printer) {
        p.sys.dos.printerOutput(character);
    } else if (p.machineFamily == MachineFamily::Orvex) {
        p.sys.orvex.consoleOutput(character);
    } else {
        p.emulator.emulatorPutChar(character);
    }
}

void putString(Program& p, std::string_view text) {
    std::size_t length = 0;  // up to a NUL
    while (length < text.size() && text[length] != '\0') ++length;
    putText(p, text.substr(0, length));
}

void putText(Program& p, std::string_view text) {
    // putChar for each character, the console (the firmware's or the emulator) taking them
    // in one go.
    if (p.outputRoute == OutputRoute::Printer) {
        for (char c : text) p.sys.dos.printerOutput(static_cast<std::uint8_t>(c));
    } else if (p.machineFamily == MachineFamily::Orvex) {
        p.sys.orvex.consoleOutput(text);
    } else {
        p.emulator.emulatorPutText(text);
    }
}

void newline(Program& p) { putString(p, "\r\n"); }

void putSpaces(Program& p, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) putChar(p, ' ');
}

void clearScreen(Program& p) { putString(p, "\033E"); }

void resetScreen(Program& p) {
    if (p.machineFamily == MachineFamily::Orvex) {
        // The Orvex console has no full reset: blank line 25 and then lines 1 to 24.
        saveCursor(p);
        putString(p, std::string_view(statusLineBlanking.data(), statusLineBlanking.size()));
        restoreCursor(p);
        clearScreen(p);
    } else {
        putString(p, "\033z");
    }
}

void setCursor(Program& p, std::uint8_t line, std::uint8_t column) {
    const std::array<char, 5> sequence = {static_cast<char>(esc), 'Y', static_cast<char>(line + 31),
                                          static_cast<char>(column + 31), '\0'};
    putString(p, std::string_view(sequence.data(), sequence.size()));
}

void saveCursor(Program& p) { putString(p, "\033j"); }
void restoreCursor(Program& p) { putString(p, "\033k"); }
void cursorOff(Program& p) { putString(p, "\033x5"); }
void cursorOn(Program& p) { putString(p, "\033y5"); }
void graphicsOn(Program& p) { putString(p, "\033F"); }
void graphicsOff(Program& p) { putString(p, "\033G"); }
void reverseOn(Program& p) { putString(p, "\033p"); }
void reverseOff(Program& p) { putString(p, "\033q"); }

void clearStatusLine(Program& p) {
    putString(p, std::string_view(statusLineBlanking.data(), statusLineBlanking.size()));
}

void showStatus(Program& p, std::string_view message) {
    saveCursor(p);
    clearStatusLine(p);
    putString(p, message);
    restoreCursor(p);
}

void showError(Program& p, std::string_view message) {
    errorSound(p);
    showStatus(p, message);
}

void showSuccess(Program& p, std::string_view message) {
    successSound(p);
    showStatus(p, message);
}

void drawHeldBack(Program& p) {
    if (p.heldBack.draw == nullptr) return;
    const auto draw = std::exchange(p.heldBack.draw, nullptr);
    draw(p);
}

}  // namespace korve
