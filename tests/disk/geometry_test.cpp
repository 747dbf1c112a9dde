#include "disk/geometry.h"

#include <gtest/gtest.h>

#include "disk/disk_fixture.h"
#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/sparse_volume.h"

namespace korve::test {
namespace {

void putWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A boot record of the alternate layout: no parameter block, the root directory and data
// starts given, the FAT to be found by its media descriptor byte.
struct AlternateVolume {
    std::uint8_t byte3 = 0x00;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 2;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 64;
    std::uint16_t totalSectors = 100;
    std::uint16_t firstDataSector = 12;
    std::uint16_t firstRootSector = 8;
    std::uint16_t imageSectors = 100;
    // First byte of each sector from sector 1 on; anything not listed is 00h.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> firstBytes = {{1, 0xF7}, {2, 0xF9}, {5, 0xFF}};

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> image(std::size_t{imageSectors} * 512);
        image[0] = 0xE9;
        image[3] = byte3;
        putWord(image, 0x04, bytesPerSector);
        image[0x06] = sectorsPerCluster;
        image[0x09] = fatCount;
        putWord(image, 0x0A, rootEntries);
        putWord(image, 0x0C, totalSectors);
        putWord(image, 0x10, firstDataSector);
        putWord(image, 0x13, firstRootSector);
        image[0x1F] = 0x42;  // a mark to recognise sector 0 by
        for (auto [sector, value] : firstBytes) image[std::size_t{sector} * 512] = value;
        return image;
    }
};

class GeometryTest : public DiskTest {
protected:
    // The program ended (DOS terminate) with the unknown-format message, written on line 24
    // and moved up one line by the exit's line end (the main screen scrolls on line 24).
    void expectUnknownFormat() {
        EXPECT_EQ(line(23), "UNKNOWN DISK FORMAT!!");
        EXPECT_EQ(line(24), "");
        EXPECT_EQ(machine.screen.cursorRow, 23);
        EXPECT_EQ(machine.terminateCount, 1u);
        EXPECT_FALSE(machine.speaker.tones.empty()) << "no error sound";
    }
};

TEST_F(GeometryTest, WorkedExampleOf360KDiskette) {
    host::VolumeBuilder volume(host::VolumeLayout::diskette360k());
    ASSERT_EQ(volume.clusterCount(), 354);
    mount(volume.image(), 1);
    p.geometry.drive = 1;
    p.position.currentSector = 77;
    p.position.blockPointer = 99;

    loadGeometry(p);

    const VolumeGeometry& g = p.geometry;
    EXPECT_EQ(g.clusterCount, 354);
    EXPECT_FALSE(g.fat16);
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.sectorsPerCluster, 2);
    EXPECT_EQ(g.firstFatSector, 1);
    EXPECT_EQ(g.fatCount, 2);
    EXPECT_EQ(g.sectorsPerFat, 2);
    EXPECT_EQ(g.rootEntries, 112);
    EXPECT_EQ(g.totalSectors, 720);
    EXPECT_EQ(g.rootDirSectors, 7);
    EXPECT_EQ(g.firstRootSector, 5);
    EXPECT_EQ(g.firstDataSector, 12);
    EXPECT_EQ(g.blocksPerSector, 4);
    EXPECT_EQ(g.bytesPerCluster, 1024);
    EXPECT_EQ(g.blocksPerCluster, 8);
    EXPECT_EQ(g.rootDirBytes, 3584);
    // The drive is the default one, and the boot record is what the editor sees first.
    EXPECT_EQ(machine.currentDrive, 1);
    EXPECT_EQ(p.position.currentSector, 0);
    EXPECT_EQ(p.position.blockPointer, 0);
    EXPECT_EQ(p.sectorBuffer[510], 0x55);
    EXPECT_EQ(p.sectorBuffer[511], 0xAA);
    EXPECT_EQ(p.sectorBuffer[3], 'K');
}

TEST_F(GeometryTest, RootDirectoryCountsOnlyWholeSectors) {
    host::VolumeLayout layout = host::VolumeLayout::diskette360k();
    layout.rootEntries = 100;  // 6 1/4 sectors
    mount(host::VolumeBuilder(layout).image());
    loadGeometry(p);
    EXPECT_EQ(p.geometry.rootDirSectors, 6);
    EXPECT_EQ(p.geometry.rootDirBytes, 3072);
    EXPECT_EQ(p.geometry.firstDataSector, 11);
}

