// Go to, write, print and search from the main menu's F3, headless, on both families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor/command_rig.h"
#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/printers.h"
#include "support/program_run.h"
#include "support/tools.h"

namespace korve::test {
namespace {

constexpr std::size_t sectorSize = 512;

// A 1.44 MB diskette (2880 sectors, data from sector 33, one sector per cluster) with
// "needle" at offset 10 of sector 500 and "hello" running from sector 700 into 701.
std::vector<std::uint8_t> fixture() {
    auto image = host::VolumeBuilder(host::VolumeLayout::diskette1440k()).image();
    std::memcpy(image.data() + 500 * sectorSize + 10, "needle", 6);
    std::memcpy(image.data() + 701 * sectorSize - 4, "hello", 5);
    return image;
}

class CommandsScreenTest : public ::testing::TestWithParam<platform::MachineKind> {
protected:
    ProgramRun& start(std::vector<std::uint8_t> image = fixture()) {
        run.withVolume(std::move(image));
        return run;
    }
    // The sector field of line 23 and the status line.
    std::string sectorField() const { return run.row(22).substr(64); }
    const std::vector<std::uint8_t>& disk() const {
        return static_cast<const platform::MemoryVolume&>(*run.machine->drive(0)->volume).bytes();
    }
    std::size_t errorSounds() const { return run.errorSounds(); }

