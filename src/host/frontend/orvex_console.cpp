#include "host/frontend/orvex_console.h"

#include "console/terminal_emulator.h"

namespace korve::host {

namespace {

// The Orvex console draws the same screen language as the PC emulator, on the same text
// screen, with reverse video for the highlight; bytes of 80h and above (the echo of its
// function and keypad keys) are characters to it, not sequences. Console modes ("\ex1",
// "\ey?", "\ex?") have nothing to change on this screen and are absorbed by the emulator's
// mode states.
class OrvexConsole final : public platform::ConsoleDevice {
public:
    explicit OrvexConsole(platform::Machine& machine)
        : machine_(machine), emulator_(machine.services().video, Highlight::Reverse, HighBytes::Characters) {
        emulator_.onUnknownEscape = [this](std::uint8_t letter) {
            if (letter == 'Z') answerIdentify();
        };
    }

    void output(std::uint8_t character) override { emulator_.emulatorPutChar(character); }
    // A text the program writes at once (a cursor address, a number) goes on without a call a
    // character.
    void output(std::string_view characters) override { emulator_.emulatorPutText(characters); }

private:
    void answerIdentify() {
        for (std::uint8_t byte : orvexIdentifyAnswer) machine_.pushKey(byte);
    }

    platform::Machine& machine_;
    TerminalEmulator emulator_;
};

}  // namespace

std::unique_ptr<platform::ConsoleDevice> makeOrvexConsole(platform::Machine& machine) {
    return std::make_unique<OrvexConsole>(machine);
}

std::unique_ptr<platform::Machine> makeMachine(const platform::MachineConfig& config) {
    auto machine = std::make_unique<platform::Machine>(config);
    if (config.kind == platform::MachineKind::Orvex) machine->attachOrvexConsole(makeOrvexConsole(*machine));
    return machine;
}

}  // namespace korve::host