TEST_F(GeometryTest, Fat16VolumeOf65535Sectors) {
    host::VolumeBuilder volume(host::VolumeLayout::fat16Volume(65535));
    mount(volume.image());
    loadGeometry(p);

    const VolumeGeometry& g = p.geometry;
    EXPECT_TRUE(g.fat16);
    EXPECT_EQ(g.clusterCount, 16343);
    EXPECT_EQ(g.totalSectors, 65535);
    EXPECT_EQ(g.sectorsPerCluster, 4);
    EXPECT_EQ(g.sectorsPerFat, 64);
    EXPECT_EQ(g.rootDirSectors, 32);
    EXPECT_EQ(g.firstRootSector, 129);
    EXPECT_EQ(g.firstDataSector, 161);
    EXPECT_EQ(g.bytesPerCluster, 2048);
    EXPECT_EQ(g.blocksPerCluster, 16);
    EXPECT_EQ(g.rootDirBytes, 16384);
}

struct ClusterCountCase {
    std::uint16_t totalSectors;
    bool fat16;
    std::uint16_t clusters;
};

TEST_F(GeometryTest, ClusterCountDecidesEntryWidth) {
    // 4084 clusters are the most a 12-bit FAT has; one more makes it 16 bits wide.
    for (const ClusterCountCase c : {ClusterCountCase{4123, false, 4084}, ClusterCountCase{4132, true, 4085}}) {
        SCOPED_TRACE(c.clusters);
        host::VolumeLayout layout;
        layout.totalSectors = c.totalSectors;
        layout.fat16 = c.fat16;
        layout.mediaDescriptor = 0xF8;
        host::VolumeBuilder volume(layout);
        ASSERT_EQ(volume.clusterCount(), c.clusters);
        mount(volume.image());
        loadGeometry(p);
        EXPECT_EQ(p.geometry.clusterCount, c.clusters);
        EXPECT_EQ(p.geometry.fat16, c.fat16);
    }
}

// Volumes made by mkfs.fat carry the lower-case system name "mkfs.fat"; their parameter
// block must still be read, and the layout must be the one fsck.fat reads from it.
struct MkfsCase {
    const char* name;
    const char* options;
    const char* kilobytes;
    unsigned clusters = 0;  // 0: as mkfs.fat made it
    // The total moved to the 32-bit field at 20h, 13h left 0, as other formatters write it.
    bool totalAt20h = false;
};

