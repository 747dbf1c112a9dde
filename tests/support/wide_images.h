// Volumes of gigabytes that the FAT tools made, for tests of the services that read them:
// the image file kept sparse on the host, loaded into a sparse volume double by the blocks
// that hold anything, and what the services wrote put back for the tools to judge.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sparse_volume.h"
#include "support/tools.h"

namespace korve::test {

// The image's bytes as a sparse volume of its size. Holes and zeros stay out of the double:
// they read as zeros there too.
inline std::unique_ptr<SparseVolume> loadSparseImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    auto volume = std::make_unique<SparseVolume>(static_cast<std::uint64_t>(size));
    std::vector<std::uint8_t> bytes(64 * 1024);
    auto isZero = [](std::uint8_t b) { return b == 0; };
    for (off_t data = ::lseek(fd, 0, SEEK_DATA); data >= 0 && data < size; data = ::lseek(fd, data, SEEK_DATA)) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        while (data < hole) {
            const std::size_t wanted = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(hole - data));
            const ssize_t got = ::pread(fd, bytes.data(), wanted, data);
            if (got <= 0) throw std::runtime_error("cannot read " + path);
            const auto end = bytes.begin() + got;
            for (auto from = std::find_if_not(bytes.begin(), end, isZero); from != end;) {
                const auto to = std::find_if(from, end, isZero);
                volume->write(static_cast<std::uint64_t>(data + (from - bytes.begin())), std::span(from, to));
                from = std::find_if_not(to, end, isZero);
            }
            data += got;
        }
    }
    ::close(fd);
    return volume;
}

// Writes every byte the double holds into the image file at its place; the rest of the file
// stays as it is.
inline void storeSparseImage(const SparseVolume& volume, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::vector<std::uint8_t> run;
    std::uint64_t runStart = 0;
    auto flush = [&] {
        if (!run.empty() &&
            ::pwrite(fd, run.data(), run.size(), static_cast<off_t>(runStart)) != static_cast<ssize_t>(run.size()))
            throw std::runtime_error("cannot write " + path);
        run.clear();
    };
    for (const auto& [offset, value] : volume.written()) {
        if (offset != runStart + run.size()) {
            flush();
            runStart = offset;
        }
        run.push_back(value);
    }
    flush();
    ::close(fd);
}

// The 11 name characters of each entry `mdir -a` lists in a directory ("::/SUB"), in its
// order, hidden and system entries and the dot entries among them.
inline std::vector<std::string> mdirEntryNames(const std::string& image, const std::string& directory) {
    std::vector<std::string> names;
    std::istringstream lines(runCommand("mdir -a -i '" + image + "' '" + directory + "'").output);
    for (std::string line; std::getline(lines, line);) {
        // An entry's line: the name in 8 columns, a blank, the extension in 3.
        if (line.size() < 13 || line[8] != ' ' || line.starts_with(" ") || line.starts_with("Directory for"))
            continue;
        names.push_back(line.substr(0, 8) + line.substr(9, 3));
    }
    return names;
}

// The clusters of a file's or directory's chain ("::/SUB") as `mshowfat` gives them, in
// runs "<first-last>" or "<cluster>"; empty when it gives none.
inline std::vector<std::uint32_t> mshowfatChain(const std::string& image, const std::string& path) {
    std::vector<std::uint32_t> chain;
    const std::string output = runCommand("mshowfat -i '" + image + "' '" + path + "'").output;
    for (auto open = output.find('<'); open != std::string::npos; open = output.find('<', open + 1)) {
        std::size_t used = 0;
        const auto first = static_cast<std::uint32_t>(std::stoul(output.substr(open + 1), &used));
        auto last = first;
        if (output[open + 1 + used] == '-')
            last = static_cast<std::uint32_t>(std::stoul(output.substr(open + 2 + used)));
        for (std::uint32_t cluster = first; cluster <= last; ++cluster) chain.push_back(cluster);
    }
    return chain;
}

}  // namespace korve::test
