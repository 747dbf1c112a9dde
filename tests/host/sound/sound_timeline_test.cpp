// The machine's sound events laid out on the run's clock: where each sound starts, how long
// the silences between them are, and what a tone of the timer sounds like.
#include "host/sound/sound_timeline.h"

#include <gtest/gtest.h>

#include "support/heard_sound.h"

namespace korve::host {
namespace {

using platform::SoundEvent;
using Kind = SoundEvent::Kind;
using test::HeardPart;

// Everything the timeline hands on, with where each sound began.
struct Recording final : SampleSink {
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> soundStarts;
    std::vector<std::uint64_t> silences;
    bool inSound = false;

    void sound(std::span<const std::int16_t> more) override {
        if (!inSound) soundStarts.push_back(samples.size());
        inSound = true;
        samples.insert(samples.end(), more.begin(), more.end());
    }
    void silence(std::uint64_t length) override {
        inSound = false;
        silences.push_back(length);
        samples.insert(samples.end(), static_cast<std::size_t>(length), 0);
    }
    test::WavSamples wav() const { return {soundSampleRate, samples}; }
};

SoundEvent toneOff(std::uint16_t divisor, std::uint32_t ticks) {
    return {.kind = Kind::ToneOff, .divisor = divisor, .ticks = ticks};
}

const std::uint64_t tick = SoundTimeline::samplesOfTicks(1);

TEST(SoundTimeline, SilencesAreTheClocksTicksUpToOneSecond) {
    Recording sink;
    SoundTimeline timeline;
    timeline.addSink(sink);
    timeline.add({.kind = Kind::Bell}, 3);
    timeline.add({.kind = Kind::Bell}, 8);
    timeline.add({.kind = Kind::Bell}, 100000);  // an hour and a half later
    timeline.add({.kind = Kind::Bell}, 100002);
    ASSERT_EQ(sink.silences.size(), 4u);
    EXPECT_EQ(sink.silences[0], SoundTimeline::samplesOfTicks(3));
    EXPECT_EQ(sink.silences[1], SoundTimeline::samplesOfTicks(8) - SoundTimeline::samplesOfTicks(3) - SoundTimeline::bellLength);
    EXPECT_EQ(sink.silences[2], SoundTimeline::longestSilence);
    EXPECT_EQ(sink.silences[3], SoundTimeline::samplesOfTicks(2) - SoundTimeline::bellLength);
}

// Clicks and bells take no time on the clock: what comes at the same tick follows them,
// and what comes later keeps its distance to what it followed.
TEST(SoundTimeline, ASoundThatComesWhileOneStillPlaysWaitsForItAndTheNextKeepTheirDistance) {
    Recording sink;
    SoundTimeline timeline;
    timeline.addSink(sink);
    for (int i = 0; i < 20; ++i) timeline.add({.kind = Kind::Click}, 10);  // 240 ms, more than four ticks
    timeline.add({.kind = Kind::Bell}, 10);
    timeline.add(toneOff(4560, 2), 13);  // a tone from tick 11 to 13
    const std::size_t start = SoundTimeline::samplesOfTicks(10);
    const std::size_t bell = start + 20 * SoundTimeline::clickSpacing;
    ASSERT_EQ(sink.soundStarts.size(), 2u);
    EXPECT_EQ(sink.soundStarts[0], start);
    EXPECT_EQ(sink.soundStarts[1], bell + tick);
    EXPECT_EQ(sink.samples.size(), bell + tick + 2 * tick);

    // Each click a pulse there and back, the same distance apart.
    const auto parts = test::heardParts(sink.wav());
    ASSERT_EQ(parts.size(), 1 + 2 * 20 + 3u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(parts[1 + 2 * i].kind, HeardPart::Kind::Click) << i;
        EXPECT_EQ(parts[1 + 2 * i].length, 2 * SoundTimeline::clickPulse) << i;
    }
    EXPECT_EQ(parts[40].length, SoundTimeline::clickSpacing - 2 * SoundTimeline::clickPulse);
}

TEST(SoundTimeline, ATimerToneIsASquareWaveAtItsDivisorsPitchAndOneOutOfHearingIsSilent) {
    struct Case {
        std::uint16_t divisor;
        double hertz;  // 0: silent
    };
    for (const Case& c : {Case{1140, 1046.65}, Case{0x9000, 32.37}, Case{0, 18.21}, Case{50, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.divisor);
        Recording sink;
        SoundTimeline timeline;
        timeline.addSink(sink);
        timeline.add(toneOff(c.divisor, 4), 4);
        ASSERT_EQ(sink.samples.size(), SoundTimeline::samplesOfTicks(4)) << "four ticks long, from the run's start";
        const auto parts = test::heardParts(sink.wav());
        ASSERT_EQ(parts.size(), 1u);
        if (c.hertz == 0) {
            EXPECT_EQ(parts[0].kind, HeardPart::Kind::Silence);
            continue;
        }
        EXPECT_EQ(parts[0].kind, HeardPart::Kind::Tone);
        EXPECT_NEAR(parts[0].hertz, c.hertz, c.hertz * 0.002);
        EXPECT_EQ(sink.samples[0], soundAmplitude) << "the wave starts high as the gate opens";
    }
}

TEST(SoundTimeline, AToneStillSoundingAtTheEndIsPlayedUpToIt) {
    Recording sink;
    SoundTimeline timeline;
    timeline.addSink(sink);
    platform::Machine::Speaker speaker;
    speaker.sounding = true;
    speaker.divisor = 1140;
    speaker.toneStartTick = 3;
    timeline.finish(speaker, 7);
    EXPECT_EQ(sink.soundStarts, std::vector<std::size_t>{SoundTimeline::samplesOfTicks(3)});
    EXPECT_EQ(sink.samples.size(), SoundTimeline::samplesOfTicks(7));

    Recording quiet;
    SoundTimeline after;
    after.addSink(quiet);
    speaker.sounding = false;
    after.finish(speaker, 7);
    EXPECT_TRUE(quiet.samples.empty());
}

}  // namespace
}  // namespace korve::host
