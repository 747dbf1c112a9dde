// Where the machine's sounds go beside the terminal's bell: the WAV file of --sound-wav. It
// stands between the machine and its frontend and hands every call on to the frontend.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/options.h"
#include "host/sound_timeline.h"
#include "host/wav_file.h"
#include "platform/machine.h"

namespace korve::host {

class SoundOutputs final : public platform::MachineHost {
public:
    // Creates the sound file the options ask for; the reason when it cannot be written.
    std::optional<std::string> open(const Options& options);
    // The frontend that every call is handed on to, before the machine runs.
    void handOnTo(platform::MachineHost& frontend) { frontend_ = &frontend; }

    void poll(platform::Machine& machine) override { frontend_->poll(machine); }
    void idle(platform::Machine& machine, platform::WaitingFor reason) override { frontend_->idle(machine, reason); }
    void flushTypeAhead(platform::Machine& machine) override { frontend_->flushTypeAhead(machine); }
    void printer(platform::Machine& machine, std::uint8_t byte) override { frontend_->printer(machine, byte); }
    void sound(platform::Machine& machine, const platform::SoundEvent& event) override;

    // At the end of the run: a tone still sounding is played out and the file completed;
    // the reason when the file could not be written.
    std::optional<std::string> close(const platform::Machine& machine);

private:
    platform::MachineHost* frontend_ = nullptr;
    SoundTimeline timeline_;
    std::unique_ptr<WavFile> wav_;
};

}  // namespace korve::host
