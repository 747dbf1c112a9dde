// The editor's key loop: the help screens of both modes on both families, the way back
// from them and the way out with F9.
#include <gtest/gtest.h>

#include "editor/editor_rig.h"
#include "host/frontend/orvex_console.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// One expected help screen. The lines hold the key descriptions, then an empty entry and two
// notes, and start two rows below the title. A sector case has 9 commands, 10 moves and that tail
// of 3, so its 22 lines fill rows 2 to 23, right up to the prompt on row 24.
struct HelpCase {
    MachineKind kind;
    bool fileMode;
    std::string title;
    std::vector<std::string> lines;  // from screen row 2
};

// Adds exactly three entries after the key lines: an empty one, the mode's own note and the note
// common to both modes. The byte stream test finds the notes by counting back three from the end,
// so a change to this tail has to be made there too. The list is taken by value, so the caller's
// copy stays as it was.
std::vector<std::string> withNotes(std::vector<std::string> keyLines, const std::string& firstNote) {
    keyLines.push_back("");
    keyLines.push_back(firstNote);
    keyLines.push_back(" - Display I/O Mode Determines Data Format Accepted From Keyboard Data.");
    return keyLines;
}

// Joins two lists before adding the tail, so that both families' sector cases can share the
// command lines and differ only in the movement lines.
std::vector<std::string> withNotes(const std::vector<std::string>& commands, const std::vector<std::string>& moves,
                                   const std::string& firstNote) {
    std::vector<std::string> keyLines = commands;
    keyLines.insert(keyLines.end(), moves.begin(), moves.end());
    return withNotes(keyLines, firstNote);
}

