// Keys and edited line input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/records.h"

namespace korve {

struct Program;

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
// False when the user asked to stop (Ctrl-C).
bool checkBreak(Program& p);

}  // namespace korve
