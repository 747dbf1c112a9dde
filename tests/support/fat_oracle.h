// The FAT tools as an independent reading of a volume: fsck.fat's verdict and its account
// of the layout, and image files for mtools.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace korve::test {

inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The layout as `fsck.fat -v` reports it; -1 for a line it did not print.
struct FsckLayout {
    long bytesPerSector = -1;
    long bytesPerCluster = -1;
    long firstFatSector = -1;
    long fatCount = -1;
    long entryBits = -1;
    long sectorsPerFat = -1;
    long firstRootSector = -1;
    long rootEntries = -1;
    long firstDataSector = -1;
    long clusterCount = -1;
    long totalSectors = -1;
};

inline FsckLayout parseFsckLayout(const std::string& output) {
    auto number = [&](const char* pattern, int group = 1) {
        std::smatch match;
        if (!std::regex_search(output, match, std::regex(pattern))) return -1L;
        return std::stol(match[group].str());
    };
    FsckLayout layout;
    layout.bytesPerSector = number(R"((\d+) bytes per logical sector)");
    layout.bytesPerCluster = number(R"((\d+) bytes per cluster)");
    layout.firstFatSector = number(R"(First FAT starts at byte \d+ \(sector (\d+)\))");
    layout.fatCount = number(R"((\d+) FATs?, (\d+) bit entries)");
    layout.entryBits = number(R"((\d+) FATs?, (\d+) bit entries)", 2);
    layout.sectorsPerFat = number(R"(bytes per FAT \(= (\d+) sectors\))");
    layout.firstRootSector = number(R"(Root directory starts at byte \d+ \(sector (\d+)\))");
    layout.rootEntries = number(R"((\d+) root directory entries)");
    layout.firstDataSector = number(R"(Data area starts at byte \d+ \(sector (\d+)\))");
    layout.clusterCount = number(R"((\d+) data clusters)");
    layout.totalSectors = number(R"((\d+) sectors total)");
    return layout;
}

// `fsck.fat -n -v` on the bytes, written to a file in `folder`: status 0 means no damage.
inline CommandResult fsckImage(const TempDir& folder, const std::vector<std::uint8_t>& bytes,
                               const std::string& name = "fsck.img") {
    const std::string path = (folder.path() / name).string();
    writeWholeFile(path, bytes);
    return runCommand("fsck.fat -n -v '" + path + "' 2>&1");
}

// Gives a volume mkfs.fat made exactly `clusters` data clusters: the total at 13h becomes
// the data start plus that many clusters, and the image ends there. The FAT keeps its size,
// so only the count decides the entry width (mkfs.fat itself keeps clear of the boundary);
// fsck.fat and mtools read the result by that count. False when the volume cannot be read.
inline bool setClusterCount(const std::string& path, unsigned clusters) {
    const CommandResult layout = runCommand("fsck.fat -n -v '" + path + "' 2>&1");
    const FsckLayout l = parseFsckLayout(layout.output);
    if (l.firstDataSector < 0 || l.bytesPerCluster <= 0 || l.bytesPerSector <= 0) return false;
    const unsigned long total = l.firstDataSector + clusters * (l.bytesPerCluster / l.bytesPerSector);
    if (total > 0xFFFF) return false;
    std::vector<std::uint8_t> bytes = readWholeFile(path);
    bytes.resize(total * l.bytesPerSector);
    bytes[0x13] = static_cast<std::uint8_t>(total & 0xFF);
    bytes[0x14] = static_cast<std::uint8_t>(total >> 8);
    writeWholeFile(path, bytes);
    return true;
}

// What fsck.fat -n says beyond clusters in use that no entry names, FAT copies that differ
// and, on FAT32, an FSInfo free count it corrects: the lines of damage that a recovery cut
// off part-way must never leave, such as an entry naming free clusters or two chains
// sharing one.
inline std::vector<std::string> worseThanLostClusters(const std::string& fsckOutput) {
    static const std::regex harmless(
        R"(^(fsck\.fat .*|Checking .*|FATs differ.*|\s*Using first FAT\.|Reclaimed \d+ unused clusters? .*|)"
        R"(Free cluster summary wrong \(\d+ vs\. really \d+\)|\s*Auto-correcting\.|)"
        R"(Leaving filesystem unchanged\.|.*: \d+ files?, \d+/\d+ clusters|)$)");
    std::vector<std::string> worse;
    std::istringstream lines(fsckOutput);
    for (std::string line; std::getline(lines, line);)
        if (!std::regex_match(line, harmless)) worse.push_back(line);
    return worse;
}

// The repair a user makes of what worseThanLostClusters lets pass: the clusters go back to
// the free space, the FAT copies take the first, the free count is corrected. (fsck.fat -a would save them as a file
// instead, in the root's first free slot, which may be an erased entry the un-erase is to
// bring back.) The image's fsck.fat -r output.
inline std::string reclaimLostClusters(const std::string& path) {
    return runCommand("printf '1\\n1\\n' | fsck.fat -r '" + path + "' 2>&1").output;
}

}  // namespace korve::test
