// A fresh program on a fresh machine, with a host that records what reaches the printer
// and lets a test act on every keyboard poll.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "program.h"

namespace korve::test {

inline constexpr platform::MachineKind bothKinds[] = {platform::MachineKind::PcCompatible,
                                                      platform::MachineKind::Orvex};

inline const char* kindName(platform::MachineKind kind) {
    return kind == platform::MachineKind::Orvex ? "orvex" : "pc";
}

class RecordingHost : public platform::MachineHost {
public:
    void poll(platform::Machine& machine) override;
    void printer(platform::Machine&, std::uint8_t character) override { printed.push_back(static_cast<char>(character)); }
    void sound(platform::Machine& machine, const platform::SoundEvent& event) override {
        if (onSound) onSound(machine, event);
    }

    std::string printed;
    int polls = 0;
    // Called after each poll is counted, with the poll's number (1 for the first).
    std::function<void(platform::Machine&, int)> onPoll;
    std::function<void(platform::Machine&, const platform::SoundEvent&)> onSound;
};

using Cells = decltype(platform::TextScreen::cells);
// Empty when the screens are equal, else the first cell that differs, for a readable failure.
std::string firstDifference(const Cells& actual, const Cells& expected);

struct ScreenRig {
    // The machine comes from host::makeMachine, so an Orvex has its console attached; the
    // program's family is set to match (start-up would find it out itself).
    explicit ScreenRig(platform::MachineKind kind = platform::MachineKind::PcCompatible);

    // Every byte through putChar, NUL included.
    void put(std::string_view bytes);
    platform::TextScreen& screen() { return machine->screen; }
    std::string row(int r) const { return machine->screen.rowText(r); }
    // Every cell gets a character that tells its row and column apart (never a blank).
    void fillScreen(std::uint8_t attribute = 0x07);
    static std::uint8_t patternAt(int row, int column) {
        return static_cast<std::uint8_t>('!' + (row * 7 + column) % 90);
    }
    void moveCursor(int row, int column);

    RecordingHost host;
    std::unique_ptr<platform::Machine> machine;
    Program program;
};

}  // namespace korve::test
