/*
 * Parses a key script into a list of keys, plays that list to a running machine, and turns a text
 * screen into a dump that can be compared as text. Parsing is a single pass that stops at the
 * first error and returns its message with the line number instead of the keys. During a run, poll
 * and idle draw on the same list through one index that only moves forward: poll counts down a
 * held key while the program is busy, and idle supplies a key when the program waits for one. Once
 * idle finds no key left to give, it ends the run by throwing.
 */
#include "host/headless_frontend.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "host/cp437.h"
#include "host/error_text.h"

namespace korve::host {

namespace {

using Name = HostKey::Name;

struct NamedKey {
    const char* word;
    HostKey key;
};

constexpr HostKey named(Name name) { return HostKey{name, 0}; }
constexpr HostKey character(std::uint8_t c) { return HostKey{Name::Character, c}; }

// The size must match the entries: a shorter list would leave null words, which the comparison
// with a script word cannot take. "^?" stands here because '?' lies below '@' and so outside the
// range of the general ^X rule.
constexpr std::array<NamedKey, 39> namedKeys{{
    {"F1", named(Name::F1)},          {"F2", named(Name::F2)},          {"F3", named(Name::F3)},
    {"F4", named(Name::F4)},          {"F5", named(Name::F5)},          {"F6", named(Name::F6)},
    {"F7", named(Name::F7)},          {"F8", named(Name::F8)},          {"F9", named(Name::F9)},
    {"F10", named(Name::F10)},        {"UP", named(Name::Up)},          {"DOWN", named(Name::Down)},
    {"LEFT", named(Name::Left)},      {"RIGHT", named(Name::Right)},    {"HOME", named(Name::Home)},
    {"END", named(Name::End)},        {"PGUP", named(Name::PageUp)},    {"PGDN", named(Name::PageDown)},
    {"INS", named(Name::Insert)},     {"DEL", named(Name::Delete)},     {"KP-", named(Name::KeypadMinus)},
    {"KP+", named(Name::KeypadPlus)}, {"KPENTER", named(Name::KeypadEnter)}, {"RET", named(Name::Return)},
    {"BS", named(Name::Backspace)},   {"ESC", named(Name::Escape)},     {"TAB", named(Name::Tab)},
    {"SPACE", character(' ')},        {"^?", character(0x7F)},
    // The keypad's digits: K0 to K9 on an Orvex, digits with their keypad scan codes on a PC.
    {"KP0", named(Name::Keypad0)},    {"KP1", named(Name::Keypad1)},    {"KP2", named(Name::Keypad2)},
    {"KP3", named(Name::Keypad3)},    {"KP4", named(Name::Keypad4)},    {"KP5", named(Name::Keypad5)},
    {"KP6", named(Name::Keypad6)},    {"KP7", named(Name::Keypad7)},    {"KP8", named(Name::Keypad8)},
    {"KP9", named(Name::Keypad9)},
}};

// Line ends count as blanks too, so code that counts lines or must stay on one has to test for
// '\n' itself.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string lineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

constexpr std::string_view afterPollsWord = "AFTER-POLLS";

// A decimal count from 1 to 2^32-1; 0 for anything else.
std::uint32_t pollCount(const std::string& word) {
    // Ten digits are the length of 4294967295, so the 64-bit sum cannot overflow; leading zeros
    // count towards the ten.
    if (word.empty() || word.size() > 10) return 0;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

std::variant<KeyScript, std::string> parseKeyScript(const std::string& text) {
    KeyScript keys;
    int line = 1;
    // The count of an AFTER-POLLS that waits for its key, and the line it stands on.
    std::uint32_t heldFor = 0;
    int heldLine = 0;
    // Only the first key after AFTER-POLLS gets the count: AFTER-POLLS 3 "ab" holds a for three
    // polls and leaves b at 0. Since 0 also means that nothing is pending, a count of 0 has to be
    // refused.
    auto add = [&](HostKey key) {
        keys.emplace_back(key, heldFor);
        heldFor = 0;
    };
    // A byte order mark, as some editors write at the start of a UTF-8 file, is no key.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::size_t i = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    while (i < text.size()) {
        const char c = text[i];
        // Tested before isBlank, which would skip the line end without counting it.
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }

        // An empty "" adds no key, so a pending count passes on to the next key.
        if (c == '"') {
            // Quoted text, typed one key per character.
            const std::size_t start = i++;
            bool closed = false;
            while (i < text.size() && text[i] != '\n') {
                char t = text[i++];
                if (t == '"') {
                    closed = true;
                    break;
                }
                if (t == '\\') {
                    if (i >= text.size() || (text[i] != '"' && text[i] != '\\')) {
                        // The index is already past the backslash, hence i - 1; a line end after
                        // it is kept out of the message.
                        const std::string escape = i < text.size() && text[i] != '\n' ? text.substr(i - 1, 2) : "\\";
                        return lineError(line, "unknown escape " + shortWord(escape) + " in quoted text (only \\\" and \\\\)");
                    }
                    // Taken past the test for the closing quote, so \" types a quote and the text
                    // goes on.
                    t = text[i++];
                }
                const auto byte = static_cast<unsigned char>(t);
                // Tabs are refused here although they are blanks between words, and so is each
                // byte of a UTF-8 character beyond ASCII.
                if (byte < 0x20 || byte > 0x7E)
                    return lineError(line, "quoted text holds a character that is not printable ASCII "
                                           "(use a key name or ^X)");
                add(character(byte));
            }
            if (!closed) return lineError(line, "unterminated quoted text " + shortWord(text.substr(start, i - start)));
            // "ab"#note is accepted, "ab"RET is not.
            if (i < text.size() && !isBlank(text[i]) && text[i] != '#') {
                std::size_t end = i;
                while (end < text.size() && !isBlank(text[end])) ++end;
                return lineError(line, "text after the closing quote: " + shortWord(text.substr(start, end - start)));
            }
            continue;
        }

        std::size_t end = i;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '#') ++end;
        const std::string word = text.substr(i, end - i);
        // Moved on before the word is looked up, so each continue below resumes behind it.
        i = end;

