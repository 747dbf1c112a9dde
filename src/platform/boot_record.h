// What the disk driver reads from a boot record for itself: the sector size, the volume's
// cluster count for the allocation information, and where the FAT, the root directory and the
// data area lie for the directory services.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/services.h"

namespace korve::platform {

struct DriverLayout {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 0;
    std::uint32_t clusterCount = 0;
    std::uint8_t mediaDescriptor = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t firstFatSector = 0;  // 0: not recorded (the alternate layout); found by a scan
    std::uint32_t firstRootSector = 0;
    std::uint32_t rootEntries = 0;  // as many as the root's whole sectors hold
    std::uint32_t firstDataSector = 0;
    bool fat16() const { return hasFat16Entries(clusterCount); }
};

// Whether the boot record carries a FAT32 parameter block: no 16-bit FAT size at 16h, the
// 32-bit one at 24h. Read as a FAT12/16 block it would put the root directory on the FAT.
bool isFat32BootRecord(std::span<const std::uint8_t> bootRecord);
// 512 where no usable boot record can be read.
std::uint16_t bootRecordSectorSize(std::span<const std::uint8_t> bootRecord);
// Of a FAT32 boot record, what fat32BootRecordLayout reads (no root sectors or entries).
std::optional<DriverLayout> bootRecordLayout(std::span<const std::uint8_t> bootRecord);

// A FAT32 parameter block: what the FAT12/16 one says, with the FAT's size at 24h, the
// mirroring flags at 28h, the root directory's first cluster at 2Ch and the FSInfo sector at
// 30h. The root is a chain of clusters: the common layout has no root sectors or entries.
struct Fat32Layout {
    DriverLayout volume;
    std::uint8_t fatCount = 0;
    std::uint32_t sectorsPerFat = 0;
    // Bit 7 of 28h clear: every copy is written and the first is read. Set: only the copy
    // that bits 0 to 3 name is in use.
    bool mirrored = true;
    std::uint8_t activeFat = 0;
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfoSector = 0;  // 0 or FFFFh: none
    std::uint32_t firstActiveFatSector() const { return volume.firstFatSector + std::uint32_t{activeFat} * sectorsPerFat; }
};

// Nothing for a boot record that is no FAT32 one (isFat32BootRecord), and for one whose
// fields contradict each other: root entries, too few clusters for 32-bit entries by the
// rule of fatEntryBits, more than its FAT holds or 28 bits number, an active copy that is
// not there.
std::optional<Fat32Layout> fat32BootRecordLayout(std::span<const std::uint8_t> bootRecord);

// The FAT copy that DOS reads, of a volume with a parameter block of either kind: where it
// lies, how large it is and how wide its entries are, for a count of its free entries.
struct FatCopy {
    DriverLayout volume;
    std::uint32_t firstSector = 0;
    std::uint32_t sectors = 0;
    unsigned entryBits = 12;
};

// Nothing for the alternate layout, which records no FAT, and for a FAT that cannot hold
// an entry for every cluster, or whose entries would be wider or narrower than the block's
// kind allows (FAT32 has 32-bit entries, the other block 12 or 16-bit ones).
std::optional<FatCopy> activeFatCopy(std::span<const std::uint8_t> bootRecord);

}  // namespace korve::platform
