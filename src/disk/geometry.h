// The current drive's layout, worked out from its boot record.
#pragma once

#include <cstdint>
#include <span>

namespace korve {

struct Program;

// Whether sector 0 carries a usable BIOS parameter block: the system name starts with an
// upper-case letter, or the block's values are plausible (boot records of today's tools
// carry lower-case system names).
bool hasBiosParameterBlock(std::span<const std::uint8_t> bootRecord);

// Builds the VolumeGeometry of geometry.drive; ends the program when the disk cannot be
// read or its format is unknown, or when not even one of its sectors fits the SectorBuffer.
// A volume whose cluster, FAT copy or root directory is larger than its buffer loads: the
// geometry records which of them fit (clusterFits, fatFits, rootDirectoryFits).
void loadGeometry(Program& p);

}  // namespace korve
