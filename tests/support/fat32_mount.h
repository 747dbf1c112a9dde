// A FAT32 image on a drive of the emulated machine, mounted as the host mounts a user's
// image; the test fails where the mount refuses it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine.h"

namespace korve::test {

// Gives the volume the drive holds, or nothing when the mount refused it.
inline platform::Volume* mountFat32(platform::Machine& machine, std::uint8_t number,
                                    std::unique_ptr<platform::Volume> volume, const std::string& name,
                                    bool readOnly = false) {
    if (!volume) {
        ADD_FAILURE() << name << ": no volume to mount";
        return nullptr;
    }
    const auto refused = machine.mount(number, std::move(volume), name, readOnly);
    if (refused) {
        ADD_FAILURE() << name << ": " << *refused;
        return nullptr;
    }
    return machine.drives[number].volume.get();
}

}  // namespace korve::test
