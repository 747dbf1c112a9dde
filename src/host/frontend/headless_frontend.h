// The headless frontend: keys from a script, a virtual clock so delays take no real time,
// and the final screen written to a file. Screen tests and batch runs use it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/frontend/keymap.h"
#include "platform/machine.h"

namespace korve::host {

// One key of a script. A key with afterPolls is held back while the program is busy: it
// is handed over at the afterPolls-th time the program polls an empty keyboard (the polls of
// checkBreak inside long work), or as soon as the program waits for a key, if sooner.
struct ScriptKey {
    ScriptKey(HostKey key, std::uint32_t afterPolls = 0) : key(key), afterPolls(afterPolls) {}
    HostKey key;
    std::uint32_t afterPolls = 0;  // 0: handed over only when the program waits for a key
    bool operator==(const ScriptKey&) const = default;
};
using KeyScript = std::vector<ScriptKey>;

// Script format: words separated by blanks or line ends; "#" to the end of a line is a
// comment. A word is a named key (F1..F10, UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN,
// INS, DEL, KP-, KP+, KPENTER, KP0..KP9, RET, BS, ESC, TAB, SPACE), ^X for a control
// character, quoted text ("abc", with \" and \\) typed key by key, or AFTER-POLLS N, which
// holds the next key back until the program's N-th poll of an empty keyboard. A UTF-8 byte
// order mark at the start is skipped.
//
// Reads a script one key at a time, so that a run holds the script's text and nothing for
// each key it types. Copies read on from where the original stood.
class KeyScriptReader {
public:
    explicit KeyScriptReader(std::shared_ptr<const std::string> text);
    // The end of the script, its next key, or what is wrong ("line N: ...").
    using Result = std::variant<std::monostate, ScriptKey, std::string>;
    Result next();

private:
    Result key(HostKey key);
    // Inside quoted text: its next key, an error, or nothing when the text has closed.
    std::optional<Result> quotedCharacter();

    std::shared_ptr<const std::string> text_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::optional<std::size_t> quoteStart_;  // inside quoted text that opened here
    // The count of an AFTER-POLLS that waits for its key, and the line it stands on.
    std::uint32_t heldFor_ = 0;
    int heldLine_ = 0;
};

// Every key of a script, or what is wrong with it.
std::variant<KeyScript, std::string> parseKeyScript(const std::string& text);
// What is wrong with the script, if anything, read through without keeping its keys.
std::optional<std::string> checkKeyScript(KeyScriptReader reader);

class HeadlessFrontend final : public platform::MachineHost {
public:
    explicit HeadlessFrontend(KeyScript keys) : keys_(std::move(keys)) {}
    // Keys read from a checked script as they are typed.
    explicit HeadlessFrontend(KeyScriptReader reader) : reader_(std::move(reader)) {}
    void poll(platform::Machine& machine) override;
    void idle(platform::Machine& machine, platform::WaitingFor reason) override;
    void printer(platform::Machine&, std::uint8_t byte) override { printed.push_back(static_cast<char>(byte)); }

    std::size_t keysLeft() const;

    std::string printed;

private:
    // The key the script hands over next, nullptr at its end.
    ScriptKey* upcoming();
    // Pushes the next key of the script this machine has; false when none is left.
    bool handOverKey(platform::Machine& machine);
    // The polls up to the one at which the held key is due need not reach this frontend: the
    // machine counts them off, and they are taken off the key's count here and now...
    void allowPolls(platform::Machine& machine);
    // ...and the ones it did not count off yet are given back to the count.
    void takeBackPolls(platform::Machine& machine);

    KeyScript keys_;
    std::size_t next_ = 0;
    std::optional<KeyScriptReader> reader_;
    std::optional<ScriptKey> upcoming_;
};

// 25 lines of text (UTF-8), a line "attributes", 25 lines of 80 two-digit hexadecimal
// attributes separated by blanks, then "cursor ROW COLUMN visible|hidden" (0-based).
std::string screenDump(const platform::TextScreen& screen);

}  // namespace korve::host
