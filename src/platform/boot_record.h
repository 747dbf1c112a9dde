// What the disk driver reads from a boot record for itself: the sector size and, for the
// allocation information, the volume's cluster count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korve::platform {

struct DriverLayout {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 0;
    std::uint32_t clusterCount = 0;
    std::uint8_t mediaDescriptor = 0;
};

// 512 where no usable boot record can be read.
std::uint16_t bootRecordSectorSize(std::span<const std::uint8_t> bootRecord);
std::optional<DriverLayout> bootRecordLayout(std::span<const std::uint8_t> bootRecord);

}  // namespace korve::platform
