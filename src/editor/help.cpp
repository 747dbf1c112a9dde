// The editor's four help screens, one for each mode on each machine family.
#include <array>
#include <span>
#include <string_view>

#include "console/keyboard.h"
#include "console/output.h"
#include "editor/editor.h"
#include "editor/unit.h"

namespace korve {

namespace {

// Shows the editor's help as plain text built from constant tables. showEditorHelp lets helpFor
// pick one of four HelpText records by editor mode and machine family, then writes title, key
// lines and notes in one pass from the top of a reset screen. The tables only describe the keys;
// what a key does is decided by carryOut in the key loop, so a changed key needs a change in both
// places. The block view is gone afterwards, and F1 therefore returns LoopStep::Screen to have it
// redrawn.
struct HelpText {
    std::string_view title;
    // The spans own nothing: they point at the arrays below, which live as long as the program.
    // They also let tables of eight and nine lines share one type.
    std::span<const std::string_view> commandLines;
    std::span<const std::string_view> movementLines;
    std::string_view numberNote;
};

// Serves both machine families, since the function keys are the same on each.
constexpr std::array<std::string_view, 9> sectorCommandLines{
    " F1             - Display Help Screen",
    " F2             - Change Display Mode From Hex To ASCII And Back",
    " F3             - Write The Sector Containing The Displayed Block",
    " F4             - Enter Cluster From Keyboard To Be Displayed",
    " F5             - Search Disk For Hex Or ASCII String",
    " F6             - Display Current Sector On Listing Device",
    " F7             - Search Again From Current Pointer",
    " F8             - Enter Sector From Keyboard To Be Displayed",
    " F9             - Quit This Mode And Return To Main Menu",
};

// The NOTE runs across the LEFT and RIGHT lines, so these two must stay adjacent. It matches
// back1Byte and ahead1Byte, which wrap inside a 16-byte row: LEFT at column 0 gives (0 + 16 - 1) %
// 16 = column 15.
constexpr std::array<std::string_view, 10> orvexSectorMoves{
    " HOME    or K7  - Pointer To Beginning Of Current Sector",
    " UP    ^ or K8  - Pointer Back 16 Bytes",
    " K9             - Pointer Back 128 Bytes",
    " LEFT  < or K4  - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
    " RIGHT > or K6  - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
    " K1             - Pointer To End Of Current Sector",
    " DOWN  v or K2  - Pointer Ahead 16 Bytes",
    " K3             - Pointer Ahead 128 Bytes",
    " -              - Pointer To Previous Sector",
    " Enter          - Pointer To Next Sector",
};

constexpr std::array<std::string_view, 10> pcSectorMoves{
    " HOME           - Pointer To Beginning Of Current Sector",
    " UP    ^        - Pointer Back 16 Bytes",
    " PGUP           - Pointer Back 128 Bytes",
    " LEFT  <        - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
    " RIGHT >        - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
    " END            - Pointer To End Of Current Sector",
    " DOWN  v        - Pointer Ahead 16 Bytes",
    " PGDN           - Pointer Ahead 128 Bytes",
    " -              - Pointer To Previous Sector",
    " +              - Pointer To Next Sector",
};

// One line shorter than the sector table: F8, the entry of a sector, is not listed in file mode.
constexpr std::array<std::string_view, 8> orvexFileCommands{
    " F1             - Display Help Screen",
    " F2             - Toggle Between Hex And ASCII Display Mode",
    " F3             - Write The Cluster Containing The Displayed Block",
    " F4             - Enter Cluster From Keyboard To Be Displayed",
    " F5             - Search The File For A Hex Or ASCII String",
    " F6             - Display Current Cluster On Listing Device",
    " F7             - Search Again From Current File Position",
    " F9             - Quit This Mode And Return To Main Menu",
};

// HOME and K1 reach further here than in sector mode: pointerHome loads chain entry 0 and
// pointerEnd the last cluster of the chain, not just the ends of the unit shown.
constexpr std::array<std::string_view, 10> orvexFileMoves{
    " HOME    or K7  - Pointer To Beginning Of First Cluster In File",
    " UP    ^ or K8  - Pointer Back 16 Bytes",
    " K9             - Pointer Back 128 Bytes",
    " LEFT  < or K4  - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
    " RIGHT > or K6  - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
    " K1             - Pointer To End Of Last Cluster In File",
    " DOWN  v or K2  - Pointer Ahead 16 Bytes",
    " K3             - Pointer Ahead 128 Bytes",
    " -              - Pointer To Previous File Cluster",
    " Enter          - Pointer To Next File Cluster",
};

constexpr std::array<std::string_view, 8> pcFileCommands{
    " F1             - Display Help Screen",
    " F2             - Toggle Between Hex And ASCII Display Mode",
    " F3             - Write The Cluster Containing The Displayed Block",
    " F4             - Enter Cluster From Keyboard To Be Displayed",
    " F5             - Search File For A Hex Or ASCII String",
    " F6             - Display Current Cluster On Listing Device",
    " F7             - Search Again From Current File Position",
    " F9             - Quit This Mode And Return To Main Menu",
};

constexpr std::array<std::string_view, 10> pcFileMoves{
    " HOME           - Pointer To Beginning Of First Cluster In File",
    " UP    ^        - Pointer Back 16 Bytes",
    " PGUP           - Pointer Back 128 Bytes",
    " LEFT  <        - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
    " RIGHT >        - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
    " END            - Pointer To End Of Last Cluster In File",
    " DOWN  v        - Pointer Ahead 16 Bytes",
    " PGDN           - Pointer Ahead 128 Bytes",
    " -              - Pointer To Previous Cluster",
    " +              - Pointer To Next Cluster",
};

constexpr std::string_view sectorsNote = " - Sectors Can Be Entered In Either Decimal (123) Or Hex (123H) Format.";

// Members are filled by position, and both spans have the same type: swapped tables would still
// compile and print the movements first.
constexpr HelpText orvexSectorHelp{"Orvex Sector Mode Help", sectorCommandLines, orvexSectorMoves, sectorsNote};
constexpr HelpText pcSectorHelp{"Orvex PC Sector Mode Help", sectorCommandLines, pcSectorMoves, sectorsNote};
constexpr HelpText orvexFileHelp{"Orvex Cluster Mode Help", orvexFileCommands, orvexFileMoves,
                                 " - Clusters Can Be Entered In Either Decimal (123) Or Hex (123H) Format."};
constexpr HelpText pcFileHelp{"Orvex PC Cluster Mode Help", pcFileCommands, pcFileMoves,
                              " - Cluster Can Be Entered In Either Decimal (123) Or Hex (123H) Format."};

// Any family other than Orvex gets the PC texts. The reference stays valid because the four
// records are constants at namespace scope.
const HelpText& helpFor(const Program& p) {
    const bool orvex = p.machineFamily == MachineFamily::Orvex;
    if (inFileMode(p)) return orvex ? orvexFileHelp : pcFileHelp;
    return orvex ? orvexSectorHelp : pcSectorHelp;
}

// The key lines joined by line breaks, with none after the last.
void putKeyLines(Program& p, const HelpText& help) {
    // Declared outside both loops, so the break carries over from the last command line to the
    // first movement line; only the very first line gets none.
    const char* separator = "";
    for (std::span<const std::string_view> lines : {help.commandLines, help.movementLines}) {
        for (std::string_view line : lines) {
            putString(p, separator);
            putString(p, line);
            separator = "\r\n";
        }
    }
}

}  // namespace

void showEditorHelp(Program& p) {
    const HelpText& help = helpFor(p);
    resetScreen(p);
    // ESC p and ESC q switch reverse video on and off in VT52-style terminal codes, so only the
    // title is highlighted.
    putString(p, "\t\t\t\033p");
    putString(p, help.title);
    putString(p, "\033q\r\n\n");
    // Key lines, an empty line, the two notes; no line break after the last.
    putKeyLines(p, help);
    // The cursor still stands at the end of the last key line: the first line feed ends that line
    // and the second leaves the empty one. In sector mode the title takes row 1, the 9 + 10 key
    // lines rows 3 to 21, and the notes rows 23 and 24.
    putString(p, "\r\n\n");
    putString(p, help.numberNote);
    putString(p, "\r\n - Display I/O Mode Determines Data Format Accepted From Keyboard Data.");
    // Without this wait the key loop would redraw the editor over the help at once.
    pressAnyKey(p);
}

}  // namespace korve
