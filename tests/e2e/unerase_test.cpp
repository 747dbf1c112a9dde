// Un-erase, the drive change and the colour toggle in a real terminal: a file erased by
// mdel on a mkfs.fat image comes back, F6 moves to a second image, F7 paints the screen
// white on blue; a file found with --list-erased comes back under its long name.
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

// Starts KORVE on the images in tmux and answers the un-erase's warning: the question of
// where the file lies stands on the screen.
void openUnerase(Tmux& tmux, const std::string& images) {
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + images + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX", allowed)) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("F5 - Un-Erase File", allowed)) << tmux.screen();
    tmux.keys("F5");
    ASSERT_TRUE(tmux.waitFor("DO YOU WISH TO CONTINUE (Y or N)?", allowed)) << tmux.screen();
    tmux.keys("y");
    ASSERT_TRUE(tmux.waitFor("Located In A Sub-Directory (Y or N)?", allowed)) << tmux.screen();
}

TEST(UneraseTerminal, RecoversAFileThenChangesDriveAndTurnsTheScreenWhiteOnBlue) {
    for (const char* tool : {"tmux", "mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const fs::path first = dir.path() / "first.img", second = dir.path() / "second.img";
    std::string text;
    for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line) + " of the erased report\r\n";
    writeWholeFile((dir.path() / "report.txt").string(), std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(runCommand("cd '" + dir.path().string() +
                         "' && mkfs.fat -C first.img 1440 >/dev/null && mkfs.fat -C second.img 720 >/dev/null"
                         " && mcopy -i first.img report.txt ::REPORT.TXT && mdel -i first.img ::REPORT.TXT")
                  .status,
              0);

    Tmux tmux;
    ASSERT_NO_FATAL_FAILURE(openUnerase(tmux, first.string() + " " + second.string()));
    tmux.keys("n");
    ASSERT_TRUE(tmux.waitFor("Enter The Name Of The File To Recover:", allowed)) << tmux.screen();
    tmux.keys("report.txt Enter");
    ASSERT_TRUE(tmux.waitFor("*** FILE RECOVERY COMPLETE ***", allowed)) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Function:", allowed)) << tmux.screen();

    tmux.keys("F6");
    ASSERT_TRUE(tmux.waitFor("Enter Drive:", allowed)) << tmux.screen();
    tmux.keys("b Enter");
    ASSERT_TRUE(tmux.waitFor(" DRIVE ==>  B", allowed)) << tmux.screen();
    const std::string monochrome = tmux.screenWithColours();
    EXPECT_TRUE(setsBackground(monochrome, 40)) << monochrome;
    EXPECT_FALSE(setsBackground(monochrome, 44)) << monochrome;

    tmux.keys("F7");
    // The repaint reaches the terminal in pieces on a loaded machine: wait for all of it.
    std::string colour;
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
    EXPECT_EQ(runCommand("mtype -i '" + first.string() + "' ::REPORT.TXT").output, text);
    EXPECT_EQ(runCommand("fsck.fat -n '" + second.string() + "' 2>&1").status, 0);
}

// As a new user: a card of 2 GB whose photo notes mdel erased. --list-erased names the file
// by its alias and tells that a first cluster will be asked; the un-erase shows the long name
// and the candidates, the one with data first, and mdir shows the long name again.
TEST(UneraseTerminal, AFileFoundByListErasedComesBackUnderItsLongName) {
    for (const char* tool : {"tmux", "mkfs.fat", "fsck.fat", "mcopy", "mdel", "mmd", "mdir", "mtype"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const fs::path card = dir.path() / "card.img";
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "day " + std::to_string(line) + " of the holiday\n";
    writeWholeFile((dir.path() / "notes.txt").string(), std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(runCommand("cd '" + dir.path().string() +
                         "' && truncate -s 2G card.img && mkfs.fat -F 32 card.img >/dev/null && mmd -i card.img ::Photos"
                         " && mcopy -i card.img notes.txt '::Photos/Holiday photos 2019.txt'"
                         " && mdel -i card.img '::Photos/Holiday photos 2019.txt'")
                  .status,
              0);

    const CommandResult listed = runCommand("'" KORVE_BINARY "' --list-erased '" + card.string() + "'");
    ASSERT_EQ(listed.status, 0);
    const std::regex line(R"(\n\\PHOTOS\t/Photos\t(HOLIDA~1\.TXT)\tHoliday photos 2019\.txt\t[0-9]+\t[-0-9]+\t[:0-9]+\t[0-9]+\tfile\tchoice\t[0-9]+\t([0-9]+)\n)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listed.output, found, line)) << listed.output;
    const std::string alias = found[1], starts = found[2];

    Tmux tmux;
    ASSERT_NO_FATAL_FAILURE(openUnerase(tmux, card.string()));
    tmux.keys("y");
    ASSERT_TRUE(tmux.waitFor("Enter The Name Of That Sub-Directory:", allowed)) << tmux.screen();
    tmux.keys("PHOTOS Enter");
    ASSERT_TRUE(tmux.waitFor("Enter The Name Of The File To Recover:", allowed)) << tmux.screen();
    tmux.keys("'" + alias + "' Enter");
    ASSERT_TRUE(tmux.waitFor("Or Anything Else To Abort:", allowed)) << tmux.screen();
    // The whole question on the 80x25 screen: the file, the count, the header, the candidates.
    const std::string screen = tmux.screen();
    EXPECT_NE(screen.find(" FILE ==>  ?OLIDA~1.TXT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Holiday photos 2019.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find("0" + starts + " Free Clusters May Be Where The File Begins."), std::string::npos) << screen;
    EXPECT_NE(screen.find(" #  CLUSTER   DATA"), std::string::npos) << screen;
    EXPECT_NE(screen.find("01. 00000004h 64 61 79 20 30 20 6F 66 20 74 68 65 20 68 6F 6C day 0 of the hol"), std::string::npos) << screen;
    EXPECT_NE(screen.find("02. 00010004h 00 00"), std::string::npos) << screen;
    tmux.keys("1 Enter");
    ASSERT_TRUE(tmux.waitFor("*** FILE RECOVERY COMPLETE ***", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();

    EXPECT_EQ(runCommand("fsck.fat -n '" + card.string() + "' 2>&1").status, 0);
    const std::string mdir = runCommand("mdir -i '" + card.string() + "' ::Photos").output;
    EXPECT_TRUE(std::regex_search(mdir, std::regex("\nHOLIDA~1 TXT +" + std::to_string(text.size()) +
                                                   " .*  Holiday photos 2019\\.txt\n")))
        << mdir;
    EXPECT_EQ(runCommand("mtype -i '" + card.string() + "' '::Photos/Holiday photos 2019.txt'").output, text);
}

}  // namespace
}  // namespace korve::test
