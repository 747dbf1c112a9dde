// The machine's sounds as the speaker would have played them: 16-bit mono samples laid out
// on the run's clock, the BIOS timer ticks. A tone is a square wave at 1,193,182 Hz over its
// divisor for the ticks its gate was on, a click of the Orvex's click port a short pulse, the
// bell a short tone. Between sounds lies the silence the clock had, a long one shortened.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/machine.h"

namespace korve::host {

constexpr std::uint32_t soundSampleRate = 44100;
// The square waves' amplitude: a quarter of full scale, loud enough and far from clipping.
constexpr std::int16_t soundAmplitude = 8192;

// Samples the timeline hands on as it lays them out, in order.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void sound(std::span<const std::int16_t> samples) = 0;
    // Silence between two sounds (or before the first), this many samples of it.
    virtual void silence(std::uint64_t samples) = 0;
};

class SoundTimeline {
public:
    // Silence between two sounds is kept up to this many samples: an idle minute at the
    // keyboard need not be a minute of nothing in the file.
    static constexpr std::uint64_t longestSilence = soundSampleRate;
    // The Orvex's clicks are spaced by counting in its processor, which the clock does not
    // see: clicks that come within one tick follow each other at this pace.
    static constexpr std::uint64_t clickSpacing = soundSampleRate * 12 / 1000;
    static constexpr std::uint64_t clickPulse = soundSampleRate / 2000;  // each half of the pulse: 0.5 ms
    // The bell: 880 Hz (divisor 1356) for 40 ms, shorter than a tick, so that the bells of
    // a run that types a key each tick are still heard one by one.
    static constexpr std::uint16_t bellDivisor = 1356;
    static constexpr std::uint64_t bellLength = soundSampleRate * 40 / 1000;

    void addSink(SampleSink& sink) { sinks_.push_back(&sink); }
    // A sound event of the machine at the tick it came (the machine's biosTicks then).
    void add(const platform::SoundEvent& event, std::uint64_t tick);
    // The end of the run: a tone still sounding is played up to this tick.
    void finish(const platform::Machine::Speaker& speaker, std::uint64_t tick);

    // Samples from tick 0 to the given tick, 65536/1193182 s each.
    static std::uint64_t samplesOfTicks(std::uint64_t ticks);

private:
    // A sound starts at this tick: the silence up to it is handed on first.
    void startAt(std::uint64_t tick);
    void tone(std::uint16_t divisor, std::uint64_t startTick, std::uint64_t endTick);
    void squareWave(std::uint16_t divisor, std::uint64_t length);
    void click();
    void emit(std::span<const std::int16_t> samples);

    std::vector<SampleSink*> sinks_;
    // The tick that stands at a sample: moved when a long silence is shortened.
    std::uint64_t anchorTick_ = 0;
    std::uint64_t anchorSample_ = 0;
    std::uint64_t written_ = 0;  // samples handed on so far
};

}  // namespace korve::host
