// The sounds of a run written to a WAV file (PCM, 16-bit, mono) as they are laid out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/sound/sound_timeline.h"

namespace korve::host {

class WavFile final : public SampleSink {
public:
    // Creates or cuts the file and writes its header; the reason ("PATH: ...") when it cannot.
    static std::variant<std::unique_ptr<WavFile>, std::string> create(const std::string& path);
    ~WavFile() override;

    void sound(std::span<const std::int16_t> samples) override;
    void silence(std::uint64_t samples) override;
    // Writes what is held back and puts the lengths into the header (a pipe keeps the header's
    // "length unknown"); the first failure of the run ("PATH: reason"), if any.
    std::optional<std::string> close();

private:
    WavFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void append(std::int16_t sample, std::uint64_t count);
    void flush();

    int fd_;
    std::string path_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t dataBytes_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace korve::host
