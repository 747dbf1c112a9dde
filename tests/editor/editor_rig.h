// The editor run headless on a fixture volume: start-up as the program does it, then sector
// mode or file mode (with a chain the test gives) until the keys run out or F9 leaves. Keys
// are script words or raw key words, so Orvex keypad codes can be pressed too, and a test
// can act on the machine between two keys.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/machine.h"
#include "program.h"
#include "shell/shell.h"
#include "support/printers.h"

namespace korve::test {

// Hands the program one key each time it waits for one with nothing typed; between keys
// it carries out the actions queued there. Out of keys, the run ends.
class KeyFeeder final : public platform::MachineHost {
public:
    using Action = std::function<void(platform::Machine&)>;
    void idle(platform::Machine& machine, platform::WaitingFor reason) override;
    void sound(platform::Machine&, const platform::SoundEvent& event) override { sounds.push_back(event); }
    void printer(platform::Machine&, std::uint8_t byte) override { printed.push_back(static_cast<char>(byte)); }

    std::deque<std::variant<std::uint16_t, Action>> script;
    std::vector<platform::SoundEvent> sounds;
    std::string printed;
};

class EditorRun {
public:
    // A 400-sector FAT12 volume of 512-byte sectors and 2048-byte clusters unless bytes are given.
    explicit EditorRun(platform::MachineKind kind, std::vector<std::uint8_t> image = fixtureVolume());

    static std::vector<std::uint8_t> fixtureVolume();

    // Keys of a headless script ("DOWN F2 \"41\"") and raw key words, in order.
    EditorRun& keys(const std::string& script);
    EditorRun& code(std::uint16_t keyWord);
    // Runs when the program waits for the key queued next.
    EditorRun& then(KeyFeeder::Action action);

    // Start-up, then the editor. False when the run ended some other way than by running
    // out of keys or leaving with F9.
    bool runSectorMode();
    bool runFileMode(const std::vector<std::uint16_t>& chain);

    std::string row(int number) const;  // 0-based, trailing blanks dropped
    const platform::Cell& cell(int row, int column) const { return machine->screen.at(row, column); }
    std::uint8_t highlight() const { return kind == platform::MachineKind::Orvex ? 0x70 : 0x0F; }
    int errorSounds() const;
    std::uint16_t sector() const { return program->position.currentSector; }
    std::uint16_t pointer() const { return program->position.blockPointer; }

    platform::MachineKind kind;
    std::unique_ptr<platform::Machine> machine;
    platform::MemoryVolume* volume = nullptr;
    KeyFeeder feeder;
    std::unique_ptr<Program> program;
    bool leftWithF9 = false;

private:
    bool run(const std::function<MenuEntry(Program&)>& editor);
};

}  // namespace korve::test
