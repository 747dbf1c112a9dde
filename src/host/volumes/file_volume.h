// Image files and block devices as volumes: every transfer of the drives to and from one
// goes through here. Reads and writes move whole sectors, a write is finished however the
// kernel splits it, the writes before a flush are on stable storage once it returns (one
// fdatasync for all of them), and a failure is told as the kind of fault DOS reports with
// the host's own words beside it. Sectors read in order are read ahead a megabyte at a time
// (reads of 32 KB or more each read their own); any other read reads just its own blocks,
// and a write drops what was read ahead. An image open for writing is locked alone, one
// open for reading only is shared with other readers.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/volume.h"

namespace korve::host {

struct OpenedVolume {
    std::unique_ptr<platform::Volume> volume;
    bool writeProtected = false;  // opened read-only (asked for, or the file allows no writing)
    std::string writeProtection;  // why, for the user: "--read-only was given", ...
    int descriptor = -1;          // the volume's own, for probes of the disk; closed with it
};

// The system calls a file volume moves its bytes with. Tests put failing ones in their
// place, to stand for a full disk, a device that went away or a sync that did not reach
// the disk, none of which a test can make happen.
struct VolumeCalls {
    std::function<ssize_t(int, void*, std::size_t, off_t)> pread = ::pread;
    std::function<ssize_t(int, const void*, std::size_t, off_t)> pwrite = ::pwrite;
    std::function<int(int)> fdatasync = ::fdatasync;
};

// The volume, or one line saying why the path cannot be used ("PATH: reason").
std::variant<OpenedVolume, std::string> openVolume(const std::string& path, bool readOnly, VolumeCalls calls = {});

}  // namespace korve::host