    ProgramRun run{GetParam()};
};

TEST_P(CommandsScreenTest, GoToSectorAndCluster) {
    start().run("RET F3 F8 \"12\" RET");
    EXPECT_EQ(sectorField(), "12 (000Ch)");
    EXPECT_EQ(run.row(24), " Enter Command Or Data:");

    ProgramRun again{GetParam()};
    again.withVolume(fixture()).run("RET F3 F8 \"64H\" RET F4 \"2\" RET");
    EXPECT_EQ(again.row(22).substr(64), "33 (0021h)");
    EXPECT_EQ(again.row(22).substr(41, 9), "2 (0002h)");
    EXPECT_EQ(again.program->position.blockPointer, 0);
}

TEST_P(CommandsScreenTest, GoToRefusalsKeepTheView) {
    start().run("RET F3 F8 \"7\" RET DOWN F8 \"2880\" RET F8 \"x\" RET F8 RET F4 \"1\" RET F4 \"2850\" RET");
    EXPECT_EQ(sectorField(), "07 (0007h)");
    EXPECT_EQ(run.program->position.blockPointer, 16);
    EXPECT_EQ(errorSounds(), 4u);
}

TEST_P(CommandsScreenTest, WritesTheSectorAfterYes) {
    const auto before = fixture();
    start().run("RET F3 F8 \"1\" RET \"41\" F3 \"N\" RIGHT \"42\" F3 \"y\" F9");
    auto expected = before;
    expected[sectorSize] = 0x41;
    expected[sectorSize + 2] = 0x42;
    EXPECT_TRUE(disk() == expected) << "only the two typed bytes of sector 1 change, and only on y";
}

TEST_P(CommandsScreenTest, PrintsTheSectorShown) {
    start().run("RET F3 F8 \"500\" RET F6");
    const std::string& printed = run.frontend->printed;
    ASSERT_EQ(printed.size(), 42 + 32 * 79u);
    EXPECT_EQ(printed.substr(0, 42), "\r\n                          SECTOR  #500\r\n");
    EXPECT_EQ(printed.substr(42, 79),
              "  0000   00 00 00 00 00 00 00 00 00 00 6E 65 65 64 6C 65     ..........needle\r\n");
    EXPECT_EQ(run.row(24), " Enter Command Or Data:");
    if (GetParam() == platform::MachineKind::PcCompatible) {
        EXPECT_EQ(soundsOf(run.machine->speaker.tones),
                  (std::vector<std::string>{"prompt", "prompt", "success", "success"}))
            << "the banner's and the menu's prompts, the go-to's success, then the print's";
    }
}

TEST_P(CommandsScreenTest, SearchesInBothFormsAndAgain) {
    // Hex: the pointer on the first byte of the occurrence, in its block.
    start().run("RET F3 F5 \"6E 65 65\" RET");
    EXPECT_EQ(sectorField(), "500 (01F4h)");
    EXPECT_EQ(run.program->position.blockPointer, 10);
    EXPECT_EQ(run.row(6).substr(10, 33), "00 00 00 00 00 00 00 00 00 00 6E ");
    EXPECT_EQ(run.row(6).substr(60, 16), "..........needle");
    EXPECT_NE(run.cell(6, 40).attribute, run.cell(6, 43).attribute) << "the found byte is highlighted";

    // ASCII, across a sector boundary, and F7 past the find.
    ProgramRun ascii{GetParam()};
    ascii.withVolume(fixture()).run("RET F3 F2 F5 \"lo\" RET");
    EXPECT_EQ(ascii.row(22).substr(64), "700 (02BCh)");
    EXPECT_EQ(ascii.program->position.blockPointer, 511);
    ProgramRun again{GetParam()};
    again.withVolume(fixture()).run("RET F3 F2 F5 \"lo\" RET F7");
    EXPECT_EQ(again.row(22).substr(64), "700 (02BCh)") << "no further lo: back where F7 began";
    EXPECT_EQ(again.program->position.blockPointer, 511);
}

TEST_P(CommandsScreenTest, NotFoundGoesBackAndDropsChanges) {
    start().run("RET F3 F8 \"800\" RET DOWN \"4\" F5 \"99 88\" RET");
    EXPECT_EQ(sectorField(), "800 (0320h)");
    EXPECT_EQ(run.program->position.blockPointer, 16);
    EXPECT_EQ(run.program->sectorBuffer[16], 0x00) << "the typed nibble survived the search";
    EXPECT_EQ(errorSounds(), 1u);
    EXPECT_EQ(run.row(24), " Enter Command Or Data:");
}

TEST_P(CommandsScreenTest, CtrlCStopsASearchAndCtrlSHoldsIt) {
    // Without a key the search finds "needle" in sector 500; Ctrl-C at its 100th sector
    // brings the view back to sector 3.
    start().run("RET F3 F8 \"3\" RET F5 \"6E65\" RET AFTER-POLLS 100 ^C");
    EXPECT_EQ(sectorField(), "03 (0003h)");
    EXPECT_EQ(errorSounds(), 1u);

    ProgramRun held{GetParam()};
    held.withVolume(fixture()).run("RET F3 F8 \"3\" RET F5 \"6E65\" RET AFTER-POLLS 100 ^S \"x\" ^Q");
    EXPECT_EQ(held.row(22).substr(64), "500 (01F4h)");
    EXPECT_EQ(held.keysLeft, 0u);
    // Taken by the pause, not left over as data keys (which would sound the error).
    EXPECT_EQ(held.errorSounds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, CommandsScreenTest, ::testing::ValuesIn(bothKinds),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// The pattern has storage of its own: an un-erase that fills its table of directory entries
// in between leaves it for F7 in the next visit to sector mode.
TEST(SearchPattern, SurvivesAVisitToUnErase) {
    host::VolumeBuilder builder(host::VolumeLayout::diskette1440k());
    builder.addErasedTextFile("", "RULES.TXT", "no rules");
    ProgramRun run;
    run.withVolume(builder.image())
        .run("RET F3 F5 \"4B 4F 52 56 45\" RET F9 F5 \"y\" \"n\" \"rules.txt\" RET F3 F7");
    EXPECT_EQ(run.row(22).substr(64), "00 (0000h)");
    EXPECT_EQ(run.program->position.blockPointer, 3);  // the system name KORVE1.0
    EXPECT_EQ(run.errorSounds(), 0u);
}

// mkfs.fat -s 64 and -s 128: clusters of 32768 and 65536 bytes, and a root directory (with
// -s 128 also a FAT) larger than its buffer. Sector mode needs one sector and works all
// the same.
struct LargeClusterCase {
    const char* sectorsPerCluster;
    const char* foundCluster;     // of sector 700
    const char* cluster3Header;   // the listing of cluster 3's first sector
};

TEST(LargeClusterVolume, SectorModeWorks) {
    if (!requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    TempDir folder;
    const LargeClusterCase cases[] = {
        {"64", "8 (0008h)", "\r\n                          SECTOR  #320\r\n"},    // data from sector 256
        {"128", "3 (0003h)", "\r\n                          SECTOR  #640\r\n"},   // data from sector 512
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectorsPerCluster);
        const std::string path = (folder.path() / "large.img").string();
        std::filesystem::remove(path);
        const auto made = runCommand("mkfs.fat -s " + std::string(c.sectorsPerCluster) + " -C '" + path + "' 16384 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        auto image = readWholeFile(path);
        std::memcpy(image.data() + 700 * sectorSize + 5, "FOUND", 5);

        ProgramRun run;
        run.withVolume(image).run("RET F3 F4 \"3\" RET F6 F8 \"0\" RET F5 \"464F554E44\" RET");
        EXPECT_EQ(run.row(22).substr(64), "700 (02BCh)");
        EXPECT_EQ(run.row(22).substr(41, 9), c.foundCluster);
        EXPECT_EQ(run.row(22).substr(11, 18), "Max Sectors: 32768");
        EXPECT_EQ(run.program->position.blockPointer, 5);
        EXPECT_EQ(run.frontend->printed.substr(0, 42), c.cluster3Header);
        EXPECT_EQ(run.row(4).substr(2, 6), " 1/4  ");
        EXPECT_EQ(run.errorSounds(), 0u);
    }
}

}  // namespace
}  // namespace korve::test