        if (word == afterPollsWord) {
            // A second count would silently replace the first.
            if (heldFor != 0) return lineError(line, "AFTER-POLLS must be followed by a key");
            while (i < text.size() && isBlank(text[i]) && text[i] != '\n') ++i;
            // The count must stand on the same line: at a line end it is empty and refused below.
            // The key itself may follow on a later line.
            std::size_t countEnd = i;
            while (countEnd < text.size() && !isBlank(text[countEnd]) && text[countEnd] != '#') ++countEnd;
            const std::string count = text.substr(i, countEnd - i);
            i = countEnd;
            heldFor = pollCount(count);
            if (heldFor == 0)
                return lineError(line, "AFTER-POLLS needs a count from 1 to 4294967295, not \"" + shortWord(count) + "\"");
            heldLine = line;
            continue;
        }

        bool found = false;
        for (const auto& entry : namedKeys) {
            if (word == entry.word) {
                add(entry.key);
                found = true;
                break;
            }
        }
        if (found) continue;
        // ^A .. ^Z, ^@, ^[, ^\, ^], ^^, ^_ : the control characters, as a terminal sends them.
        if (word.size() == 2 && word[0] == '^') {
            // ^c and ^C are the same key: 'C' is 0x43, less 0x40 gives 3.
            const int letter = std::toupper(static_cast<unsigned char>(word[1]));
            if (letter >= '@' && letter <= '_') {
                add(character(static_cast<std::uint8_t>(letter - '@')));
                continue;
            }
        }
        // Key names match only in capitals, so "ret" ends up here.
        return lineError(line, "unknown key \"" + shortWord(word) + "\"");
    }
    if (heldFor != 0) return lineError(heldLine, "AFTER-POLLS must be followed by a key");
    return keys;
}

bool HeadlessFrontend::handOverKey(platform::Machine& machine) {
    while (next_ < keys_.size()) {
        // The index moves on before the key is tried, and afterPolls is not looked at: whoever
        // calls decides that the time has come.
        const auto word = keyWordFor(keys_[next_++].key, machine.kind());  // a key this machine lacks is skipped
        if (word) {
            machine.pushKey(*word);
            return true;
        }
    }
    return false;
}

void HeadlessFrontend::poll(platform::Machine& machine) {
    // Busy work looks at the keyboard without waiting: only a key held for polls comes then,
    // at the poll its count names. A poll that finds a key already there does not count.
    if (next_ == keys_.size() || keys_[next_].afterPolls == 0 || !machine.keyboard.empty()) return;
    // With a count of 3, two polls only count down and the third hands the key over. Keys at 0
    // were turned away above, so the unsigned count cannot wrap.
    if (--keys_[next_].afterPolls == 0) handOverKey(machine);
}

void HeadlessFrontend::idle(platform::Machine& machine, platform::WaitingFor reason) {
    // The clock is virtual: every wait is one tick, so delays and tones take no real time.
    if (reason == platform::WaitingFor::Key && machine.keyboard.empty()) {
        // The script is used up: the run ends as if the program had terminated.
        if (!handOverKey(machine)) throw platform::Terminated{};
    }
    // A wait for a key also costs a tick, after the key is pushed, so the machine's time moves on
    // with each wait that returns.
    machine.timerTick();
}

std::string screenDump(const platform::TextScreen& screen) {
    std::string out;
    // Each cell needs up to three bytes of UTF-8 and three for its attribute and blank. With 80
    // columns a row takes 241 + 240 = 481 bytes, which is 80 * 6 + 1; the 64 cover the two other
    // lines.
    out.reserve(platform::TextScreen::rows * (platform::TextScreen::columns * 6 + 1) + 64);
    for (int row = 0; row < platform::TextScreen::rows; ++row) {
        for (int column = 0; column < platform::TextScreen::columns; ++column)
            out += cp437ToUtf8(screen.at(row, column).character);
        out += '\n';
    }
    out += "attributes\n";
    for (int row = 0; row < platform::TextScreen::rows; ++row) {
        for (int column = 0; column < platform::TextScreen::columns; ++column) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", screen.at(row, column).attribute);
            // The blank goes before each attribute but the first, so no line ends in one.
            if (column > 0) out += ' ';
            out += hex;
        }
        out += '\n';
    }
    out += "cursor " + std::to_string(screen.cursorRow) + " " + std::to_string(screen.cursorColumn) + " " +
           (screen.cursorHidden() ? "hidden" : "visible") + "\n";
    return out;
}

}  // namespace korve::host
