// Keys and edited line input.
//
// Every wait for a key polls and, between unsuccessful polls, makes the DOS idle call so
// the machine can block until something happens instead of letting the loop spin. The
// polls of checkBreak inside long work never idle: the work itself is what keeps it busy.

#include "console/keyboard.h"

#include <algorithm>
#include <array>

#include "console/output.h"
#include "console/sound.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t ctrlC = 0x03;
constexpr std::uint8_t backspace = 0x08;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t ctrlQ = 0x11;
constexpr std::uint8_t ctrlR = 0x12;
constexpr std::uint8_t ctrlS = 0x13;
constexpr std::uint8_t ctrlX = 0x18;
constexpr std::uint8_t del = 0x7F;
constexpr std::uint8_t bell = 0x07;

// The Orvex codes of each key, in the order of enum Key; 0 ends a shorter list.
constexpr std::array<std::array<std::uint8_t, 3>, 20> orvexCodes{{
    {0x97, 0x95, 0x96},  // F1, with the two older F1 codes
    {0x98}, {0x99}, {0x9A}, {0x9B}, {0x9C}, {0x9D}, {0x9E}, {0x9F},
    {0xA9, 0xB7},  // Home, K7
    {0xA5, 0xB8},  // Up, K8
    {0xB9},        // PageUp: K9
    {0xA8, 0xB4},  // Left, K4
    {0xA7, 0xB6},  // Right, K6
    {0xB1},        // End: K1
    {0xA6, 0xB2},  // Down, K2
    {0xB3},        // PageDown: K3
    {0xAD},        // keypad minus
    {0x8D},        // keypad Enter
    {0x0D},        // Return
}};

// The BIOS key words of each key, in the order of enum Key (Return is matched by character).
constexpr std::array<KeyCode, 20> pcCodes{
    0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300,
    0x4700, 0x4800, 0x4900, 0x4B00, 0x4D00, 0x4F00, 0x5000, 0x5100,
    0x4A2D, 0x4E2B, 0x000D,
};

bool printable(std::uint8_t character) { return character >= 0x20 && character != del; }

void rubOut(Program& p) { putString(p, "\b \b"); }

void holdWithPrompt(Program& p, std::string_view prompt) {
    saveCursor(p);
    clearStatusLine(p);
    putString(p, prompt);
    promptSound(p);
    static_cast<void>(waitKey(p));
    restoreCursor(p);
}

}  // namespace

bool isKey(const Program& p, KeyCode code, Key key) {
    const auto index = static_cast<std::size_t>(key);
    if (p.machineFamily == MachineFamily::Orvex) {
        const std::uint8_t character = characterOf(code);
        for (std::uint8_t candidate : orvexCodes[index]) {
            if (candidate != 0 && candidate == character) return true;
        }
        return false;
    }
    if (key == Key::Return) return characterOf(code) == carriageReturn;
    return code == pcCodes[index];
}

namespace {

KeyCode takeKey(Program& p) {
    if (p.machineFamily == MachineFamily::Orvex) return KeyCode{p.sys.orvex.keyInput()};
    return p.sys.keyboard.readKeystroke();
}

}  // namespace

std::optional<KeyCode> pollKey(Program& p) {
    if (!keyWaiting(p)) return std::nullopt;
    return takeKey(p);
}

KeyCode waitKey(Program& p) {
    std::optional<KeyCode> key;
    while (!(key = pollKey(p))) p.sys.dos.idle(platform::WaitingFor::Key);
    const std::uint8_t character = characterOf(*key);
    if (!printable(character)) return *key;
    p.outputRoute = OutputRoute::Console;
    if (p.keyEcho) putChar(p, character);
    p.keyEcho = true;
    return *key;
}

void readLine(Program& p) {
    LineBuffer& line = p.lineBuffer;
    // The CR LF that ends the line must fit behind the typed text whatever maximum was set.
    const std::uint8_t maximum =
        std::min<std::uint8_t>(line.maximum, static_cast<std::uint8_t>(LineBuffer::capacity - 2));
    p.outputRoute = OutputRoute::Console;
    line.count = 0;
    for (;;) {
        const std::uint8_t character = characterOf(waitKey(p));
        switch (character) {
        case backspace:
        case del:
            if (line.count > 0) {
                rubOut(p);
                --line.count;
            }
            break;
        case ctrlR:
            newline(p);
            for (std::uint8_t i = 0; i < line.count; ++i) putChar(p, line.text[i]);
            break;
        case ctrlX:
            newline(p);
            line.count = 0;
            break;
        case carriageReturn:
        case lineFeed:
            line.text[line.count] = carriageReturn;
            line.text[line.count + 1] = lineFeed;
            line.count = static_cast<std::uint8_t>(line.count + 2);
            newline(p);
            return;
        default:
            if (character < 0x20) break;
            if (line.count < maximum) {
                line.text[line.count] = character;
                ++line.count;
            } else {
                // waitKey has already echoed it: ring and take it off the screen again.
                putChar(p, bell);
                rubOut(p);
            }
            break;
        }
    }
}

void promptLine(Program& p, std::string_view prompt) {
    saveCursor(p);
    clearStatusLine(p);
    putString(p, prompt);
    readLine(p);
    clearStatusLine(p);
    restoreCursor(p);
}

void pressAnyKey(Program& p) { holdWithPrompt(p, "Press Any Key: "); }

void pressAnyKeyForMore(Program& p) { holdWithPrompt(p, "Press Any Key For More: "); }

bool answerBreakKey(Program& p) {
    const std::uint8_t character = characterOf(takeKey(p));
    if (character == ctrlC) return false;
    if (character == ctrlS) {
        // Paused: the user is reading, so this wait may block; everything up to Ctrl-Q is dropped.
        drawHeldBack(p);
        for (;;) {
            const std::optional<KeyCode> next = pollKey(p);
            if (!next) {
                p.sys.dos.idle(platform::WaitingFor::Key);
                continue;
            }
            if (characterOf(*next) == ctrlQ) break;
        }
    }
    return true;
}

}  // namespace korve
