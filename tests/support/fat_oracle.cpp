/*
 * Reads and patches image files from the host's side and turns fsck.fat's text into numbers and
 * complaints that tests can judge by. The patching functions first find their place from the image
 * itself, in its boot sector or in fsck.fat's report, and then change the file directly.
 */
#include "support/fat_oracle.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace korve::test {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readBytesAt(const std::string& path, std::uint64_t offset, std::size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // Cuts the result to what was read: 100 bytes asked for at offset 50 of a 120-byte file give
    // 70.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // Opening for both input and output keeps the rest of the image, where output alone would
    // truncate it. It does not create a missing file, so that case returns false.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.flush().good();
}

std::uint64_t fsInfoOffset(const std::string& path) {
    const std::vector<std::uint8_t> boot = readBytesAt(path, 0, 0x32);
    if (boot.size() < 0x32) return 0;
    // Sector number times bytes per sector, both stored low byte first: sector 1 of 512 bytes
    // gives 512. These fields have this meaning on FAT32 only.
    return std::uint64_t(boot[0x30] | boot[0x31] << 8) * (boot[0x0B] | boot[0x0C] << 8);
}

bool setNextFreeHint(const std::string& path, std::uint32_t cluster) {
    const std::uint64_t fsInfo = fsInfoOffset(path);
    // The hint is stored low byte first, so cluster 12345h is written as 45 23 01 00.
    return fsInfo != 0 && writeBytesAt(path, fsInfo + 492,
                                       {std::uint8_t(cluster), std::uint8_t(cluster >> 8), std::uint8_t(cluster >> 16),
                                        std::uint8_t(cluster >> 24)});
}

FsckLayout parseFsckLayout(const std::string& output) {
    auto number = [&](const char* pattern, int group = 1) {
        std::smatch match;
        // The long suffix matters: both returns of the lambda must have the type std::stol gives.
        // A line that is not found leaves -1 in its field.
        if (!std::regex_search(output, match, std::regex(pattern))) return -1L;
        return std::stol(match[group].str());
    };
    FsckLayout layout;
    layout.bytesPerSector = number(R"((\d+) bytes per logical sector)");
    layout.bytesPerCluster = number(R"((\d+) bytes per cluster)");
    layout.firstFatSector = number(R"(First FAT starts at byte \d+ \(sector (\d+)\))");
    layout.fatCount = number(R"((\d+) FATs?, (\d+) bit entries)");
    // The same line read for its second number: "2 FATs, 16 bit entries" gives 2 above and 16
    // here.
    layout.entryBits = number(R"((\d+) FATs?, (\d+) bit entries)", 2);
    layout.sectorsPerFat = number(R"(bytes per FAT \(= (\d+) sectors\))");
    layout.firstRootSector = number(R"(Root directory starts at byte \d+ \(sector (\d+)\))");
    layout.rootEntries = number(R"((\d+) root directory entries)");
    layout.firstDataSector = number(R"(Data area starts at byte \d+ \(sector (\d+)\))");
    layout.clusterCount = number(R"((\d+) data clusters)");
    layout.totalSectors = number(R"((\d+) sectors total)");
    return layout;
}

CommandResult fsckImage(const TempDir& folder, const std::vector<std::uint8_t>& bytes,
                       const std::string& name) {
    const std::string path = (folder.path() / name).string();
    writeWholeFile(path, bytes);
    return runCommand("fsck.fat -n -v '" + path + "' 2>&1");
}

bool setClusterCount(const std::string& path, unsigned clusters) {
    const CommandResult layout = runCommand("fsck.fat -n -v '" + path + "' 2>&1");
    const FsckLayout l = parseFsckLayout(layout.output);
    if (l.firstDataSector < 0 || l.bytesPerCluster <= 0 || l.bytesPerSector <= 0) return false;
    // With data from sector 33 and one sector per cluster, 100 clusters make 133 sectors.
    const unsigned long total = l.firstDataSector + clusters * (l.bytesPerCluster / l.bytesPerSector);
    // The total goes into the 16-bit field at 13h, so a larger one is refused before the file is
    // touched.
    if (total > 0xFFFF) return false;
    std::vector<std::uint8_t> bytes = readWholeFile(path);
    bytes.resize(total * l.bytesPerSector);
    bytes[0x13] = static_cast<std::uint8_t>(total & 0xFF);
    bytes[0x14] = static_cast<std::uint8_t>(total >> 8);
    writeWholeFile(path, bytes);
    return true;
}

std::vector<std::string> worseThanLostClusters(const std::string& fsckOutput) {
    // Each line must match as a whole, and the empty last alternative lets blank lines pass.
    // Wording not listed here counts as worse.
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

std::string reclaimLostClusters(const std::string& path) {
    // The two answers are piped in because -r asks before it repairs, and the image is changed in
    // place.
    return runCommand("printf '1\\n1\\n' | fsck.fat -r '" + path + "' 2>&1").output;
}

}  // namespace korve::test
