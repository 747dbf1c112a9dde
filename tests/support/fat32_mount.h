// A FAT32 image on a drive of the emulated machine, as DOS will have it once the program
// shows FAT32: mount refuses FAT32 volumes to users, so past the refusal the test fills the
// drive table itself, with the sector size of the boot record's word at 0Bh.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace korve::test {

inline constexpr std::string_view fat32Refusal = "is a FAT32 volume; FAT32 is not supported yet";

// Puts the volume on the drive as the mount would, had it not refused FAT32; the sector
// size is the boot record's. Gives the volume, or nothing when its first sector cannot be read.
inline platform::Volume* putOnDrive(platform::Machine& machine, std::uint8_t number,
                                    std::unique_ptr<platform::Volume> volume, const std::string& name,
                                    bool readOnly = false) {
    std::array<std::uint8_t, 512> bootRecord{};
    if (!volume || !volume->read(0, bootRecord)) return nullptr;
    platform::Drive& drive = machine.drives[number];
    drive.sectorSize = static_cast<std::uint16_t>(bootRecord[0x0B] | bootRecord[0x0C] << 8);
    drive.sectorCount = static_cast<std::uint32_t>(volume->size() / drive.sectorSize);
    drive.volume = std::move(volume);
    drive.name = name;
    drive.writeProtected = readOnly;
    drive.currentDirectory.clear();
    drive.bootRecord.clear();
    return drive.volume.get();
}

// `open` gives the volume afresh each time: mount keeps none that it refuses. Gives the
// volume the drive holds, or nothing when its first sector cannot be read.
inline platform::Volume* mountPastFat32Refusal(platform::Machine& machine, std::uint8_t number,
                                               const std::function<std::unique_ptr<platform::Volume>()>& open,
                                               const std::string& name, bool readOnly = false) {
    const auto refused = machine.mount(number, open(), name, readOnly);
    if (!refused) return machine.drives[number].volume.get();
    EXPECT_EQ(*refused, fat32Refusal);
    return putOnDrive(machine, number, open(), name, readOnly);
}

}  // namespace korve::test
