#include "host/frontend/terminal_keys.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "host/frontend/cp437.h"
#include "host/frontend/curses_api.h"

namespace korve::host {

namespace {

using Name = HostKey::Name;

// Key codes of our own for the sequences decoded below, beyond every ncurses code:
// a named key is ownKeyBase + its name, a keypad key that types a plain character
// ownCharacterBase + the character.
constexpr int ownKeyBase = KEY_MAX + 1;
constexpr int ownCharacterBase = ownKeyBase + 64;
constexpr int own(Name name) { return ownKeyBase + static_cast<int>(name); }
constexpr int ownCharacter(char c) { return ownCharacterBase + c; }

struct Sequence {
    const char* text;
    int code;
};

// What terminals commonly send, whatever their terminfo entry says: the cursor and editing
// keys in both cursor modes and in the xterm, VT220, rxvt and Linux console variants, the
// function keys, and the whole application keypad (terminfo entries of tmux and screen
// do not describe it, and without it the keypad's minus, plus and Enter would be lost).
constexpr Sequence knownSequences[] = {
    {"\033OP", own(Name::F1)},      {"\033[11~", own(Name::F1)},    {"\033[[A", own(Name::F1)},
    {"\033OQ", own(Name::F2)},      {"\033[12~", own(Name::F2)},    {"\033[[B", own(Name::F2)},
    {"\033OR", own(Name::F3)},      {"\033[13~", own(Name::F3)},    {"\033[[C", own(Name::F3)},
    {"\033OS", own(Name::F4)},      {"\033[14~", own(Name::F4)},    {"\033[[D", own(Name::F4)},
    {"\033[15~", own(Name::F5)},    {"\033[[E", own(Name::F5)},     {"\033[17~", own(Name::F6)},
    {"\033[18~", own(Name::F7)},    {"\033[19~", own(Name::F8)},    {"\033[20~", own(Name::F9)},
    {"\033[21~", own(Name::F10)},
    {"\033[A", own(Name::Up)},      {"\033OA", own(Name::Up)},      {"\033[B", own(Name::Down)},
    {"\033OB", own(Name::Down)},    {"\033[C", own(Name::Right)},   {"\033OC", own(Name::Right)},
    {"\033[D", own(Name::Left)},    {"\033OD", own(Name::Left)},
    {"\033[1~", own(Name::Home)},   {"\033[7~", own(Name::Home)},   {"\033[H", own(Name::Home)},
    {"\033OH", own(Name::Home)},    {"\033[4~", own(Name::End)},    {"\033[8~", own(Name::End)},
    {"\033[F", own(Name::End)},     {"\033OF", own(Name::End)},
    {"\033[2~", own(Name::Insert)}, {"\033[3~", own(Name::Delete)},
    {"\033[5~", own(Name::PageUp)}, {"\033[6~", own(Name::PageDown)},
    {"\033OM", own(Name::KeypadEnter)}, {"\033Om", own(Name::KeypadMinus)},
    {"\033Ok", own(Name::KeypadPlus)},  {"\033Ol", own(Name::KeypadPlus)},  // VT220 and Linux keypad
    {"\033Op", own(Name::Keypad0)}, {"\033Oq", own(Name::Keypad1)}, {"\033Or", own(Name::Keypad2)},
    {"\033Os", own(Name::Keypad3)}, {"\033Ot", own(Name::Keypad4)}, {"\033Ou", own(Name::Keypad5)},
    {"\033Ov", own(Name::Keypad6)}, {"\033Ow", own(Name::Keypad7)}, {"\033Ox", own(Name::Keypad8)},
    {"\033Oy", own(Name::Keypad9)},
    {"\033Oj", ownCharacter('*')},  {"\033Oo", ownCharacter('/')},  {"\033On", ownCharacter('.')},
    {"\033OX", ownCharacter('=')},
};

// How long an Escape waits for the rest of a key's sequence, in milliseconds: ESCDELAY as
// for every ncurses program, else long enough that a loaded machine or a terminal over ssh
// does not split a sequence into Escape and typed characters.
int escapeDelay() {
    constexpr int defaultDelay = 100;
    const char* text = std::getenv("ESCDELAY");
    if (text == nullptr || *text == '\0') return defaultDelay;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 60000) return defaultDelay;
    return static_cast<int>(value);
}

// The key that Escape and a character together stand for (Alt and the character, in most
// terminals), for keys a terminal or a keyboard may lack: a digit is a function key, 1 to 9
// F1 to F9 and 0 F10, for terminals that keep some function keys to themselves, as many do
// with F1 and F10; plus and minus are the keypad's, for keyboards without a keypad or
// terminals that send its keys as the main keyboard's.
std::optional<Name> altKey(wint_t c) {
    if (c >= '1' && c <= '9') return static_cast<Name>(static_cast<int>(Name::F1) + static_cast<int>(c - '1'));
    switch (c) {
        case '0': return Name::F10;
        case '+': return Name::KeypadPlus;
        case '-': return Name::KeypadMinus;
        default: return std::nullopt;
    }
}

// One reading of the terminal's keys into a type-ahead.
class KeyReader {
public:
    KeyReader(TypeAhead& typeAhead, platform::MachineKind kind) : typeAhead_(typeAhead), kind_(kind) {}

