// The program's reading of FAT32 volumes made by mkfs.fat: the geometry from the FAT32
// parameter block, 28-bit FAT entries through the cache of FAT sectors, and the writes of
// changed FAT sectors to the mirrored copies or to the active one alone, judged by
// fsck.fat, mshowfat and cmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_fixture.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "support/fat32_drive.h"
#include "support/fat_oracle.h"
#include "support/tools.h"
#include "support/wide_images.h"

namespace korve::test {
namespace {

// mkfs.fat's options and the image's size; the size of a file of zeros mtools copies in,
// whose chain then crosses more FAT sectors than the FatBuffer holds at once.
struct Fat32Image {
    const char* name;
    const char* mkfs;
    std::uint64_t kilobytes;
    unsigned fileMegabytes;
    bool chainOutrunsCache;  // the file's entries lie in more FAT sectors than the cache holds
};

void PrintTo(const Fat32Image& image, std::ostream* os) { *os << image.name; }

const std::array fat32Images{
    Fat32Image{"Small512ByteSectorsTwoFats", "-s 1", 65536, 20, true},
    Fat32Image{"Gigabyte4096ByteSectorsOneFat", "-S 4096 -s 1 -f 1", 1048576, 200, true},
    Fat32Image{"ThirtyTwoGigabytesLargeClusters", "-s 64", 33554432, 40, false},
};

class Fat32Volume : public DiskTest {
protected:
    // As start-up does, the program's own block is cut down, leaving memory for the blocks
    // of a wide volume.
    Fat32Volume() { EXPECT_TRUE(machine.services().dos.resizeMemoryBlock(0x1000)); }

    void make(const Fat32Image& spec) {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mshowfat", "cmp", "truncate"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        image = (folder.path() / "fat32.img").string();
        ASSERT_EQ(run("mkfs.fat -F 32 " + std::string(spec.mkfs) + " -C '" + image + "' " +
                      std::to_string(spec.kilobytes)), 0);
        const std::string zeros = (folder.path() / "zeros").string();
        ASSERT_EQ(run("truncate -s " + std::to_string(spec.fileMegabytes) + "M '" + zeros + "'"), 0);
        ASSERT_EQ(run("mcopy -i '" + image + "' '" + zeros + "' ::ZEROS.DAT"), 0);
        fsck = runCommand("fsck.fat -n -v '" + image + "' 2>&1").output;
        layout = parseFsckLayout(fsck);
        ASSERT_EQ(layout.entryBits, 32) << fsck;
    }

    int run(const std::string& command) { return runCommand(command + " >/dev/null 2>&1").status; }

    // Loads the image as it is now onto DRIVE (0 = A) and reads its geometry.
    void load(std::uint8_t drive = 0) {
        auto loaded = loadSparseImage(image);
        volume = loaded.get();
        putFat32OnDrive(machine, drive, std::move(loaded));
        p.geometry.drive = drive;
        try {
            loadGeometry(p);
        } catch (const platform::Terminated&) {
            FAIL() << "the program ended: " << machine.screen.rowText(6) << machine.screen.rowText(24);
        }
    }

