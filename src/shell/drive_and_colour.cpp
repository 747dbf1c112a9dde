// The two small functions of the main menu: the drive change and the colour toggle.
#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/geometry.h"
#include "program.h"
#include "shell/shell.h"

namespace korve {

namespace {

constexpr std::uint16_t colourSelectPort = 0x3D9;
// The low four bits are the border colour in text mode: dark grey with colour, black without.
constexpr std::uint8_t colourBorder = 0x38;
constexpr std::uint8_t monochromeBorder = 0x30;
constexpr std::uint8_t lastDriveLetter = 'P';

bool emptyLine(const LineBuffer& line) { return line.count <= 2; }

}  // namespace

MenuEntry changeDrive(Program& p) {
    promptSound(p);
    p.lineBuffer.maximum = 1;
    promptLine(p, "Enter Drive: ");
    if (emptyLine(p.lineBuffer)) {
        showError(p, "** NO DRIVE SPECIFIED **");
        return MenuEntry::KeepStatus;
    }
    const std::uint8_t letter = upperCase(p.lineBuffer.text[0]);
    if (letter < 'A' || letter > lastDriveLetter) {
        showError(p, "** BAD DRIVE SPECIFIED **");
        return MenuEntry::KeepStatus;
    }
    p.geometry.drive = static_cast<std::uint8_t>(letter - 'A');
    loadGeometry(p);

    saveCursor(p);
    clearStatusLine(p);
    putString(p, " DRIVE ==>  ");
    p.outputRoute = OutputRoute::Console;
    putChar(p, static_cast<std::uint8_t>('A' + p.geometry.drive));
    restoreCursor(p);
    successSound(p);
    return MenuEntry::KeepStatus;
}

MenuEntry toggleColour(Program& p) {
    const bool pc = p.machineFamily == MachineFamily::PcCompatible;
    if (!p.colourSelected) {
        p.colourSelected = true;
        if (pc) p.sys.ports.out(colourSelectPort, colourBorder);
        putString(p, "\033m71");
    } else {
        p.colourSelected = false;
        if (pc) p.sys.ports.out(colourSelectPort, monochromeBorder);
        putString(p, "\033m");
        p.outputRoute = OutputRoute::Console;
        putChar(p, '7');
        putChar(p, '0');
    }
    // The menu's screen reset blanks every line in the new colours.
    return MenuEntry::Reset;
}

}  // namespace korve
