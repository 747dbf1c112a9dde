/*
 * Records each sound at the machine's current tick in the timeline, then passes it to the
 * frontend. The WAV file is attached as a sink only when the options name one.
 */
#include "host/sound_outputs.h"

namespace korve::host {

std::optional<std::string> SoundOutputs::open(const Options& options) {
    if (options.soundWavPath) {
        auto created = WavFile::create(*options.soundWavPath);
        if (auto* error = std::get_if<std::string>(&created)) return *error;
        wav_ = std::move(std::get<std::unique_ptr<WavFile>>(created));
        timeline_.addSink(*wav_);
    }
    return std::nullopt;
}

void SoundOutputs::sound(platform::Machine& machine, const platform::SoundEvent& event) {
    timeline_.add(event, machine.biosTicks);
    frontend_->sound(machine, event);
}

std::optional<std::string> SoundOutputs::close(const platform::Machine& machine) {
    // Must precede the file's close, since it can still hand samples to it.
    timeline_.finish(machine.speaker, machine.biosTicks);
    return wav_ ? wav_->close() : std::nullopt;
}

}  // namespace korve::host
