// FAT32 images made by mkfs.fat, loaded into memory and mounted on a drive of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "support/fat32_mount.h"
#include "support/sparse_volume.h"

namespace korve::test {

inline void putFat32OnDrive(platform::Machine& machine, std::uint8_t number, std::unique_ptr<SparseVolume> volume) {
    mountFat32(machine, number, std::move(volume), "fat32");
}

// The root directory's first cluster as `fsck.fat -v` gives it; -1 where it gives none.
long fsckRootCluster(const std::string& fsckOutput);

}  // namespace korve::test
