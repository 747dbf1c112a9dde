#include "host/sound/sound_timeline.h"

#include <algorithm>
#include <array>

namespace korve::host {

namespace {

using platform::SoundEvent;

constexpr std::uint64_t timerClock = 1193182;   // Hz of the programmable interval timer
constexpr std::uint64_t timerPerTick = 65536;   // its counts per BIOS tick
// Above this a tone is out of hearing, and of the samples' reach: it is silent.
constexpr std::uint64_t highestHeard = 20000;

constexpr std::size_t chunk = 4096;

}  // namespace

std::uint64_t SoundTimeline::samplesOfTicks(std::uint64_t ticks) {
    return ticks * soundSampleRate * timerPerTick / timerClock;
}

void SoundTimeline::emit(std::span<const std::int16_t> samples) {
    for (SampleSink* sink : sinks_) sink->sound(samples);
    written_ += samples.size();
}

void SoundTimeline::startAt(std::uint64_t tick) {
    tick = std::max(tick, anchorTick_);
    std::uint64_t due = anchorSample_ + samplesOfTicks(tick - anchorTick_);
    // A long silence is cut short; a sound that comes while the one before still plays (a
    // bell, clicks, which take no time on the clock) waits for it, and the sounds after it
    // keep their distance to it.
    if (due > written_ + longestSilence || due < written_) {
        anchorTick_ = tick;
        anchorSample_ = std::min(due, written_ + longestSilence);
        anchorSample_ = std::max(anchorSample_, written_);
        due = anchorSample_;
    }
    if (due == written_) return;
    for (SampleSink* sink : sinks_) sink->silence(due - written_);
    written_ = due;
}

void SoundTimeline::tone(std::uint16_t divisor, std::uint64_t startTick, std::uint64_t endTick) {
    startAt(startTick);
    const std::uint64_t from = std::max(startTick, anchorTick_) - anchorTick_;
    const std::uint64_t to = std::max(endTick, anchorTick_) - anchorTick_;
    squareWave(divisor, to > from ? samplesOfTicks(to) - samplesOfTicks(from) : 0);
}

void SoundTimeline::squareWave(std::uint16_t divisor, std::uint64_t length) {
    // The timer counts 0 as 65536. Its square wave starts high when the gate opens; the
    // sample's half-period is counted in whole numbers, so the pitch does not drift.
    const std::uint64_t counts = divisor == 0 ? 65536 : divisor;
    const bool heard = timerClock <= highestHeard * counts;
    std::array<std::int16_t, chunk> samples{};
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, length - done));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t half = (done + i) * 2 * timerClock / (counts * soundSampleRate);
            samples[i] = !heard ? 0 : half % 2 == 0 ? soundAmplitude : static_cast<std::int16_t>(-soundAmplitude);
        }
        emit({samples.data(), n});
        done += n;
    }
}

void SoundTimeline::click() {
    // A push of the cone and its return, then still until the next click may come.
    std::array<std::int16_t, clickSpacing> samples{};
    std::fill_n(samples.begin(), clickPulse, soundAmplitude);
    std::fill_n(samples.begin() + clickPulse, clickPulse, static_cast<std::int16_t>(-soundAmplitude));
    emit(samples);
}

void SoundTimeline::add(const SoundEvent& event, std::uint64_t tick) {
    if (sinks_.empty()) return;  // nobody hears it: nothing to lay out
    switch (event.kind) {
        case SoundEvent::Kind::ToneOn:
            break;  // played when it ends, once its length is known
        case SoundEvent::Kind::ToneOff:
            tone(event.divisor, tick - std::min<std::uint64_t>(tick, event.ticks), tick);
            break;
        case SoundEvent::Kind::Click:
            startAt(tick);
            click();
            break;
        case SoundEvent::Kind::Bell:
            startAt(tick);
            squareWave(bellDivisor, bellLength);
            break;
    }
}

void SoundTimeline::finish(const platform::Machine::Speaker& speaker, std::uint64_t tick) {
    if (!sinks_.empty() && speaker.sounding && tick > speaker.toneStartTick) tone(speaker.divisor, speaker.toneStartTick, tick);
}

}  // namespace korve::host
