// Un-erase, the drive change and the colour toggle in a real terminal: a file erased by
// mdel on a mkfs.fat image comes back, F6 moves to a second image, F7 paints the screen
// white on blue.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/fat_oracle.h"
#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

// The repaint loop below stops as soon as its condition holds, so a generous limit there costs
// time only on a failing run.
constexpr std::chrono::seconds allowed{30};

// Whether the captured screen (with its escape sequences) sets that background anywhere.
bool setsBackground(const std::string& screen, int code) {
    // Parameters before and after the code are optional, so 44 is found in ESC[44m and in
    // ESC[1;37;44m. Each neighbour must end or begin with a semicolon, which keeps 144 from
    // passing for 44.
    return std::regex_search(screen, std::regex("\x1b\\[(\\d+;)*" + std::to_string(code) + "(;\\d+)*m"));
}

TEST(UneraseTerminal, RecoversAFileThenChangesDriveAndTurnsTheScreenWhiteOnBlue) {
    for (const char* tool : {"tmux", "mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const fs::path first = dir.path() / "first.img", second = dir.path() / "second.img";
    std::string text;
    // The text comes to 6090 bytes (200 lines of 28 fixed characters plus 490 digits), or 12
    // sectors of 512 bytes. The line numbers make a lost or misplaced sector show up in the final
    // comparison.
    for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line) + " of the erased report\r\n";
    writeWholeFile((dir.path() / "report.txt").string(), std::vector<std::uint8_t>(text.begin(), text.end()));
    // The && chain turns a failure of one step into a nonzero status for the whole command. mdel
    // marks the directory entry and frees the clusters but leaves their contents on the image,
    // which is what makes recovery possible.
    ASSERT_EQ(runCommand("cd '" + dir.path().string() +
                         "' && mkfs.fat -C first.img 1440 >/dev/null && mkfs.fat -C second.img 720 >/dev/null"
                         " && mcopy -i first.img report.txt ::REPORT.TXT && mdel -i first.img ::REPORT.TXT")
                  .status,
              0);

    Tmux tmux;
    // The second image is reached further down as drive B. The closing sleep keeps the pane alive
    // after the exit so its last screen can still be read.
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + first.string() + " " + second.string() +
                           "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX", allowed)) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("F5 - Un-Erase File", allowed)) << tmux.screen();
    tmux.keys("F5");
    ASSERT_TRUE(tmux.waitFor("DO YOU WISH TO CONTINUE (Y or N)?", allowed)) << tmux.screen();
    tmux.keys("y");
    ASSERT_TRUE(tmux.waitFor("Located In A Sub-Directory (Y or N)?", allowed)) << tmux.screen();
    tmux.keys("n");
    ASSERT_TRUE(tmux.waitFor("Enter The Name Of The File To Recover:", allowed)) << tmux.screen();
    // Deleting a FAT file overwrites the first byte of its name in the directory, so the leading R
    // has to come from this input.
    tmux.keys("report.txt Enter");
    ASSERT_TRUE(tmux.waitFor("*** FILE RECOVERY COMPLETE ***", allowed)) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Function:", allowed)) << tmux.screen();

    tmux.keys("F6");
    ASSERT_TRUE(tmux.waitFor("Enter Drive:", allowed)) << tmux.screen();
    tmux.keys("b Enter");
    ASSERT_TRUE(tmux.waitFor(" DRIVE ==>  B", allowed)) << tmux.screen();
    // Taken before F7 as the baseline: background 40 is black and 44 is blue, so a 44 found later
    // comes from the toggle.
    const std::string monochrome = tmux.screenWithColours();
    EXPECT_TRUE(setsBackground(monochrome, 40)) << monochrome;
    EXPECT_FALSE(setsBackground(monochrome, 44)) << monochrome;

    tmux.keys("F7");
    // The repaint reaches the terminal in pieces on a loaded machine: wait for all of it.
    std::string colour;
    // On a timeout the loop simply ends, and the expectations after it report the last capture.
    for (auto until = std::chrono::steady_clock::now() + allowed; std::chrono::steady_clock::now() < until;) {
        colour = tmux.screenWithColours();
        if (setsBackground(colour, 44) && !setsBackground(colour, 40) &&
            tmux.screen().find("Abandon All Hope Ye Who Enter Here") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(setsBackground(colour, 44)) << colour;
    EXPECT_FALSE(setsBackground(colour, 40)) << "every cell is on blue: " << colour;
    EXPECT_NE(tmux.screen().find("Abandon All Hope Ye Who Enter Here"), std::string::npos);

    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();
    EXPECT_EQ(runCommand("fsck.fat -n '" + first.string() + "' 2>&1").status, 0);
    // Compares length as well as content, so a chain rebuilt too short or in the wrong order fails
    // here even when fsck.fat finds the file system consistent.
    EXPECT_EQ(runCommand("mtype -i '" + first.string() + "' ::REPORT.TXT").output, text);
    EXPECT_EQ(runCommand("fsck.fat -n '" + second.string() + "' 2>&1").status, 0);
}

}  // namespace
}  // namespace korve::test
