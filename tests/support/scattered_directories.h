// Sub-directories that mtools scatters across a volume, for tests of the DOS directory
// services on volumes the FAT tools made, and the names a search of one finds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/services.h"

namespace korve::test {

inline std::string farFile(unsigned k) { return "F" + std::to_string(1000 + k) + ".DAT"; }

// A file of `bytes` in the folder `files`, named as on the volume; gives the name.
inline std::string volumeFile(const std::filesystem::path& files, const std::string& name, std::size_t bytes) {
    std::ofstream(files / name, std::ios::binary) << std::string(bytes, 'x');
    return name;
}

// A shell command, run in `files`, that copies a file of zeros of `megabytes` into the root,
// so that what is copied after it lies far out.
inline std::string largeFileCommand(const std::string& image, const std::filesystem::path& files, unsigned megabytes) {
    const auto large = files / "LARGE.BIN";
    std::ofstream(large, std::ios::binary).close();
    std::filesystem::resize_file(large, std::uintmax_t{megabytes} << 20);
    return "mcopy -i '" + image + "' LARGE.BIN ::/";
}

// Shell commands, run in `files`, that make FAR with `filesInFar` empty files copied in
// batches, a one-byte file into the root after each batch, so that FAR's chain is scattered;
// then FAR\DEEPER with PLAIN.TXT, LOCKED.TXT (read-only) and HIDDEN.SYS (hidden, system).
inline std::string scatteredDirectoryCommands(const std::string& image, const std::filesystem::path& files,
                                              unsigned filesInFar, unsigned batch) {
    const std::string i = " -i '" + image + "' ";
    std::string commands = "mmd" + i + "::/FAR";
    for (unsigned k = 0; k < filesInFar; ++k) {
        if (k % batch == 0) commands += " && mcopy" + i;
        commands += volumeFile(files, farFile(k), 0) + " ";
        if (k % batch == batch - 1 || k == filesInFar - 1)
            commands += "::/FAR && mcopy" + i + volumeFile(files, "SPACER" + std::to_string(k) + ".BIN", 1) + " ::/";
    }
    return commands + " && mmd" + i + "::/FAR/DEEPER && mcopy" + i + volumeFile(files, "PLAIN.TXT", 5) + " " +
           volumeFile(files, "LOCKED.TXT", 6) + " " + volumeFile(files, "HIDDEN.SYS", 7) + " ::/FAR/DEEPER && mattrib" +
           i + "+r ::/FAR/DEEPER/LOCKED.TXT && mattrib" + i + "+h +s ::/FAR/DEEPER/HIDDEN.SYS";
}

// Every entry a search of the current directory finds (attribute 37h), by its 11 name
// characters; `dta` is the disk transfer area the search reports in.
inline std::vector<std::string> searchedNames(platform::Dos& dos, std::span<const std::uint8_t> dta) {
    std::array<std::uint8_t, 44> fcb{};
    fcb[0] = 0xFF;
    fcb[6] = 0x37;
    std::fill_n(fcb.begin() + 8, 11, std::uint8_t{'?'});
    std::vector<std::string> names;
    for (std::uint8_t code = dos.searchFirst(fcb); code == 0 && names.size() <= 0x10000; code = dos.searchNext(fcb))
        names.emplace_back(dta.begin() + 8, dta.begin() + 19);
    return names;
}

}  // namespace korve::test
