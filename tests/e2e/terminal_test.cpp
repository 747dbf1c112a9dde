// The real binary in a real terminal: tmux runs it on an image made by mkfs.fat, keys go in
// with send-keys and the screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

TEST(Terminal, ReachesTheMenuOpensHelpAndLeavesWithF9OnAnImageFromMkfsFat) {
    if (!requireTool("tmux") || !requireTool("mkfs.fat")) GTEST_SKIP() << "tmux or mkfs.fat missing";
    TempDir dir;
    const fs::path image = dir.path() / "floppy.img";
    ASSERT_EQ(runCommand("mkfs.fat -C " + image.string() + " 1440 >/dev/null").status, 0);

    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + image.string() + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("Abandon All Hope Ye Who Enter Here")) << tmux.screen();
    tmux.keys("F1");
    ASSERT_TRUE(tmux.waitFor("Hellp From KORVE")) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Press Any Key:")) << tmux.screen();
    tmux.keys("x");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0")) << tmux.screen();
    const std::string after = tmux.screen();
    EXPECT_EQ(after.find("Abandon All Hope"), std::string::npos) << "the terminal's own screen is back:\n" << after;
}

TEST(Terminal, AFailureMessageStaysAboveTheShellsPromptAfterTheExit) {
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    TempDir dir;
    const fs::path image = dir.path() / "blank.img";
    ASSERT_EQ(runCommand("head -c 368640 /dev/zero > " + image.string()).status, 0);

    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + image.string() + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("korve ended with 1")) << tmux.screen();
    const std::string after = tmux.screen();
    const auto message = after.find("UNKNOWN DISK FORMAT!!\n");
    ASSERT_NE(message, std::string::npos) << after;
    EXPECT_LT(message, after.find("korve ended with 1"));
    EXPECT_EQ(after.find("river STYX"), std::string::npos) << "the run ends before the banner";
}

// What the image holds instead, told on the line after the message, once the terminal's own
// screen is back.
TEST(Terminal, TheLineAfterUnknownDiskFormatSaysWhatTheImageHolds) {
    if (!requireTool("tmux") || !requireTool("mke2fs")) GTEST_SKIP() << "tmux or mke2fs missing";
    TempDir dir;
    const fs::path image = dir.path() / "linux.img";
    ASSERT_EQ(runCommand("truncate -s 8M " + image.string() + " && mke2fs -q -t ext4 " + image.string()).status, 0);
    Tmux tmux;
    ASSERT_TRUE(tmux.start("cd " + dir.path().string() + " && " + KORVE_BINARY +
                           " linux.img; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("korve ended with 1")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("UNKNOWN DISK FORMAT!!\nkorve: linux.img holds an ext4 file system, not FAT\n"
                                 "korve ended with 1"),
              std::string::npos)
        << tmux.screen();
    EXPECT_EQ(tmux.pane("#{alternate_on}"), "0");
}

TEST(Terminal, TheKeypadEnterSequenceIsToldApartFromReturn) {
    // ESC O M, the keypad's Enter in application mode: on a PC a Return (E00Dh), which goes
    // on from the banner; on an Orvex its own code 8Dh, which leaves.
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* machine;
        const char* expected;
    };
    for (const Case& c : {Case{"pc", "Abandon All Hope"}, Case{"orvex", "korve ended with 0"}}) {
        SCOPED_TRACE(c.machine);
        Tmux tmux;
        ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " --machine " + c.machine +
                               "; echo korve ended with $?; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
        tmux.keys("-H 1b 4f 4d");
        ASSERT_TRUE(tmux.waitFor(c.expected)) << tmux.screen();
    }
}


TEST(Terminal, EscapeAndADigitIsAFunctionKey) {
    // Alt and 1 sends ESC 1 in most terminals: F1, the help screen, where the terminal keeps
    // F1 for its own help.
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("-H 1b 31");
    ASSERT_TRUE(tmux.waitFor("Hellp From KORVE")) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("Press Any Key:")) << tmux.screen();
    tmux.keys("x");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("-H 1b 39");  // F9 leaves
    ASSERT_TRUE(tmux.waitFor("korve ended with 0")) << tmux.screen();
}

