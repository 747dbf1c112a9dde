// A whole run of the program, headless: a machine of either family with volumes on its
// drives, keys from a script, and the screen as the run left it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/frontend/headless_frontend.h"
#include "platform/machine.h"
#include "program.h"
#include "support/printers.h"

namespace korve::test {

struct ProgramRun {
    explicit ProgramRun(platform::MachineKind kind = platform::MachineKind::PcCompatible,
                        std::uint32_t arenaParagraphs = platform::MachineConfig{}.arenaParagraphs);

    // Puts an image on a drive (0 = A); the demo diskette unless bytes are given.
    ProgramRun& withVolume(std::vector<std::uint8_t> bytes, std::uint8_t drive = 0);
    // Puts a volume of the test's own kind on a drive (a double that records or fails writes).
    ProgramRun& withOwnVolume(std::unique_ptr<platform::Volume> volume, std::uint8_t drive = 0);
    // Runs the program to its end with the keys of a script ("RET F1 ..."). True when it
    // ended through DOS terminate (its own exits, or the script running out).
    bool run(const std::string& script);

    std::string row(int number) const;  // 0-based, trailing blanks dropped
    std::string screenText() const;     // all 25 rows, each ended by a line feed
    const platform::Cell& cell(int row, int column) const { return machine->screen.at(row, column); }
    // Whether the run ended in one of the program's exits (DOS terminate) rather than by
    // running out of keys.
    bool exitedByItself() const { return machine->terminateCount > 0; }
    // How many error sounds the run made: on a PC the tones starting at divisor 2000h, on
    // an Orvex its runs of 32 clicks.
    std::size_t errorSounds() const;

    std::unique_ptr<platform::Machine> machine;
    std::unique_ptr<host::HeadlessFrontend> frontend;
    std::unique_ptr<Program> program;
    std::size_t keysLeft = 0;
};

}  // namespace korve::test