    // Bytes of the image file, patched before the program loads it.
    void patch(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
        std::FILE* file = std::fopen(image.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, static_cast<long>(offset), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }

    std::uint64_t entryOffset(unsigned copy, std::uint32_t cluster) const {
        return std::uint64_t(layout.firstFatSector + copy * layout.sectorsPerFat) * layout.bytesPerSector +
               std::uint64_t{cluster} * 4;
    }

    // The bytes `cmp -l` finds changed between the snapshot and the image, by offset from 0,
    // in the reserved sectors and the FATs (where the FAT writes belong) and the first
    // megabyte of data after them (where they must not reach).
    std::map<std::uint64_t, std::uint8_t> changedBytes(const std::string& before) const {
        const long reach = layout.firstDataSector * layout.bytesPerSector + (1L << 20);
        std::istringstream lines(
            runCommand("cmp -l -n " + std::to_string(reach) + " '" + before + "' '" + image + "'").output);
        std::map<std::uint64_t, std::uint8_t> changed;
        for (std::uint64_t offset = 0; lines >> offset;) {
            unsigned oldByte = 0, newByte = 0;
            lines >> std::oct >> oldByte >> newByte >> std::dec;
            changed[offset - 1] = static_cast<std::uint8_t>(newByte);
        }
        return changed;
    }

    std::string snapshot() {
        const std::string before = (folder.path() / "before.img").string();
        EXPECT_EQ(run("cp --sparse=always '" + image + "' '" + before + "'"), 0);
        return before;
    }

    TempDir folder;
    std::string image;
    std::string fsck;
    FsckLayout layout;
    SparseVolume* volume = nullptr;
};

class Fat32Test : public Fat32Volume, public ::testing::WithParamInterface<Fat32Image> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(make(GetParam())); }
};

TEST_P(Fat32Test, TheGeometryIsTheOneFsckReads) {
    load();
    const VolumeGeometry& g = p.geometry;
    EXPECT_TRUE(g.fat32);
    EXPECT_FALSE(g.fat16);
    EXPECT_TRUE(g.wide);
    EXPECT_TRUE(g.packetTransfers);
    EXPECT_EQ(g.bytesPerSector, layout.bytesPerSector);
    EXPECT_EQ(long{g.bytesPerSector} * g.sectorsPerCluster, layout.bytesPerCluster);
    EXPECT_EQ(g.firstFatSector, layout.firstFatSector);
    EXPECT_EQ(g.fatCount, layout.fatCount);
    EXPECT_EQ(g.sectorsPerFat, layout.sectorsPerFat);
    EXPECT_EQ(g.firstDataSector, layout.firstDataSector);
    EXPECT_EQ(g.clusterCount, layout.clusterCount);
    EXPECT_EQ(g.totalSectors, layout.totalSectors);
    EXPECT_EQ(g.rootCluster, fsckRootCluster(fsck));
    EXPECT_EQ(g.fsInfoSector, 1);  // where mkfs.fat puts it
    EXPECT_TRUE(g.fatMirrored);
    EXPECT_EQ(g.rootEntries, 0);
    EXPECT_FALSE(g.rootDirectoryFits) << "the root is a chain, no area";
    EXPECT_TRUE(g.fatFits) << "reached through the cache";
    EXPECT_EQ(p.fatCache.slots.size(), wideFatBufferSize / g.bytesPerSector);
}

// The file's chain crosses more FAT sectors than the cache has slots: every entry read
// through it is the one mshowfat reads, and the last ends the chain.
TEST_P(Fat32Test, AChainFollowedThroughTheCacheIsTheOneMshowfatLists) {
    load();
    const std::vector<std::uint32_t> chain = mshowfatChain(image, "::ZEROS.DAT");
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.size() * 4 / p.geometry.bytesPerSector > p.fatCache.slots.size(), GetParam().chainOutrunsCache);
    readFat(p);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::uint32_t next = getFatEntry(p, chain[i]);
        ASSERT_EQ(next, chain[i + 1]) << "link " << i;
        ASSERT_TRUE(isDataCluster(p, next));
    }
    EXPECT_TRUE(isEndOfChain(p, getFatEntry(p, chain.back())));
    EXPECT_FALSE(isEndOfChain(p, 0x0FFFFFF7)) << "the bad-cluster mark";
    EXPECT_TRUE(isEndOfChain(p, 0xFFFFFFF8)) << "the top four bits are not the entry's";
    EXPECT_EQ(getFatEntry(p, 0x0FFFFFFF), 0x0FFFFFFFu) << "past the FAT: the end of any chain";
}

