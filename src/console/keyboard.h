// Keys and edited line input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/records.h"
#include "program.h"

namespace korve {

// The keys the menus and the editor compare, whatever family the program runs on.
enum class Key { F1, F2, F3, F4, F5, F6, F7, F8, F9, Home, Up, PageUp, Left, Right, End, Down, PageDown,
                 KeypadMinus, KeypadEnter, Return };

// Whether a key code is that key on the program's family: the Orvex compares the low byte
// (F1 is also 95h and 96h, the cursor keys also their keypad digits), a PC-compatible the
// whole key word (Return by its character alone).
bool isKey(const Program& p, KeyCode code, Key key);

std::optional<KeyCode> pollKey(Program& p);
KeyCode waitKey(Program& p);
void readLine(Program& p);
void promptLine(Program& p, std::string_view prompt);
void pressAnyKey(Program& p);
void pressAnyKeyForMore(Program& p);
// Whether a key waits, asked apart from taking it. Long work asks once a unit, so the
// question is inline and a plain yes or no: while the host has said the keyboard stays empty
// it costs no call at all.
inline bool keyWaiting(Program& p) {
    return p.machineFamily == MachineFamily::Orvex ? p.sys.orvex.keyStatus() : p.sys.keyboard.keystrokeWaiting();
}
// The key that came during long work: false for Ctrl-C; Ctrl-S holds the work until Ctrl-Q.
bool answerBreakKey(Program& p);
// False when the user asked to stop (Ctrl-C).
inline bool checkBreak(Program& p) { return !keyWaiting(p) || answerBreakKey(p); }

}  // namespace korve
