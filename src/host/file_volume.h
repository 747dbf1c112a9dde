// Image files and block devices as volumes: pread/pwrite by offset, every write on stable
// storage before it returns, an exclusive lock while open for writing and a shared one
// while open for reading only.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/volume.h"

namespace korve::host {

struct OpenedVolume {
    std::unique_ptr<platform::Volume> volume;
    bool writeProtected = false;  // opened read-only (asked for, or the file allows no writing)
    int descriptor = -1;          // the volume's own, for probes of the disk; closed with it
};

// The volume, or one line saying why the path cannot be used ("PATH: reason").
std::variant<OpenedVolume, std::string> openVolume(const std::string& path, bool readOnly);

}  // namespace korve::host
