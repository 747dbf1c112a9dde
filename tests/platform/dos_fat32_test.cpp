// The FAT32 boot record reader, on volumes mkfs.fat made: judged by fsck.fat and minfo.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_volume.h"
#include "platform/boot_record.h"
#include "platform/machine.h"
#include "support/fat_oracle.h"
#include "support/tools.h"

namespace korve::platform {
namespace {

using test::runCommand;

constexpr std::string_view fat32Refusal = "is a FAT32 volume; FAT32 is not supported yet";

// Bytes of an image file as od shows them.
std::vector<std::uint8_t> odBytes(const std::string& image, std::uint64_t offset, std::size_t length) {
    const auto od = runCommand("od -A n -v -t x1 -j " + std::to_string(offset) + " -N " + std::to_string(length) +
                               " '" + image + "'");
    std::istringstream words(od.output);
    std::vector<std::uint8_t> bytes;
    for (std::string word; words >> word;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// One field of minfo's account of the boot record, such as "rootCluster".
long minfoField(const std::string& image, const std::string& field) {
    const auto minfo = runCommand("minfo -i '" + image + "' ::");
    std::smatch match;
    if (!std::regex_search(minfo.output, match, std::regex(field + R"(=(0x[0-9a-fA-F]+|\d+))"))) return -1;
    return std::stol(match[1].str(), nullptr, 0);
}

void patchFile(const std::string& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> littleEndian(std::uint32_t value, std::size_t width = 4) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

std::vector<std::uint8_t> bootRecordOf(const std::string& image) { return odBytes(image, 0, 512); }

struct VolumeCase {
    const char* name;
    const char* mkfs;  // options; the size in kilobytes follows the image's name
    std::uint64_t kilobytes;
    std::size_t bigFileKilobytes;  // a file first, so that later ones lie far into the volume
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

const VolumeCase fat32Of64Mb{"Fat32Of64MbInSectorClusters", "-F 32 -s 1", 65536, 40000};
const VolumeCase fat32OneFat{"Fat32Of64MbWithOneFat", "-F 32 -s 1 -f 1", 65536, 40000};
const VolumeCase fat32Of1Gb{"Fat32Of1GbOfMkfsClusters", "-F 32", 1048576, 60000};
const VolumeCase fat32Of2MillionClusters{"Fat32Of1GbInSectorClusters", "-F 32 -s 1", 1048576, 20000};
// The fewest 4096-byte sectors that make enough clusters for FAT32.
const VolumeCase fat32Of4096ByteSectors{"Fat32Of272MbIn4096ByteSectors", "-F 32 -S 4096 -s 1 -f 1", 278528, 40000};
const VolumeCase fat32Of32Gb{"Fat32Of32Gb", "-F 32", 33554432, 20000};

class Fat32Test : public ::testing::Test {
protected:
    test::TempDir folder;

    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "minfo", "od"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // A sparse image mkfs.fat formats, filled by mtools: a sub-directory, a large file and a
    // few small ones, and a hole in the FAT where a file was deleted.
    std::string makeVolume(const VolumeCase& c, const std::string& name = "volume.img", bool fill = true) {
        const std::string image = path(name);
        EXPECT_EQ(runCommand("mkfs.fat " + std::string(c.mkfs) + " -C '" + image + "' " +
                             std::to_string(c.kilobytes) + " >/dev/null 2>&1")
                      .status,
                  0);
        if (!fill) return image;
        const std::string big = path("big.dat"), middle = path("middle.dat"), small = path("small.txt");
        std::vector<std::uint8_t> bytes(c.bigFileKilobytes * 1024);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        test::writeWholeFile(big, bytes);
        bytes.resize(bytes.size() / 4);
        test::writeWholeFile(middle, bytes);
        test::writeWholeFile(small, std::vector<std::uint8_t>(5000, 'k'));
        const std::string i = " -i '" + image + "' ";
        EXPECT_EQ(runCommand("mmd" + i + "::/SUB && mcopy" + i + "'" + small + "' ::/FIRST.TXT && mcopy" + i + "'" +
                             big + "' ::/BIG.DAT && mcopy" + i + "'" + middle + "' ::/SUB/HOLE.DAT && mcopy" + i +
                             "'" + small + "' ::/SUB/LAST.TXT && mdel" + i + "::/SUB/HOLE.DAT 2>&1")
                      .status,
                  0);
        return image;
    }

};

class Fat32Volumes : public Fat32Test, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Fat32Volumes, TheBootRecordReadsAsFsckAndMinfoReadIt) {
    const std::string image = makeVolume(GetParam(), "volume.img", false);
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    const test::FsckLayout fsck = test::parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
    EXPECT_EQ(fsck.entryBits, 32);
    EXPECT_EQ(layout->volume.bytesPerSector, fsck.bytesPerSector);
    EXPECT_EQ(long{layout->volume.sectorsPerCluster} * layout->volume.bytesPerSector, fsck.bytesPerCluster);
    EXPECT_EQ(layout->volume.firstFatSector, fsck.firstFatSector);
    EXPECT_EQ(layout->fatCount, fsck.fatCount);
    EXPECT_EQ(layout->sectorsPerFat, fsck.sectorsPerFat);
    EXPECT_EQ(layout->volume.firstDataSector, fsck.firstDataSector);
    EXPECT_EQ(layout->volume.clusterCount, fsck.clusterCount);
    EXPECT_EQ(layout->volume.totalSectors, fsck.totalSectors);
    EXPECT_EQ(layout->volume.rootEntries, 0u) << "the root is a chain";
    EXPECT_EQ(layout->rootCluster, minfoField(image, "rootCluster"));
    EXPECT_EQ(layout->fsInfoSector, minfoField(image, "infoSector location"));
    EXPECT_EQ(layout->mirrored, (minfoField(image, "Extended flags") & 0x80) == 0);
    EXPECT_EQ(fatEntryBits(layout->volume.clusterCount), 32u);

    // Mirroring off, the second copy active (where there is one): bits 0 to 3 name it.
    const std::uint8_t active = layout->fatCount - 1;
    patchFile(image, 0x28, {static_cast<std::uint8_t>(0x80 | active), 0});
    const auto unmirrored = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(unmirrored);
    EXPECT_EQ(minfoField(image, "Extended flags"), 0x80 | active);
    EXPECT_FALSE(unmirrored->mirrored);
    EXPECT_EQ(unmirrored->activeFat, active);
    EXPECT_EQ(unmirrored->firstActiveFatSector(), fsck.firstFatSector + active * fsck.sectorsPerFat);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, Fat32Volumes,
                         ::testing::Values(fat32Of64Mb, fat32OneFat, fat32Of1Gb, fat32Of2MillionClusters,
                                           fat32Of4096ByteSectors, fat32Of32Gb),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fat32Test, ContradictoryFat32BootRecordsAreNotRead) {
    const std::vector<std::uint8_t> made = bootRecordOf(makeVolume(fat32Of64Mb, "volume.img", false));
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, Bytes>> patches;  // offset, bytes
        bool read;
    };
    const Case cases[] = {
        {"AsMade", {}, true},
        {"TheSecondCopyActive", {{0x28, {0x81, 0}}}, true},
        {"RootEntries", {{0x11, {0x00, 0x02}}}, false},
        {"AFatTooSmallForItsClusters", {{0x24, littleEndian(100)}}, false},
        {"AThirdCopyActiveOfTwo", {{0x28, {0x82, 0}}}, false},
        // A FAT for 2^32 entries, more clusters than 28 bits number.
        {"MoreClustersThan28BitsNumber", {{0x20, littleEndian(0xFFFFFFFF)}, {0x24, littleEndian(0x02000000)}}, false},
        {"NoClusterSize", {{0x0D, {0}}}, false},
    };
    for (const Case& c : cases) {
        Bytes bootRecord = made;
        for (const auto& [offset, bytes] : c.patches)
            std::copy(bytes.begin(), bytes.end(), bootRecord.begin() + static_cast<std::ptrdiff_t>(offset));
        EXPECT_EQ(fat32BootRecordLayout(bootRecord).has_value(), c.read) << c.name;
        EXPECT_EQ(activeFatCopy(bootRecord).has_value(), c.read) << c.name;
    }
}

TEST(FatEntryWidth, OneRuleByTheClusterCountDecidesAllThree) {
    for (const auto& [clusters, bits] : {std::pair<std::uint32_t, unsigned>{0, 12}, {4084, 12}, {4085, 16},
                                        {65524, 16}, {65525, 32}, {mostFat32Clusters, 32}}) {
        EXPECT_EQ(fatEntryBits(clusters), bits) << clusters;
        EXPECT_EQ(hasFat16Entries(clusters), bits > 12) << clusters;
    }
}

}  // namespace
}  // namespace korve::platform