// The sector mode commands read the same on both families. The cluster mode lists are written out
// in full below because their wording differs, as in the F5 line. This vector and the note after
// it must stay above the case table, which copies them during static initialization, and that runs
// in order of definition within a file.
const std::vector<std::string> sectorCommands = {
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

const std::string sectorsNote = " - Sectors Can Be Entered In Either Decimal (123) Or Hex (123H) Format.";

// The tests compare these texts character by character, so spacing, spelling and capitals must
// match what the program prints. Small differences between the families, such as "Clusters Can"
// and "Cluster Can" in the first note, are part of the expectation.
const HelpCase helpCases[] = {
    {MachineKind::Orvex, false, "Orvex Sector Mode Help",
     withNotes(sectorCommands, {" HOME    or K7  - Pointer To Beginning Of Current Sector",
                " UP    ^ or K8  - Pointer Back 16 Bytes",
                " K9             - Pointer Back 128 Bytes",
                " LEFT  < or K4  - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
                " RIGHT > or K6  - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
                " K1             - Pointer To End Of Current Sector",
                " DOWN  v or K2  - Pointer Ahead 16 Bytes",
                " K3             - Pointer Ahead 128 Bytes",
                " -              - Pointer To Previous Sector",
                " Enter          - Pointer To Next Sector"},
               sectorsNote)},
    {MachineKind::PcCompatible, false, "Orvex PC Sector Mode Help",
     withNotes(sectorCommands, {" HOME           - Pointer To Beginning Of Current Sector",
                " UP    ^        - Pointer Back 16 Bytes",
                " PGUP           - Pointer Back 128 Bytes",
                " LEFT  <        - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
                " RIGHT >        - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
                " END            - Pointer To End Of Current Sector",
                " DOWN  v        - Pointer Ahead 16 Bytes",
                " PGDN           - Pointer Ahead 128 Bytes",
                " -              - Pointer To Previous Sector",
                " +              - Pointer To Next Sector"},
               sectorsNote)},
    {MachineKind::Orvex, true, "Orvex Cluster Mode Help",
     withNotes({" F1             - Display Help Screen",
                " F2             - Toggle Between Hex And ASCII Display Mode",
                " F3             - Write The Cluster Containing The Displayed Block",
                " F4             - Enter Cluster From Keyboard To Be Displayed",
                " F5             - Search The File For A Hex Or ASCII String",
                " F6             - Display Current Cluster On Listing Device",
                " F7             - Search Again From Current File Position",
                " F9             - Quit This Mode And Return To Main Menu",
                " HOME    or K7  - Pointer To Beginning Of First Cluster In File",
                " UP    ^ or K8  - Pointer Back 16 Bytes",
                " K9             - Pointer Back 128 Bytes",
                " LEFT  < or K4  - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
                " RIGHT > or K6  - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
                " K1             - Pointer To End Of Last Cluster In File",
                " DOWN  v or K2  - Pointer Ahead 16 Bytes",
                " K3             - Pointer Ahead 128 Bytes",
                " -              - Pointer To Previous File Cluster",
                " Enter          - Pointer To Next File Cluster"},
               " - Clusters Can Be Entered In Either Decimal (123) Or Hex (123H) Format.")},
    {MachineKind::PcCompatible, true, "Orvex PC Cluster Mode Help",
     withNotes({" F1             - Display Help Screen",
                " F2             - Toggle Between Hex And ASCII Display Mode",
                " F3             - Write The Cluster Containing The Displayed Block",
                " F4             - Enter Cluster From Keyboard To Be Displayed",
                " F5             - Search File For A Hex Or ASCII String",
                " F6             - Display Current Cluster On Listing Device",
                " F7             - Search Again From Current File Position",
                " F9             - Quit This Mode And Return To Main Menu",
                " HOME           - Pointer To Beginning Of First Cluster In File",
                " UP    ^        - Pointer Back 16 Bytes",
                " PGUP           - Pointer Back 128 Bytes",
                " LEFT  <        - Pointer Back 1 Byte   < NOTE: Nybble Boundries Are Not",
                " RIGHT >        - Pointer Ahead 1 Byte  <       Crossed Using These Keys.",
                " END            - Pointer To End Of Last Cluster In File",
                " DOWN  v        - Pointer Ahead 16 Bytes",
                " PGDN           - Pointer Ahead 128 Bytes",
                " -              - Pointer To Previous Cluster",
                " +              - Pointer To Next Cluster"},
               " - Cluster Can Be Entered In Either Decimal (123) Or Hex (123H) Format.")},
};

// Starts the editor in the case's mode and returns its success flag. File mode needs a cluster
// chain, here clusters 2 and 3, while sector mode takes none. Keys have to be queued before the
// call, since the editor consumes them during it.
bool run(EditorRun& editor, bool fileMode) {
    return fileMode ? editor.runFileMode({2, 3}) : editor.runSectorMode();
}

TEST(EditorHelp, F1ShowsTheHelpOfTheModeAndFamily) {
    for (const HelpCase& c : helpCases) {
        SCOPED_TRACE(c.title);
        EditorRun help(c.kind);
        help.keys("F1");
        // A failed ASSERT leaves the whole test, so the cases after this one are not run. The
        // EXPECT lines below let the loop go on.
        ASSERT_TRUE(run(help, c.fileMode));
        EXPECT_EQ(help.row(0), std::string(24, ' ') + c.title);
        // Comparing the row's text says nothing about attributes, so the first and last character
        // of the title are checked for the highlight. For the 22 characters of "Orvex Sector Mode
        // Help" these are columns 24 and 45.
        EXPECT_EQ(help.cell(0, 24).attribute, help.highlight());
        EXPECT_EQ(help.cell(0, 24 + static_cast<int>(c.title.size()) - 1).attribute, help.highlight());
        EXPECT_EQ(help.row(1), "");
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(help.row(2 + static_cast<int>(i)), c.lines[i]) << "row " << 2 + i;
        // Whatever the editor had drawn below the text must be gone. The 21 lines of a cluster
        // help end on row 22, so row 23 is checked here; a sector help leaves no row over and the
        // loop does nothing.
        for (int r = 2 + static_cast<int>(c.lines.size()); r < 24; ++r) EXPECT_EQ(help.row(r), "") << r;
        EXPECT_EQ(help.row(24), "Press Any Key:");
    }
}

// What the program sends to an Orvex console, passed on to the console itself.
class RecordedConsole final : public platform::ConsoleDevice {
public:
    // Takes ownership of the console but only refers to the string, which belongs to the caller
    // and must exist for as long as characters are output.
    RecordedConsole(std::unique_ptr<platform::ConsoleDevice> console, std::string& bytes)
        : console_(std::move(console)), bytes_(bytes) {}
    // The byte is passed on as well as kept, so the wrapped console still receives everything the
    // program sends.
    void output(std::uint8_t character) override {
        bytes_.push_back(static_cast<char>(character));
        console_->output(character);
    }

private:
    std::unique_ptr<platform::ConsoleDevice> console_;
    std::string& bytes_;
};

// Works on the bytes sent, not on the screen, because an empty row looks the same whichever line
// breaks or cursor moves produced it. Only the Orvex cases are used, as the recorder stands in
// front of an Orvex console.
TEST(EditorHelp, TheHelpTextsSeparateTheirPartsWithAnEmptyLine) {
    for (const HelpCase& c : helpCases) {
        if (c.kind != MachineKind::Orvex) continue;
        SCOPED_TRACE(c.title);
        EditorRun help(c.kind);
        std::string sent;
        // The recorder has to be attached before the run, or the help text would go out
        // unrecorded.
        help.machine->attachOrvexConsole(
            std::make_unique<RecordedConsole>(host::makeOrvexConsole(*help.machine), sent));
        help.keys("F1");
        ASSERT_TRUE(run(help, c.fileMode));
        // The key lines, then the empty line and the two notes, ended by the prompt's
        // saved cursor: no line break after the last note.
        std::string text = "\t\t\t\033p" + c.title + "\033q\r\n\n";
        // Leaves out the empty entry and the two notes. With the 22 lines of the sector help this
        // gives 19: entries 0 to 18 are key lines, 19 is the empty one, and 20 and 21 are the
        // notes.
        const std::size_t keyLines = c.lines.size() - 3;
        // The break goes between key lines only. The last one gets its break from the next
        // statement, where a single carriage return with two line feeds also makes the empty line.
        for (std::size_t i = 0; i < keyLines; ++i) text += c.lines[i] + (i + 1 < keyLines ? "\r\n" : "");
        text += "\r\n\n" + c.lines[keyLines + 1] + "\r\n" + c.lines[keyLines + 2] + "\033j";
        // The recording also holds what the editor sent before the help was opened, so the text is
        // searched for within it and not compared with the whole.
        EXPECT_NE(sent.find(text), std::string::npos) << sent;
    }
}

// Reaches the help through the whole program, from the start by way of the main menu. The script
// RET F3 leads into sector mode, which is why the cluster cases are skipped.
TEST(EditorHelp, TheHeadlessFrontendShowsBothSectorModeHelpsAndComesBack) {
    for (const HelpCase& c : helpCases) {
        if (c.fileMode) continue;
        SCOPED_TRACE(c.title);
        ProgramRun help(c.kind);
        help.withVolume(EditorRun::fixtureVolume());
        ASSERT_TRUE(help.run("RET F3 F1"));
        EXPECT_EQ(help.row(0), std::string(24, ' ') + c.title);
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(help.row(2 + static_cast<int>(i)), c.lines[i]) << "row " << 2 + i;
        EXPECT_EQ(help.row(24), "Press Any Key:");

        // A second program replays the same keys with one more. The first script ends while the
        // help is still waiting, which is what lets its screen be examined above.
        ProgramRun back(c.kind);
        back.withVolume(EditorRun::fixtureVolume());
        ASSERT_TRUE(back.run("RET F3 F1 SPACE"));
        EXPECT_EQ(back.row(1), std::string(32, ' ') + "SECTOR MODE");
        EXPECT_EQ(back.row(24), " Enter Command Or Data:");
    }
}

TEST(EditorHelp, TheOlderOrvexF1CodesOpenItToo) {
    // These are given as raw key codes, not through a key name. A failure prints them in decimal,
    // as 149 and 150.
    for (std::uint16_t code : {0x95, 0x96}) {
        EditorRun help(MachineKind::Orvex);
        help.code(code);
        ASSERT_TRUE(help.runSectorMode());
        EXPECT_EQ(help.row(0), std::string(24, ' ') + "Orvex Sector Mode Help") << code;
    }
}

// Two runs get the same keys, but one also opens the help and closes it with "q". In Ascii mode
// that letter would be data for the byte under the pointer, so the help must swallow it: the
// pointer stays at 129, which is 128 from PGDN and 1 from RIGHT, and the rows match the plain run.
TEST(EditorHelp, AnyKeyBringsTheWholeScreenBackAsItWas) {
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        for (bool fileMode : {false, true}) {
            EditorRun plain(kind);
            plain.keys("PGDN RIGHT F2");
            ASSERT_TRUE(run(plain, fileMode));
            EditorRun helped(kind);
            helped.keys("PGDN RIGHT F2 F1 \"q\"");
            ASSERT_TRUE(run(helped, fileMode));
            EXPECT_EQ(helped.row(24), " Enter Command Or Data:");
            EXPECT_EQ(helped.program->editor.displayMode, DisplayMode::Ascii);
            EXPECT_EQ(helped.pointer(), 129);
            for (int r = 0; r < 24; ++r) EXPECT_EQ(helped.row(r), plain.row(r)) << "row " << r;
            // Offset 129 is the second byte of its block, so its character stands on row 6 in
            // column 60 + 1. The row comparison covers text only, hence this separate look at the
            // highlight.
            EXPECT_EQ(helped.cell(6, 61).attribute, helped.highlight());
        }
    }
}

