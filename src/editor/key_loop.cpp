// The editor's entry from the main menu and its key loop, shared by sector mode and file
// mode on both machine families.
#include <optional>

#include "console/keyboard.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "editor/unit.h"

namespace korve {

namespace {

constexpr const char* commandPrompt = " Enter Command Or Data: ";

// The keys of the editor's table, in the order they are looked up.
constexpr Key editorKeys[] = {Key::F1,   Key::F2,    Key::F3,     Key::F4,    Key::F5,    Key::F6,
                              Key::F7,   Key::F8,    Key::F9,     Key::Home,  Key::Up,    Key::PageUp,
                              Key::Left, Key::Right, Key::End,    Key::Down,  Key::PageDown,
                              Key::KeypadMinus,      Key::KeypadEnter};

std::optional<Key> editorKeyOf(const Program& p, KeyCode code) {
    for (Key key : editorKeys)
        if (isKey(p, code, key)) return key;
    return std::nullopt;
}

// One line per key of the table; a key without a line here is a data key.
std::optional<LoopStep> carryOut(Program& p, Key key) {
    switch (key) {
    case Key::F1: showEditorHelp(p); return LoopStep::Screen;
    case Key::F2: switchDisplayMode(p); return LoopStep::Prompt;
    case Key::F3: writeUnit(p); return LoopStep::Prompt;
    case Key::F4: p.keyEcho = true; goToCluster(p); return LoopStep::Prompt;
    case Key::F5: startSearch(p); return LoopStep::Prompt;
    case Key::F6: printUnit(p); successSound(p); return LoopStep::Prompt;
    case Key::F7: searchAgain(p); return LoopStep::Prompt;
    case Key::F8: p.keyEcho = true; goToSector(p); return LoopStep::Prompt;
    case Key::F9:
        p.keyEcho = true;
        cursorOn(p);
        return LoopStep::Leave;
    case Key::Home: pointerHome(p); return LoopStep::Prompt;
    case Key::Up: return back16Bytes(p);
    case Key::PageUp: back128Bytes(p); return LoopStep::Prompt;
    case Key::Left: back1Byte(p); return LoopStep::Key;
    case Key::Right: ahead1Byte(p); return LoopStep::Key;
    case Key::End: pointerEnd(p); return LoopStep::Prompt;
    case Key::Down: return ahead16Bytes(p);
    case Key::PageDown: ahead128Bytes(p); return LoopStep::Prompt;
    case Key::KeypadMinus: previousUnit(p); return LoopStep::Prompt;
    case Key::KeypadEnter: nextUnit(p); return LoopStep::Prompt;
    default: return std::nullopt;
    }
}

LoopStep dispatchEditorKey(Program& p, KeyCode code) {
    if (const std::optional<Key> key = editorKeyOf(p, code))
        if (const std::optional<LoopStep> step = carryOut(p, *key)) return *step;
    enterData(p, code);
    return LoopStep::Key;
}

}  // namespace

MenuEntry enterSectorMode(Program& p) {
    p.position.currentSector = 0;
    readSector(p);
    p.position.blockPointer = 0;
    return runEditor(p);
}

MenuEntry runEditor(Program& p) {
    p.editor.displayMode = DisplayMode::Hex;
    drawEditorScreen(p);
    LoopStep step = LoopStep::Prompt;
    for (;;) {
        if (step == LoopStep::Screen) drawEditorScreen(p);
        if (step != LoopStep::Key) showStatus(p, commandPrompt);
        cursorOn(p);
        // A command key is not echoed; waitKey turns the echo on again after a printable one.
        p.keyEcho = false;
        step = dispatchEditorKey(p, waitKey(p));
        if (step == LoopStep::Leave) return MenuEntry::Reset;
    }
}

void switchDisplayMode(Program& p) {
    unmarkPointer(p);
    p.editor.displayMode = p.editor.displayMode == DisplayMode::Hex ? DisplayMode::Ascii : DisplayMode::Hex;
    drawStatusFields(p);
    // highNibbleNext stays: a half-typed byte can be finished after switching back.
    markPointer(p);
}

}  // namespace korve
