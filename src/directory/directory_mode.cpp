#include "directory/directory.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "program.h"

namespace korve {

namespace {

constexpr const char* menuText =
    "\033E\t\t\t\033pDirectory Mode Menu\033q\r\n\n\n\n\n"
    "\t\t\tF1 - Help\r\n"
    "\t\t\tF2 - List Files\r\n"
    "\t\t\tF3 - Change Directories\r\n"
    "\t\t\tF4 - Change File Attributes\r\n\n\n\n\n"
    "\t\t\tF9 - Exit To Main Menu\r\n\n\n"
    "Function: ";

constexpr const char* helpText =
    "\t\t\t\033pDirectory Mode Help\033q\r\n\n"
    " F1 -- Prints This List.\r\n\n"
    " F2 -- Lists All Files And Related Attribute Bits In Current Directory:\r\n"
    "       <R>=Read Only, <H>=Hidden, <S>=System, <D>=Directory, <A>=Archive\r\n\n"
    " F3 -- Allows You To Change To A Different Directory.\r\n\n"
    " F4 -- Toggles The 'RHSA' Attribute Bits On Any File. To Set Any Of These\r\n"
    "       Attributes, Enter The Full File Name, A Minus Sign, And Attribute\r\n"
    "       Letters. For Example:  [FILENAME.TYP -RHS].  Entering The File\r\n"
    "       Name And Minus Sign ONLY, Will Clear All The Attribute Bits.\r\n\n"
    " F9 -- Returns To The Main KORVE Menu";

constexpr std::string_view noAttributesChanged = "** NO ATTRIBUTES CHANGED **";
constexpr std::string_view attributesMayBeModified = "** ATTRIBUTES MAY HAVE BEEN MODIFIED **";
constexpr std::uint8_t linesPerPage = 23;
constexpr std::uint8_t entriesPerLine = 3;

// The attribute letters of the listing, in their order, with their bits.
struct AttributeLetter {
    char letter;
    std::uint8_t bit;
};
constexpr AttributeLetter listedLetters[] = {{'R', 0x01}, {'H', 0x02}, {'S', 0x04}, {'D', 0x10}, {'A', 0x20}};
// The letters an attribute line may name: the listing's without D.
constexpr AttributeLetter settableLetters[] = {{'R', 0x01}, {'H', 0x02}, {'S', 0x04}, {'A', 0x20}};

// The entry found, from the disk transfer area: name, extension and attribute bits. The
// name's bytes come from the disk, so each goes to the screen as the block view shows a
// byte, never as a control character the console would act on.
void putEntry(Program& p) {
    p.outputRoute = OutputRoute::Console;
    const auto& area = p.diskTransferArea;
    const std::size_t name = searchresult::entryOffset;
    for (std::size_t i = 0; i < 8; ++i) putPrintable(p, area[name + i]);
    putChar(p, '.');
    for (std::size_t i = 8; i < 11; ++i) putPrintable(p, area[name + i]);
    putChar(p, ' ');
    putChar(p, '[');
    const std::uint8_t attributes = area[searchresult::attributeOffset];
    for (const AttributeLetter& a : listedLetters) putChar(p, (attributes & a.bit) != 0 ? a.letter : '.');
    putChar(p, ']');
}

// Three entries a line, and a pause after every 23 full lines.
void placeEntry(Program& p) {
    DirectoryModeState& d = p.directory;
    if (d.linesOnPage >= linesPerPage) {
        pressAnyKeyForMore(p);
        saveCursor(p);
        clearStatusLine(p);
        restoreCursor(p);
        d.linesOnPage = 0;
    }
    putEntry(p);
    if (d.entriesOnLine == entriesPerLine - 1) {
        newline(p);
        ++d.linesOnPage;
        putString(p, "    ");
        d.entriesOnLine = 0;
    } else {
        putString(p, "      ");
        ++d.entriesOnLine;
    }
}

void listFiles(Program& p) {
    resetScreen(p);
    p.directory.linesOnPage = 0;
    if (p.sys.dos.searchFirst(p.listingFcb.all()) != 0) {
        errorSound(p);
        putString(p, "** No Files Found **");
        pressAnyKey(p);
        return;
    }
    p.directory.entriesOnLine = 0;
    putString(p, "    ");
    do {
        placeEntry(p);
        if (!checkBreak(p)) break;
    } while (p.sys.dos.searchNext(p.listingFcb.all()) == 0);
    pressAnyKey(p);
}

// Reads a line of up to 60 characters into pathText; false when only Return was typed.
bool readPath(Program& p, std::string_view prompt) {
    promptSound(p);
    p.lineBuffer.maximum = DirectoryModeState::pathCapacity;
    promptLine(p, prompt);
    const std::string_view typed = p.lineBuffer.typed();
    if (typed.empty()) return false;
    auto& path = p.directory.pathText;
    const std::size_t length = std::min<std::size_t>(typed.size(), DirectoryModeState::pathCapacity);
    std::copy_n(typed.begin(), length, path.begin());
    path[length] = 0;
    return true;
}

std::string_view pathView(const Program& p) {
    const auto& path = p.directory.pathText;
    const auto end = std::find(path.begin(), path.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(path.data()), static_cast<std::size_t>(end - path.begin())};
}

void changeDirectory(Program& p) {
    if (!readPath(p, "Enter Valid Path Name: ")) return;
    if (!p.sys.dos.setCurrentDirectory(pathView(p))) {
        showError(p, "** PATH NOT FOUND **");
        return;
    }
    saveCursor(p);
    clearStatusLine(p);
    putString(p, " PATH ==>  ");
    putString(p, pathView(p));
    restoreCursor(p);
    successSound(p);
}

// The bits the letters after the minus sign name; nothing when a character is not one.
std::optional<std::uint8_t> attributesNamed(std::string_view letters) {
    std::uint8_t bits = 0;
    for (char c : letters) {
        const std::uint8_t letter = upperCase(static_cast<std::uint8_t>(c));
        const auto* named = std::find_if(std::begin(settableLetters), std::end(settableLetters),
                                         [&](const AttributeLetter& a) { return a.letter == letter; });
        if (named == std::end(settableLetters)) return std::nullopt;
        bits |= named->bit;
    }
    return bits;
}

void changeAttributes(Program& p) {
    DirectoryModeState& d = p.directory;
    d.newAttributes = 0;
    if (!readPath(p, "Enter Valid Path Name And File Attributes: ")) {
        showError(p, noAttributesChanged);
        return;
    }
    const std::string_view line = pathView(p);
    const auto minus = line.find('-');
    if (minus == std::string_view::npos) {
        showError(p, noAttributesChanged);
        return;
    }
    d.pathText[minus] = 0;
    const auto bits = attributesNamed(line.substr(minus + 1));
    if (!bits) {
        showError(p, noAttributesChanged);
        return;
    }
    d.newAttributes = *bits;
    // DOS refuses a name it cannot find, and a write that failed it undoes: then nothing has
    // changed, and the user is told so. Only a write fault leaves the entry's byte unknown.
    if (!p.sys.dos.setAttributes(pathView(p), d.newAttributes)) {
        const bool unknown = p.sys.dos.extendedError() == platform::doserror::writeFault;
        showError(p, unknown ? attributesMayBeModified : noAttributesChanged);
        return;
    }
    showSuccess(p, "** ATTRIBUTES MODIFIED **");
}

void showHelp(Program& p) {
    resetScreen(p);
    putString(p, helpText);
    pressAnyKey(p);
}

}  // namespace

MenuEntry directoryMode(Program& p) {
    MenuEntry entry = MenuEntry::Reset;
    for (;;) {
        if (entry == MenuEntry::Reset) resetScreen(p);
        putString(p, menuText);
        promptSound(p);
        const KeyCode key = waitKey(p);
        entry = MenuEntry::Reset;
        if (isKey(p, key, Key::F1)) {
            showHelp(p);
        } else if (isKey(p, key, Key::F2)) {
            listFiles(p);
        } else if (isKey(p, key, Key::F3)) {
            changeDirectory(p);
            entry = MenuEntry::KeepStatus;
        } else if (isKey(p, key, Key::F4)) {
            changeAttributes(p);
            entry = MenuEntry::KeepStatus;
        } else if (isKey(p, key, Key::F9)) {
            return MenuEntry::Reset;
        }
    }
}

}  // namespace korve
