// The terminal frontend's clock: the program's sounds and delays on it, with the time in the
// test's hands; which tones take their length, and what the BIOS tick count is afterwards.
#include "host/frontend/tick_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/sound.h"
#include "host/sound/sound_outputs.h"
#include "program.h"
#include "support/tools.h"

namespace korve::host {
namespace {

using Clock = TickClock::Clock;
using platform::WaitingFor;

// 65536 / 1193182 s, to the nanosecond below.
constexpr auto tick = std::chrono::nanoseconds(54925401);

// Waits for a tick as the terminal frontend makes them, on a clock that only moves when the
// host waits: a wait the clock does not answer at once lasts until its next tick, and is
// counted.
class ClockedHost final : public platform::MachineHost {
public:
    explicit ClockedHost(bool speakerPlayed) : speakerPlayed_(speakerPlayed) { clock.start(now); }

    void idle(platform::Machine& machine, WaitingFor reason) override {
        if (reason == WaitingFor::Key) throw platform::Terminated{};
        if (clock.deliverForWait(machine, now, speakerPlayed_)) return;
        now = clock.nextTick();
        ++realWaits;
        clock.deliverForWait(machine, now, speakerPlayed_);
    }

    TickClock clock;
    const Clock::time_point start{};
    Clock::time_point now = start;
    int realWaits = 0;

private:
    bool speakerPlayed_;
};

// A program on a PC-compatible with its timer hook in place, on the clocked host.
struct ClockedProgram {
    explicit ClockedProgram(bool speakerPlayed) : host(speakerPlayed), program(machine.services()) {
        program.machineFamily = MachineFamily::PcCompatible;
        machine.attachHost(&host);
        installTimerHook(program);
    }

    std::vector<std::pair<std::uint16_t, std::uint32_t>> tones() const {
        std::vector<std::pair<std::uint16_t, std::uint32_t>> result;
        for (const platform::Tone& tone : machine.speaker.tones) result.emplace_back(tone.divisor, tone.ticks);
        return result;
    }
    Clock::duration elapsed() const { return host.now - host.start; }

    platform::Machine machine{platform::MachineConfig{.kind = platform::MachineKind::PcCompatible}};
    ClockedHost host;
    Program program;
};

TEST(TickClock, TonesThatNoSpeakerPlaysTakeNoRealTimeAndThoseThatOneDoesTakeTheirTicks) {
    using Tones = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
    Tones errorTones;
    for (std::uint16_t divisor = 0x2000; divisor <= 0x9000; divisor += 0x1000) errorTones.emplace_back(divisor, 1);
    struct Case {
        const char* name;
        void (*sound)(Program&);
        Tones tones;
    };
    for (const Case& c : {Case{"error sound", errorSound, errorTones},
                          Case{"success sound", successSound, {{4560, 2}, {3620, 2}, {3044, 2}}},
                          Case{"prompt sound", promptSound, {{898, 1}, {1140, 1}}}}) {
        int ticks = 0;
        for (const auto& tone : c.tones) ticks += static_cast<int>(tone.second);
        for (const bool played : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (played ? ", a speaker plays it" : ", no speaker plays it"));
            ClockedProgram p(played);
            c.sound(p.program);
            // The same tones on the machine either way: the program waited the same ticks.
            EXPECT_EQ(p.tones(), c.tones);
            EXPECT_EQ(p.machine.biosTicks, static_cast<std::uint64_t>(ticks));
            if (played) {
                EXPECT_EQ(p.host.realWaits, ticks);
                EXPECT_GE(p.elapsed(), ticks * tick);
                EXPECT_LT(p.elapsed(), (ticks + 1) * tick);
            } else {
                EXPECT_EQ(p.host.realWaits, 0);
                EXPECT_EQ(p.elapsed(), Clock::duration::zero());
            }
        }
    }
}

TEST(TickClock, TicksGivenAheadAreOwedToRealTimeUntilItCatchesUp) {
    ClockedProgram p(false);
    errorSound(p.program);
    ASSERT_EQ(p.machine.biosTicks, 8u);
    TickClock& clock = p.host.clock;
    // Half a tick before real time has caught up with the eight ticks, none comes.
    EXPECT_FALSE(clock.deliverTicks(p.machine, p.host.start + 7 * tick + tick / 2));
    EXPECT_FALSE(clock.deliverTicks(p.machine, p.host.start + 8 * tick + tick / 2));
    EXPECT_EQ(p.machine.biosTicks, 8u);
    // From then on the count is the one real time gives.
    EXPECT_TRUE(clock.deliverTicks(p.machine, p.host.start + 9 * tick + tick / 2));
    EXPECT_EQ(p.machine.biosTicks, 9u);
    EXPECT_TRUE(clock.deliverTicks(p.machine, p.host.start + 20 * tick + tick / 2));
    EXPECT_EQ(p.machine.biosTicks, 20u);
}

TEST(TickClock, ADelayWithTheGateOffKeepsItsLengthEvenRightAfterATickedAheadSound) {
    constexpr int delay = 10;  // ticks, of five timer units each
    struct Case {
        const char* name;
        bool soundFirst;
        Clock::duration pause;  // between the sound and the delay
    };
    for (const Case& c : {Case{"alone", false, {}}, Case{"right after the error sound", true, {}},
                          Case{"while part of the sound's ticks is still owed", true, 3 * tick}}) {
        SCOPED_TRACE(c.name);
        ClockedProgram p(false);
        if (c.soundFirst) errorSound(p.program);
        p.host.now += c.pause;
        const Clock::time_point from = p.host.now;
        const std::uint64_t ticksBefore = p.machine.biosTicks;
        const int waitsBefore = p.host.realWaits;
        delayTicks(p.program, delay * 5);
        EXPECT_EQ(p.host.realWaits - waitsBefore, delay);
        EXPECT_GT(p.host.now - from, (delay - 1) * tick);
        EXPECT_LE(p.host.now - from, delay * tick + std::chrono::microseconds(1));
        EXPECT_EQ(p.machine.biosTicks - ticksBefore, static_cast<std::uint64_t>(delay));
    }
}

TEST(SpeakerPlayed, WhereTheTonesGoToASoundFileOrToASoundServerThatAnswers) {
    test::TempDir dir;
    {
        SoundOutputs sounds;
        ASSERT_EQ(sounds.open(Options{}, true), std::nullopt);
        EXPECT_FALSE(sounds.playsSpeaker()) << "no sound file, no server";
    }
    {
        Options options;
        options.soundWavPath = (dir.path() / "tones.wav").string();
        SoundOutputs sounds;
        ASSERT_EQ(sounds.open(options, true), std::nullopt);
        EXPECT_TRUE(sounds.playsSpeaker()) << "a sound file";
        EXPECT_EQ(sounds.close(platform::Machine{}).error, std::nullopt);
    }
    {
        // No server where one is looked for: the terminal's bell stands in for it.
        std::filesystem::create_directory(dir.path() / "runtime");
        const test::SetEnvironment server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
        const test::SetEnvironment runtime("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
        Options options;
        options.speaker = true;
        SoundOutputs sounds;
        ASSERT_EQ(sounds.open(options, true), std::nullopt);
        EXPECT_FALSE(sounds.playsSpeaker()) << "a server that does not answer";
    }
}

}  // namespace
}  // namespace korve::host
