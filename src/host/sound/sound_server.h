// The speaker heard through the desktop's sound server (PulseAudio's simple API, which
// PipeWire serves as well). A thread of its own writes to the server, so that a write that
// waits for the server never holds up the keys.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "host/sound/pulse_simple.h"
#include "host/sound/sound_timeline.h"

namespace korve::host {

class SoundServer final : public SampleSink {
public:
    // A stream to the server through the sound server's library, loaded now; the reason
    // when that library cannot be loaded or no server answers.
    static std::variant<std::unique_ptr<SoundServer>, std::string> connect(const char* library = pulse::libraryName);
    ~SoundServer() override;  // closes

    // Queued for the writer; dropped once the server has failed.
    void sound(std::span<const std::int16_t> samples) override;
    // The server plays each sound as it comes: a silence before it is only a short lead,
    // which keeps the tones that follow it from running the stream dry.
    void silence(std::uint64_t samples) override;

    bool failed() const;
    // Why the server stopped taking sound, empty while it takes it.
    std::string failure() const;
    // Plays out what is queued and lets the server go. A server that stops answering holds
    // the exit up for a few seconds at most.
    void close();

    struct Shared;

private:
    explicit SoundServer(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

}  // namespace korve::host
