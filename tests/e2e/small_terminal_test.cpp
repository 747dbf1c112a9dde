// The real binary in a terminal of 80x24, the size most terminal windows open with, on both
// machine families: the banner, the main menu, every mode and its help, a search, a write and
// the un-erase with its listing, each prompt and message seen on the 24 lines, the status
// line always the last of them; and what was written is on the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds allowed{30};

std::vector<std::string> linesOf(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Tour {
public:
    explicit Tour(Tmux& tmux) : tmux_(tmux) {}

    // Types the keys and waits until the screen shows every text; each is then on one of the
    // 24 lines, and a prompt or message of the status line on the last of them.
    void step(const std::string& keys, std::initializer_list<std::string> texts, const std::string& statusLine = "") {
        if (::testing::Test::HasFatalFailure()) return;  // the tour stopped at an earlier step
        if (!keys.empty()) tmux_.keys(keys);
        for (const std::string& text : texts) ASSERT_TRUE(tmux_.waitFor(text, allowed)) << keys << "\n" << tmux_.screen();
        if (statusLine.empty()) return;
        ASSERT_TRUE(tmux_.waitFor(statusLine, allowed)) << keys << "\n" << tmux_.screen();
        const std::vector<std::string> lines = linesOf(tmux_.screen());
        ASSERT_EQ(lines.size(), 24u) << tmux_.screen();
        EXPECT_NE(lines.back().find(statusLine), std::string::npos) << keys << ": the status line is the last\n"
                                                                << tmux_.screen();
    }

private:
    Tmux& tmux_;
};

void tourAt80x24(const std::string& machine) {
    for (const char* tool : {"tmux", "mkfs.fat", "mcopy", "mdel", "mtype"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const fs::path image = dir.path() / "floppy.img";
    std::string readme = "THE NEEDLE\r\n", report, seport;
    for (int line = 0; line < 40; ++line) readme += "readme line " + std::to_string(line) + "\r\n";
    for (int line = 0; line < 30; ++line) report += "first report line " + std::to_string(line) + "\r\n";
    for (int line = 0; line < 30; ++line) seport += "second report line " + std::to_string(line) + "\r\n";
    writeWholeFile((dir.path() / "readme.txt").string(), {readme.begin(), readme.end()});
    writeWholeFile((dir.path() / "report.txt").string(), {report.begin(), report.end()});
    writeWholeFile((dir.path() / "seport.txt").string(), {seport.begin(), seport.end()});
    // Two erased files whose names differ in the first letter only: the un-erase lists both.
    ASSERT_EQ(runCommand("cd '" + dir.path().string() +
                         "' && mkfs.fat -C floppy.img 1440 >/dev/null && mcopy -i floppy.img readme.txt ::README.TXT"
                         " && mcopy -i floppy.img report.txt ::REPORT.TXT && mcopy -i floppy.img seport.txt ::SEPORT.TXT"
                         " && mdel -i floppy.img ::REPORT.TXT ::SEPORT.TXT")
                  .status,
              0);

    Tmux tmux;
    ASSERT_TRUE(tmux.start(std::string(KORVE_BINARY) + " --machine " + machine + " " + image.string() +
                               "; echo korve ended with $?; sleep 60",
                           80, 24));
    Tour tour(tmux);
    tour.step("", {"KORVE - The Full-Screen Disk Editor", "cross the river STYX", "relative safety of MS-DOS:"});
    tour.step("Enter", {"Abandon All Hope Ye Who Enter Here", "F9 - Exit To MS-DOS", "Function:"});
    tour.step("F1", {"Hellp From KORVE"}, "Press Any Key:");
    tour.step("x", {"F9 - Exit To MS-DOS"});

    // Directory mode, its help and its listing.
    tour.step("F2", {"Directory Mode Menu", "F9 - Exit To Main Menu"});
    tour.step("F1", {"Directory Mode Help", "Returns To The Main KORVE Menu"}, "Press Any Key:");
    tour.step("x", {"Directory Mode Menu"});
    tour.step("F2", {"README  .TXT [....A]"}, "Press Any Key:");
    tour.step("x", {"Directory Mode Menu"});
    tour.step("F9", {"F9 - Exit To MS-DOS"});

    // Sector mode, its help, a search, a byte typed and written.
    tour.step("F3", {"SECTOR MODE", "F5 = Search", "Max Sectors: 2880", "Sector: 00 (0000h)"}, "Enter Command Or Data:");
    tour.step("F1", {"Sector Mode Help", "Display I/O Mode Determines Data Format"}, "Press Any Key:");
    tour.step("x", {"SECTOR MODE"}, "Enter Command Or Data:");
    tour.step("F2 F5", {}, "Enter ASCII String To Search For:");
    tour.step("'THE NEEDLE' Enter", {"Cluster: 2 (0002h)"}, "Enter Command Or Data:");
    tour.step("k", {"kHE NEEDLE"});
    tour.step("F3", {}, "ARE YOU SURE (Y or N)?");
    tour.step("y", {"kHE NEEDLE"}, "Enter Command Or Data:");
    tour.step("F9", {"F9 - Exit To MS-DOS"});

    // File mode and its help.
    tour.step("F4", {}, "Enter File Name:");
    tour.step("readme.txt Enter", {"FILE MODE", "Cluster: 0002h", "kHE NEEDLE"}, "Enter Command Or Data:");
    tour.step("F1", {"Cluster Mode Help", "Display I/O Mode Determines Data Format"}, "Press Any Key:");
    tour.step("x", {"FILE MODE"}, "Enter Command Or Data:");
    tour.step("F9", {"F9 - Exit To MS-DOS"});

    // The un-erase, down the listing of the two erased files.
    tour.step("F5", {"UNERASE FILE MODE", "DO YOU WISH TO CONTINUE (Y or N)?"});
    tour.step("y", {"Is The Erased File Located In A Sub-Directory (Y or N)?"});
    tour.step("n", {"Enter The Name Of The File To Recover:"});
    tour.step("report.txt Enter", {"02 Erased Files Have Been Found With Similar Names. Press 'L' To",
                                   "List Them And Continue, Or Press Anything Else To Abort:"});
    tour.step("l", {"FILENAME", "01.    ?EPORT  .TXT", "02.    ?EPORT  .TXT", "Enter The NUMBER Of The File You Wish To",
                    "Recover, Or Anything Else To Abort:"});
    tour.step("2 Enter", {"Function:"}, "*** FILE RECOVERY COMPLETE ***");

    // The drive change, and out.
    tour.step("F6", {}, "Enter Drive:");
    tour.step("a Enter", {" DRIVE ==>  A"});
    tour.step("F9", {"korve ended with 0"});

    const std::string i = " -i '" + image.string() + "' ";
    EXPECT_EQ(runCommand("mtype" + i + "::README.TXT").output, "k" + readme.substr(1));
    EXPECT_EQ(runCommand("mtype" + i + "::REPORT.TXT").output, seport) << "the second erased file came back";
}

TEST(SmallTerminal, EveryModeWorksAt80x24OnAPc) { tourAt80x24("pc"); }
TEST(SmallTerminal, EveryModeWorksAt80x24OnAnOrvex) { tourAt80x24("orvex"); }

}  // namespace
}  // namespace korve::test
