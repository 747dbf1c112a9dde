// The headless frontend: keys from a script, a virtual clock so delays take no real time,
// and the final screen written to a file. Screen tests and batch runs use it.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/keymap.h"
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
// holds the next key back until the program's N-th poll of an empty keyboard.
std::variant<KeyScript, std::string> parseKeyScript(const std::string& text);

class HeadlessFrontend final : public platform::MachineHost {
public:
    explicit HeadlessFrontend(KeyScript keys) : keys_(std::move(keys)) {}
    void poll(platform::Machine& machine) override;
    void idle(platform::Machine& machine, platform::WaitingFor reason) override;
    void printer(platform::Machine&, std::uint8_t byte) override { printed.push_back(static_cast<char>(byte)); }

    std::size_t keysLeft() const { return keys_.size() - next_; }

    std::string printed;

private:
    // Pushes the first key of the script this machine has; false when none is left.
    bool handOverKey(platform::Machine& machine);

    // The script stays as it came, read from the front: a run keeps nothing per key it types.
    KeyScript keys_;
    std::size_t next_ = 0;
};

// 25 lines of text (UTF-8), a line "attributes", 25 lines of 80 two-digit hexadecimal
// attributes separated by blanks, then "cursor ROW COLUMN visible|hidden" (0-based).
std::string screenDump(const platform::TextScreen& screen);

}  // namespace korve::host
