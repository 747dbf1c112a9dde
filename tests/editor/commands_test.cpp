// Go to, write, print and the search commands, called as the key loop calls them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editor/command_rig.h"
#include "editor/editor.h"
#include "host/volumes/volume_builder.h"

namespace korve::test {
namespace {

constexpr std::size_t sectorSize = 512;

// A 360 KB diskette (720 sectors, data from sector 12, clusters of two sectors, 354
// clusters) whose sectors each begin with their own number.
std::vector<std::uint8_t> numberedDiskette() {
    // The builder's boot record in sector 0 is kept, because goToFromSector5 knows that sector by
    // its signature and not by a number.
    auto image = host::VolumeBuilder(host::VolumeLayout::diskette360k()).image();
    // The numbers go low byte first, so sector 719 (2CFh) begins CF 02. Sectors 1 to 11 are
    // overwritten too, FAT and root directory among them, so the file mode tests below give their
    // chains through fileModeOn.
    for (std::size_t s = 1; s < 720; ++s) {
        image[s * sectorSize] = static_cast<std::uint8_t>(s & 0xFF);
        image[s * sectorSize + 1] = static_cast<std::uint8_t>(s >> 8);
    }
    return image;
}

// One typed answer and the state it must leave. A refused or empty answer expects sector 5, where
// goToFromSector5 starts each case.
struct GoToCase {
    const char* typed;  // a key script
    std::uint16_t sector;
    std::vector<std::string> sounds;
};

class GoToTest : public CommandRig {
protected:
    // Tests that call a command directly start from this state: sector 5 in the buffer, the
    // pointer on 77 and no sounds recorded.
    GoToTest() {
        load(numberedDiskette());
        p.position.currentSector = 5;
        readSector(p);
        p.position.blockPointer = 77;
        forgetSounds();
    }
    // Tells which sector was really read, which currentSector alone would not show. It holds for
    // sectors 1 to 719 of numberedDiskette, or for the first sector of a cluster in the buffer.
    std::uint16_t sectorInBuffer() const {
        return static_cast<std::uint16_t>(p.sectorBuffer[0] | (p.sectorBuffer[1] << 8));
    }