TEST(EditorLoop, F9LeavesWithTheEchoAndTheCursorOn) {
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        EditorRun run(kind);
        run.keys("F2 DOWN F9");
        ASSERT_TRUE(run.runSectorMode());
        // A run also succeeds when its keys simply run out, so the result above does not show that
        // F9 ended it.
        EXPECT_TRUE(run.leftWithF9);
        EXPECT_TRUE(run.program->keyEcho) << "the menu's key is echoed";
        EXPECT_FALSE(run.machine->screen.cursorHidden());
    }
}

TEST(EditorLoop, TheFirstCharacterTypedAtTheGoToPromptsIsEchoed) {
    // The command key turned the echo off, and a PC's function key does not turn it on.
    struct Case {
        const char* keys;
        const char* prompt;
    };
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        // No Enter follows the digit, so the run stops with the prompt still open and the digit as
        // its last character. The third case has a pointer move before the command key.
        for (const Case& c : {Case{"F8 \"1\"", " Enter Sector Number: 1"}, Case{"F4 \"2\"", " Enter Cluster Number: 2"},
                              Case{"RIGHT F8 \"3\"", " Enter Sector Number: 3"}}) {
            EditorRun run(kind);
            run.keys(c.keys);
            ASSERT_TRUE(run.runSectorMode()) << c.keys;
            EXPECT_EQ(run.row(24), c.prompt) << c.keys;
        }
    }
}