TEST(Terminal, EscapeWaitsAsLongAsEscdelaySaysForTheRestOfASequence) {
    // The keypad's Enter (ESC O M) arrives split, its ESC apart from the rest, as over a slow
    // link: with a long ESCDELAY it is still one key, a Return on a PC, which goes on from the
    // banner (ESC alone would leave).
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    Tmux tmux;
    ASSERT_TRUE(tmux.start("ESCDELAY=20000 " + std::string(KORVE_BINARY) + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    tmux.keys("-H 1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the split, longer than the default delay
    tmux.keys("-H 4f 4d");
    ASSERT_TRUE(tmux.waitFor("Abandon All Hope")) << tmux.screen();
}

TEST(Terminal, TheBellCharacterRingsTheTerminalBellUnlessSoundIsOff) {
    // The drive prompt takes one character: a second one is rubbed out with a bell.
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* sound;
        const char* bell;
    };
    for (const Case& c : {Case{"errors", "1"}, Case{"off", "0"}}) {  // "all" rings for the prompts as well
        SCOPED_TRACE(c.sound);
        Tmux tmux;
        ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " --sound " + c.sound + "; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
        tmux.keys("F6");
        ASSERT_TRUE(tmux.waitFor("Enter Drive:")) << tmux.screen();
        ASSERT_EQ(tmux.pane("#{window_bell_flag}"), "0");
        tmux.keys("a b BSpace c");  // "b" overflows the line; "c" shows that it was handled
        ASSERT_TRUE(tmux.waitFor("Enter Drive: c")) << tmux.screen();
        EXPECT_EQ(tmux.pane("#{window_bell_flag}"), c.bell);
    }
}

// At 70x20 the screen cannot be seen: a write typed then (a byte, F3 and its Y) is thrown away
// with every other key, as the notice says, and the image is as it was once the terminal is
// large again. The keys after it were typed seeing the screen, and count.
TEST(Terminal, AWriteTypedWhileTheTerminalIsTooSmallIsThrownAway) {
    if (!requireTool("tmux") || !requireTool("mkfs.fat")) GTEST_SKIP() << "tmux or mkfs.fat missing";
    TempDir dir;
    const fs::path image = dir.path() / "floppy.img";
    ASSERT_EQ(runCommand("mkfs.fat -C " + image.string() + " 1440 >/dev/null && cp " + image.string() + " " +
                         (dir.path() / "before.img").string())
                  .status,
              0);
    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " " + image.string() + "; echo korve ended with $?; sleep 60"));
    ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("F3");
    ASSERT_TRUE(tmux.waitFor("Enter Command Or Data:")) << tmux.screen();
    tmux.resize(70, 20);
    ASSERT_TRUE(tmux.waitFor("KORVE needs a terminal of at least 80x24; this one is 70x20. Keys\ntyped while it is "
                             "this small are thrown away."))
        << tmux.screen();
    tmux.keys("4 1 F3 y");
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.waitFor("Enter Command Or Data:")) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("thrown away"), std::string::npos) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0")) << tmux.screen();
    EXPECT_EQ(runCommand("cmp " + image.string() + " " + (dir.path() / "before.img").string()).status, 0)
        << "a key typed unseen reached the disk";
}

// How each cell of a capture-pane -e looks on a terminal without colours: bold, reverse video.
struct CellLook {
    bool bold = false;
    bool reverse = false;
    bool operator==(const CellLook&) const = default;
};

// The capture's rows of cells. Its SGR sequences carry on from cell to cell and row to row;
// a UTF-8 character is one cell.
std::vector<std::vector<CellLook>> cellLooks(const std::string& capture) {
    std::vector<std::vector<CellLook>> rows(1);
    CellLook look;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(capture[i]);
        if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhlnsu", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') {
                std::stringstream parameters(capture.substr(i + 2, end - i - 2));
                std::string p;
                bool any = false;
                while (std::getline(parameters, p, ';')) {
                    any = true;
                    if (p.empty() || p == "0") look = {};
                    else if (p == "1") look.bold = true;
                    else if (p == "22") look.bold = false;
                    else if (p == "7") look.reverse = true;
                    else if (p == "27") look.reverse = false;
                }
                if (!any) look = {};
            }
            i = end;
        } else if (c == '\n') {
            rows.emplace_back();
        } else if ((c & 0xC0) != 0x80) {
            rows.back().push_back(look);
        }
    }
    return rows;
}

