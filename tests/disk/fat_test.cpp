// FAT entries of 12 and 16 bits in the FatBuffer, the end-of-chain test, the cluster to
// sector conversion and the ClusterList.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "disk/disk_fixture.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "host/volumes/volume_builder.h"

namespace korve::test {
namespace {

// Plants raw bytes in fatBlock, the block DiskTest hands to the program as p.fatBuffer, and checks
// what getFatEntry and setFatEntry make of them. The width of an entry comes from
// p.geometry.fat16, so a test settles that before it touches an entry. The chain test instead
// takes the whole path, from a built volume mounted on the machine through loadGeometry and
// readFat to the entries. The cluster to sector cases need just two geometry fields, and the
// ClusterList test runs on a bare block with no machine at all.
class FatTest : public DiskTest {
protected:
    // Clears nothing: bytes outside the given ones keep their value, which is zero in a new
    // fixture.
    void useBytes(bool fat16, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        p.geometry.fat16 = fat16;
        std::copy(bytes.begin(), bytes.end(), fatBlock.begin() + static_cast<std::ptrdiff_t>(offset));
    }
};

struct EntryCase {
    const char* name;
    bool fat16;
    // Where the bytes go in the FatBuffer. For a 12-bit entry the word starts at 3 * cluster / 2,
    // for a 16-bit one at 2 * cluster.
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    std::uint16_t cluster;
    std::uint16_t entry;
};

TEST_F(FatTest, GetFatEntryReadsBothWidths) {
    // A 12-bit entry is cut from a word stored low byte first: an even cluster takes the low 12
    // bits, an odd one the word shifted right by 4. With 21 43 65 at offset 6, cluster 4 reads
    // word 4321h and gives 321h, while cluster 5 reads word 6543h at offset 7 and gives 654h.
    const EntryCase cases[] = {
        {"12-bit even: low 12 bits", false, 3, {0x03, 0x40, 0x00}, 2, 0x003},
        {"12-bit odd: high 12 bits", false, 3, {0x03, 0x40, 0x00}, 3, 0x004},
        {"12-bit media and end marks", false, 0, {0xF0, 0xFF, 0xFF}, 0, 0xFF0},
        {"12-bit cluster 1", false, 0, {0xF0, 0xFF, 0xFF}, 1, 0xFFF},
        {"12-bit odd, all nibbles used", false, 6, {0x21, 0x43, 0x65}, 5, 0x654},
        {"12-bit even, all nibbles used", false, 6, {0x21, 0x43, 0x65}, 4, 0x321},
        // The word of cluster 341 is at offsets 511 and 512: across two FAT sectors.
        {"12-bit entry across a sector boundary", false, 510, {0xAB, 0x5C, 0x3D}, 341, 0x3D5},
        {"12-bit entry before it", false, 510, {0xAB, 0x5C, 0x3D}, 340, 0xCAB},
        // 3c kept to 16 bits: cluster 21846 gives 65538, which wraps to offset 1.
        {"12-bit offset wraps", false, 0, {0x00, 0x34, 0x12}, 21846, 0x234},
        {"16-bit", true, 8, {0x34, 0x12}, 4, 0x1234},
        {"16-bit end mark", true, 2, {0xFF, 0xFF}, 1, 0xFFFF},
        {"16-bit last entry in the buffer", true, 32766, {0x78, 0x56}, 16383, 0x5678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the previous case would otherwise supply bytes this one doesn't set.
        std::fill(fatBlock.begin(), fatBlock.end(), 0);
        p.geometry.fat16 = c.fat16;
        std::copy(c.bytes.begin(), c.bytes.end(), fatBlock.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(getFatEntry(p, c.cluster), c.entry);
    }
}

struct SetCase {
    const char* name;
    std::vector<std::uint8_t> before;  // at offsets 3 to 5
    std::uint16_t cluster;
    std::uint16_t value;
    std::vector<std::uint8_t> after;
    std::uint16_t neighbour;  // the other entry sharing the bytes
    std::uint16_t neighbourEntry;
};

TEST_F(FatTest, SetFatEntryKeepsTheNeighbourNibble) {
    // Clusters 2 and 3 share the byte at offset 4, one nibble each. Setting cluster 3 to 123h over
    // FF 0F 00 turns the word at offset 4 from 000Fh into 123Fh, so the bytes become FF 3F 12 and
    // cluster 2 still reads FFFh. The all-ones neighbours show up a nibble wrongly cleared, the
    // others a nibble wrongly set.
    const SetCase cases[] = {
        {"even cluster", {0x00, 0x50, 0x00}, 2, 0xFFF, {0xFF, 0x5F, 0x00}, 3, 0x005},
        {"odd cluster", {0x03, 0x00, 0x00}, 3, 0xABC, {0x03, 0xC0, 0xAB}, 2, 0x003},
        {"odd cluster, neighbour all ones", {0xFF, 0x0F, 0x00}, 3, 0x123, {0xFF, 0x3F, 0x12}, 2, 0xFFF},
        {"even cluster, neighbour all ones", {0x00, 0xF0, 0xFF}, 2, 0x123, {0x23, 0xF1, 0xFF}, 3, 0xFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(fatBlock.begin(), fatBlock.end(), 0);
        p.geometry.fat16 = false;
        std::copy(c.before.begin(), c.before.end(), fatBlock.begin() + 3);
        setFatEntry(p, c.cluster, c.value);
        EXPECT_EQ(std::vector<std::uint8_t>(fatBlock.begin() + 3, fatBlock.begin() + 6), c.after);
        EXPECT_EQ(getFatEntry(p, c.neighbour), c.neighbourEntry);
        EXPECT_EQ(getFatEntry(p, c.cluster), c.value);
    }
}

// Every entry set, in a shuffled order, reads back as set: no entry spoils another.
TEST_F(FatTest, EntriesSetInAnyOrderReadBack) {
    for (bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "16-bit" : "12-bit");
        std::fill(fatBlock.begin(), fatBlock.end(), 0);
        p.geometry.fat16 = fat16;
        // 16383 is the last 16-bit entry the FatBuffer holds, at offsets 32766 and 32767.
        const std::uint16_t last = fat16 ? 16383 : 4086;
        const std::uint16_t mask = fat16 ? 0xFFFF : 0x0FFF;
        // Depends on the cluster alone, so the reading loop can work out the expected value again.
        // The product wraps as unsigned 32-bit arithmetic, and the mask keeps it within the
        // entry's width.
        auto valueOf = [&](std::uint16_t c) { return static_cast<std::uint16_t>((c * 2654435761u >> 7) & mask); };
        // Clusters 2 to last, hence last - 1 of them. The fixed seed below keeps the order the
        // same from run to run.
        std::vector<std::uint16_t> order(last - 1);
        std::iota(order.begin(), order.end(), std::uint16_t{2});
        std::shuffle(order.begin(), order.end(), std::mt19937{1234});
        for (std::uint16_t c : order) setFatEntry(p, c, valueOf(c));
        for (std::uint16_t c = 2; c <= last; ++c)
            ASSERT_EQ(getFatEntry(p, c), valueOf(c)) << "cluster " << c;
    }
}

TEST_F(FatTest, SixteenBitSetMergesIntoItsWord) {
    // Cluster 3 owns offsets 6 and 7; 11 22 belongs to cluster 4 and has to survive.
    useBytes(true, 6, {0x00, 0x00, 0x11, 0x22});
    setFatEntry(p, 3, 0xFFF8);
    EXPECT_EQ(fatBlock[6], 0xF8);
    EXPECT_EQ(fatBlock[7], 0xFF);
    EXPECT_EQ(fatBlock[8], 0x11);
    EXPECT_EQ(fatBlock[9], 0x22);
}

TEST_F(FatTest, ParityFollowsTheChain) {
    useBytes(false, 3, {0x03, 0x40, 0x00});
    // Starts out contrary to cluster 2, so a read that trusted the stored parity would take the
    // wrong half. The parity expected after each read is that of the entry just read, the next
    // cluster of the chain: 003h leaves Odd, 004h leaves Even.
    p.fatParity = FatParity::Odd;
    EXPECT_EQ(getFatEntry(p, 2), 0x003);  // the cluster's own parity chooses the half
    EXPECT_EQ(p.fatParity, FatParity::Odd);
    EXPECT_EQ(getFatEntry(p, 3), 0x004);
    EXPECT_EQ(p.fatParity, FatParity::Even);
    // After a set it is the cluster's parity that counts: the value 0 is even, yet cluster 5
    // leaves Odd.
    setFatEntry(p, 5, 0);
    EXPECT_EQ(p.fatParity, FatParity::Odd);
}

// Entries beyond the FatBuffer read as the end of the chain and are never written.
struct BeyondCase {
    const char* name;
    bool fat16;
    std::size_t bufferSize;
    std::uint16_t cluster;
    // True when the entry's whole word lies in the buffer; one byte inside is not enough.
    bool fits;
};

TEST_F(FatTest, EntriesBeyondTheBufferAreEndOfChain) {
    const BeyondCase cases[] = {
        {"12-bit last entry", false, 64, 41, true},   // word at 61 and 62
        {"12-bit word crosses the end", false, 64, 42, false},  // word at 63 and 64
        {"12-bit far beyond", false, 64, 4000, false},
        {"16-bit last entry", true, 64, 31, true},
        {"16-bit first beyond", true, 64, 32, false},
        {"16-bit beyond a full buffer", true, fatBufferSize, 16384, false},
        {"16-bit highest cluster", true, fatBufferSize, 0xFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer lies inside guard bytes that must never change.
        std::vector<std::uint8_t> memory(c.bufferSize + 64, 0xEE);
        // Leaves 32 guard bytes on either side.
        std::span<std::uint8_t> buffer(memory.data() + 32, c.bufferSize);
        std::fill(buffer.begin(), buffer.end(), 0);
        // The span points into memory that lives for this pass only, so each pass sets it anew
        // before any FAT call.
        p.fatBuffer = buffer;
        p.geometry.fat16 = c.fat16;
        // 0ABCh fits in 12 bits, so both widths can expect the same value back.
        setFatEntry(p, c.cluster, 0x0ABC);
        const std::uint16_t entry = getFatEntry(p, c.cluster);
        if (c.fits) {
            EXPECT_EQ(entry, 0x0ABC);
        } else {
            // The mark has to match the width: 0FFFh would be an ordinary cluster number in a
            // 16-bit FAT.
            EXPECT_EQ(entry, c.fat16 ? 0xFFFF : 0x0FFF);
            EXPECT_TRUE(isEndOfChain(p, entry));
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
        }
        EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + 32, [](std::uint8_t b) { return b == 0xEE; }));
        EXPECT_TRUE(std::all_of(memory.end() - 32, memory.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
}

struct EndCase {
    bool fat16;
    std::uint16_t value;
    bool end;
};

TEST_F(FatTest, IsEndOfChain) {
    // The end marks start at FF8h and FFF8h. The values just below, FF7h and FFF7h, mark a bad
    // cluster and do not end a chain, nor do 0FF8h and 0FFFh once entries are 16 bits wide.
    const EndCase cases[] = {
        {false, 0x000, false}, {false, 0x002, false}, {false, 0xFF7, false}, {false, 0xFF8, true},
        {false, 0xFFF, true},  {true, 0x0000, false}, {true, 0x0FF8, false}, {true, 0x0FFF, false},
        {true, 0xFFF7, false}, {true, 0xFFF8, true},  {true, 0xFFFF, true},
    };
    for (const auto& c : cases) {
        p.geometry.fat16 = c.fat16;
        EXPECT_EQ(isEndOfChain(p, c.value), c.end) << (c.fat16 ? "16-bit " : "12-bit ") << std::hex << c.value;
    }
}

struct SectorCase {
    std::uint16_t firstDataSector;
    std::uint8_t sectorsPerCluster;
    std::uint16_t cluster;
    std::uint16_t sector;
};

TEST_F(FatTest, ClusterToSectorWrapsAtSixteenBits) {
    // The sector is firstDataSector + (cluster - 2) * sectorsPerCluster, kept to 16 bits. Clusters
    // 0 and 1 fall before the data area and may wrap below zero: 5 - 2 * 4 is -3, so 65533. Large
    // ones wrap at the top: 161 + 1098 * 64 is 70433, which leaves 4897.
    const SectorCase cases[] = {
        {33, 1, 2, 33},    {33, 1, 3, 34},     {33, 1, 1, 32},     {33, 1, 0, 31},   {12, 2, 2, 12},
        {12, 2, 354, 716}, {161, 4, 0, 153},   {5, 4, 0, 65533},   {5, 4, 1, 1},     {12, 2, 0xFFFF, 6},
        {161, 64, 1100, 4897}, {161, 64, 2000, 62497},
    };
    for (const auto& c : cases) {
        p.geometry.firstDataSector = c.firstDataSector;
        p.geometry.sectorsPerCluster = c.sectorsPerCluster;
        EXPECT_EQ(clusterToSector(p, c.cluster), c.sector)
            << "cluster " << c.cluster << ", data at " << c.firstDataSector << ", " << int{c.sectorsPerCluster};
    }
}

// A chain read from the disk, following entries from one FAT sector into the next.
TEST_F(FatTest, ChainFollowedAcrossFatSectors) {
    host::VolumeBuilder volume(host::VolumeLayout{});
    // The entry of 341 straddles offsets 511 and 512, that of 700 lies at 1050 in the third
    // 512-byte sector, and 5 leads back into the first.
    const std::vector<std::uint16_t> chain = {339, 340, 341, 342, 700, 5};
    volume.addFileInClusters("", "SPREAD.DAT", std::vector<std::uint8_t>(chain.size() * 512, 'x'), chain);
    mount(volume.image());
    loadGeometry(p);
    readFat(p);

    std::vector<std::uint16_t> followed;
    // The limit of 10 stops the loop if a wrong entry makes the chain circle; the comparison then
    // fails instead of hanging.
    for (std::uint16_t c = chain.front(); !isEndOfChain(p, c) && followed.size() < 10; c = getFatEntry(p, c))
        followed.push_back(c);
    EXPECT_EQ(followed, chain);
}

TEST(ClusterListTest, WordsLowByteFirstAndNothingOutsideTheBlock) {
    // The two spare bytes catch a word written just past the block.
    std::vector<std::uint8_t> block(clusterListSize + 2, 0xEE);
    ClusterList list;
    EXPECT_EQ(list.at(0), 0xFFFF);  // not attached yet
    // With no block attached, a set has to be dropped without harm.
    list.set(0, 5);
    list.attach(std::span<std::uint8_t>(block.data(), clusterListSize));
    list.set(0, 0x1234);
    list.set(list.capacity() - 1, 0xFFF8);
    // The first index out of range: the write is ignored, and reading it below gives FFFFh, as
    // from a list with no block.
    list.set(list.capacity(), 0x0102);
    EXPECT_EQ(block[0], 0x34);
    EXPECT_EQ(block[1], 0x12);
    EXPECT_EQ(list.at(0), 0x1234);
    EXPECT_EQ(list.at(list.capacity() - 1), 0xFFF8);
    EXPECT_EQ(list.at(list.capacity()), 0xFFFF);
    EXPECT_EQ(block[clusterListSize], 0xEE);
    EXPECT_EQ(block[clusterListSize + 1], 0xEE);
}

}  // namespace
}  // namespace korve::test
