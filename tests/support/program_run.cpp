/*
 * Drives one whole program run for a test: volumes are mounted on a machine, a key script feeds a
 * headless front end, and the program runs until it terminates. Volumes go in before run; the
 * screen and sound queries then read the state left on the machine.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include "host/frontend/orvex_console.h"
#include "host/volumes/volume_builder.h"
#include "shell/shell.h"

namespace korve::test {

ProgramRun::ProgramRun(platform::MachineKind kind, std::uint32_t arenaParagraphs)
    : machine(host::makeMachine({.kind = kind, .arenaParagraphs = arenaParagraphs})) {}

ProgramRun& ProgramRun::withVolume(std::vector<std::uint8_t> bytes, std::uint8_t drive) {
    if (bytes.empty()) bytes = host::demoDiskette();
    return withOwnVolume(std::make_unique<platform::MemoryVolume>(std::move(bytes)), drive);
}

ProgramRun& ProgramRun::withOwnVolume(std::unique_ptr<platform::Volume> volume, std::uint8_t drive) {
    EXPECT_EQ(machine->mount(drive, std::move(volume), "test", false), std::nullopt);
    return *this;
}

bool ProgramRun::run(const std::string& script) {
    auto keys = host::parseKeyScript(script);
    if (auto* error = std::get_if<std::string>(&keys)) {
        ADD_FAILURE() << "bad key script: " << *error;
        return false;
    }
    // The machine is handed a raw pointer, so the front end is kept in a member that outlives this
    // call.
    frontend = std::make_unique<host::HeadlessFrontend>(std::move(std::get<host::KeyScript>(keys)));
    machine->attachHost(frontend.get());
    program = std::make_unique<Program>(machine->services());
    // Terminated is the expected end, so that path alone sets keysLeft and returns true; a plain
    // return from runProgram gives false.
    try {
        runProgram(*program);
    } catch (const platform::Terminated&) {
        keysLeft = frontend->keysLeft();
        return true;
    }
    return false;
}

std::string ProgramRun::row(int number) const {
    std::string text = machine->screen.rowText(number);
    // On a blank row npos + 1 wraps to 0, and the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::size_t ProgramRun::errorSounds() const {
    if (machine->kind() == platform::MachineKind::Orvex) return machine->speaker.clicks / 32;
    std::size_t count = 0;
    for (const auto& tone : machine->speaker.tones) count += tone.divisor == 0x2000 ? 1 : 0;
    return count;
}

std::string ProgramRun::screenText() const {
    std::string text;
    for (int r = 0; r < platform::TextScreen::rows; ++r) text += row(r) + "\n";
    return text;
}

}  // namespace korve::test
