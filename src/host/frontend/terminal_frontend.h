// The terminal frontend: shows the text screen in a real terminal with ncurses and turns
// the terminal's keys into key words. It restores the terminal on every way out.
//
// Its rooms: curses_screen draws the screen and takes the terminal over and back,
// terminal_keys decodes the keys, terminal_signals watches the signals and restores the
// terminal after a crash, tick_clock runs the timer; the class below is the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/run/options.h"
#include "platform/machine.h"

namespace korve::host {

// Whether a sound of the machine rings the terminal's bell under --sound.
bool ringsTerminalBell(SoundMode mode, platform::MachineKind kind, const platform::SoundEvent& event);

class TerminalFrontend final : public platform::MachineHost {
public:
    // Whether something plays the speaker's tones (the sound server, a sound file): where
    // nothing does, a tone's ticks come at once instead of taking their time.
    using SpeakerPlayed = std::function<bool()>;

    explicit TerminalFrontend(SoundMode sound, SpeakerPlayed speakerPlayed = [] { return false; });
    ~TerminalFrontend() override;  // restores the terminal
    // Takes the terminal over; false (with a reason) when there is none.
    bool start(std::string& error);
    // Gives the terminal back as it was (the destructor does it too); safe to call twice.
    void finish();

    void poll(platform::Machine& machine) override;
    void idle(platform::Machine& machine, platform::WaitingFor reason) override;
    void flushTypeAhead(platform::Machine& machine) override;
    void sound(platform::Machine& machine, const platform::SoundEvent& event) override;

    // After SIGINT, SIGTERM, SIGHUP or SIGQUIT ended the run (poll or idle threw platform::Terminated):
    // 128 + the signal's number, the exit status a shell expects; 0 otherwise.
    int signalExitStatus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korve::host
