// The disk records: the current drive's layout, the position the transfers act on,
// and the two blocks allocated at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korve {

inline constexpr std::size_t sectorBufferSize = 16384;
inline constexpr std::size_t fatBufferSize = 32768;
inline constexpr std::size_t clusterListSize = 32768;
inline constexpr std::uint16_t blockSize = 128;

// Disk arithmetic is unsigned 16-bit and wraps on purpose: every sum and product of disk
// quantities goes through these so the wrap is visible.
constexpr std::uint16_t wrap16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
constexpr std::uint16_t add16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} + b); }
constexpr std::uint16_t sub16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} - b); }
constexpr std::uint16_t mul16(std::uint16_t a, std::uint16_t b) { return wrap16(std::uint32_t{a} * b); }

struct VolumeGeometry {
    std::uint8_t drive = 0;  // 0 = A to 15 = P
    std::uint16_t clusterCount = 0;
    bool fat16 = false;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t firstFatSector = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t sectorsPerFat = 0;
    std::uint16_t totalSectors = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t rootDirSectors = 0;
    std::uint16_t firstRootSector = 0;
    std::uint16_t firstDataSector = 0;
    std::uint16_t bytesPerCluster = 0;
    std::uint8_t blocksPerSector = 0;
    std::uint8_t blocksPerCluster = 0;
    std::uint16_t rootDirBytes = 0;
    // Which units the buffers hold whole: a cluster and the root directory in the
    // SectorBuffer, one FAT copy in the FatBuffer. Where one does not fit, its derived
    // fields (bytesPerCluster and blocksPerCluster, rootDirBytes) are 0 and the modes that
    // need it refuse with a message of their own; sector mode needs only one sector.
    bool clusterFits = false;
    bool fatFits = false;
    bool rootDirectoryFits = false;
};

struct DiskPosition {
    std::uint16_t currentSector = 0;
    std::uint16_t currentCluster = 0;
    std::uint16_t chainIndex = 0;
    std::uint16_t blockPointer = 0;
};

enum class FatParity : std::uint8_t { Even = 0, Odd = 1 };

// Up to 16384 cluster numbers in chain order, kept in a DOS memory block as 16-bit words.
class ClusterList {
public:
    static constexpr std::size_t capacity = clusterListSize / 2;
    void attach(std::span<std::uint8_t> block) { bytes_ = block; }
    bool attached() const { return !bytes_.empty(); }
    std::uint16_t at(std::size_t index) const;
    void set(std::size_t index, std::uint16_t cluster);

private:
    std::span<std::uint8_t> bytes_;
};

}  // namespace korve
