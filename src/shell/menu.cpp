/*
 * Draws the main menu, waits for one key and runs the mode behind it. mainMenu does a single
 * round: its entry argument decides whether the screen is reset first, and what the chosen mode
 * returns travels back through dispatchMenuKey to runProgram, which passes it to the next round.
 * The modes share their state through Program, so nothing is kept here between rounds.
 */
#include "console/keyboard.h"
#include "console/output.h"
#include "console/sound.h"
#include "directory/directory.h"
#include "editor/editor.h"
#include "program.h"
#include "shell/shell.h"
#include "unerase/unerase.h"

namespace korve {

namespace {

// The keys are matched by hand in dispatchMenuKey, so change the two together. The text ends
// without a line break, which leaves the cursor waiting behind the prompt.
constexpr const char* menuText =
    "\033E\t\t\033pAbandon All Hope Ye Who Enter Here\033q\r\n\n\n\n\n"
    "\t\t\tF1 - Help\r\n"
    "\t\t\tF2 - Directory Mode\r\n"
    "\t\t\tF3 - Sector Mode\r\n"
    "\t\t\tF4 - File Mode\r\n"
    "\t\t\tF5 - Un-Erase File\r\n"
    "\t\t\tF6 - Change Drives\r\n"
    "\t\t\tF7 - Color/Monochrome\r\n"
    "\t\t\t     \r\n"
    "\t\t\tF9 - Exit To MS-DOS\r\n\n\n"
    "Function: ";

// Its 20 line feeds make 21 rows, which fit the 25-row screen with room left for the pressAnyKey
// prompt; a much longer text would scroll its title away.
constexpr const char* helpText =
    "\t\t\t\033pHellp From KORVE\033q\r\n\n"
    " F1 -- Prints This List.\r\n\n"
    " F2 -- This DIRECTORY OPERATIONS Mode Allows The Listing Of Files,\r\n"
    "       Sub-Directories, Changing Directories, And File Attributes.\r\n\n"
    " F3 -- Enters The SECTOR MODE. Here You Can View And Edit Absolute \r\n"
    "       MS-DOS Sectors On Your Disk (Be Careful!).\r\n\n"
    " F4 -- Enters The FILE MODE. With This Mode You You Can View Or \r\n"
    "       Edit Any Cluster In Any File On Your Disk.\r\n\n"
    " F5 -- This UNERASE MODE Will Allow You To Recover Any Erased File\r\n"
    "       Or Sub-Directory. NO DISK WRITES SHOULD HAVE OCCURRED SINCE\r\n"
    "       THE ERASURE!\r\n\n"
    " F6 -- Allows You To Change Drives. Just Type In The Drive Letter \r\n"
    "       At The Prompt, Followed By A Carriage Return.\r\n\n"
    " F7 -- Toggles Between A Color And Monochrome Display.";

MenuEntry showMainHelp(Program& p) {
    resetScreen(p);
    putString(p, helpText);
    pressAnyKey(p);
    return MenuEntry::Reset;
}

MenuEntry dispatchMenuKey(Program& p, KeyCode key) {
    if (isKey(p, key, Key::F1)) return showMainHelp(p);
    if (isKey(p, key, Key::F2)) return directoryMode(p);
    if (isKey(p, key, Key::F3)) {
        // Stored before the editor is entered, so that whatever runs from there already finds the
        // mode set; the same holds for F4.
        p.editor.editorMode = EditorMode::SectorMode;
        return enterSectorMode(p);
    }
    if (isKey(p, key, Key::F4)) {
        p.editor.editorMode = EditorMode::FileMode;
        return enterFileMode(p);
    }
    if (isKey(p, key, Key::F5)) return unEraseMode(p);
    if (isKey(p, key, Key::F6)) return changeDrive(p);
    if (isKey(p, key, Key::F7)) return toggleColour(p);
    // This call does not return, so the fall to the Reset below is only for keys that match
    // nothing.
    if (isKey(p, key, Key::F9)) exitClearingScreen(p);
    // F8 and every other key show the menu again from a cleared screen.
    return MenuEntry::Reset;
}

}  // namespace

MenuEntry mainMenu(Program& p, MenuEntry entry) {
    if (entry == MenuEntry::Reset) resetScreen(p);
    // Every write was made durable when it was made: the menu relies on nothing of this.
    static_cast<void>(p.sys.dos.diskReset());
    putString(p, menuText);
    promptSound(p);
    const KeyCode key = waitKey(p);
    return dispatchMenuKey(p, key);
}

}  // namespace korve