    // The command typed at sector 5 with the pointer on offset 77: a sector shown is read
    // and pointed at its first byte, a refusal changes nothing.
    void goToFromSector5(void (*command)(Program&), const GoToCase& c) {
        SCOPED_TRACE(c.typed);
        // Set again for each case, since a go-to that succeeded in the case before has moved the
        // view.
        p.position.currentSector = 5;
        readSector(p);
        p.position.blockPointer = 77;
        forgetSounds();
        // The keys are queued before the call because the command reads its whole answer while it
        // runs.
        type(c.typed);
        command(p);
        EXPECT_EQ(p.position.currentSector, c.sector);
        // Sector 0 carries no number; 55h at offset 510 is the first byte of the boot signature.
        if (c.sector == 0)
            EXPECT_EQ(p.sectorBuffer[510], 0x55) << "not the boot record";
        else
            EXPECT_EQ(sectorInBuffer(), c.sector);
        // Only a case whose one sound is success moves the pointer. A bare RET makes no sound and
        // is held to 77 just like an error.
        EXPECT_EQ(p.position.blockPointer, c.sounds == std::vector<std::string>{"success"} ? 0 : 77);
        EXPECT_EQ(sounds(), c.sounds);
        // A key left over here would be read as the start of the next case's answer.
        EXPECT_TRUE(machine.keyboard.empty());
    }
};

// The number is decimal unless an H or h ends it, so "12" is sector 12 and "12H" is 18. 65548 and
// 1000Ch are the same number and both wrap to 12. The volume has sectors 0 to 719, which makes 720
// (2D0h) the first one refused.
TEST_F(GoToTest, SectorByNumber) {
    const std::vector<std::string> success{"success"}, error{"error"}, none{};
    const GoToCase cases[] = {
        {"\"12\" RET", 12, success},
        {"\"12H\" RET", 18, success},
        {"\"12h\" RET", 18, success},
        {"\"0\" RET", 0, success},
        {"\"719\" RET", 719, success},
        {"\"2CFH\" RET", 719, success},
        {"\"65548\" RET", 12, success},   // modulo 65536
        {"\"1000CH\" RET", 12, success},
        {"\"720\" RET", 5, error},        // totalSectors
        {"\"2D0H\" RET", 5, error},
        {"\"1 2\" RET", 5, error},
        {"\"12x\" RET", 5, error},
        {"\"H\" RET", 5, error},
        {"\"-1\" RET", 5, error},
        {"RET", 5, none},
    };
    for (const auto& c : cases) goToFromSector5(goToSector, c);
}

TEST_F(GoToTest, SectorPromptTakesSixCharacters) {
    type("\"1234567\" RET");
    goToSector(p);
    EXPECT_EQ(p.position.currentSector, 5);  // 123456 is 57920 modulo 65536: beyond the volume
    EXPECT_EQ(sounds(), std::vector<std::string>{"error"});
}

// A cluster's first sector is 12 + (cluster - 2) * 2: cluster 3 gives 14, and cluster 355 (163h)
// gives 12 + 706 = 718. Numbering starts at 2, so 0 and 1 are refused.
TEST_F(GoToTest, ClusterInSectorMode) {
    const std::vector<std::string> success{"success"}, error{"error"};
    const GoToCase cases[] = {
        {"\"2\" RET", 12, success},      // firstDataSector
        {"\"3\" RET", 14, success},
        {"\"355\" RET", 718, success},   // the last cluster, clusterCount + 1
        {"\"163H\" RET", 718, success},
        {"\"356\" RET", 5, error},       // beyond the last cluster: its sector 720 is not on the volume
        {"\"1\" RET", 5, error},
        {"\"0\" RET", 5, error},
        {"\"x\" RET", 5, error},
        {"RET", 5, {}},
    };
    for (const auto& c : cases) goToFromSector5(goToCluster, c);
}

TEST_F(GoToTest, ClusterWhoseFirstSectorPassesSixteenBitsIsRefused) {
    // With a cluster count this large, cluster 32775 starts at sector 65558, which in 16
    // bits would be sector 22 of the volume.
    p.geometry.clusterCount = 40000;
    // 12 + 32773 * 2 = 65558, and less 65536 that is 22. Since 22 is below the volume's 720
    // sectors, a sum kept in 16 bits would be accepted and show the wrong sector.
    type("\"32775\" RET");
    goToCluster(p);
    EXPECT_EQ(p.position.currentSector, 5);
    EXPECT_EQ(sounds(), std::vector<std::string>{"error"});
    type("\"32767\" RET");  // sector 65542, which would be sector 6
    goToCluster(p);
    EXPECT_EQ(p.position.currentSector, 5);
}

// In file mode the typed cluster is looked up in the chain, and chainIndex, currentCluster and
// currentSector all follow the place found. Cluster 5 is third in the chain, so index 2 and sector
// 12 + 3 * 2 = 18.
TEST_F(GoToTest, FileModeGoesToClustersOfTheChainOnly) {
    fileModeOn({3, 9, 5}, 0x0FFF);
    p.position.chainIndex = 0;
    p.position.currentCluster = 3;

    type("\"5\" RET");
    goToCluster(p);
    EXPECT_EQ(p.position.chainIndex, 2);
    EXPECT_EQ(p.position.currentCluster, 5);
    EXPECT_EQ(p.position.currentSector, 18);
    EXPECT_EQ(sectorInBuffer(), 18);
    EXPECT_EQ(p.position.blockPointer, 0);
    EXPECT_EQ(sounds(), std::vector<std::string>{"success"});

    forgetSounds();
    // Moved off 0, the value a successful go-to leaves, so that a refusal can be told from a jump.
    p.position.blockPointer = 33;
    // 4095 is 0FFFh, the end mark given to fileModeOn above; it closes the list but is no cluster
    // to go to.
    for (const char* other : {"\"4\" RET", "\"2\" RET", "\"4095\" RET"}) {  // another file's, or the end mark
        SCOPED_TRACE(other);
        type(other);
        goToCluster(p);
        EXPECT_EQ(p.position.chainIndex, 2);
        EXPECT_EQ(p.position.blockPointer, 33);
    }
    EXPECT_EQ(sounds(), (std::vector<std::string>{"error", "error", "error"}));

    // From index 2 back to index 1: the search covers the whole chain, not just the part after the
    // current cluster.
    type("\"9H\" RET");
    goToCluster(p);
    EXPECT_EQ(p.position.chainIndex, 1);
}

TEST_F(GoToTest, SectorNumberDoesNothingInFileMode) {
    fileModeOn({3}, 0x0FFF);
    type("\"12\" RET");
    goToSector(p);
    EXPECT_EQ(p.position.currentSector, 5);
    EXPECT_TRUE(sounds().empty());
    // Both digits and the RET are still queued, so the command returned before it asked for a
    // number.
    EXPECT_EQ(machine.keyboard.size(), 3u) << "the prompt was read";
}

struct AnswerCase {
    const char* key;
    bool writes;
};

TEST_F(GoToTest, WriteOnlyAfterYes) {
    const AnswerCase answers[] = {{"\"Y\"", true}, {"\"y\"", true}, {"\"N\"", false}, {"RET", false},
                                  {"ESC", false},  {"\"n\"", false}, {"SPACE", false}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.key);
        // A fresh volume for each answer, so that bytes written after one "Y" don't show up in the
        // next comparison.
        platform::MemoryVolume& volume = load(numberedDiskette());
        const std::vector<std::uint8_t> before = volume.bytes();
        p.position.currentSector = 7;
        readSector(p);
        p.sectorBuffer[100] = 0xAB;
        p.sectorBuffer[sectorSize] = 0xCD;  // beyond the sector: never written
        forgetSounds();
        type(a.key);
        writeUnit(p);

        // The whole image is compared, so a byte written to any other sector fails as well. The
        // changed byte lies at 7 * 512 + 100 = 3684.
        std::vector<std::uint8_t> expected = before;
        if (a.writes) expected[7 * sectorSize + 100] = 0xAB;
        EXPECT_TRUE(volume.bytes() == expected);
        // The question itself sounds the prompt whatever the answer; success follows only a write.
        EXPECT_EQ(sounds(), a.writes ? (std::vector<std::string>{"prompt", "success"})
                                     : (std::vector<std::string>{"prompt"}));
        EXPECT_EQ(machine.screen.rowText(24).substr(0, 24), " ARE YOU SURE (Y or N)? ");
    }
}

TEST_F(GoToTest, WriteInFileModeWritesTheWholeCluster) {
    platform::MemoryVolume& volume = load(numberedDiskette());
    const std::vector<std::uint8_t> before = volume.bytes();
    fileModeOn({3, 9}, 0x0FFF);
    p.position.chainIndex = 1;
    p.position.currentCluster = 9;
    // The buffer has to hold all 1024 bytes of cluster 9 before the change, since the write puts
    // the whole cluster back.
    readCluster(p);
    p.sectorBuffer[1000] = 0xEE;  // in the cluster's second sector
    type("\"y\"");
    writeUnit(p);
    std::vector<std::uint8_t> expected = before;
    // Cluster 9 starts at sector 12 + 7 * 2 = 26. Offset 1000 falls in sector 27, which a write of
    // one sector would miss.
    expected[26 * sectorSize + 1000] = 0xEE;
    EXPECT_TRUE(volume.bytes() == expected);
}

// The listing as the format says, written out independently of the program's helpers.
std::string listingLine(const std::uint8_t* bytes, unsigned offset) {
    char text[96];
    std::string line = "  ";
    std::snprintf(text, sizeof text, "%04X   ", offset);
    line += text;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02X ", bytes[offset + i]);
        line += text;
    }
    line += "    ";
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t b = bytes[offset + i];
        // 7Fh and everything from 80h up print as a dot, like the control codes.
        line += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    return line + "\r\n";
}

