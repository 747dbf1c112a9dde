// What a WAV file of the speaker holds, read back the way a listener would tell it apart:
// silences, tones with their pitch (from the spacing of the wave's zero crossings) and
// lengths, and clicks.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korve::test {

struct WavSamples {
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
};

// 16-bit mono PCM, with the RIFF and data lengths that the file's size says; the reason
// in error when it is anything else.
std::optional<WavSamples> readWav(const std::string& bytes, std::string& error);

// Samples in a BIOS timer tick (65536/1193182 s) at the rate.
double samplesPerTick(std::uint32_t rate);

struct HeardPart {
    enum class Kind { Silence, Tone, Click };
    Kind kind = Kind::Silence;
    std::size_t length = 0;  // samples
    double hertz = 0;        // of a tone
};

void PrintTo(const HeardPart& part, std::ostream* os);

// The parts one after the other. A tone is a stretch of square wave of one pitch, measured
// tick by tick from its start; a click a pulse of at most 3 ms.
std::vector<HeardPart> heardParts(const WavSamples& wav);

}  // namespace korve::test
