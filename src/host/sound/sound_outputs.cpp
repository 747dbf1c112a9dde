/*
 * Feeds each sound event to a timeline whose sinks are the WAV file and the sound server, and
 * passes it to the frontend as well while no server plays.
 */
#include "host/sound/sound_outputs.h"

namespace korve::host {

std::optional<std::string> SoundOutputs::open(const Options& options, bool inTerminal) {
    if (options.soundWavPath) {
        auto created = WavFile::create(*options.soundWavPath);
        if (auto* error = std::get_if<std::string>(&created)) return *error;
        wav_ = std::move(std::get<std::unique_ptr<WavFile>>(created));
        timeline_.addSink(*wav_);
    }
    // An unanswering server does not fail the open: its reason is kept for close() to report.
    if (options.speaker && inTerminal) {
        auto connected = SoundServer::connect();
        if (auto* reason = std::get_if<std::string>(&connected)) {
            unanswered_ = *reason;
        } else {
            server_ = std::move(std::get<std::unique_ptr<SoundServer>>(connected));
            timeline_.addSink(*server_);
        }
    }
    return std::nullopt;
}

void SoundOutputs::sound(platform::Machine& machine, const platform::SoundEvent& event) {
    timeline_.add(event, machine.biosTicks);
    // Checked at each event, so the bell takes over once the server fails mid-run.
    if (!serverPlays()) frontend_->sound(machine, event);
}

SoundOutputs::Closed SoundOutputs::close(const platform::Machine& machine) {
    // Must come before the sinks close, since it may still send them the last tone.
    timeline_.finish(machine.speaker, machine.biosTicks);
    Closed closed;
    if (wav_) closed.error = wav_->close();
    if (server_) {
        server_->close();
        // Asked after close(), because the writer can still fail while playing out its queue.
        if (server_->failed())
            closed.note = "--sound speaker: the sound server stopped taking sound (" + server_->failure() +
                          "); the terminal bell rang from then on";
    }
    if (unanswered_) closed.note = "--sound speaker: " + *unanswered_ + "; the terminal bell rang instead";
    return closed;
}

}  // namespace korve::host
