// The sound server's library, libpulse-simple, opened at run time when --sound speaker asks
// for it, so that a run that never plays the speaker loads none of the sound server's
// libraries and a system without them runs KORVE all the same. The few types and calls used
// are declared here as that library's stable interface (soname libpulse-simple.so.0) has
// them; the tests check them against the library's own headers where those are installed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace korve::host::pulse {

inline constexpr const char* libraryName = "libpulse-simple.so.0";

struct Stream;  // the library's pa_simple, only ever held by pointer

// pa_sample_spec: the sample format (an enum), the rate and the channels.
struct SampleSpec {
    int format;
    std::uint32_t rate;
    std::uint8_t channels;
};

// pa_buffer_attr: the stream's buffer, in bytes; -1 for the server's choice.
struct BufferAttr {
    std::uint32_t maxlength;
    std::uint32_t tlength;
    std::uint32_t prebuf;
    std::uint32_t minreq;
    std::uint32_t fragsize;
};

// PA_SAMPLE_S16LE and PA_SAMPLE_S16BE; the native one is the machine's byte order.
inline constexpr int sampleS16LE = 3;
inline constexpr int sampleS16BE = 4;
inline constexpr int sampleS16NE =
    std::endian::native == std::endian::little ? sampleS16LE : sampleS16BE;
inline constexpr int streamPlayback = 1;  // PA_STREAM_PLAYBACK

// The calls, looked up by name in the library (pa_strerror comes from libpulse, which
// libpulse-simple needs and so brings in with it).
struct Library {
    Stream* (*newStream)(const char* server, const char* name, int direction, const char* device,
                         const char* streamName, const SampleSpec* spec, const void* channelMap,
                         const BufferAttr* buffer, int* error) = nullptr;
    void (*freeStream)(Stream* stream) = nullptr;
    int (*write)(Stream* stream, const void* data, std::size_t bytes, int* error) = nullptr;
    int (*drain)(Stream* stream, int* error) = nullptr;
    const char* (*errorText)(int error) = nullptr;
};

// The library of that name with every call found, or the reason it cannot be had. A library
// once opened stays for the rest of the run: a writer left waiting on a server at the exit
// may still be inside it.
std::variant<Library, std::string> load(const char* name = libraryName);

}  // namespace korve::host::pulse
