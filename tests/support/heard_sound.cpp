/*
 * Turns the bytes of a WAV file into a list of silences, clicks and tones that a test can compare.
 * readWav checks the header chunk by chunk and gives the samples; heardParts cuts them into runs
 * of zero and nonzero samples, and addTones splits a long nonzero run where its pitch changes.
 * Pitch is measured over windows of one timer tick, counted from the start of the run, so a change
 * of tone is placed at a window's edge.
 */
#include "support/heard_sound.h"

#include <algorithm>
#include <cmath>

namespace korve::test {

namespace {

// Reads a little-endian number of up to four bytes. The range is not checked here, so callers
// compare it with the size first.
std::uint32_t little(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // The cast keeps a byte of 80h or more from being sign-extended into the higher bits.
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The pitch of a stretch of square wave: half periods between its sign changes, those far
// from the usual one (where a tone began or ended inside the stretch) left out. 0 when the
// stretch holds no whole half period.
struct Pitch {
    double halves = 0;  // half periods counted
    double span = 0;    // the samples they took
    // Two half periods make a wave: 10 halves over 500 samples at 44100 Hz give 44100 * 10 / 1000
    // = 441 Hz.
    double hertz(std::uint32_t rate) const { return halves == 0 ? 0 : rate * halves / (2 * span); }
};

Pitch pitchOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    std::vector<double> halves;
    std::size_t last = 0;
    bool seen = false;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((samples[i] > 0) == (samples[i - 1] > 0)) continue;
        // The first sign change only sets the mark, since the half period before it may have begun
        // outside the stretch.
        if (seen) halves.push_back(static_cast<double>(i - last));
        last = i;
        seen = true;
    }
    if (halves.empty()) return {};
    std::vector<double> sorted = halves;
    // The median is taken as the usual length, because a few odd halves at a tone's edge would
    // pull an average away.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    Pitch pitch;
    for (double half : halves) {
        // A tenth plus one sample of tolerance, as edges fall on whole samples: with a usual half
        // of 50, lengths 44 to 56 count.
        if (std::abs(half - usual) > usual * 0.1 + 1) continue;
        pitch.halves += 1;
        pitch.span += half;
    }
    return pitch;
}

void addTones(const WavSamples& wav, std::size_t from, std::size_t to, std::vector<HeardPart>& parts) {
    const double tick = samplesPerTick(wav.rate);
    Pitch current;
    std::size_t currentStart = from;
    for (int window = 0;; ++window) {
        // Each edge is computed from the window's number, not added up, so rounding a tick that is
        // not a whole number of samples never accumulates.
        const auto start = from + static_cast<std::size_t>(std::lround(window * tick));
        if (start >= to) break;
        const auto end = std::min(to, from + static_cast<std::size_t>(std::lround((window + 1) * tick)));
        const Pitch pitch = pitchOf(wav.samples, start, end);
        const double hertz = pitch.hertz(wav.rate);
        const double was = current.hertz(wav.rate);
        // A window without a pitch, or within 1% of the tone so far, extends that tone; its halves
        // join the sum, so the pitch becomes an average over all its windows.
        if (hertz == 0 || (was != 0 && std::abs(hertz - was) <= was * 0.01)) {
            current.halves += pitch.halves;
            current.span += pitch.span;
            continue;
        }
        if (was != 0) parts.push_back({HeardPart::Kind::Tone, start - currentStart, was});
        current = pitch;
        currentStart = start;
    }
    // The last tone has no successor to close it, so it is added here and runs to the end of the
    // stretch.
    parts.push_back({HeardPart::Kind::Tone, to - currentStart, current.hertz(wav.rate)});
}

}  // namespace

std::optional<WavSamples> readWav(const std::string& bytes, std::string& error) {
    auto refuse = [&](const std::string& why) -> std::optional<WavSamples> {
        error = why;
        return std::nullopt;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return refuse("no RIFF WAVE header");
    // The RIFF length leaves out the eight bytes of its own id and length.
    if (little(bytes, 4, 4) != bytes.size() - 8) return refuse("the RIFF length is not the file's");
    WavSamples wav;
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size()) return refuse("chunk " + id + " runs past the end");
        if (id == "fmt ") {
            // The size test comes first, so that the fields read below, up to offset 15, lie
            // inside the chunk.
            if (size < 16 || little(bytes, body, 2) != 1) return refuse("not PCM");
            if (little(bytes, body + 2, 2) != 1) return refuse("not mono");
            if (little(bytes, body + 14, 2) != 16) return refuse("not 16-bit");
            wav.rate = little(bytes, body + 4, 4);
            if (little(bytes, body + 8, 4) != wav.rate * 2 || little(bytes, body + 12, 2) != 2)
                return refuse("bytes per second or per sample wrong");
            format = true;
        } else if (id == "data") {
            if (!format) return refuse("data before fmt");
            if (size % 2 != 0) return refuse("odd data length");
            for (std::size_t i = 0; i < size; i += 2)
                wav.samples.push_back(static_cast<std::int16_t>(little(bytes, body + i, 2)));
            return wav;
        }
        // Chunks start at even offsets, so an odd-sized one is followed by a pad byte its size
        // leaves out.
        at = body + size + (size % 2);
    }
    return refuse("no data chunk");
}

double samplesPerTick(std::uint32_t rate) { return rate * 65536.0 / 1193182.0; }

void PrintTo(const HeardPart& part, std::ostream* os) {
    switch (part.kind) {
        case HeardPart::Kind::Silence: *os << "silence"; break;
        case HeardPart::Kind::Click: *os << "click"; break;
        case HeardPart::Kind::Tone: *os << "tone " << part.hertz << " Hz"; break;
    }
    *os << " of " << part.length << " samples";
}

std::vector<HeardPart> heardParts(const WavSamples& wav) {
    std::vector<HeardPart> parts;
    const std::vector<std::int16_t>& s = wav.samples;
    // 3 ms in whole samples, rounded down: 132 at 44100 Hz.
    const std::size_t clickLimit = wav.rate * 3 / 1000;
    for (std::size_t i = 0; i < s.size();) {
        const bool silent = s[i] == 0;
        std::size_t end = i;
        while (end < s.size() && (s[end] == 0) == silent) ++end;
        if (silent)
            parts.push_back({HeardPart::Kind::Silence, end - i});
        else if (end - i <= clickLimit)
            parts.push_back({HeardPart::Kind::Click, end - i});
        else
            addTones(wav, i, end, parts);
        // The sample at i always belongs to its own run, so end is past i and the loop moves on.
        i = end;
    }
    return parts;
}

}  // namespace korve::test
