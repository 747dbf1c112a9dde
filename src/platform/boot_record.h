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
std::optional<DriverLayout> bootRecordLayout(std::span<const std::uint8_t> bootRecord);

}  // namespace korve::platform