// Entries of free clusters spread over more FAT sectors than the cache holds: each write
// keeps the entry's top four bits, and after writeFat exactly those entries changed, in
// every copy, and nothing else did.
TEST_P(Fat32Test, WrittenEntriesKeepTheirTopBitsAndReachEveryCopy) {
    const std::uint32_t perSector = static_cast<std::uint32_t>(layout.bytesPerSector / 4);
    const std::uint32_t lastCluster = static_cast<std::uint32_t>(layout.clusterCount + 1);
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = lastCluster; c > lastCluster / 2 && clusters.size() < 300; c -= perSector) clusters.push_back(c);
    // A free entry whose top bits are set reads as free all the same.
    for (unsigned copy = 0; copy < layout.fatCount; ++copy) patch(entryOffset(copy, clusters[0]) + 3, {0xA0});
    const std::string before = snapshot();
    load();
    ASSERT_LT(p.fatCache.slots.size(), clusters.size()) << "some changed sectors leave the cache before writeFat";

    readFat(p);
    EXPECT_EQ(getFatEntry(p, clusters[0]), 0u);
    for (std::size_t i = 0; i < clusters.size(); ++i) setFatEntry(p, clusters[i], 0xF0000000u | (clusters[i] ^ 0x5A5A5A));
    writeFat(p);
    storeSparseImage(*volume, image);

    std::map<std::uint64_t, std::uint8_t> expected;
    for (std::uint32_t cluster : clusters) {
        const std::uint32_t top = cluster == clusters[0] ? 0xA0000000u : 0;
        const std::uint32_t entry = top | ((cluster ^ 0x5A5A5A) & 0x0FFFFFFF);
        for (unsigned copy = 0; copy < layout.fatCount; ++copy)
            for (unsigned byte = 0; byte < 4; ++byte)
                if (const auto value = static_cast<std::uint8_t>(entry >> (8 * byte));
                    value != 0 && (top == 0 || byte < 3))  // the top byte stays 0A0h: no change
                    expected[entryOffset(copy, cluster) + byte] = value;
    }
    EXPECT_EQ(changedBytes(before), expected);
    load();
    for (std::uint32_t cluster : clusters) EXPECT_EQ(getFatEntry(p, cluster), (cluster ^ 0x5A5A5A) & 0x0FFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(Fat32Images, Fat32Test, ::testing::ValuesIn(fat32Images),
                         [](const auto& info) { return std::string(info.param.name); });

// With mirroring off (bit 7 at 28h), only the copy bits 0-3 name is read and written: the
// other copy, made to disagree, is neither followed nor changed.
TEST_F(Fat32Volume, WithMirroringOffTheActiveCopyAloneIsReadAndWritten) {
    ASSERT_NO_FATAL_FAILURE(make(fat32Images[0]));
    if (IsSkipped()) return;
    patch(0x28, {0x81});
    // Clusters at the volume's end, free; copy 0 is made to say the first is taken.
    const auto last = static_cast<std::uint32_t>(layout.clusterCount + 1);
    patch(entryOffset(0, last - 1), {0x77});
    const std::string before = snapshot();
    load();
    EXPECT_FALSE(p.geometry.fatMirrored);
    EXPECT_EQ(p.geometry.activeFat, 1);

    readFat(p);
    EXPECT_EQ(getFatEntry(p, last - 1), 0u);
    setFatEntry(p, last - 1, 0x0FFFFFFF);
    setFatEntry(p, last, 0x0ABCDEF1);
    writeFat(p);
    storeSparseImage(*volume, image);

    const std::uint64_t first = entryOffset(1, last - 1), second = entryOffset(1, last);
    const std::map<std::uint64_t, std::uint8_t> expected{
        {first, 0xFF}, {first + 1, 0xFF}, {first + 2, 0xFF}, {first + 3, 0x0F},
        {second, 0xF1}, {second + 1, 0xDE}, {second + 2, 0xBC}, {second + 3, 0x0A}};
    EXPECT_EQ(changedBytes(before), expected);
}

// The transfers of a FAT32 volume go through function 7305h with DL counting from 1 = A:
// the volume sits on drive B while drive A, the default drive, has none, so a drive number
// given as interrupt 25h takes it (0 = A) would reach the empty drive. A sector past 65535
// reads as xxd shows it, a byte written lands where cmp -l finds it and nowhere else, and a
// sector past the volume fails with the extended error that only 7305h (not 25h) leaves
// for function 59h, reported as interrupt 25h's code 8.
TEST_F(Fat32Volume, TransfersGoThroughFunction7305OnTheDriveTheyName) {
    ASSERT_NO_FATAL_FAILURE(make(fat32Images[0]));
    if (IsSkipped()) return;
    if (!requireTool("xxd")) GTEST_SKIP() << "xxd not installed";
    const std::uint32_t sector = 0x1FF00;
    const std::uint64_t offset = std::uint64_t{sector} * layout.bytesPerSector;
    patch(offset + 3, {0xDE, 0xAD, 0xBE, 0xEF});
    patch(offset + layout.bytesPerSector - 1, {0x5A});
    load(1);
    ASSERT_TRUE(p.geometry.packetTransfers);
    machine.services().dos.selectDisk(0);

    p.position.currentSector = sector;
    readSector(p);
    std::string hex;
    for (long i = 0; i < layout.bytesPerSector; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[p.sectorBuffer[i] >> 4];
        hex += digits[p.sectorBuffer[i] & 0xF];
    }
    std::string xxd = runCommand("xxd -p -c 0 -s " + std::to_string(offset) + " -l " +
                                 std::to_string(layout.bytesPerSector) + " '" + image + "'").output;
    xxd.erase(std::remove(xxd.begin(), xxd.end(), '\n'), xxd.end());
    EXPECT_EQ(hex, xxd);

    const std::string before = snapshot();
    p.sectorBuffer[0x11] = 0xA7;
    writeSector(p);
    storeSparseImage(*volume, image);
    EXPECT_EQ(runCommand("cmp -l '" + before + "' '" + image + "'").output,
              std::to_string(offset + 0x11 + 1) + "   0 247\n");

    p.position.currentSector = static_cast<SectorNumber>(volume->size() / layout.bytesPerSector);
    EXPECT_THROW(readSector(p), platform::Terminated);
    EXPECT_EQ(machine.services().dos.extendedError(), platform::doserror::sectorNotFound);
    EXPECT_EQ(line(21), "FATAL ERROR #8");
}

}  // namespace
}  // namespace korve::test
