// ncurses for the terminal frontend's rooms: the wide-character API, without the macros
// that would shadow names such as move or clear.
#pragma once

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
