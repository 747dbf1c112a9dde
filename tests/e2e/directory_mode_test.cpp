// Directory mode and file mode in a real terminal, on images made by mkfs.fat and filled by
// mtools: a listing, a change into a sub-directory, an attribute change the FAT tools read
// back, a file walked to its last cluster, and names whose bytes a terminal would obey.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/directory_oracle.h"
#include "support/fat_oracle.h"
#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds allowed{30};

class DirectoryModeTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!requireTool("tmux") || !requireTool("mkfs.fat") || !requireTool("mcopy") || !requireTool("mmd") ||
            !requireTool("mattrib") || !requireTool("fsck.fat"))
            GTEST_SKIP() << "tmux or the FAT tools missing";
        ASSERT_EQ(runCommand("mkfs.fat -C '" + image.string() + "' 1440 >/dev/null").status, 0);
    }

    void copyIn(const std::string& name, const std::string& bytes, const std::string& target) {
        const fs::path file = dir.path() / name;
        writeWholeFile(file.string(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_EQ(runCommand("mcopy -i '" + image.string() + "' '" + file.string() + "' " + target).status, 0);
    }

    // From the banner through the main menu into directory mode.
    void openDirectoryMode() {
        ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + image.string() + "; echo korve ended with $?; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX", allowed)) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("F2 - Directory Mode", allowed)) << tmux.screen();
        tmux.keys("F2");
        ASSERT_TRUE(tmux.waitFor("Directory Mode Menu", allowed)) << tmux.screen();
    }

    void leave() {
        tmux.keys("F9");
        ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS", allowed)) << tmux.screen();
        tmux.keys("F9");
        ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();
    }

    TempDir dir;
    fs::path image = dir.path() / "floppy.img";
    Tmux tmux;
};

TEST_F(DirectoryModeTerminal, ListsChangesIntoASubDirectorySetsBitsAndWalksAFileToItsLastCluster) {
    ASSERT_EQ(runCommand("mmd -i '" + image.string() + "' ::/WORK").status, 0);
    copyIn("note.txt", "a note", "::/NOTE.TXT");
    // Six clusters of 512 bytes, each opening with its number.
    std::string big;
    for (int k = 0; k < 6; ++k) big += "CLUSTER" + std::to_string(k) + std::string(504, static_cast<char>('a' + k));
    copyIn("big.dat", big.substr(0, 2900), "::/WORK/BIG.DAT");

    openDirectoryMode();
    tmux.keys("F2");
    ASSERT_TRUE(tmux.waitFor("WORK    .    [...D.]      NOTE    .TXT [....A]", allowed)) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Press Any Key:", allowed)) << tmux.screen();
    tmux.keys("Space");
    ASSERT_TRUE(tmux.waitFor("F4 - Change File Attributes", allowed)) << tmux.screen();

    tmux.keys("F3");
    ASSERT_TRUE(tmux.waitFor("Enter Valid Path Name:", allowed)) << tmux.screen();
    tmux.keys("work Enter");
    ASSERT_TRUE(tmux.waitFor(" PATH ==>  work", allowed)) << tmux.screen();

    tmux.keys("F4");
    ASSERT_TRUE(tmux.waitFor("Enter Valid Path Name And File Attributes:", allowed)) << tmux.screen();
    tmux.keys("'BIG.DAT -rh' Enter");
    ASSERT_TRUE(tmux.waitFor("** ATTRIBUTES MODIFIED **", allowed)) << tmux.screen();
    tmux.keys("F2");
    ASSERT_TRUE(tmux.waitFor("BIG     .DAT [RH...]", allowed)) << tmux.screen();
    tmux.keys("Space");
    ASSERT_TRUE(tmux.waitFor("F4 - Change File Attributes", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("F4 - File Mode", allowed)) << tmux.screen();

    // The current directory is still WORK: file mode finds the file there.
    tmux.keys("F4");
    ASSERT_TRUE(tmux.waitFor(" Enter File Name:", allowed)) << tmux.screen();
    tmux.keys("big.dat Enter");
    ASSERT_TRUE(tmux.waitFor("FILE MODE", allowed)) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("CLUSTER0", allowed)) << tmux.screen();
    // END: the last cluster's last byte; three blocks back is its first block.
    tmux.keys("End PageUp PageUp PageUp");
    ASSERT_TRUE(tmux.waitFor("CLUSTER5", allowed)) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor(" Enter Command Or Data:", allowed)) << tmux.screen();
    leave();

    EXPECT_EQ(mattribLetters(image.string(), "::/WORK/BIG.DAT"), "HR");
    const auto check = runCommand("fsck.fat -n '" + image.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
}

// Names are bytes on the disk: ones that hold ESC, CSI and OSC sequences are listed as the
// block view shows bytes, and the terminal's title, screen and modes stay as they were.
TEST_F(DirectoryModeTerminal, NamesHoldingTerminalSequencesLeaveTheTerminalAsItWas) {
    copyIn("a", "a", "::/A.TXT");
    copyIn("b", "b", "::/B.TXT");
    copyIn("c", "c", "::/C.TXT");
    std::vector<std::uint8_t> bytes = readWholeFile(image.string());
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"A       TXT", "\x1b]2;EVIL\x07\x1b" "c"},          // OSC title, BEL, full reset
        {"B       TXT", "\x1b[?1049l\x9b" "2J"},           // leave the alternate screen; 8-bit CSI clear
        {"C       TXT", "\x9d" "0;X\x07\x1b(0\x0e\x1b" "7"}};  // 8-bit OSC; line drawing; shift out; save
    const std::size_t root = 19 * 512;
    for (const auto& [from, to] : renames) {
        bool found = false;
        for (std::size_t at = root; at < root + 224 * 32; at += 32)
            if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 11) == from) {
                std::copy_n(to.begin(), 11, bytes.begin() + static_cast<std::ptrdiff_t>(at));
                found = true;
            }
        ASSERT_TRUE(found) << from;
    }
    writeWholeFile(image.string(), bytes);

    openDirectoryMode();
    const std::string modes = "#{pane_title}|#{alternate_on}|#{cursor_flag}|#{insert_flag}|#{keypad_flag}|"
                              "#{keypad_cursor_flag}|#{origin_flag}|#{wrap_flag}|#{mouse_any_flag}";
    const std::string before = tmux.pane(modes);
    tmux.keys("F2");
    ASSERT_TRUE(tmux.waitFor(".]2;EVIL...c [....A]      .[?1049l..2J [....A]      .0;X..(0...7 [....A]", allowed))
        << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Press Any Key:", allowed)) << tmux.screen();
    EXPECT_EQ(tmux.pane(modes), before);
    EXPECT_NE(tmux.pane("#{pane_title}"), "EVIL");
    EXPECT_NE(tmux.pane("#{pane_title}"), "X");
    tmux.keys("Space");
    ASSERT_TRUE(tmux.waitFor("F4 - Change File Attributes", allowed)) << tmux.screen();
    leave();
}

}  // namespace
}  // namespace korve::test
