/*
 * Turns a key script into keystrokes for a running machine and writes the final screen out as
 * text. KeyScriptReader carries its position, open quote and pending poll count from one call of
 * next() to the next, so a script can be parsed lazily. HeadlessFrontend keeps a single key of
 * lookahead, which poll() and idle() hand over when its poll count runs out or the program waits
 * for a key. Both first take back the polls the machine was allowed to count by itself, because
 * the held key's count is incomplete until then. A reader given to the frontend must have passed
 * checkKeyScript, since the frontend treats a script error as the end of the keys.
 */
#include "host/frontend/headless_frontend.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "host/frontend/cp437.h"
#include "host/run/error_text.h"

namespace korve::host {

namespace {

using Name = HostKey::Name;

struct NamedKey {
    const char* word;
    HostKey key;
};

constexpr HostKey named(Name name) { return HostKey{name, 0}; }
constexpr HostKey character(std::uint8_t c) { return HostKey{Name::Character, c}; }

// Words match exactly, so "ret" is unknown. SPACE needs a name because blanks separate words, and
// ^? needs an entry because '?' lies below '@', outside the range the ^X rule accepts.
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

// Independent of the locale, and takes a plain char without the cast that std::isspace needs for
// bytes above 7Fh.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string lineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

constexpr std::string_view afterPollsWord = "AFTER-POLLS";

// A decimal count from 1 to 2^32-1; 0 for anything else.
std::uint32_t pollCount(const std::string& word) {
    // 4294967295 has ten digits, and ten digits cannot overflow the 64-bit sum. Leading zeros
    // count towards the length, so 00000000001 is refused.
    if (word.empty() || word.size() > 10) return 0;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

KeyScriptReader::KeyScriptReader(std::shared_ptr<const std::string> text) : text_(std::move(text)) {
    // A byte order mark, as some editors write at the start of a UTF-8 file, is no key.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text_->starts_with(byteOrderMark)) i_ = byteOrderMark.size();
}

// Clearing the count ties it to one key: AFTER-POLLS 3 "ab" gives a the count 3 and b the count 0.
KeyScriptReader::Result KeyScriptReader::key(HostKey key) {
    const ScriptKey next{key, heldFor_};
    heldFor_ = 0;
    return next;
}

std::optional<KeyScriptReader::Result> KeyScriptReader::quotedCharacter() {
    const std::string& text = *text_;
    // The position of the opening quote itself, so that error messages show the text from there.
    const std::size_t start = *quoteStart_;
    // A line end is not consumed here: quoted text cannot run on to the next line.
    if (i_ >= text.size() || text[i_] == '\n')
        return lineError(line_, "unterminated quoted text " + shortWord(text.substr(start, i_ - start)));
    char t = text[i_++];
    if (t == '"') {
        quoteStart_.reset();
        // Only a blank, a comment or the end may follow: "ab"#x is accepted, "ab"RET is an error.
        if (i_ < text.size() && !isBlank(text[i_]) && text[i_] != '#') {
            std::size_t end = i_;
            while (end < text.size() && !isBlank(text[end])) ++end;
            return lineError(line_, "text after the closing quote: " + shortWord(text.substr(start, end - start)));
        }
        // Empty quotes type no key and leave a pending count alone, so AFTER-POLLS 2 "" RET holds
        // RET.
        return std::nullopt;
    }
    if (t == '\\') {
        if (i_ >= text.size() || (text[i_] != '"' && text[i_] != '\\')) {
            // i_ is already past the backslash, hence i_ - 1. At a line end or the end of the text
            // there is no second character to show.
            const std::string escape = i_ < text.size() && text[i_] != '\n' ? text.substr(i_ - 1, 2) : "\\";
            return lineError(line_, "unknown escape " + shortWord(escape) + " in quoted text (only \\\" and \\\\)");
        }
        t = text[i_++];
    }
    // Compared as unsigned, since a plain char may be negative above 7Fh. A multi-byte UTF-8
    // character is therefore refused at its first byte.
    const auto byte = static_cast<unsigned char>(t);
    if (byte < 0x20 || byte > 0x7E)
        return lineError(line_, "quoted text holds a character that is not printable ASCII (use a key name or ^X)");
    return key(character(byte));
}

KeyScriptReader::Result KeyScriptReader::next() {
    const std::string& text = *text_;
    for (;;) {
        // Comes before everything else because a call may resume in the middle of quoted text,
        // where blanks and "#" are characters to type.
        if (quoteStart_) {
            // Quoted text, typed one key per character.
            if (auto result = quotedCharacter()) return *result;
            continue;
        }
        if (i_ >= text.size()) {
            // Reported with the line of the AFTER-POLLS, as line_ may have moved on over empty
            // lines and comments.
            if (heldFor_ != 0) return lineError(heldLine_, "AFTER-POLLS must be followed by a key");
            return std::monostate{};
        }
        const char c = text[i_];
        // Tested before isBlank, which also accepts a line end and would skip it without counting
        // the line.
        if (c == '\n') {
            ++line_;
            ++i_;
            continue;
        }
        if (isBlank(c)) {
            ++i_;
            continue;
        }
        if (c == '#') {
            while (i_ < text.size() && text[i_] != '\n') ++i_;
            continue;
        }
        if (c == '"') {
            quoteStart_ = i_++;
            continue;
        }

        // A quote does not end a word, so RET"x" is read as one unknown key.
        std::size_t end = i_;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '#') ++end;
        const std::string word = text.substr(i_, end - i_);
        i_ = end;

        if (word == afterPollsWord) {
            if (heldFor_ != 0) return lineError(line_, "AFTER-POLLS must be followed by a key");
            while (i_ < text.size() && isBlank(text[i_]) && text[i_] != '\n') ++i_;
            // The skipping above stops at a line end, so the count must stand on the same line.
            // Otherwise the word is empty, pollCount gives 0 and the error below follows.
            std::size_t countEnd = i_;
            while (countEnd < text.size() && !isBlank(text[countEnd]) && text[countEnd] != '#') ++countEnd;
            const std::string count = text.substr(i_, countEnd - i_);
            i_ = countEnd;
            heldFor_ = pollCount(count);
            if (heldFor_ == 0)
                return lineError(line_, "AFTER-POLLS needs a count from 1 to 4294967295, not \"" + shortWord(count) + "\"");
            heldLine_ = line_;
            continue;
        }
        for (const auto& entry : namedKeys)
            if (word == entry.word) return key(entry.key);
        // ^A .. ^Z, ^@, ^[, ^\, ^], ^^, ^_ : the control characters, as a terminal sends them.
        if (word.size() == 2 && word[0] == '^') {
            // Either case works: ^c and ^C both give 'C' - '@' = 3.
            const int letter = std::toupper(static_cast<unsigned char>(word[1]));
            if (letter >= '@' && letter <= '_') return key(character(static_cast<std::uint8_t>(letter - '@')));
        }
        return lineError(line_, "unknown key \"" + shortWord(word) + "\"");
    }
}

std::variant<KeyScript, std::string> parseKeyScript(const std::string& text) {
    KeyScriptReader reader(std::make_shared<const std::string>(text));
    KeyScript keys;
    for (;;) {
        auto next = reader.next();
        if (auto* key = std::get_if<ScriptKey>(&next)) {
            keys.push_back(*key);
        } else if (auto* error = std::get_if<std::string>(&next)) {
            return *error;
        } else {
            return keys;
        }
    }
}

// Takes the reader by value, so the caller's own reader stays at the start of the script and can
// still be handed to the frontend.
std::optional<std::string> checkKeyScript(KeyScriptReader reader) {
    for (;;) {
        auto next = reader.next();
        if (auto* error = std::get_if<std::string>(&next)) return *error;
        if (std::holds_alternative<std::monostate>(next)) return std::nullopt;
    }
}

// The key stays in upcoming_ until handOverKey clears it, so repeated calls return the same key,
// and callers can change its remaining count through the pointer.
ScriptKey* HeadlessFrontend::upcoming() {
    if (upcoming_) return &*upcoming_;
    if (reader_) {
        // Checked before the run, so no error can come here.
        auto next = reader_->next();
        if (auto* key = std::get_if<ScriptKey>(&next)) upcoming_ = *key;
    } else if (next_ < keys_.size()) {
        upcoming_ = keys_[next_++];
    }
    return upcoming_ ? &*upcoming_ : nullptr;
}

std::size_t HeadlessFrontend::keysLeft() const {
    // A key in upcoming_ has already been taken from the reader or passed by next_, so it is
    // counted separately.
    std::size_t left = upcoming_ ? 1 : 0;
    if (!reader_) return left + keys_.size() - next_;
    // Reads on in a copy, which leaves the real position alone but goes through the rest of the
    // script on each call.
    KeyScriptReader rest = *reader_;
    while (std::holds_alternative<ScriptKey>(rest.next())) ++left;
    return left;
}

bool HeadlessFrontend::handOverKey(platform::Machine& machine) {
    while (ScriptKey* next = upcoming()) {
        // Looked up before the reset below, because next points into upcoming_.
        const auto word = keyWordFor(next->key, machine.kind());  // a key this machine lacks is skipped
        upcoming_.reset();
        if (word) {
            machine.pushKey(*word);
            return true;
        }
    }
    return false;
}

void HeadlessFrontend::allowPolls(platform::Machine& machine) {
    ScriptKey* next = upcoming();
    if (next == nullptr || next->afterPolls == 0) {
        // Nothing comes at a poll until a wait hands the next key over.
        machine.keyboardPolls.allow(platform::PollCountdown::forever);
        return;
    }
    // With a count of 5 the machine may pass 4 polls by itself and the key keeps 1, so the fifth
    // poll reaches poll() and delivers it. If only 2 of the 4 were used, takeBackPolls adds the
    // other 2 and the count is 3 again.
    const std::uint32_t skipped = next->afterPolls - 1;
    next->afterPolls -= skipped;
    machine.keyboardPolls.allow(skipped);
}

void HeadlessFrontend::takeBackPolls(platform::Machine& machine) {
    // A finite allowance is never more than the held key's count, so the sum fits.
    const std::uint64_t left = machine.keyboardPolls.takeBack();
    // With no held key, or one without a count, the allowance was the endless one, and what is
    // left of it is dropped.
    if (upcoming_ && upcoming_->afterPolls != 0) upcoming_->afterPolls += static_cast<std::uint32_t>(left);
}

void HeadlessFrontend::poll(platform::Machine& machine) {
    // Busy work looks at the keyboard without waiting: only a key held for polls comes then,
    // at the poll its count names. A poll that finds a key already there does not count.
    takeBackPolls(machine);
    ScriptKey* next = upcoming();
    // The decrement stands last so that it happens only for a held key and an empty keyboard.
    if (next != nullptr && next->afterPolls != 0 && machine.keyboard.empty() && --next->afterPolls == 0)
        handOverKey(machine);
    // After the handover, since the allowance depends on the key that is now next.
    allowPolls(machine);
}

void HeadlessFrontend::idle(platform::Machine& machine, platform::WaitingFor reason) {
    takeBackPolls(machine);
    // The clock is virtual: every wait is one tick, so delays and tones take no real time.
    if (reason == platform::WaitingFor::Key && machine.keyboard.empty()) {
        // The script is used up: the run ends as if the program had terminated.
        if (!handOverKey(machine)) throw platform::Terminated{};
    }
    // Also runs after a key was handed over, so time moves on with every wait that does not end
    // the run.
    machine.timerTick();
}

std::string screenDump(const platform::TextScreen& screen) {
    std::string out;
    // Each cell needs up to 3 bytes as UTF-8 and 3 for its attribute with the blank or line end
    // after it. The extra byte per row is the text's line end, and 64 covers the "attributes" and
    // cursor lines.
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
