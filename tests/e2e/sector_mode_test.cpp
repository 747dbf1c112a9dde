// Sector mode in a real terminal, on images made by mkfs.fat: a byte changed with hex entry
// and written with F3 reaches the image file and nothing else does, and an Orvex walks the
// volume with its keypad.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/tmux.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds allowed{30};

class SectorModeTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!requireTool("tmux") || !requireTool("mkfs.fat")) GTEST_SKIP() << "tmux or mkfs.fat missing";
        ASSERT_EQ(runCommand("mkfs.fat -C " + image.string() + " 1440 >/dev/null").status, 0);
        original = readWholeFile(image.string());
        ASSERT_EQ(original.size(), 1440u * 1024);
    }

    // From the banner through the menu into sector mode, run in the scratch folder.
    void openSectorMode(const std::string& options) {
        ASSERT_TRUE(tmux.start("cd '" + dir.path().string() + "' && " + KORVE_BINARY + " " + options + image.string() +
                               "; echo korve ended with $?; sleep 60"));
        ASSERT_TRUE(tmux.waitFor("cross the river STYX", allowed)) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("F3 - Sector Mode", allowed)) << tmux.screen();
        tmux.keys("F3");
        ASSERT_TRUE(tmux.waitFor("Sector: 00 (0000h)", allowed)) << tmux.screen();
        ASSERT_TRUE(tmux.waitFor(" Enter Command Or Data:", allowed)) << tmux.screen();
    }

    // From sector 0 with the key given to sector 1, back with Alt and minus, and out.
    void stepsToTheNextSectorAndBack(const std::string& next) {
        tmux.keys(next);
        ASSERT_TRUE(tmux.waitFor("Sector: 01 (0001h)", allowed)) << tmux.screen();
        tmux.keys("-H 1b 2d");
        ASSERT_TRUE(tmux.waitFor("Sector: 00 (0000h)", allowed)) << tmux.screen();
        tmux.keys("F9");
        ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS", allowed)) << tmux.screen();
        tmux.keys("F9");
        ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();
        EXPECT_EQ(readWholeFile(image.string()), original) << "nothing was written";
    }


    TempDir dir;
    fs::path image = dir.path() / "floppy.img";
    std::vector<std::uint8_t> original;
    Tmux tmux;
};

TEST_F(SectorModeTerminal, AByteTypedInHexAndWrittenWithF3ReachesTheImageAndNothingElse) {
    openSectorMode("");
    // Four blocks ahead is the next sector, the first FAT's first; then offset 13h.
    tmux.keys("PageDown PageDown PageDown PageDown");
    ASSERT_TRUE(tmux.waitFor("Sector: 01 (0001h)", allowed)) << tmux.screen();
    tmux.keys("Down Right Right Right 5 a");
    const std::size_t offset = 512 + 0x13;
    ASSERT_NE(original[offset], 0x5A);
    ASSERT_TRUE(tmux.waitFor(" 0010 \xe2\x94\x82 00 00 00 5A ", allowed)) << tmux.screen();

    tmux.keys("F3");
    ASSERT_TRUE(tmux.waitFor(" ARE YOU SURE (Y or N)?", allowed)) << tmux.screen();
    tmux.keys("y");
    ASSERT_TRUE(tmux.waitFor(" Enter Command Or Data:", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();

    const std::vector<std::uint8_t> after = readWholeFile(image.string());
    ASSERT_EQ(after.size(), original.size());
    std::vector<std::uint8_t> expected = original;
    expected[offset] = 0x5A;
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
}

// Two listings printed in a real terminal: once the terminal is handed back, the last line
// names the printer file they went to, or the one that could not take them and why, after
// the run went on to its end all the same.
class PrinterTerminal : public SectorModeTerminal {
protected:
    void printTwoListings(const std::string& printer) {
        openSectorMode("--printer " + printer + " ");
        tmux.keys("F6");
        tmux.keys("PageDown PageDown PageDown PageDown");
        ASSERT_TRUE(tmux.waitFor("Sector: 01 (0001h)", allowed)) << tmux.screen();
        tmux.keys("F6 F9");
        ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS", allowed)) << tmux.screen();
        tmux.keys("F9");
    }
};

TEST_F(PrinterTerminal, TheLastLineNamesThePrinterFileTheListingsWentTo) {
    printTwoListings("listing.prn");
    ASSERT_TRUE(tmux.waitFor("korve: 2 printed listings were appended to listing.prn\nkorve ended with 0", allowed))
        << tmux.screen();
    const std::vector<std::uint8_t> bytes = readWholeFile((dir.path() / "listing.prn").string());
    const std::string printed(bytes.begin(), bytes.end());
    EXPECT_NE(printed.find("SECTOR  #00"), std::string::npos);
    EXPECT_NE(printed.find("SECTOR  #01"), std::string::npos);
}

TEST_F(PrinterTerminal, APrinterFileThatTakesNothingIsNamedAtTheEnd) {
    printTwoListings("/dev/full");
    ASSERT_TRUE(tmux.waitFor("korve: /dev/full: No space left on device; 2 printed listings were not appended\n"
                             "korve ended with 2",
                             allowed))
        << tmux.screen();
}

TEST_F(SectorModeTerminal, AnOrvexWalksTheVolumeWithItsKeypad) {
    openSectorMode("--machine orvex ");
    // K2 down a row, K6 right twice, K3 a block ahead: block 2, row 1, column 2.
    tmux.keys("KP2 KP6 KP6 KP3");
    ASSERT_TRUE(tmux.waitFor(" 2/4  ", allowed)) << tmux.screen();
    // Keypad Enter: the next sector; K1: its last byte; minus: back to sector 0; K8 up a row
    // and K4 left from the last byte.
    tmux.keys("KPEnter");
    ASSERT_TRUE(tmux.waitFor("Sector: 01 (0001h)", allowed)) << tmux.screen();
    tmux.keys("KP1");
    ASSERT_TRUE(tmux.waitFor(" 4/4  ", allowed)) << tmux.screen();
    tmux.keys("KP-");
    ASSERT_TRUE(tmux.waitFor("Sector: 00 (0000h)", allowed)) << tmux.screen();
    tmux.keys("KP7");
    ASSERT_TRUE(tmux.waitFor(" 1/4  ", allowed)) << tmux.screen();
    // Before sector 0 comes the last: K8 from the first row.
    tmux.keys("KP8");
    ASSERT_TRUE(tmux.waitFor("Sector: 2879 (0B3Fh)", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("F9 - Exit To MS-DOS", allowed)) << tmux.screen();
    tmux.keys("F9");
    ASSERT_TRUE(tmux.waitFor("korve ended with 0", allowed)) << tmux.screen();
    EXPECT_EQ(readWholeFile(image.string()), original) << "nothing was written";
}

// A terminal without a keypad of its own sends ESC + and ESC - for Alt with the main
// keyboard's plus and minus: they step as the keypad's keys do. The keypad's plus is the next
// sector on a PC; an Orvex goes there with its keypad Enter.
TEST_F(SectorModeTerminal, AltWithPlusOrMinusStepsAsTheKeypadsKeysOnAPc) {
    openSectorMode("");
    stepsToTheNextSectorAndBack("-H 1b 2b");
}

TEST_F(SectorModeTerminal, AltWithMinusStepsBackAsTheKeypadsMinusOnAnOrvex) {
    openSectorMode("--machine orvex ");
    stepsToTheNextSectorAndBack("KPEnter");
}

}  // namespace
}  // namespace korve::test