TEST(Terminal, AMonochromeTerminalShowsTheHighlightApartFromTheTextBesideIt) {
    // The pointed byte and the active word of the HEX/ASCII indicator are highlighted: on a
    // PC in high intensity, on an Orvex in reverse video, on white and blue after F7 as well.
    // vt100 has no colours; sun has no bold either.
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* term;
        const char* machine;
        bool colour;
    };
    for (const Case& c : {Case{"vt100", "pc", false}, Case{"vt100", "pc", true}, Case{"vt100", "orvex", false},
                          Case{"vt100", "orvex", true}, Case{"sun", "pc", false}, Case{"sun", "orvex", true}}) {
        SCOPED_TRACE(std::string(c.term) + " " + c.machine + (c.colour ? " colour" : ""));
        Tmux tmux;
        ASSERT_TRUE(tmux.start("TERM=" + std::string(c.term) + " " + KORVE_BINARY + " --machine " + c.machine +
                               "; echo korve ended with $?; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS")) << tmux.screen();
        if (c.colour) {
            tmux.keys("F7");
            ASSERT_TRUE(tmux.waitFor("Function:")) << tmux.screen();
        }
        tmux.keys("F3");
        ASSERT_TRUE(tmux.waitFor("Enter Command Or Data:")) << tmux.screen();
        const std::string capture = tmux.screenWithColours();
        const auto rows = cellLooks(capture);
        ASSERT_GE(rows.size(), 18u) << capture;
        ASSERT_GE(rows[6].size(), 15u) << capture;
        ASSERT_GE(rows[17].size(), 30u) << capture;
        // Row 7, the first data row: the pointed byte EB at columns 11-12, the next one at 14-15.
        EXPECT_NE(rows[6][10], rows[6][13]) << "the pointed byte looks like the next one:\n" << capture;
        // Row 18: HEX at columns 22-24 is active, ASCII at 26-30 is not.
        EXPECT_NE(rows[17][21], rows[17][25]) << "HEX and ASCII look alike:\n" << capture;
    }
}

// Whether stty -a shows the setting on (the word alone, not with a "-" before it).
bool settingOn(const std::string& stty, const std::string& word) {
    return std::regex_search(stty, std::regex("(^|\\s)" + word + "(\\s|$)"));
}

TEST(Terminal, EverySignalThatEndsTheRunLeavesTheTerminalAsItWas) {
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* signal;
        int status;
    };
    // QUIT and TERM end the run in order; SEGV and ABRT kill it, after their handler has
    // given the terminal back.
    for (const Case& c : {Case{"QUIT", 131}, Case{"SEGV", 139}, Case{"ABRT", 134}, Case{"TERM", 143}}) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        const fs::path pidFile = dir.path() / "pid";
        Tmux tmux;
        ASSERT_TRUE(tmux.start("sh -c \"echo \\$\\$ > " + pidFile.string() + "; ulimit -c 0; exec " + KORVE_BINARY +
                               "\"; echo korve ended with $?; stty -a; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX")) << tmux.screen();
        ASSERT_EQ(tmux.pane("#{alternate_on}"), "1");
        std::string pid;
        std::ifstream(pidFile) >> pid;
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(runCommand("kill -" + std::string(c.signal) + " " + pid).status, 0);
        ASSERT_TRUE(tmux.waitFor("korve ended with " + std::to_string(c.status))) << tmux.screen();
        ASSERT_TRUE(tmux.waitFor("echoctl")) << tmux.screen();  // the end of stty's output
        const std::string after = tmux.screen();
        for (const char* setting : {"icanon", "echo", "isig", "icrnl", "onlcr"})
            EXPECT_TRUE(settingOn(after, setting)) << setting << " in\n" << after;
        EXPECT_EQ(tmux.pane("#{alternate_on} #{keypad_flag} #{cursor_flag}"), "0 0 1");
    }
}

TEST(Terminal, ATerminalThatCannotShowTheScreenIsRefusedInOneLine) {
    if (!requireTool("tmux")) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* environment;
        int columns, rows;
        const char* line;
    };
    for (const Case& c : {Case{"TERM=dumb ", 80, 25, "cannot use the terminal (TERM=dumb): it cannot move the cursor"},
                          Case{"", 79, 25, "the terminal is 79x25; KORVE needs at least 80x24"},
                          Case{"", 100, 23, "the terminal is 100x23; KORVE needs at least 80x24"}}) {
        SCOPED_TRACE(c.line);
        Tmux tmux;
        ASSERT_TRUE(tmux.start(c.environment + std::string(KORVE_BINARY) + "; echo korve ended with $?; sleep 60",
                               c.columns, c.rows));
        ASSERT_TRUE(tmux.waitFor("korve ended with 2")) << tmux.screen();
        const std::string after = tmux.screen();
        EXPECT_EQ(after.rfind("korve: " + std::string(c.line) + "\nkorve ended with 2\n", 0), 0u) << after;
        EXPECT_EQ(tmux.pane("#{alternate_on} #{keypad_flag}"), "0 0");
    }
}

}  // namespace
}  // namespace korve::test
