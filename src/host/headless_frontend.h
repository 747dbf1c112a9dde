// The headless frontend: keys from a script, a virtual clock so delays take no real time,
// and the final screen written to a file. Screen tests and batch runs use it.
#pragma once

#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "host/keymap.h"
#include "platform/machine.h"

namespace korve::host {

// Script format: words separated by blanks or line ends; "#" to the end of a line is a
// comment. A word is a named key (F1..F10, UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN,
// INS, DEL, KP-, KP+, KPENTER, RET, BS, ESC, TAB, SPACE), ^X for a control character,
// or quoted text ("abc", with \" and \\) typed key by key.
std::variant<std::vector<HostKey>, std::string> parseKeyScript(const std::string& text);

class HeadlessFrontend final : public platform::MachineHost {
public:
    explicit HeadlessFrontend(std::vector<HostKey> keys) : keys_(keys.begin(), keys.end()) {}
    void idle(platform::Machine& machine, platform::WaitingFor reason) override;
    void printer(platform::Machine&, std::uint8_t byte) override { printed.push_back(static_cast<char>(byte)); }
    void sound(platform::Machine&, const platform::SoundEvent& event) override { sounds.push_back(event); }

    std::size_t keysLeft() const { return keys_.size(); }

    std::string printed;
    std::vector<platform::SoundEvent> sounds;

private:
    std::deque<HostKey> keys_;
};

// 25 lines of text (UTF-8), a line "attributes", 25 lines of 80 two-digit hexadecimal
// attributes separated by blanks, then "cursor ROW COLUMN visible|hidden" (0-based).
std::string screenDump(const platform::TextScreen& screen);

}  // namespace korve::host