TEST_F(GeometryTest, MkfsVolumesReadAsFsckReadsThem) {
    if (!requireTool("mkfs.fat") || !requireTool("fsck.fat")) GTEST_SKIP() << "dosfstools not installed";
    TempDir folder;
    // 4084 clusters are the most a 12-bit FAT has, 4085 the fewest a 16-bit one has.
    for (const MkfsCase c : {MkfsCase{"1.44 MB diskette", "", "1440"}, MkfsCase{"32 MB FAT16", "-F 16", "32767"},
                             MkfsCase{"FAT12 of 4084 clusters", "-F 12 -s 1 -r 512", "2060", 4084},
                             MkfsCase{"FAT16 of 4085 clusters", "-F 16 -s 1 -r 512", "4200", 4085},
                             MkfsCase{"1.44 MB diskette, total at 20h", "", "1440", 0, true},
                             MkfsCase{"32 MB FAT16, total at 20h", "-F 16", "32767", 0, true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path() / "mkfs.img").string();
        std::filesystem::remove(path);
        const auto made =
            runCommand("mkfs.fat " + std::string(c.options) + " -C '" + path + "' " + c.kilobytes + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        if (c.clusters != 0) {
            ASSERT_TRUE(setClusterCount(path, c.clusters));
        }
        auto bytes = readWholeFile(path);
        ASSERT_EQ(bytes[3], 'm');
        if (c.totalAt20h) {
            std::copy_n(bytes.begin() + 0x13, 2, bytes.begin() + 0x20);
            bytes[0x13] = bytes[0x14] = 0;
        }

        const auto checked = fsckImage(folder, bytes);
        ASSERT_EQ(checked.status, 0) << checked.output;
        const FsckLayout expected = parseFsckLayout(checked.output);
        if (c.clusters != 0) {
            ASSERT_EQ(expected.clusterCount, c.clusters);
        }

        mount(bytes);
        loadGeometry(p);
        const VolumeGeometry& g = p.geometry;
        EXPECT_EQ(g.bytesPerSector, expected.bytesPerSector);
        EXPECT_EQ(g.bytesPerCluster, expected.bytesPerCluster);
        EXPECT_EQ(g.firstFatSector, expected.firstFatSector);
        EXPECT_EQ(g.fatCount, expected.fatCount);
        EXPECT_EQ(g.fat16, expected.entryBits == 16);
        EXPECT_EQ(g.sectorsPerFat, expected.sectorsPerFat);
        EXPECT_EQ(g.firstRootSector, expected.firstRootSector);
        EXPECT_EQ(g.rootEntries, expected.rootEntries);
        EXPECT_EQ(g.firstDataSector, expected.firstDataSector);
        EXPECT_EQ(g.clusterCount, expected.clusterCount);
        EXPECT_EQ(g.totalSectors, expected.totalSectors);
    }
}

struct ParameterBlockCase {
    const char* name;
    std::uint8_t byte3;
    std::size_t offset;  // 0: leave the plausible block as it is
    std::uint16_t value;
    bool wide;  // a word field
    bool expected;
};

TEST(HasBiosParameterBlock, UpperCaseSystemNameOrPlausibleBlock) {
    const ParameterBlockCase cases[] = {
        {"upper-case A", 'A', 0x0B, 0, true, true},
        {"upper-case Z", 'Z', 0x10, 0, false, true},
        {"lower-case, plausible", 'm', 0, 0, false, true},
        {"digit, plausible", '4', 0, 0, false, true},
        {"sector size 0", '@', 0x0B, 0, true, false},
        {"sector size 384", '@', 0x0B, 384, true, false},
        {"sector size 64", '@', 0x0B, 64, true, false},
        {"sector size 32768", '@', 0x0B, 32768, true, false},
        {"sector size 128", '@', 0x0B, 128, true, true},
        {"sector size 16384", '@', 0x0B, 16384, true, true},
        {"no sectors per cluster", '[', 0x0D, 0, false, false},
        {"3 sectors per cluster", '[', 0x0D, 3, false, false},
        {"128 sectors per cluster", '[', 0x0D, 128, false, true},
        {"no reserved sector", 'x', 0x0E, 0, true, false},
        {"no FAT", 'x', 0x10, 0, false, false},
        {"5 FATs", 'x', 0x10, 5, false, false},
        {"4 FATs", 'x', 0x10, 4, false, true},
        {"no root entries", 'x', 0x11, 0, true, false},
        {"no FAT sectors", 'x', 0x16, 0, true, false},
    };
    const auto plausible = host::VolumeBuilder(host::VolumeLayout{}).image();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> boot(plausible.begin(), plausible.begin() + 512);
        boot[3] = c.byte3;
        if (c.offset != 0) {
            boot[c.offset] = static_cast<std::uint8_t>(c.value & 0xFF);
            if (c.wide) boot[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
        }
        EXPECT_EQ(hasBiosParameterBlock(boot), c.expected);
    }
}

TEST_F(GeometryTest, UpperCaseSystemNameTakesBlockAsItStands) {
    auto bytes = host::VolumeBuilder(host::VolumeLayout{}).image();
    putWord(bytes, 0x11, 0);  // no root directory: implausible, but the name decides
    mount(bytes);
    loadGeometry(p);
    EXPECT_EQ(p.geometry.rootDirSectors, 0);
    EXPECT_EQ(p.geometry.firstDataSector, 19);
    EXPECT_EQ(p.geometry.firstFatSector, 1);
}

class AlternateLayoutTest : public GeometryTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(AlternateLayoutTest, ReadsLayoutAndFindsFatByItsMediaByte) {
    AlternateVolume volume;
    volume.byte3 = GetParam();
    mount(volume.bytes());
    loadGeometry(p);

    const VolumeGeometry& g = p.geometry;
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.sectorsPerCluster, 2);
    EXPECT_EQ(g.fatCount, 2);
    EXPECT_EQ(g.rootEntries, 64);
    EXPECT_EQ(g.totalSectors, 100);
    EXPECT_EQ(g.firstDataSector, 12);
    EXPECT_EQ(g.firstRootSector, 8);
    // Sector 1 starts with F7h, below any media byte; sector 2 with F9h.
    EXPECT_EQ(g.firstFatSector, 2);
    EXPECT_EQ(g.sectorsPerFat, 3);
    EXPECT_EQ(g.rootDirSectors, 4);
    EXPECT_EQ(g.rootDirBytes, 2048);
    EXPECT_EQ(g.bytesPerCluster, 1024);
    EXPECT_EQ(g.blocksPerCluster, 8);
    EXPECT_EQ(g.clusterCount, 44);
    // The scan moved on, but the boot record is back in the buffer.
    EXPECT_EQ(p.position.currentSector, 0);
    EXPECT_EQ(p.position.blockPointer, 0);
    EXPECT_EQ(p.sectorBuffer[0x1F], 0x42);
}

// Every byte 3 outside "A" to "Z", with a parameter block that is not plausible.
INSTANTIATE_TEST_SUITE_P(Byte3, AlternateLayoutTest,
                         ::testing::Values(0x00, 'a', 'z', '0', '@', '[', 0xC1, 0xFF));

struct FatScanCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> firstBytes;
    std::uint16_t firstFatSector;
    std::uint16_t sectorsPerFat;
};

TEST_F(GeometryTest, FatScanTakesFirstSectorWithMediaByte) {
    const FatScanCase cases[] = {
        {"FAT right after the boot record", {{1, 0xF8}, {2, 0xF8}}, 1, 3},  // (8 - 1) / 2, whole part
        {"a reserved sector first", {{1, 0x00}, {2, 0xFF}}, 2, 3},
        {"whatever the sector holds", {{1, 0xF7}, {6, 0xFA}, {7, 0xF0}}, 6, 1},
        {"the last sector", {{99, 0xF8}}, 99, static_cast<std::uint16_t>(0xFFFF - 90) / 2},  // wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlternateVolume volume;
        volume.firstBytes = c.firstBytes;
        mount(volume.bytes());
        loadGeometry(p);
        EXPECT_EQ(p.geometry.firstFatSector, c.firstFatSector);
        EXPECT_EQ(p.geometry.sectorsPerFat, c.sectorsPerFat);
    }
}

