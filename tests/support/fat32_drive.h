// Test-only: FAT32 images made by mkfs.fat put on a drive of the machine directly. The
// machine's mount refuses FAT32 volumes, as users must be refused until every mode works on
// them; the program's own reading of them is tested through this door meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "platform/machine.h"
#include "support/sparse_volume.h"

namespace korve::test {

inline void putFat32OnDrive(platform::Machine& machine, std::uint8_t number, std::unique_ptr<SparseVolume> volume) {
    std::array<std::uint8_t, 2> sectorSize{};
    volume->read(0x0B, sectorSize);
    platform::Drive& drive = machine.drives[number];
    drive.sectorSize = static_cast<std::uint16_t>(sectorSize[0] | (sectorSize[1] << 8));
    drive.sectorCount = static_cast<std::uint32_t>(volume->size() / drive.sectorSize);
    drive.volume = std::move(volume);
    drive.name = "fat32";
    drive.writeProtected = false;
    drive.bootRecord.clear();
}

// The root directory's first cluster as `fsck.fat -v` gives it; -1 where it gives none.
inline long fsckRootCluster(const std::string& fsckOutput) {
    std::smatch match;
    if (!std::regex_search(fsckOutput, match, std::regex(R"(Root directory start at cluster (\d+))"))) return -1;
    return std::stol(match[1].str());
}

}  // namespace korve::test
