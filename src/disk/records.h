// The disk records: the current drive's layout, the position the transfers act on,
// and the two blocks allocated at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace korve {

inline constexpr std::size_t sectorBufferSize = 16384;
inline constexpr std::size_t fatBufferSize = 32768;
inline constexpr std::size_t clusterListSize = 32768;
inline constexpr std::uint16_t blockSize = 128;
// The blocks of a wide volume: a cluster of 64 KB, a FAT16 FAT whole, the cluster list of a
// chain of up to 65524 clusters and its end.
inline constexpr std::size_t wideSectorBufferSize = 65536;
inline constexpr std::size_t wideFatBufferSize = 131072;
inline constexpr std::size_t wideClusterListSize = 131072;
// A wide volume of larger clusters gets a SectorBuffer of its cluster's size, up to 256 KB:
// no larger one fits in DOS memory beside the other blocks. Short of memory, a FAT32
// volume's FatBuffer, which caches FAT sectors, makes do with 64 KB.
inline constexpr std::size_t largestWideCluster = 262144;
inline constexpr std::size_t smallFat32CacheSize = 65536;
// The editor's pointer into the unit shown is 16-bit: file mode shows clusters of up to 64 KB.
inline constexpr std::uint32_t largestEditedCluster = 65536;

// Disk arithmetic is unsigned 16-bit and wraps on purpose: every sum and product of disk
// quantities goes through these so the wrap is visible.
constexpr std::uint16_t wrap16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
constexpr std::uint16_t add16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} + b); }
constexpr std::uint16_t sub16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} - b); }
constexpr std::uint16_t mul16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} * b); }

using SectorNumber = std::uint32_t;

struct VolumeGeometry {
    std::uint8_t drive = 0;  // 0 = A to 15 = P
    // Narrow: FAT12 or FAT16 of at most 65535 sectors, whose sector arithmetic wraps at 16
    // bits. Wide: FAT16 of more sectors, or FAT32, whose sector numbers are 32-bit and never
    // wrap.
    bool wide = false;
    // The volume is larger than the old form of interrupts 25h and 26h reaches: its
    // transfers take the packet form.
    bool packetTransfers = false;
    std::uint32_t clusterCount = 0;
    bool fat16 = false;
    // 28-bit FAT entries, a FAT of 32-bit size reached through the FatCache, and a root
    // directory that is a cluster chain from rootCluster (its area fields stay 0).
    bool fat32 = false;
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfoSector = 0;
    // FAT32 may keep one FAT copy active alone: then it is read and written, the others left.
    bool fatMirrored = true;
    std::uint8_t activeFat = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t firstFatSector = 0;
    std::uint8_t fatCount = 0;
    std::uint32_t sectorsPerFat = 0;
    SectorNumber totalSectors = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t rootDirSectors = 0;
    SectorNumber firstRootSector = 0;
    SectorNumber firstDataSector = 0;
    std::uint32_t bytesPerCluster = 0;  // up to 262144 for a wide volume's 256 KB cluster
    std::uint8_t blocksPerSector = 0;
    std::uint16_t blocksPerCluster = 0;
    std::uint32_t rootDirBytes = 0;
    // Which units the buffers hold whole: a cluster and the root directory in the
    // SectorBuffer, one FAT copy in the FatBuffer. Where one does not fit, its derived
    // fields (bytesPerCluster and blocksPerCluster, rootDirBytes) are 0 and the modes that
    // need it refuse with a message of their own; sector mode needs only one sector. A FAT32
    // FAT counts as fitting: its entries are reached through the FatCache whatever its size.
    bool clusterFits = false;
    bool fatFits = false;
    bool rootDirectoryFits = false;
};