TEST_F(GeometryTest, FatScanWithoutMediaByteIsUnknownFormat) {
    AlternateVolume volume;
    volume.firstBytes = {{1, 0xF7}};
    mount(volume.bytes());
    EXPECT_THROW(loadGeometry(p), platform::Terminated);
    expectUnknownFormat();
}

TEST_F(GeometryTest, FatScanPastTheEndOfTheDiskIsFatal) {
    AlternateVolume volume;
    volume.totalSectors = 200;  // the image has 100
    volume.firstBytes = {};
    mount(volume.bytes());
    EXPECT_THROW(loadGeometry(p), platform::Terminated);
    EXPECT_EQ(line(21), "FATAL ERROR #8");
}

TEST_F(GeometryTest, DriveWithoutVolumeIsFatal) {
    mount(host::VolumeBuilder(host::VolumeLayout{}).image(), 0);
    p.geometry.drive = 3;
    EXPECT_THROW(loadGeometry(p), platform::Terminated);
    EXPECT_EQ(line(21), "FATAL ERROR #2");
}

// Geometry the buffers cannot hold is refused before anything is read past sector 0.
struct RefusalCase {
    const char* name;
    bool alternate;
    std::size_t offset;
    std::uint16_t value;
    bool wide;
    bool refused;
};