// The first visit leaves every checked value different from its starting state: the next sector
// key, which has another name on each family, goes to sector 1, RIGHT to byte 1, F2 to Ascii, and
// "x" changes the byte there. The second F3 must undo all of it.
TEST(EditorLoop, EachEntryFromTheMenuStartsAfreshInHexOnSectorZero) {
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        ProgramRun again(kind);
        again.withVolume(EditorRun::fixtureVolume());
        // Leaves in Ascii on sector 1 with a changed, unwritten byte.
        ASSERT_TRUE(again.run(std::string("RET F3 ") + (kind == MachineKind::Orvex ? "KPENTER" : "KP+") +
                              " RIGHT F2 \"x\" F9 F3"));
        EXPECT_EQ(again.program->editor.displayMode, DisplayMode::Hex);
        EXPECT_EQ(again.program->position.currentSector, 0);
        EXPECT_EQ(again.program->position.blockPointer, 0);
        // Six characters from column 10 are the first two hex pairs with their spaces. They are
        // sector 0's own bytes, so the sector was read again and the old buffer is not shown.
        EXPECT_EQ(again.row(6).substr(10, 6), "EB 3C ");
        EXPECT_EQ(again.cell(6, 10).attribute, kind == MachineKind::Orvex ? 0x70 : 0x0F);
        for (int c = 21; c <= 23; ++c) EXPECT_EQ(again.cell(17, c).attribute, kind == MachineKind::Orvex ? 0x70 : 0x0F);
    }
}

TEST(EditorLoop, TheCommandPromptComesBackAfterAPromptKeyButNotAfterAByteMove) {
    for (MachineKind kind : {MachineKind::PcCompatible, MachineKind::Orvex}) {
        EditorRun run(kind);
        // The status line is cleared before each key: only the keys that go back to the
        // prompt write it again.
        auto clearStatus = [](platform::Machine& machine) {
            // Writes straight into the machine's screen, past the program. Without this the prompt
            // drawn before the first key would still stand on the row, and nothing could be told
            // from it.
            for (int c = 0; c < 80; ++c) machine.screen.at(24, c) = {' ', 0x07};
        };
        run.then(clearStatus).keys("RIGHT").then(clearStatus).keys("DOWN").then(clearStatus).keys("LEFT");
        ASSERT_TRUE(run.runSectorMode());
        EXPECT_EQ(run.row(24), "");

        // The counterpart: PGDN leaves the block, and the prompt must reappear on the row just
        // cleared. This also shows that the clearing itself does not keep the prompt away.
        EditorRun prompted(kind);
        prompted.then(clearStatus).keys("PGDN");
        ASSERT_TRUE(prompted.runSectorMode());
        EXPECT_EQ(prompted.row(24), " Enter Command Or Data:");
    }
}

}  // namespace
}  // namespace korve::test
