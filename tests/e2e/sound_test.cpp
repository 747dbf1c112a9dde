// The sounds of a run in a real terminal: written to --sound-wav as they come on the real
// clock, and under --sound speaker without a sound server, rung on the terminal's bell.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/heard_sound.h"
#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TerminalSound, TheSoundsGoToTheWavFileAsTheTerminalRunHadThem) {
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    TempDir dir;
    const fs::path wav = dir.path() / "run.wav";
    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " --sound-wav " + wav.string() +
                           "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0")) << tmux.screen();

    std::string error;
    const auto samples = readWav(readFile(wav), error);
    ASSERT_TRUE(samples) << error;
    auto parts = heardParts(*samples);
    if (!parts.empty() && parts.front().kind == HeardPart::Kind::Silence) parts.erase(parts.begin());
    // The banner's prompt sound and the menu's, each two tones; between them as long as the
    // key took to come, up to a second, or nothing where it came while the first still played.
    // A tone lasts whole ticks: one, or more on a loaded machine.
    ASSERT_TRUE(parts.size() == 4 || parts.size() == 5) << ::testing::PrintToString(parts);
    if (parts.size() == 5) {
        EXPECT_EQ(parts[2].kind, HeardPart::Kind::Silence);
        EXPECT_LE(parts[2].length, samples->rate);
        parts.erase(parts.begin() + 2);
    }
    const double tick = samplesPerTick(samples->rate);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(parts[i]));
        ASSERT_EQ(parts[i].kind, HeardPart::Kind::Tone);
        const double hertz = i % 2 == 0 ? 1193182.0 / 898 : 1193182.0 / 1140;
        EXPECT_NEAR(parts[i].hertz, hertz, hertz * 0.002);
        const double ticks = static_cast<double>(parts[i].length) / tick;
        EXPECT_GE(std::round(ticks), 1);
        EXPECT_NEAR(ticks, std::round(ticks), 0.002);
    }
}

TEST(TerminalSound, TheSpeakerWithoutASoundServerRingsTheBellAndSaysSoInOneLineAtTheExit) {
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    TempDir dir;
    fs::create_directory(dir.path() / "runtime");  // no server's socket in it
    const fs::path err = dir.path() / "stderr.txt";
    Tmux tmux;
    ASSERT_TRUE(tmux.start("PULSE_SERVER=unix:" + (dir.path() / "no-server").string() + " XDG_RUNTIME_DIR=" +
                           (dir.path() / "runtime").string() + " " + KORVE_BINARY + " --sound speaker 2>" +
                           err.string() + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    // The banner's prompt sound rang the bell, as every sound does with --sound all.
    EXPECT_EQ(tmux.pane("#{window_bell_flag}"), "1");
    tmux.keys("x");  // any key but Enter leaves at the banner
    ASSERT_TRUE(tmux.waitFor("korve ended with 0")) << tmux.screen();
    const std::string said = readFile(err);
    EXPECT_TRUE(std::regex_match(said, std::regex("korve: --sound speaker: [^\n]+; the terminal bell rang instead\n")))
        << said;
}

}  // namespace
}  // namespace korve::test
