// A program on a fresh machine of either family, with a host that hands out keys only when
// the program waits for one, counts the waits and keeps what was printed.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/records.h"
#include "host/frontend/orvex_console.h"
#include "platform/machine.h"
#include "program.h"
#include "support/printers.h"

namespace korve::test {

class WaitingHost final : public platform::MachineHost {
public:
    void idle(platform::Machine& machine, platform::WaitingFor reason) override {
        machine.timerTick();
        if (reason == platform::WaitingFor::Tick) {
            ++tickWaits;
            return;
        }
        ++keyWaits;
        if (!machine.keyboard.empty()) return;
        if (lateKeys.empty()) throw platform::Terminated{};
        if (++waitsSinceKey < waitsPerKey) return;
        waitsSinceKey = 0;
        machine.pushKey(lateKeys.front());
        lateKeys.pop_front();
    }
    void printer(platform::Machine&, std::uint8_t byte) override { printed.push_back(static_cast<char>(byte)); }

    // Given one at a time, each after waitsPerKey waits for a key on an empty keyboard.
    std::deque<std::uint16_t> lateKeys;
    int waitsPerKey = 1;
    int keyWaits = 0;
    int tickWaits = 0;
    std::string printed;

private:
    int waitsSinceKey = 0;
};

inline const char* familyName(MachineFamily family) {
    return family == MachineFamily::Orvex ? "Orvex" : "PcCompatible";
}

struct ConsoleRig {
    explicit ConsoleRig(MachineFamily family)
        : machine(family == MachineFamily::Orvex
                      ? host::makeMachine({.kind = platform::MachineKind::Orvex})
                      : std::make_unique<platform::Machine>(
                            platform::MachineConfig{.kind = platform::MachineKind::PcCompatible})),
          program(machine->services()) {
        program.machineFamily = family;
        machine->attachHost(&host);
    }

    // Each character becomes one key: the character in the low byte, no scan code.
    void type(std::string_view text) {
        for (char c : text) push(static_cast<std::uint8_t>(c));
    }
    void keys(std::initializer_list<std::uint16_t> words) {
        for (std::uint16_t word : words) push(word);
    }
    void push(std::uint16_t word) {
        if (!machine->pushKey(word)) host.lateKeys.push_back(word);
    }

    // A screen row (0-based) without its trailing blanks.
    std::string row(int number) const {
        std::string text = machine->screen.rowText(number);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    std::pair<int, int> cursor() const { return {machine->screen.cursorRow, machine->screen.cursorColumn}; }

    std::vector<std::pair<std::uint16_t, std::uint32_t>> tones() const {
        std::vector<std::pair<std::uint16_t, std::uint32_t>> result;
        for (const platform::Tone& tone : machine->speaker.tones) result.emplace_back(tone.divisor, tone.ticks);
        return result;
    }

    std::string typedText() const {
        const LineBuffer& line = program.lineBuffer;
        return std::string(line.text.begin(), line.text.begin() + line.count);
    }

    WaitingHost host;
    std::unique_ptr<platform::Machine> machine;
    Program program;
};

}  // namespace korve::test