TEST_F(GoToTest, PrintsTheSectorAsAListing) {
    p.position.currentSector = 5;
    for (std::size_t i = 0; i < sectorSize; ++i) p.sectorBuffer[i] = static_cast<std::uint8_t>(i);
    p.sectorBuffer[0x1F0] = 'K';  // a change not yet written is printed
    const auto screenBefore = machine.screen.cells;

    printUnit(p);

    const std::string& printed = host.printed;
    // A heading of 41 characters, then 512 / 16 = 32 lines.
    ASSERT_EQ(printed.size(), 41 + 32 * 79u);
    EXPECT_EQ(printed.substr(0, 41), "\r\n                          SECTOR  #05\r\n");
    EXPECT_EQ(printed.substr(41, 79),
              "  0000   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................\r\n");
    EXPECT_EQ(printed.substr(41 + 4 * 79, 79),
              "  0040   40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F     @ABCDEFGHIJKLMNO\r\n");
    EXPECT_EQ(printed.substr(41 + 7 * 79, 79),
              "  0070   70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F     pqrstuvwxyz{|}~.\r\n");
    EXPECT_EQ(printed.substr(41 + 31 * 79, 79),
              "  01F0   4B F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF     K...............\r\n");
    // The literal lines above also hold listingLine itself to the format, before it is used to
    // check all 32.
    for (unsigned line = 0; line < 32; ++line)
        EXPECT_EQ(printed.substr(41 + line * 79, 79), listingLine(p.sectorBuffer.data(), line * 16)) << line;
    EXPECT_TRUE(machine.screen.cells == screenBefore) << "the listing reached the screen";
    // Printing must put the route back, or later screen output would go to the printer.
    EXPECT_EQ(p.outputRoute, OutputRoute::Console);
}

TEST_F(CommandRig, PrintsA2048ByteClusterAsAListing) {
    host::VolumeLayout layout = host::VolumeLayout::diskette1440k();
    layout.sectorsPerCluster = 4;
    load(host::VolumeBuilder(layout).image());
    // The 128 lines expected below rest on this size: 2048 / 16 = 128, the last one at offset 127
    // * 16 = 07F0h.
    ASSERT_EQ(p.geometry.bytesPerCluster, 2048);
    fileModeOn({9}, 0x0FFF);
    p.position.currentCluster = 9;
    for (std::size_t i = 0; i < 2048; ++i) p.sectorBuffer[i] = static_cast<std::uint8_t>(i * 7);

    printUnit(p);

    const std::string& printed = host.printed;
    const std::string header = "\r\n                          CLUSTER  0009h\r\n";
    ASSERT_EQ(printed.size(), header.size() + 128 * 79u);
    EXPECT_EQ(printed.substr(0, header.size()), header);
    EXPECT_EQ(printed.substr(header.size() + 127 * 79, 9), "  07F0   ");
    for (unsigned line = 0; line < 128; ++line)
        EXPECT_EQ(printed.substr(header.size() + line * 79, 79), listingLine(p.sectorBuffer.data(), line * 16))
            << line;
}

}  // namespace
}  // namespace korve::test
