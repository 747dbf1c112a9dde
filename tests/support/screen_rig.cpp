/*
 * Builds a recording host, a machine and a program, then lets a test drive them from two sides.
 * Bytes given to put travel through the program's own putChar, while fillScreen and moveCursor
 * write straight into the machine's screen. The host is attached as soon as the machine is made,
 * so it must live as long as the machine.
 */
#include "support/screen_rig.h"

#include "console/output.h"
#include "host/frontend/orvex_console.h"

namespace korve::test {

void RecordingHost::poll(platform::Machine& machine) {
    ++polls;
    if (onPoll) onPoll(machine, polls);
}

std::string firstDifference(const Cells& actual, const Cells& expected) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        // Cells lie row by row, 80 to a row, so index 165 is row 2 column 5.
        return "row " + std::to_string(i / 80) + " column " + std::to_string(i % 80) + " holds " +
               std::to_string(actual[i].character) + "/" + std::to_string(actual[i].attribute) + ", expected " +
               std::to_string(expected[i].character) + "/" + std::to_string(expected[i].attribute);
    }
    return "";
}

namespace {
std::unique_ptr<platform::Machine> attachedMachine(platform::MachineKind kind, RecordingHost& host) {
    auto machine = host::makeMachine(platform::MachineConfig{.kind = kind});
    machine->attachHost(&host);
    return machine;
}
}  // namespace

// The header's order of host, machine, program matters here: each is built from the one before it.
ScreenRig::ScreenRig(platform::MachineKind kind)
    : machine(attachedMachine(kind, host)), program(machine->services()) {
    program.machineFamily =
        kind == platform::MachineKind::Orvex ? MachineFamily::Orvex : MachineFamily::PcCompatible;
}

void ScreenRig::put(std::string_view bytes) {
    for (char c : bytes) putChar(program, static_cast<std::uint8_t>(c));
}

void ScreenRig::fillScreen(std::uint8_t attribute) {
    for (int r = 0; r < platform::TextScreen::rows; ++r)
        for (int c = 0; c < platform::TextScreen::columns; ++c) machine->screen.at(r, c) = {patternAt(r, c), attribute};
}

void ScreenRig::moveCursor(int row, int column) {
    machine->screen.cursorRow = static_cast<std::uint8_t>(row);
    machine->screen.cursorColumn = static_cast<std::uint8_t>(column);
}

}  // namespace korve::test
