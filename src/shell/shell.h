// The program's frame: start-up, the main menu and its help, and the exits.
#pragma once

#include <cstddef>

namespace korve {

struct Program;

// How a mode comes back to the main menu: from the screen reset on, or keeping the message
// just shown on the status line.
enum class [[nodiscard]] MenuEntry { Reset, KeepStatus };

// The whole run: start-up, the banner, then the main menu until an exit ends it
// (DOS terminate, which unwinds to the host).
[[noreturn]] void runProgram(Program& p);

void startUp(Program& p);
// The start-up of a run without the screen (a listing of the volume): the memory, the
// buffers, the timer hook and the current drive's geometry, without the machine family's
// test or the banner. A failure ends the run as the start-up's would, its message left on
// the text screen.
void startUpWithoutScreen(Program& p);
// The DOS memory blocks of a wide volume, with a SectorBuffer and a FatBuffer of these
// sizes; false, with none allocated, when memory is short.
[[nodiscard]] bool allocateWideBlocks(Program& p, std::size_t sectorBytes, std::size_t fatBytes);
// Gives the wide volume's blocks back to DOS, to be allocated again in other sizes.
void freeWideBlocks(Program& p);
// Ends the program with the start-up's message for memory that is short.
[[noreturn]] void failBufferAllocation(Program& p);
// Shows the menu, reads one key and runs what it selects; returns how to show the menu next.
MenuEntry mainMenu(Program& p, MenuEntry entry);
[[noreturn]] void exitProgram(Program& p);

// F6: asks for a drive letter and rebuilds the geometry of that drive.
MenuEntry changeDrive(Program& p);
// F7: switches between colour and monochrome; the menu then redraws the whole screen.
MenuEntry toggleColour(Program& p);
[[noreturn]] void exitClearingScreen(Program& p);

}  // namespace korve
