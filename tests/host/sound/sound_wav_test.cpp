// --sound-wav in headless runs: the file read back as a listener would hear it, the error
// sound, the success chime and the prompt sound at their pitches and for their lengths, on
// a PC-compatible and on an Orvex.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "support/heard_sound.h"
#include "support/korve_binary.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;
using test::HeardPart;
using Kind = HeardPart::Kind;

constexpr double timerClock = 1193182;
const double tick = test::samplesPerTick(44100);

// A part the file should hold next. A silence between two sounds is only known to be there,
// and on a PC to last whole ticks: how many is the headless clock's business.
struct Heard {
    Kind kind;
    double hertz = 0;
    std::optional<double> length;  // samples
};

Heard tone(unsigned divisor, int ticks) { return {Kind::Tone, timerClock / divisor, ticks * tick}; }
Heard silence(double samples) { return {Kind::Silence, 0, samples}; }
const Heard gap{Kind::Silence, 0, std::nullopt};
const Heard bell{Kind::Tone, 880, 44100 * 0.040};
const Heard click{Kind::Click, 0, 44};

using Sounds = std::vector<Heard>;

Sounds operator+(Sounds a, const Sounds& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Sounds times(int count, const Sounds& sound) {
    Sounds all;
    for (int i = 0; i < count; ++i) all = all + sound;
    return all;
}

class SoundWavTest : public KorveBinaryTest {
protected:
    // The parts of the run's file, from its first sound on.
    std::vector<HeardPart> heard(const std::string& machine, const std::string& script) {
        writeAll(at("keys.txt"), script);
        const Outcome o = korve("--machine " + machine + " --script keys.txt --sound-wav run.wav");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        const std::string bytes = readAll(at("run.wav"));
        std::string error;
        const auto wav = test::readWav(bytes, error);
        if (!wav) {
            ADD_FAILURE() << "run.wav: " << error;
            return {};
        }
        EXPECT_EQ(wav->rate, 44100u);
        EXPECT_EQ(44 + 2 * wav->samples.size(), bytes.size()) << "the data runs to the file's end";
        auto parts = test::heardParts(*wav);
        if (!parts.empty() && parts.front().kind == Kind::Silence) parts.erase(parts.begin());
        return parts;
    }

    static void expectHeard(const std::vector<HeardPart>& parts, const Sounds& expected, bool wholeTickGaps) {
        ASSERT_EQ(parts.size(), expected.size()) << ::testing::PrintToString(parts);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i) + ": " + ::testing::PrintToString(parts[i]));
            const Heard& want = expected[i];
            ASSERT_EQ(parts[i].kind, want.kind);
            const double length = static_cast<double>(parts[i].length);
            if (want.kind == Kind::Tone) {
                EXPECT_NEAR(parts[i].hertz, want.hertz, want.hertz * 0.002);
            }
            if (want.length) {
                EXPECT_NEAR(length, *want.length, 2);
            } else {
                EXPECT_GE(length, 1);
                EXPECT_LE(length, 44100) << "a silence of the headless clock is short";
                if (wholeTickGaps) {
                    EXPECT_NEAR(length / tick, std::round(length / tick), 0.002);
                }
            }
        }
    }
};

// The banner's prompt, the menu's, the drive prompt's; a letter beyond P: refused with the
// error sound, then the menu's prompt; the drive prompt again, A: taken with the success
// chime, then the menu's prompt.
const char* const driveScript = "RET F6 \"Z\" RET F6 \"A\" RET\n";

TEST_F(SoundWavTest, APcPlaysItsSoundsAsTimerTonesForTheirTicks) {
    const Sounds prompt{tone(898, 1), tone(1140, 1)};
    const Sounds error{tone(0x2000, 1), tone(0x3000, 1), tone(0x4000, 1), tone(0x5000, 1),
                       tone(0x6000, 1), tone(0x7000, 1), tone(0x8000, 1), tone(0x9000, 1)};
    const Sounds success{tone(4560, 2), tone(3620, 2), tone(3044, 2)};
    expectHeard(heard("pc", driveScript),
                prompt + Sounds{gap} + prompt + Sounds{gap} + prompt + Sounds{gap} + error + prompt + Sounds{gap} +
                    prompt + Sounds{gap} + success + prompt,
                true);
}

TEST_F(SoundWavTest, AnOrvexClicksItsErrorSoundAndRingsTheBellForTheOthers) {
    // 32 clicks, one every 12 ms; the success bell and the menu's come at once, one after the other.
    const Sounds error = times(32, {click, silence(44100 * 0.012 - 44)});
    const Heard twoBells{Kind::Tone, 880, 2 * *bell.length};
    expectHeard(heard("orvex", driveScript),
                Sounds{bell, gap, bell, gap, bell, gap} + error + Sounds{bell, gap, bell, gap, twoBells}, false);
}

// Past a file-size limit the run goes on to its end without the rest of its sound, and
// says why in one line.
TEST_F(SoundWavTest, AFileThatCannotTakeTheSoundIsToldInOneLineAtTheEnd) {
    writeAll(at("keys.txt"), driveScript);
    const auto result = test::runCommand("cd '" + dir.path().string() + "' && ulimit -f 40 && '" KORVE_BINARY
                                         "' --script keys.txt --sound-wav run.wav --screen-dump screen.txt 2>err.txt");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(readAll(at("err.txt")), "korve: run.wav: File too large\n");
    EXPECT_LT(fs::file_size(at("run.wav")), 160000u / 2) << "the run's sound takes 160 KB; 20 or 40 KB fit";
    EXPECT_TRUE(fs::exists(at("screen.txt"))) << "the run went on to its end";
}

}  // namespace
}  // namespace korve::host
