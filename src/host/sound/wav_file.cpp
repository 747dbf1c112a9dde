/*
 * Writes the samples and silences it is handed to a mono 16-bit PCM file through a memory buffer.
 * The header goes out first with unknown lengths, samples are counted as they are appended, and
 * closing rewrites the header once the total is known. The first failure is kept in failure_,
 * makes later appends return at once, and is what close reports.
 */
#include "host/sound/wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/run/output_files.h"

namespace korve::host {

namespace {

constexpr std::size_t headerSize = 44;
// The RIFF lengths are 32-bit: past this (about 13 hours) the file can hold no more.
constexpr std::uint64_t dataLimit = (0xFFFFFFFFull - (headerSize - 8)) & ~1ull;
constexpr std::uint32_t unknownLength = 0xFFFFFFFF;
constexpr std::size_t flushSize = 1 << 16;

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Low half first, so the bytes come out little-endian: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putText(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

// The RIFF length counts what follows its own field, so it is the data length plus 36.
std::vector<std::uint8_t> header(std::uint32_t riffLength, std::uint32_t dataLength) {
    std::vector<std::uint8_t> out;
    out.reserve(headerSize);
    putText(out, "RIFF");
    put32(out, riffLength);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, soundSampleRate);
    put32(out, soundSampleRate * 2);  // bytes per second
    put16(out, 2);                    // bytes per sample
    put16(out, 16);                   // bits per sample
    putText(out, "data");
    put32(out, dataLength);
    return out;
}

}  // namespace

std::variant<std::unique_ptr<WavFile>, std::string> WavFile::create(const std::string& path) {
    std::string error;
    const int fd = openReplacing(path, error);
    if (fd < 0) return error;
    // The object owns the descriptor from here on, so the error return below closes it through the
    // destructor.
    std::unique_ptr<WavFile> file(new WavFile(fd, path));
    file->pending_ = header(unknownLength, unknownLength);
    // Flushed at once so that an output that cannot be written is reported here, not at the end of
    // the run.
    file->flush();
    if (file->failure_) return *file->failure_;
    return file;
}

WavFile::~WavFile() { close(); }

void WavFile::flush() {
    if (pending_.empty() || failure_) return;
    std::size_t written = 0;
    if (const int error = writeAll(fd_, pending_, written); error != 0) failure_ = path_ + ": " + std::strerror(error);
    pending_.clear();
}

void WavFile::append(std::int16_t sample, std::uint64_t count) {
    if (failure_) return;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Checked before each sample, so both header lengths still fit in 32 bits when close
        // computes them.
        if (dataBytes_ + 2 > dataLimit) {
            failure_ = path_ + ": longer than a WAV file can hold; the rest of the run's sound was left out";
            return;
        }
        put16(pending_, static_cast<std::uint16_t>(sample));
        dataBytes_ += 2;
        if (pending_.size() >= flushSize) flush();
    }
}

void WavFile::sound(std::span<const std::int16_t> samples) {
    for (std::int16_t sample : samples) append(sample, 1);
}

void WavFile::silence(std::uint64_t samples) { append(0, samples); }

// A second call finds fd_ at -1 and only repeats the result, which lets the destructor call it
// after an explicit close.
std::optional<std::string> WavFile::close() {
    if (fd_ < 0) return failure_;
    flush();
    struct stat status {};
    if (!failure_ && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        // One second of sound is 88200 data bytes and a RIFF length of 88236.
        const auto lengths = header(static_cast<std::uint32_t>(headerSize - 8 + dataBytes_),
                                    static_cast<std::uint32_t>(dataBytes_));
        if (::pwrite(fd_, lengths.data(), lengths.size(), 0) != static_cast<ssize_t>(lengths.size()))
            failure_ = path_ + ": " + std::strerror(errno ? errno : EIO);
    }
    // EINTR is not counted as a failure: Linux has released the descriptor by then.
    if (::close(fd_) != 0 && errno != EINTR && !failure_) failure_ = path_ + ": " + std::strerror(errno);
    fd_ = -1;
    return failure_;
}

}  // namespace korve::host
