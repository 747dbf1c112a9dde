// Where the machine's sounds go beside the terminal's bell: the WAV file of --sound-wav and
// the sound server of --sound speaker. It stands between the machine and its frontend and
// hands every call on to the frontend; the frontend hears of a sound only where no server
// plays it, so that under --sound speaker the bell rings only when the server cannot.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/run/options.h"
#include "host/sound/sound_server.h"
#include "host/sound/sound_timeline.h"
#include "host/sound/wav_file.h"
#include "platform/machine.h"

namespace korve::host {

class SoundOutputs final : public platform::MachineHost {
public:
    // Creates the sound file and connects to the server as the options ask (the server only
    // for a run in the terminal: a headless run is silent); the reason when the file cannot
    // be written.
    std::optional<std::string> open(const Options& options, bool inTerminal);
    // The frontend that every call is handed on to, before the machine runs.
    void handOnTo(platform::MachineHost& frontend) { frontend_ = &frontend; }

    void poll(platform::Machine& machine) override { frontend_->poll(machine); }
    void idle(platform::Machine& machine, platform::WaitingFor reason) override { frontend_->idle(machine, reason); }
    void flushTypeAhead(platform::Machine& machine) override { frontend_->flushTypeAhead(machine); }
    void printer(platform::Machine& machine, std::uint8_t byte) override { frontend_->printer(machine, byte); }
    void sound(platform::Machine& machine, const platform::SoundEvent& event) override;

    // Whether the tones are played, to the file or by the server, and so take their length.
    bool playsSpeaker() const { return wav_ || serverPlays(); }

    struct Closed {
        std::optional<std::string> error;  // the sound file could not be written
        std::optional<std::string> note;   // the bell rang for the server that did not answer
    };
    // At the end of the run: a tone still sounding is played out, the file completed, the
    // server let go.
    Closed close(const platform::Machine& machine);

private:
    bool serverPlays() const { return server_ && !server_->failed(); }

    platform::MachineHost* frontend_ = nullptr;
    SoundTimeline timeline_;
    std::unique_ptr<WavFile> wav_;
    std::unique_ptr<SoundServer> server_;
    std::optional<std::string> unanswered_;  // why the server asked for does not play
};

}  // namespace korve::host