TEST_F(GeometryTest, RefusesGeometryTheBuffersCannotHold) {
    const RefusalCase cases[] = {
        {"sector size 0", false, 0x0B, 0, true, true},
        {"sector size 100", false, 0x0B, 100, true, true},
        {"sector size 200", false, 0x0B, 200, true, true},
        {"sector size 16512", false, 0x0B, 16512, true, true},
        {"sector size 32768", false, 0x0B, 32768, true, true},
        {"no sectors per cluster", false, 0x0D, 0, false, true},
        {"one sector", false, 0x13, 1, true, true},
        {"no sectors", false, 0x13, 0, true, true},
        {"sector size 384 is held", false, 0x0B, 384, true, false},
        {"two sectors are held", false, 0x13, 2, true, false},
        {"alternate: no FAT", true, 0x09, 0, false, true},
        {"alternate: sector size 0", true, 0x04, 0, true, true},
        {"alternate: sector size 1000", true, 0x04, 1000, true, true},
        {"alternate: no sectors per cluster", true, 0x06, 0, false, true},
        {"alternate: one sector", true, 0x0C, 1, true, true},
        {"alternate: no sectors", true, 0x0C, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Machine fresh;
        Program program{fresh.services()};
        prepare(program, fatBlock);
        auto bytes = c.alternate ? AlternateVolume{}.bytes() : host::VolumeBuilder(host::VolumeLayout{}).image();
        bytes[c.offset] = static_cast<std::uint8_t>(c.value & 0xFF);
        if (c.wide) bytes[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
        ASSERT_EQ(fresh.mount(0, std::make_unique<platform::MemoryVolume>(bytes), "x.img", false), std::nullopt);

        if (c.refused) {
            EXPECT_THROW(loadGeometry(program), platform::Terminated);
            EXPECT_EQ(fresh.screen.rowText(22).substr(0, 22), "UNKNOWN DISK FORMAT!! ");
            EXPECT_EQ(fresh.terminateCount, 1u);
        } else {
            EXPECT_NO_THROW(loadGeometry(program));
            EXPECT_EQ(fresh.terminateCount, 0u);
        }
    }
}

TEST_F(GeometryTest, RefusalSoundsTheErrorAndEndsTheProgram) {
    auto bytes = host::VolumeBuilder(host::VolumeLayout{}).image();
    bytes[0x0D] = 0;
    mount(bytes);
    EXPECT_THROW(loadGeometry(p), platform::Terminated);
    expectUnknownFormat();
}

// Which units fit their buffers, at the edges: a cluster or a root directory of 16384
// bytes fits the SectorBuffer, a FAT copy of 32768 bytes the FatBuffer; one sector more
// does not, and then the unit's sizes are 0 rather than a wrapped value.
struct FitCase {
    const char* name;
    host::VolumeLayout layout;
    bool clusterFits;
    bool rootDirectoryFits;
    bool fatFits;
    std::uint16_t bytesPerCluster;
    std::uint8_t blocksPerCluster;
    std::uint16_t rootDirBytes;
};

host::VolumeLayout layoutWith(std::uint8_t sectorsPerCluster, std::uint16_t rootEntries, std::uint16_t sectorsPerFat) {
    host::VolumeLayout layout;
    layout.sectorsPerCluster = sectorsPerCluster;
    layout.rootEntries = rootEntries;
    layout.sectorsPerFat = sectorsPerFat;
    layout.totalSectors = 20000;
    return layout;
}

TEST_F(GeometryTest, RecordsWhichUnitsFitTheirBuffers) {
    const FitCase cases[] = {
        {"360 KB diskette", host::VolumeLayout::diskette360k(), true, true, true, 1024, 8, 3584},
        {"65535-sector FAT16", host::VolumeLayout::fat16Volume(65535), true, true, true, 2048, 16, 16384},
        {"cluster of 16384 bytes", layoutWith(32, 224, 0), true, true, true, 16384, 128, 7168},
        {"cluster of 32768 bytes", layoutWith(64, 224, 0), false, true, true, 0, 0, 7168},
        {"root directory of 16896 bytes", layoutWith(1, 528, 60), true, false, true, 512, 4, 0},
        {"FAT of 32768 bytes", layoutWith(1, 224, 64), true, true, true, 512, 4, 7168},
        {"FAT of 33280 bytes", layoutWith(1, 224, 65), true, true, false, 512, 4, 7168},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Machine fresh;
        Program program{fresh.services()};
        prepare(program, fatBlock);
        ASSERT_EQ(fresh.mount(0, std::make_unique<platform::MemoryVolume>(host::VolumeBuilder(c.layout).image()),
                              "x.img", false),
                  std::nullopt);
        loadGeometry(program);
        const VolumeGeometry& g = program.geometry;
        EXPECT_EQ(g.clusterFits, c.clusterFits);
        EXPECT_EQ(g.rootDirectoryFits, c.rootDirectoryFits);
        EXPECT_EQ(g.fatFits, c.fatFits);
        EXPECT_EQ(g.bytesPerCluster, c.bytesPerCluster);
        EXPECT_EQ(g.blocksPerCluster, c.blocksPerCluster);
        EXPECT_EQ(g.rootDirBytes, c.rootDirBytes);
        EXPECT_EQ(fresh.terminateCount, 0u);
    }
}

// mkfs.fat's large clusters: with -s 64 a cluster is 32768 bytes (256 blocks, 0 in eight
// bits), with -s 128 65536 bytes (0 in sixteen bits). Both volumes load with one sector
// to work on, their sizes are not wrapped, and the flags say what does not fit.
struct LargeClusterCase {
    const char* sectorsPerCluster;
    bool fatFits;
    std::uint16_t sectorsPerFat;
    std::uint16_t rootDirSectors;
    std::uint16_t firstDataSector;
};

TEST_F(GeometryTest, MkfsVolumesWithLargeClustersLoad) {
    if (!requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    TempDir folder;
    for (const LargeClusterCase c : {LargeClusterCase{"64", true, 64, 64, 256}, LargeClusterCase{"128", false, 128, 128, 512}}) {
        SCOPED_TRACE(c.sectorsPerCluster);
        const std::string path = (folder.path() / "large.img").string();
        std::filesystem::remove(path);
        const auto made =
            runCommand("mkfs.fat -s " + std::string(c.sectorsPerCluster) + " -C '" + path + "' 16384 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;

        platform::Machine fresh;
        Program program{fresh.services()};
        prepare(program, fatBlock);
        ASSERT_EQ(fresh.mount(0, std::make_unique<platform::MemoryVolume>(readWholeFile(path)), "x.img", false),
                  std::nullopt);
        loadGeometry(program);
        const VolumeGeometry& g = program.geometry;
        EXPECT_EQ(fresh.terminateCount, 0u);
        EXPECT_EQ(g.bytesPerSector, 512);
        EXPECT_EQ(g.blocksPerSector, 4);
        EXPECT_EQ(g.totalSectors, 32768);
        EXPECT_EQ(g.sectorsPerFat, c.sectorsPerFat);
        EXPECT_EQ(g.rootDirSectors, c.rootDirSectors);
        EXPECT_EQ(g.firstDataSector, c.firstDataSector);
        EXPECT_FALSE(g.clusterFits);
        EXPECT_FALSE(g.rootDirectoryFits);
        EXPECT_EQ(g.fatFits, c.fatFits);
        EXPECT_EQ(g.bytesPerCluster, 0);
        EXPECT_EQ(g.blocksPerCluster, 0);
        EXPECT_EQ(g.rootDirBytes, 0);
        EXPECT_EQ(program.sectorBuffer[510], 0x55);
    }
}

// A FAT volume of any size that holds only its boot record: the parameter block with the
// total at 20h (13h is 0), as formatters write it past 65535 sectors. With fat32, the FAT32
// block: no root entries, the FAT's size at 24h, the root a chain from cluster 2.
struct SparseParameterBlock {
    std::uint64_t deviceSectors = 1048576;
    std::uint32_t totalSectors = 1048576;
    std::uint8_t sectorsPerCluster = 16;
    std::uint16_t reservedSectors = 4;
    std::uint16_t sectorsPerFat = 256;
    std::uint16_t bytesPerSector = 512;
    bool fat32 = false;

    // A FAT32 volume of that many sectors, with 32 reserved ones and two FATs.
    static SparseParameterBlock fat32Volume(std::uint16_t bytesPerSector, std::uint32_t totalSectors,
                                            std::uint16_t sectorsPerFat, std::uint8_t sectorsPerCluster = 1) {
        return {totalSectors, totalSectors, sectorsPerCluster, 32, sectorsPerFat, bytesPerSector, true};
    }
    // 66000 clusters of the size given, in sectors of 4096 bytes.
    static SparseParameterBlock fat32OfClusters(std::uint8_t sectorsPerCluster) {
        return fat32Volume(4096, 32 + 2 * 65 + 66000u * sectorsPerCluster, 65, sectorsPerCluster);
    }

    std::unique_ptr<SparseVolume> volume() const {
        auto v = std::make_unique<SparseVolume>(deviceSectors * bytesPerSector);
        std::vector<std::uint8_t> boot(512);
        boot[0] = 0xEB;
        std::copy_n("mkfs.fat", 8, boot.begin() + 3);
        putWord(boot, 0x0B, bytesPerSector);
        boot[0x0D] = sectorsPerCluster;
        putWord(boot, 0x0E, reservedSectors);
        boot[0x10] = 2;
        boot[0x15] = 0xF8;
        putWord(boot, 0x20, static_cast<std::uint16_t>(totalSectors & 0xFFFF));
        putWord(boot, 0x22, static_cast<std::uint16_t>(totalSectors >> 16));
        if (fat32) {
            putWord(boot, 0x24, sectorsPerFat);
            boot[0x2C] = 2;
            boot[0x30] = 1;
        } else {
            putWord(boot, 0x11, 512);
            putWord(boot, 0x16, sectorsPerFat);
        }
        putWord(boot, 0x1FE, 0xAA55);
        v->write(0, boot);
        return v;
    }
};

// The one decision: a FAT16 volume of more than 65535 sectors is wide, its sector numbers
// in full and its transfers in the packet form through blocks of its own; one of 65535 is
// narrow as ever; a FAT12 volume past 65535 sectors is refused as before.
TEST_F(GeometryTest, AFat16VolumePast65535SectorsIsWideWithItsOwnBuffers) {
    struct Case {
        const char* name;
        SparseParameterBlock volume;
        bool wide;
        bool packetTransfers;
        std::uint32_t bytesPerCluster;
        std::size_t sectorBufferSize;
        bool fatFits = true;
    };
    const Case cases[] = {
        {"512 MB", {}, true, true, 8192, wideSectorBufferSize},
        {"4 GB, 64 KB clusters", {.deviceSectors = 8379945, .totalSectors = 8379945, .sectorsPerCluster = 128}, true,
         true, 65536, wideSectorBufferSize},
        // A disk smaller than its boot record says still takes 32-bit sector numbers.
        {"cut short", {.deviceSectors = 60000, .totalSectors = 100000, .sectorsPerCluster = 2}, true, true, 1024,
         wideSectorBufferSize},
        {"65535 sectors at 20h", {.deviceSectors = 65535, .totalSectors = 65535, .sectorsPerCluster = 1, .sectorsPerFat = 256},
         false, false, 512, sectorBufferSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.withOwnVolume(c.volume.volume());
        ASSERT_TRUE(run.run("RET F3"));
        ASSERT_FALSE(run.exitedByItself()) << run.screenText();
        const VolumeGeometry& g = run.program->geometry;
        EXPECT_EQ(g.wide, c.wide);
        EXPECT_EQ(g.packetTransfers, c.packetTransfers);
        EXPECT_EQ(g.totalSectors, c.volume.totalSectors);
        EXPECT_EQ(g.firstRootSector, c.volume.reservedSectors + 2u * c.volume.sectorsPerFat);
        EXPECT_EQ(g.firstDataSector, g.firstRootSector + 32);
        EXPECT_EQ(g.bytesPerCluster, c.bytesPerCluster);
        EXPECT_EQ(g.blocksPerCluster, c.bytesPerCluster / 128);
        EXPECT_TRUE(g.clusterFits && g.rootDirectoryFits);
        // A FAT of 128 KB: whole in a wide volume's FatBuffer, too large for a narrow one's.
        EXPECT_EQ(g.fatFits, c.fatFits);
        EXPECT_EQ(run.program->sectorBuffer.size(), c.sectorBufferSize);
        EXPECT_EQ(run.program->sectorBuffer[510], 0x55) << "the boot record was read";
        // At the narrow screen's column on line 23, or alone on a wide screen's line 24.
        const std::string maxSectors = "Max Sectors: " + std::to_string(c.volume.totalSectors);
        EXPECT_EQ(c.wide ? run.row(23).substr(1) : run.row(22).substr(11, maxSectors.size()), maxSectors);
    }

    ProgramRun fat12;
    fat12.withOwnVolume(SparseParameterBlock{.deviceSectors = 400000, .totalSectors = 400000, .sectorsPerCluster = 128,
                                             .sectorsPerFat = 12}
                            .volume());
    ASSERT_TRUE(fat12.run("RET"));
    EXPECT_NE(fat12.screenText().find("UNKNOWN DISK FORMAT!!"), std::string::npos) << fat12.screenText();
}

// By its cluster count a FAT32 block with fewer than 65525 clusters is FAT16, whose FAT it
// does not have: the run ends at start-up, before any mode could read or write it, as the
// directory services would refuse it too; from 65525 clusters on it opens.
TEST_F(GeometryTest, AFat32BlockWithTooFewClustersForFat32IsUnknown) {
    struct Case {
        const char* name;
        SparseParameterBlock block;
        bool refused;
    };
    const Case cases[] = {
        {"2000 sectors of 4096 bytes", SparseParameterBlock::fat32Volume(4096, 2000, 2), true},
        {"65524 clusters", SparseParameterBlock::fat32Volume(512, 32 + 2 * 512 + 65524, 512), true},
        {"65525 clusters", SparseParameterBlock::fat32Volume(512, 32 + 2 * 513 + 65525, 513), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.withOwnVolume(c.block.volume());
        ASSERT_TRUE(run.run("RET F3"));
        EXPECT_EQ(run.exitedByItself(), c.refused) << run.screenText();
        EXPECT_EQ(run.screenText().find("UNKNOWN DISK FORMAT!!") != std::string::npos, c.refused) << run.screenText();
        if (!c.refused) {
            EXPECT_TRUE(run.program->geometry.fat32);
            EXPECT_EQ(run.program->geometry.clusterCount, 65525u);
        }
    }
}

// A wide volume's blocks come from DOS memory when the first one opens: short of memory, the
// run ends with the start-up's message; and the next narrow volume gets today's buffers back.
TEST_F(GeometryTest, TheWideBlocksAreAllocatedWhenNeededAndTheNarrowOnesComeBack) {
    ProgramRun shortOfMemory(platform::MachineKind::PcCompatible, 0x999 + 0x1000 + 0x4000);
    shortOfMemory.withOwnVolume(SparseParameterBlock{}.volume());
    ASSERT_TRUE(shortOfMemory.run("RET"));
    EXPECT_TRUE(shortOfMemory.exitedByItself());
    EXPECT_NE(shortOfMemory.screenText().find("CAN'T ALLOCATE BUFFERS!"), std::string::npos);

    ProgramRun both;
    both.withOwnVolume(SparseParameterBlock{}.volume());
    both.withVolume(host::VolumeBuilder(host::VolumeLayout::diskette1440k()).image(), 1);
    ASSERT_TRUE(both.run("RET F6 \"b\" RET F3"));
    ASSERT_FALSE(both.exitedByItself()) << both.screenText();
    EXPECT_FALSE(both.program->geometry.wide);
    EXPECT_FALSE(both.program->geometry.packetTransfers);
    EXPECT_EQ(both.program->sectorBuffer.data(), both.program->ownSectorBuffer.data());
    EXPECT_EQ(both.program->fatBuffer.size(), fatBufferSize);
    EXPECT_EQ(both.program->clusterList.capacity(), clusterListSize / 2);
    EXPECT_EQ(both.row(22), " Drive: B  Max Sectors: 2880    Cluster: ------------   Sector: 00 (0000h)");
}

// A wide volume's SectorBuffer holds its cluster, up to 256 KB, beside a FatBuffer of 128 KB,
// or of 64 KB on FAT32 where DOS memory holds no more; the blocks are allocated again for
// the next volume that needs other sizes, and one of 64 KB takes a larger cluster that
// cannot fit.
TEST_F(GeometryTest, AWideVolumesSectorBufferHoldsItsCluster) {
    struct Step {
        std::uint8_t drive;
        std::size_t sectorBuffer;
        std::size_t fatBuffer;
        bool clusterFits;
        std::uint32_t bytesPerCluster;
    };
    const Step steps[] = {
        {0, 131072, 131072, true, 131072}, {1, 262144, 65536, true, 262144}, {2, 65536, 131072, false, 0},
        {3, 65536, 131072, true, 65536},   {1, 262144, 65536, true, 262144}, {4, 131072, 131072, true, 131072},
        {5, 65536, 131072, false, 0},
    };
    // Each run changes drive through the steps so far, on volumes of 128 KB (A:), 256 KB (B:)
    // and 512 KB (C:) FAT32 clusters, and FAT16 volumes of 64 KB (D:), 128 KB (E:) and 256 KB
    // (F:) clusters, whose FAT is held whole beside them.
    std::string keys = "RET";
    for (const Step& step : steps) {
        const std::string letter(1, static_cast<char>('A' + step.drive));
        SCOPED_TRACE("drive " + letter);
        if (step.drive != 0) keys += " F6 \"" + letter + "\" RET";
        ProgramRun run;
        run.withOwnVolume(SparseParameterBlock::fat32OfClusters(32).volume());
        run.withOwnVolume(SparseParameterBlock::fat32OfClusters(64).volume(), 1);
        run.withOwnVolume(SparseParameterBlock::fat32OfClusters(128).volume(), 2);
        run.withOwnVolume(SparseParameterBlock{.sectorsPerCluster = 128}.volume(), 3);
        for (const std::uint8_t drive : {4, 5}) {
            const std::uint8_t sectorsPerCluster = drive == 4 ? 32 : 64;
            run.withOwnVolume(SparseParameterBlock{.sectorsPerCluster = sectorsPerCluster,
                                                   .sectorsPerFat = static_cast<std::uint16_t>(512 / sectorsPerCluster),
                                                   .bytesPerSector = 4096}
                                  .volume(),
                              drive);
        }
        ASSERT_TRUE(run.run(keys));
        ASSERT_FALSE(run.exitedByItself()) << run.screenText();
        const Program& p = *run.program;
        EXPECT_EQ(p.geometry.drive, step.drive);
        EXPECT_EQ(p.sectorBuffer.size(), step.sectorBuffer);
        EXPECT_EQ(p.fatBuffer.size(), step.fatBuffer);
        EXPECT_EQ(p.geometry.clusterFits, step.clusterFits);
        EXPECT_EQ(p.geometry.bytesPerCluster, step.bytesPerCluster);
        EXPECT_EQ(p.geometry.blocksPerCluster, step.bytesPerCluster / 128);
        EXPECT_EQ(p.sectorBuffer[510], 0x55) << "the boot record was read into the new buffer";
    }
}

// A search on a narrow volume reads into a block of its own for as long as it lasts: after
// it, a volume of 256 KB FAT32 clusters still finds the memory for its SectorBuffer.
TEST_F(GeometryTest, ASearchGivesItsBlockBackForTheNextVolumesBuffers) {
    ProgramRun run;
    run.withVolume({});
    run.withOwnVolume(SparseParameterBlock::fat32OfClusters(64).volume(), 1);
    ASSERT_TRUE(run.run("RET F3 F5 \"DEADBEEF\" RET F9 F6 \"B\" RET"));
    ASSERT_FALSE(run.exitedByItself()) << run.screenText();
    const Program& p = *run.program;
    EXPECT_EQ(p.geometry.drive, 1);
    EXPECT_TRUE(p.searchRuns.empty());
    EXPECT_EQ(p.sectorBuffer.size(), 262144u);
    EXPECT_TRUE(p.geometry.clusterFits);
}

// On a volume of 128 KB clusters the un-erase opens; file mode, whose pointer is 16-bit,
// refuses clusters past 64 KB.
TEST_F(GeometryTest, FileModeRefusesClustersItsPointerCannotReachAndTheUneraseOpens) {
    for (const auto& [keys, row] : {std::pair{"RET F4", "** VOLUME TOO LARGE FOR FILE MODE **"},
                                    std::pair{"RET F5", "DO YOU WISH TO CONTINUE (Y or N)?"}}) {
        SCOPED_TRACE(keys);
        ProgramRun run;
        run.withOwnVolume(SparseParameterBlock::fat32OfClusters(32).volume());
        ASSERT_TRUE(run.run(keys));
        EXPECT_NE(run.screenText().find(row), std::string::npos) << run.screenText();
    }
}

// A packet-form transfer that fails ends the run with its code, as the old form's does:
// sector 70000 of a disk of 60000 sectors is not there.
TEST_F(GeometryTest, AWideTransferThatFailsEndsTheRunWithItsCode) {
    ProgramRun cut;
    cut.withOwnVolume(SparseParameterBlock{.deviceSectors = 60000, .totalSectors = 100000, .sectorsPerCluster = 2}.volume());
    ASSERT_TRUE(cut.run("RET F3 F8 \"59999\" RET F8 \"70000\" RET"));
    EXPECT_TRUE(cut.exitedByItself());
    EXPECT_NE(cut.screenText().find("FATAL ERROR #8\n"), std::string::npos) << cut.screenText();
}

TEST(StartUp, UnreadableBootRecordEndsWithFatalError) {
    ProgramRun run;  // no volume on A:
    EXPECT_TRUE(run.run(""));
    EXPECT_TRUE(run.exitedByItself());
    const std::string screen = run.screenText();
    EXPECT_NE(screen.find("FATAL ERROR #2\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("WARNING!"), std::string::npos) << "the banner was shown";
}

}  // namespace
}  // namespace korve::test
