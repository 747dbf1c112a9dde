// The sector and file editor: the block view, the key loop and its movements, data entry,
// go to, write, print and search, and the entry to file mode.
#pragma once

#include <cstdint>

#include "console/records.h"
#include "shell/shell.h"

namespace korve {

struct Program;

// The block view. Each draws from the records and changes nothing but highNibbleNext.
void drawEditorScreen(Program& p);
void drawFrame(Program& p);
void drawStatusFields(Program& p);
void drawPositionFields(Program& p);
void drawChainField(Program& p);
void drawBlockRows(Program& p);
void markPointer(Program& p);
void unmarkPointer(Program& p);
void placePointer(Program& p);
void redrawView(Program& p);
// A cluster number in hex, as the chain field and the printed listing show it: four digits,
// or on FAT32 eight.
void putClusterHex(Program& p, std::uint32_t cluster);

// The key loop; F9 leaves to the main menu.
MenuEntry enterSectorMode(Program& p);
MenuEntry enterFileMode(Program& p);
// The chain of the file whose first cluster is FIRST, from the FAT into the ClusterList
// (into its runs on FAT32), ended by the end value met or by the list's own.
void buildFileChain(Program& p, std::uint32_t first);
MenuEntry runEditor(Program& p);

// Where the key loop goes on after a key's action: the command prompt again, the next key
// at once, the whole screen redrawn and then the prompt, or back to the main menu.
enum class LoopStep { Prompt, Key, Screen, Leave };

void showEditorHelp(Program& p);
void switchDisplayMode(Program& p);

// Pointer movements. The unit's neighbours: the sector before or after on the ring of the
// volume's sectors, or the cluster before or after in the file's chain (false at its ends,
// with nothing changed).
bool loadPreviousUnit(Program& p);
bool loadNextUnit(Program& p);
void pointerHome(Program& p);
void pointerEnd(Program& p);
LoopStep back16Bytes(Program& p);
LoopStep ahead16Bytes(Program& p);
void back128Bytes(Program& p);
void ahead128Bytes(Program& p);
void back1Byte(Program& p);
void ahead1Byte(Program& p);
void previousUnit(Program& p);
void nextUnit(Program& p);

// A data key typed over the pointed byte.
void enterData(Program& p, KeyCode key);

// Commands of the key loop.
void writeUnit(Program& p);
void goToCluster(Program& p);
void goToSector(Program& p);
void printUnit(Program& p);
void startSearch(Program& p);
void searchAgain(Program& p);

}  // namespace korve