    bool read() {
        wint_t c;
        int kind;
        for (int n = 0; n < 4096 && !typeAhead_.full() && (kind = wget_wch(stdscr, &c)) != ERR; ++n) {
            while (kind == OK && c == 0x1B) escape(kind, c);
            if (kind == KEY_CODE_YES)
                keyCode(static_cast<int>(c));
            else if (kind == OK)
                character(c);
        }
        return resized_;
    }

private:
    void queue(const HostKey& key) { typeAhead_.queue(key, kind_); }

    void keyCode(int code) {
        auto named = [&](Name name) { queue(HostKey{name, 0}); };
        if (code >= ownCharacterBase && code < ownCharacterBase + 128) {
            queue(HostKey{Name::Character, static_cast<std::uint8_t>(code - ownCharacterBase)});
            return;
        }
        if (code >= ownKeyBase && code < ownCharacterBase) {
            named(static_cast<Name>(code - ownKeyBase));
            return;
        }
        if (code >= KEY_F(1) && code <= KEY_F(10)) {
            named(static_cast<Name>(static_cast<int>(Name::F1) + code - KEY_F(1)));
            return;
        }
        switch (code) {
            case KEY_UP: named(Name::Up); break;
            case KEY_DOWN: named(Name::Down); break;
            case KEY_LEFT: named(Name::Left); break;
            case KEY_RIGHT: named(Name::Right); break;
            case KEY_HOME: named(Name::Home); break;
            case KEY_END: named(Name::End); break;
            case KEY_PPAGE: named(Name::PageUp); break;
            case KEY_NPAGE: named(Name::PageDown); break;
            case KEY_IC: named(Name::Insert); break;
            case KEY_DC: named(Name::Delete); break;
            case KEY_BACKSPACE: named(Name::Backspace); break;
            case KEY_ENTER: named(Name::KeypadEnter); break;
            case KEY_A1: named(Name::Keypad7); break;
            case KEY_A3: named(Name::Keypad9); break;
            case KEY_B2: named(Name::Keypad5); break;
            case KEY_C1: named(Name::Keypad1); break;
            case KEY_C3: named(Name::Keypad3); break;
            case KEY_RESIZE: resized_ = true; break;
            default: break;  // keys the machines do not have
        }
    }

    void character(wint_t c) {
        switch (c) {
            case 0x0D: queue(HostKey{Name::Return, 0}); return;
            case 0x09: queue(HostKey{Name::Tab, 0}); return;
            // A terminal's Backspace sends one of these; Ctrl-H cannot be told from it.
            case 0x08: case 0x7F: queue(HostKey{Name::Backspace, 0}); return;
            default: break;
        }
        if (c < 0x80) {
            queue(HostKey{Name::Character, static_cast<std::uint8_t>(c)});
            return;
        }
        // A character the terminal typed that the code page has: its byte.
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            if (cp437ToUnicode(static_cast<std::uint8_t>(byte)) == static_cast<char32_t>(c)) {
                queue(HostKey{Name::Character, static_cast<std::uint8_t>(byte)});
                return;
            }
        }
    }

    // After an ESC that ncurses did not decode. Escape alone is the Escape key; an escape
    // sequence that no table knows (a key with a modifier, say) is dropped whole, so that its
    // tail does not arrive as typed characters. Leaves in kind and c the key that followed a
    // lone Escape (ERR for none).
    void escape(int& kind, wint_t& c) {
        kind = wget_wch(stdscr, &c);
        if (kind == OK && c == '[') {
            // Parameters and intermediates up to the final byte.
            for (int n = 0; n < 32; ++n) {
                if (wget_wch(stdscr, &c) != OK || (c >= 0x40 && c <= 0x7E)) break;
            }
            kind = ERR;
            return;
        }
        if (kind == OK && c == 'O') {
            wget_wch(stdscr, &c);
            kind = ERR;
            return;
        }
        if (kind == OK) {
            if (const std::optional<Name> name = altKey(c)) {
                queue(HostKey{*name, 0});
                kind = ERR;
                return;
            }
        }
        queue(HostKey{Name::Escape, 0});
    }

    TypeAhead& typeAhead_;
    platform::MachineKind kind_;
    bool resized_ = false;
};

}  // namespace

void TypeAhead::queue(const HostKey& key, platform::MachineKind kind) {
    if (auto word = keyWordFor(key, kind)) keys_.push_back(*word);
}

void TypeAhead::deliver(platform::Machine& machine) {
    while (!keys_.empty() && !machine.keyboardFull()) {
        machine.pushKey(keys_.front());
        keys_.pop_front();
    }
}

void setUpKeyDecoding() {
    set_escdelay(escapeDelay());
    for (const Sequence& s : knownSequences) define_key(s.text, s.code);
}

bool readTerminalKeys(TypeAhead& typeAhead, platform::MachineKind kind) { return KeyReader(typeAhead, kind).read(); }

}  // namespace korve::host