// Sector arithmetic: on a narrow volume it wraps at 16 bits as every disk quantity does, on
// a wide one it is 32-bit. Every sum, difference and product of sector numbers goes
// through these, so that no call site asks which kind of volume it works on.
constexpr SectorNumber sectorWrap(const VolumeGeometry& g, std::uint32_t value) {
    return g.wide ? value : wrap16(value);
}
constexpr SectorNumber addSectors(const VolumeGeometry& g, SectorNumber a, SectorNumber b) { return sectorWrap(g, a + b); }
constexpr SectorNumber subSectors(const VolumeGeometry& g, SectorNumber a, SectorNumber b) { return sectorWrap(g, a - b); }
constexpr SectorNumber mulSectors(const VolumeGeometry& g, SectorNumber a, SectorNumber b) { return sectorWrap(g, a * b); }

// Cluster numbers are 16-bit and wrap as every disk quantity does, except on FAT32, whose
// entries hold 28-bit ones.
constexpr std::uint32_t clusterWrap(const VolumeGeometry& g, std::uint32_t value) {
    return g.fat32 ? value : wrap16(value);
}
constexpr std::uint32_t subClusters(const VolumeGeometry& g, std::uint32_t a, std::uint32_t b) {
    return clusterWrap(g, a - b);
}

struct DiskPosition {
    SectorNumber currentSector = 0;
    std::uint32_t currentCluster = 0;
    std::uint32_t chainIndex = 0;
    std::uint16_t blockPointer = 0;
};

// The DOS memory blocks the transfers go through: a narrow volume's, allocated at start-up
// (its SectorBuffer is the program's own), and a wide volume's, allocated when the first
// wide volume opens, with the block that holds the packet of interrupts 25h and 26h.
struct BufferBlocks {
    std::span<std::uint8_t> sector;
    std::span<std::uint8_t> fat;
    std::span<std::uint8_t> clusters;
    std::span<std::uint8_t> packet;
};

// The sectors of a FAT32 FAT in use, held in the FatBuffer one per slot: the FAT's own
// sector index (0 = its first sector) of each slot and whether the slot was changed since it
// was read or written. Changed slots go to the disk at writeFat; a slot is taken back from
// an unchanged sector first, from a changed one only when all are, all written out then.
class FatCache {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    struct Slot {
        std::uint32_t fatSector = none;
        bool dirty = false;
    };
    void reset(std::size_t slotCount);
    std::vector<Slot> slots;
    std::unordered_map<std::uint32_t, std::size_t> slotOf;  // by FAT sector index
    std::size_t hand = 0;  // where the search for a slot to take back starts
};

enum class FatParity : std::uint8_t { Even = 0, Odd = 1 };

// Cluster numbers in chain order, kept in a DOS memory block as 16-bit words: 16384 of them
// in a narrow volume's block, 65536 in a wide one's. On FAT32, whose chains run to millions
// of clusters, the block holds runs of consecutive clusters instead: each run its first
// index in the chain and its first cluster, 32 bits each, a run ending where the next
// begins; the chain's length and the value that ended it are kept beside them.
class ClusterList {
public:
    void attach(std::span<std::uint8_t> block) { bytes_ = block; }
    bool attached() const { return !bytes_.empty(); }
    std::size_t capacity() const { return runs_ ? 0xFFFFFFFF : bytes_.size() / 2; }
    std::span<std::uint8_t> block() const { return bytes_; }
    std::uint32_t at(std::size_t index) const;
    void set(std::size_t index, std::uint16_t cluster);

    // The runs form, emptied.
    void holdRuns(bool runs);
    bool holdsRuns() const { return runs_; }
    // Adds a cluster at the chain's end; false when it would start a run the block has no
    // room for.
    bool append(std::uint32_t cluster);
    // What at() gives past the chain's last cluster.
    void endWith(std::uint32_t value) { end_ = value; }
    std::size_t length() const { return length_; }

private:
    std::uint32_t runField(std::size_t run, std::size_t field) const;
    bool runs_ = false;
    std::size_t runCount_ = 0;
    std::size_t length_ = 0;
    std::uint32_t end_ = 0;
    std::span<std::uint8_t> bytes_;
};

}  // namespace korve
