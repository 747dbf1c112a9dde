// Golden screens: key scripts run headless on narrow volumes (FAT12, and FAT16 of at most
// 65535 sectors), on both machine families, and the final screen dump (text, attributes
// and cursor) must be byte for byte the one kept in tests/e2e/golden; so must the printed
// listing of a script that prints. The volumes come from the volume builder, so no tool's
// version changes them, and tests/e2e/golden/volumes.txt holds their digests, so a changed
// fixture is told apart from a changed screen.
//
// When a screen changes on purpose, rewrite the golden files and read the change in git diff
// before committing it:
//
//     KORVE_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
//
// A new case gets its golden files the same way.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/korve_binary.h"
#include "support/tools.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;
using host::VolumeBuilder;
using host::VolumeLayout;

const fs::path goldenDir = fs::path(KORVE_SOURCE_DIR) / "tests" / "e2e" / "golden";

bool updatingGolden() {
    const char* value = std::getenv("KORVE_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Text of numbered lines, each ended by CR LF as DOS text is.
std::string numberedLines(const std::string& what, int count) {
    std::string text;
    for (int line = 1; line <= count; ++line) text += what + " line " + std::to_string(line) + "\r\n";
    return text;
}

// Data of `clusters` clusters, each opening with its own tag and then filled with one
// letter, the last cut to `lastBytes`.
std::vector<std::uint8_t> taggedClusters(const std::string& name, int clusters, std::size_t clusterBytes,
                                         std::size_t lastBytes) {
    std::string data;
    for (int k = 0; k < clusters; ++k) {
        std::string part = name + " part " + std::to_string(k + 1) + " of " + std::to_string(clusters) + " ";
        part.resize(clusterBytes, static_cast<char>('a' + k));
        data += part;
    }
    data.resize((clusters - 1) * clusterBytes + lastBytes);
    return bytesOf(data);
}

// Every byte value in turn: a hex view with something in every column.
std::vector<std::uint8_t> allByteValues(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i);
    return data;
}

// A 1.44 MB FAT12 diskette with something for every mode: files of every attribute, a
// fragmented chain, a text to search for (found twice, once across a sector boundary), a
// sub-directory two deep, one with more entries than a listing screen holds, two erased
// files of one name and erased files that can and cannot come back.
std::vector<std::uint8_t> diskette() {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.volumeLabel = "GOLDEN";
    layout.volumeId = 0x14401440;
    VolumeBuilder b(layout);
    b.setTimestamp({1991, 3, 2, 9, 15, 40});
    b.addTextFile("", "README.TXT", numberedLines("README.TXT", 40));
    b.addFileInClusters("", "CHAIN.DAT", taggedClusters("CHAIN.DAT", 5, 512, 100), {300, 120, 121, 500, 301});
    b.setTimestamp({1987, 12, 31, 23, 59, 58});
    b.addFile("", "SYSTEM.SYS", allByteValues(700), 0x07);
    b.addTextFile("", "READONLY.TXT", "read only\r\n", 0x01);
    b.addTextFile("", "NOARCH.TXT", "no archive bit\r\n", 0x00);
    b.addFile("", "EMPTY.TXT", {});
    b.setTimestamp({1993, 7, 4, 18, 30, 0});
    b.addDirectory("", "WORK");
    b.addTextFile("WORK", "NOTE.TXT", numberedLines("WORK\\NOTE.TXT", 3));
    b.addDirectory("WORK", "DEEP", 0x12);
    b.addTextFile("WORK\\DEEP", "ABYSS.TXT", "at the bottom\r\n");
    b.addErasedTextFile("WORK", "GONE.TXT", numberedLines("WORK\\GONE.TXT", 30));
    b.addDirectory("", "MANY");
    for (int i = 0; i < 90; ++i) b.addFile("MANY", "FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".DAT", {});
    // Two occurrences of the text: one inside cluster 700, one across its end.
    std::string hay(1024, '.');
    hay.replace(100, 10, "THE NEEDLE");
    hay.replace(507, 10, "THE NEEDLE");
    b.addFileInClusters("", "NEEDLE.TXT", bytesOf(hay), {700, 701});
    // A chain longer than its line on the screen holds, every other cluster.
    std::vector<std::uint16_t> everyOther;
    for (std::uint16_t c = 600; c < 640; c += 2) everyOther.push_back(c);
    b.addFileInClusters("", "LONG.DAT", taggedClusters("LONG.DAT", 20, 512, 512), everyOther);
    b.setTimestamp({1990, 1, 10, 8, 5, 12});
    b.addErasedTextFile("", "REPORT.TXT", numberedLines("first REPORT.TXT", 60));
    b.setTimestamp({1992, 11, 20, 16, 45, 30});
    b.addErasedTextFile("", "REPORT.TXT", numberedLines("second REPORT.TXT", 12));
    // LOST.DAT's first cluster was taken by a later file: it cannot come back.
    const std::uint16_t lost = b.addErasedTextFile("", "LOST.DAT", numberedLines("LOST.DAT", 20));
    b.setFatEntry(lost, 0x0FFF);
    return b.image();
}

// A FAT16 volume of 65535 sectors, the largest narrow one, whose files lie at its end: sector
// numbers of five digits, and a chain that jumps between the top and the middle.
std::vector<std::uint8_t> nearLimitVolume() {
    VolumeLayout layout = VolumeLayout::fat16Volume(65535);
    layout.volumeLabel = "NEAR LIMIT";
    layout.volumeId = 0x16016535;
    VolumeBuilder b(layout);
    const auto top = static_cast<std::uint16_t>(b.clusterCount() + 1);  // the highest cluster
    const std::size_t clusterBytes = b.bytesPerCluster();
    b.setTimestamp({1994, 5, 6, 7, 8, 10});
    b.addTextFile("", "README.TXT", numberedLines("FAT16 README.TXT", 20));
    b.addDirectory("", "DATA");
    b.addTextFile("DATA", "TABLE.TXT", numberedLines("DATA\\TABLE.TXT", 5), 0x21);
    b.addFileInClusters("", "BIG.DAT", taggedClusters("BIG.DAT", 6, clusterBytes, 1000),
                        {static_cast<std::uint16_t>(top - 9), static_cast<std::uint16_t>(top - 8), 9000, 9001,
                         static_cast<std::uint16_t>(top - 1), top});
    std::string far(clusterBytes, '-');
    far.replace(1500, 14, "THE FAR MARKER");
    b.addFileInClusters("", "FAR.TXT", bytesOf(far), {static_cast<std::uint16_t>(top - 2)});
    b.setTimestamp({1995, 9, 30, 22, 0, 0});
    b.addErasedFileInClusters("", "OLDLOG.TXT", taggedClusters("OLDLOG.TXT", 3, clusterBytes, 20),
                              {static_cast<std::uint16_t>(top - 6), static_cast<std::uint16_t>(top - 5),
                               static_cast<std::uint16_t>(top - 4)});
    return b.image();
}

// A FAT16 volume of 65535 sectors of one sector a cluster: cluster numbers of five digits,
// and a FAT larger than file mode and the un-erase take.
std::vector<std::uint8_t> smallClusterVolume() {
    VolumeLayout layout = VolumeLayout::fat16Volume(65535);
    layout.sectorsPerCluster = 1;
    layout.volumeLabel = "SMALL CLUST";
    layout.volumeId = 0x00010001;
    VolumeBuilder b(layout);
    b.setTimestamp({1996, 2, 29, 13, 14, 16});
    b.addTextFile("", "README.TXT", numberedLines("small clusters README.TXT", 30));
    b.addFileInClusters("", "HIGH.DAT", taggedClusters("HIGH.DAT", 2, 512, 300), {64000, 64001});
    b.addErasedTextFile("", "ERASED.TXT", numberedLines("ERASED.TXT", 4));
    return b.image();
}

// A 1.2 MB diskette of 1232 sectors of 1024 bytes: sectors of eight blocks.
std::vector<std::uint8_t> largeSectorDiskette() {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.bytesPerSector = 1024;
    layout.totalSectors = 1232;
    layout.rootEntries = 192;
    layout.mediaDescriptor = 0xFE;
    layout.volumeLabel = "KILOBYTE";
    layout.volumeId = 0x01024102;
    VolumeBuilder b(layout);
    b.setTimestamp({1988, 8, 8, 8, 8, 8});
    b.addTextFile("", "README.TXT", numberedLines("1024-byte sectors README.TXT", 60));
    b.addFileInClusters("", "SPLIT.DAT", taggedClusters("SPLIT.DAT", 3, 1024, 700), {1000, 400, 1200});
    return b.image();
}

// A FAT16 volume of 16384 sectors of 2048 bytes, two a cluster: sectors of sixteen blocks and
// clusters of 32, whose block numbers take two digits.
std::vector<std::uint8_t> twoKilobyteSectorVolume() {
    VolumeLayout layout = VolumeLayout::fat16Volume(16384);
    layout.bytesPerSector = 2048;
    layout.sectorsPerCluster = 2;
    layout.volumeLabel = "TWO KILO";
    layout.volumeId = 0x02048204;
    VolumeBuilder b(layout);
    b.setTimestamp({1997, 4, 1, 10, 20, 30});
    b.addTextFile("", "README.TXT", numberedLines("2048-byte sectors README.TXT", 40));
    b.addFileInClusters("", "WIDE.DAT", taggedClusters("WIDE.DAT", 3, 4096, 3000), {5000, 300, 8000});
    return b.image();
}

// A 360 KB diskette of 16 KB clusters (32 sectors each): clusters of 128 blocks, whose block
// numbers take three digits.
std::vector<std::uint8_t> largeClusterDiskette() {
    VolumeLayout layout = VolumeLayout::diskette360k();
    layout.sectorsPerCluster = 32;
    layout.volumeLabel = "BIG CLUSTER";
    layout.volumeId = 0x16384163;
    VolumeBuilder b(layout);
    b.setTimestamp({1998, 12, 24, 18, 0, 0});
    b.addFileInClusters("", "HUGE.DAT", taggedClusters("HUGE.DAT", 2, 16384, 9000), {9, 4});
    return b.image();
}

struct Volume {
    const char* name;
    std::function<std::vector<std::uint8_t>()> build;
};

const Volume fat12{"fat12-1440k", diskette};
const Volume fat16{"fat16-65535", nearLimitVolume};
const Volume fat16SmallClusters{"fat16-65535-small-clusters", smallClusterVolume};
const Volume fat12LargeSectors{"fat12-1232-1024b", largeSectorDiskette};
const Volume fat16TwoKilobyteSectors{"fat16-16384-2048b", twoKilobyteSectorVolume};
const Volume fat12LargeClusters{"fat12-720-16k-clusters", largeClusterDiskette};
const Volume* const volumes[] = {&fat12,           &fat16, &fat16SmallClusters, &fat12LargeSectors, &fat16TwoKilobyteSectors,
                                 &fat12LargeClusters};

struct GoldenCase {
    const char* name;
    const Volume* volume;
    const char* script;
    const char* orvexScript = nullptr;  // where the Orvex needs other keys (its keypad)
};

// The next unit is + on a PC's keypad and Enter on the Orvex's.
const GoldenCase cases[] = {
    // The banner, the main menu and what it does itself.
    {"banner", &fat12, ""},
    {"menu", &fat12, "RET"},
    {"menu-help", &fat12, "RET F1"},
    {"menu-colour", &fat12, "RET F7"},
    {"menu-drive", &fat12, "RET F6 \"a\" RET"},

    // Sector mode.
    {"sector-boot-hex", &fat12, "RET F3"},
    {"sector-boot-end", &fat12, "RET F3 END"},
    {"sector-root-ascii", &fat12, "RET F3 F8 \"19\" RET F2 DOWN DOWN RIGHT"},
    {"sector-goto-hex", &fat12, "RET F3 F8 \"7BH\" RET PGDN DOWN RIGHT RIGHT"},
    {"sector-goto-past-end", &fat12, "RET F3 F8 \"33\" RET F8 \"2880\" RET"},
    {"sector-goto-cluster", &fat12, "RET F3 F4 \"120\" RET"},
    {"sector-previous-from-first", &fat12, "RET F3 KP-"},
    {"sector-next", &fat12, "RET F3 F8 \"2878\" RET KP+ KP+", "RET F3 F8 \"2878\" RET KPENTER KPENTER"},
    {"sector-typed", &fat12, "RET F3 F8 \"33\" RET \"4B4F\" F2 \"rve\""},
    // Away and back: the sector is read again, as written or as it was.
    {"sector-written", &fat12, "RET F3 F8 \"33\" RET \"4B4F\" F3 \"y\" KP- KP+",
     "RET F3 F8 \"33\" RET \"4B4F\" F3 \"y\" KP- KPENTER"},
    {"sector-write-declined", &fat12, "RET F3 F8 \"33\" RET \"4B4F\" F3 \"n\" KP- KP+",
     "RET F3 F8 \"33\" RET \"4B4F\" F3 \"n\" KP- KPENTER"},
    {"sector-printed", &fat12, "RET F3 F8 \"19\" RET F6"},
    {"sector-search-prompt", &fat12, "RET F3 F2 F5"},
    {"sector-search-found", &fat12, "RET F3 F2 F5 \"THE NEEDLE\" RET"},
    {"sector-search-again", &fat12, "RET F3 F2 F5 \"THE NEEDLE\" RET F7"},
    {"sector-search-hex-found", &fat12, "RET F3 F5 \"FE FF 00 01\" RET"},
    {"sector-search-fails", &fat12, "RET F3 F8 \"33\" RET F5 \"DE AD BE EF\" RET"},
    {"sector-search-stopped", &fat12, "RET F3 F5 \"DE AD BE EF\" RET AFTER-POLLS 100 ^C"},
    // Held with ^S at its 100th sector, the search waits for ^Q: the screen while it searches.
    {"sector-search-held", &fat12, "RET F3 F5 \"DE AD BE EF\" RET AFTER-POLLS 100 ^S"},
    {"sector-help", &fat12, "RET F3 F1"},

    // File mode.
    {"file-prompt", &fat12, "RET F4"},
    {"file-chain", &fat12, "RET F4 \"chain.dat\" RET"},
    {"file-long-chain", &fat12, "RET F4 \"long.dat\" RET"},
    {"file-long-chain-middle", &fat12, "RET F4 \"long.dat\" RET F4 \"612\" RET"},
    {"file-chain-ascii", &fat12, "RET F4 \"chain.dat\" RET F2 PGDN"},
    {"file-next", &fat12, "RET F4 \"chain.dat\" RET KP+ KP+", "RET F4 \"chain.dat\" RET KPENTER KPENTER"},
    {"file-end", &fat12, "RET F4 \"chain.dat\" RET END"},
    {"file-cluster", &fat12, "RET F4 \"chain.dat\" RET F4 \"500\" RET"},
    {"file-cluster-outside", &fat12, "RET F4 \"chain.dat\" RET F4 \"2\" RET"},
    {"file-search-found", &fat12, "RET F4 \"needle.txt\" RET F2 F5 \"THE NEEDLE\" RET F7"},
    {"file-in-subdirectory", &fat12, "RET F2 F3 \"work\\\\deep\" RET F9 F4 \"abyss.txt\" RET"},
    {"file-empty", &fat12, "RET F4 \"empty.txt\" RET"},
    {"file-not-found", &fat12, "RET F4 \"nothere.txt\" RET"},
    {"file-printed", &fat12, "RET F4 \"chain.dat\" RET KP+ F6", "RET F4 \"chain.dat\" RET KPENTER F6"},
    {"file-help", &fat12, "RET F4 \"chain.dat\" RET F1"},

    // Directory mode.
    {"dir-menu", &fat12, "RET F2"},
    {"dir-help", &fat12, "RET F2 F1"},
    {"dir-listing", &fat12, "RET F2 F2"},
    {"dir-change", &fat12, "RET F2 F3 \"work\" RET"},
    {"dir-change-listing", &fat12, "RET F2 F3 \"work\" RET F2"},
    {"dir-change-deeper-and-up", &fat12, "RET F2 F3 \"work\\\\deep\" RET F3 \"..\" RET F2"},
    {"dir-change-refused", &fat12, "RET F2 F3 \"nowhere\" RET"},
    {"dir-long-listing", &fat12, "RET F2 F3 \"many\" RET F2"},
    {"dir-long-listing-end", &fat12, "RET F2 F3 \"many\" RET F2 SPACE"},
    {"dir-attributes", &fat12, "RET F2 F4 \"readme.txt -RHS\" RET"},
    {"dir-attributes-listed", &fat12, "RET F2 F4 \"readme.txt -RHS\" RET F4 \"system.sys -\" RET F2"},
    {"dir-attributes-refused", &fat12, "RET F2 F4 \"nothere.txt -R\" RET"},

    // The un-erase.
    {"unerase-warning", &fat12, "RET F5"},
    {"unerase-declined", &fat12, "RET F5 \"n\""},
    {"unerase-where", &fat12, "RET F5 \"y\""},
    {"unerase-name", &fat12, "RET F5 \"y\" \"n\""},
    {"unerase-several", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET"},
    {"unerase-candidates", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET \"l\""},
    {"unerase-complete", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET \"l\" \"2\" RET"},
    {"unerase-complete-opened", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET \"l\" \"2\" RET F4 \"xeport.txt\" RET"},
    {"unerase-complete-listed", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET \"l\" \"2\" RET F2 F2"},
    {"unerase-bad-number", &fat12, "RET F5 \"y\" \"n\" \"xeport.txt\" RET \"l\" \"3\" RET"},
    {"unerase-subdirectory", &fat12, "RET F5 \"y\" \"y\" \"work\" RET \"gone.txt\" RET F2 F3 \"work\" RET F2"},
    {"unerase-not-found", &fat12, "RET F5 \"y\" \"n\" \"nothere.txt\" RET"},
    {"unerase-cannot", &fat12, "RET F5 \"y\" \"n\" \"lost.dat\" RET"},

    // The FAT16 volume of 65535 sectors, its files at the top.
    {"fat16-sector-boot-hex", &fat16, "RET F3"},
    {"fat16-sector-root-ascii", &fat16, "RET F3 F8 \"129\" RET F2"},
    {"fat16-sector-last", &fat16, "RET F3 KP-"},
    {"fat16-sector-goto", &fat16, "RET F3 F8 \"FDE8H\" RET"},
    {"fat16-sector-goto-past-end", &fat16, "RET F3 F8 \"100\" RET F8 \"65535\" RET"},
    // Typed sector numbers are taken modulo 65536, in decimal and in hex.
    {"fat16-sector-goto-wraps", &fat16, "RET F3 F8 \"100\" RET F8 \"65569\" RET"},
    {"fat16-sector-goto-hex-wraps", &fat16, "RET F3 F8 \"100\" RET F8 \"10022H\" RET"},
    {"fat16-sector-next-wraps", &fat16, "RET F3 KP- KP+", "RET F3 KP- KPENTER"},
    {"fat16-sector-goto-cluster", &fat16, "RET F3 F4 \"9001\" RET"},
    {"fat16-sector-search-found", &fat16, "RET F3 F2 F5 \"THE FAR MARKER\" RET"},
    {"fat16-sector-search-held", &fat16, "RET F3 F5 \"DE AD BE EF\" RET AFTER-POLLS 54321 ^S"},
    {"fat16-sector-printed", &fat16, "RET F3 KP- F6"},
    {"fat16-file-chain", &fat16, "RET F4 \"big.dat\" RET"},
    {"fat16-file-next", &fat16, "RET F4 \"big.dat\" RET KP+ KP+", "RET F4 \"big.dat\" RET KPENTER KPENTER"},
    {"fat16-file-end", &fat16, "RET F4 \"big.dat\" RET END"},
    {"fat16-dir-listing", &fat16, "RET F2 F2"},
    {"fat16-dir-change-listing", &fat16, "RET F2 F3 \"data\" RET F2"},
    {"fat16-unerase-complete", &fat16, "RET F5 \"y\" \"n\" \"oldlog.txt\" RET F4 \"oldlog.txt\" RET"},

    // The FAT16 volume of 65535 one-sector clusters.
    {"fat16-small-sector-goto-cluster", &fat16SmallClusters, "RET F3 F4 \"64001\" RET"},
    {"fat16-small-sector-last", &fat16SmallClusters, "RET F3 KP-"},
    {"fat16-small-dir-listing", &fat16SmallClusters, "RET F2 F2"},
    {"fat16-small-file-refused", &fat16SmallClusters, "RET F4"},
    {"fat16-small-unerase-refused", &fat16SmallClusters, "RET F5"},

    // The diskette of 1024-byte sectors.
    {"kilo-sector-boot-end", &fat12LargeSectors, "RET F3 END"},
    {"kilo-sector-goto-cluster", &fat12LargeSectors, "RET F3 F4 \"1200\" RET PGDN PGDN PGDN PGDN PGDN"},
    {"kilo-file-chain", &fat12LargeSectors, "RET F4 \"split.dat\" RET"},
    {"kilo-file-end", &fat12LargeSectors, "RET F4 \"split.dat\" RET END"},
    {"kilo-dir-listing", &fat12LargeSectors, "RET F2 F2"},

    // The volume of 2048-byte sectors: block numbers of two digits, and of one again below 10.
    {"twokilo-sector-boot-end", &fat16TwoKilobyteSectors, "RET F3 END"},
    {"twokilo-sector-block-9", &fat16TwoKilobyteSectors, "RET F3 END PGUP PGUP PGUP PGUP PGUP PGUP PGUP"},
    {"twokilo-file-end", &fat16TwoKilobyteSectors, "RET F4 \"wide.dat\" RET END"},

    // The diskette of 16 KB clusters: block numbers of three digits, and of two again below 100.
    {"bigcluster-file-end", &fat12LargeClusters, "RET F4 \"huge.dat\" RET END"},
    {"bigcluster-file-block-99", &fat12LargeClusters,
     "RET F4 \"huge.dat\" RET END PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP "
     "PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP PGUP"},
};

struct Family {
    const char* name;  // as --machine takes it
};
const Family families[] = {{"pc"}, {"orvex"}};

using Param = std::tuple<GoldenCase, Family>;

// For failure messages: the case and family by name, not their bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

std::string goldenName(const Param& param) {
    return std::string(std::get<0>(param).name) + "." + std::get<1>(param).name;
}

// 64-bit FNV-1a: a digest that tells one fixture from another.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
    return hash;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr std::size_t screenRows = 25;

// Where byte `at` of line `index` of a screen dump (both 0-based) stands on the screen:
// a character of a text row (UTF-8, so counted by its first bytes), an attribute of an
// attribute row, or the cursor line.
std::string placeInDump(std::size_t index, const std::string& line, std::size_t at) {
    if (index < screenRows) {
        std::size_t column = 0;
        for (std::size_t i = 0; i < at && i < line.size(); ++i)
            column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
        return "text row " + std::to_string(index) + ", column " + std::to_string(column);
    }
    if (index == screenRows) return "the line \"attributes\"";
    if (index <= 2 * screenRows)
        return "attribute row " + std::to_string(index - screenRows - 1) + ", column " + std::to_string(at / 3);
    return "the cursor line";
}

// The first line on which the two differ, with both versions of it; empty when they agree.
std::string firstDifference(const std::string& expected, const std::string& actual, bool screenDump) {
    if (expected == actual) return {};
    const auto want = linesOf(expected), got = linesOf(actual);
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream out;
    out << "first difference on line " << i + 1 << " of the file";
    if (i < want.size() && i < got.size()) {
        std::size_t at = 0;
        while (at < want[i].size() && at < got[i].size() && want[i][at] == got[i][at]) ++at;
        out << ", byte " << at;
        if (screenDump) out << " (" << placeInDump(i, got[i], at) << ", counted from 0)";
    }
    out << ":\n";
    out << "  golden: " << (i < want.size() ? "\"" + want[i] + "\"" : "(no such line)") << "\n";
    out << "  now:    " << (i < got.size() ? "\"" + got[i] + "\"" : "(no such line)") << "\n";
    if (want.size() == got.size() && expected.size() != actual.size()) out << "  (they differ in line ends)\n";
    return out.str();
}

// Compares what a run made with its golden file, or writes the golden file when updating.
void checkAgainstGolden(const std::string& fileName, const std::string& actual, bool screenDump,
                        const std::string& context) {
    const fs::path golden = goldenDir / fileName;
    if (updatingGolden()) {
        fs::create_directories(goldenDir);
        if (!fs::exists(golden) || host::readAll(golden) != actual) {
            host::writeAll(golden, actual);
            std::cout << "rewrote " << golden.string() << "\n";
        }
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no golden file " << golden.string()
                                    << "; KORVE_UPDATE_GOLDEN=1 writes it from this run\n" << context;
    const std::string difference = firstDifference(host::readAll(golden), actual, screenDump);
    EXPECT_TRUE(difference.empty()) << fileName << " is no longer what it was.\n" << difference
                                    << "If the change is meant, KORVE_UPDATE_GOLDEN=1 rewrites it.\n" << context;
}

// A run that made no such file: there is no golden one either (updating removes it).
void checkNoGolden(const std::string& fileName) {
    const fs::path golden = goldenDir / fileName;
    if (updatingGolden()) {
        if (fs::remove(golden)) std::cout << "removed " << golden.string() << "\n";
        return;
    }
    EXPECT_FALSE(fs::exists(golden)) << "the run made no " << fileName << ", but a golden one is kept";
}

class GoldenScreens : public host::KorveBinaryTest, public ::testing::WithParamInterface<Param> {};

TEST_P(GoldenScreens, TheScreenAndListingAreTheGoldenOnes) {
    const auto& [c, family] = GetParam();
    const std::string script = family.name == std::string("orvex") && c.orvexScript ? c.orvexScript : c.script;
    writeWholeFile(at("volume.img").string(), c.volume->build());
    host::writeAll(at("keys"), script + "\n");
    const host::Outcome outcome = korve(std::string("--machine ") + family.name +
                                  " --script keys --screen-dump screen.txt --printer listing volume.img");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // A run says nothing on stderr but, when it printed, where the listings went.
    const bool printed = fs::exists(at("listing"));
    if (printed)
        EXPECT_TRUE(outcome.err == "korve: 1 printed listing was appended to listing\n" ||
                    (outcome.err.starts_with("korve: ") &&
                     outcome.err.ends_with(" printed listings were appended to listing\n")))
            << outcome.err;
    else
        EXPECT_EQ(outcome.err, "");
    const std::string screen = host::readAll(at("screen.txt"));

    std::string text;  // the screen's text alone, to show with a failure
    for (const auto& line : linesOf(screen)) {
        if (line == "attributes") break;
        text += "  |" + line + "|\n";
    }
    const std::string context = "keys: " + script + "\nthe screen now:\n" + text;
    checkAgainstGolden(goldenName(GetParam()) + ".txt", screen, true, context);
    const std::string listing = goldenName(GetParam()) + ".listing";
    if (printed)
        checkAgainstGolden(listing, host::readAll(at("listing")), false, context);
    else
        checkNoGolden(listing);
}

std::string testName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = goldenName(info.param);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(NarrowVolumes, GoldenScreens,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(families)), testName);

// A golden screen is only as good as its volume: when the builder's bytes change, the screens
// would change with them, so the volumes' digests are kept beside the screens.
TEST(GoldenVolumes, TheVolumesAreTheOnesTheGoldenScreensWereMadeFrom) {
    std::ostringstream listed;
    for (const Volume* volume : volumes) {
        const std::vector<std::uint8_t> image = volume->build();
        listed << volume->name << " " << image.size() << " bytes, FNV-1a " << std::hex << digest(image) << std::dec
               << "\n";
    }
    checkAgainstGolden("volumes.txt", listed.str(), false, "");
}

// Every file in the golden folder belongs to a case: one left behind by a renamed or removed
// case would never be checked again.
TEST(GoldenVolumes, EveryGoldenFileBelongsToACase) {
    std::set<std::string> known{"volumes.txt"};
    for (const GoldenCase& c : cases)
        for (const Family& family : families) {
            const std::string name = goldenName({c, family});
            known.insert(name + ".txt");
            known.insert(name + ".listing");
        }
    if (!fs::exists(goldenDir)) GTEST_FAIL() << "no folder " << goldenDir.string();
    for (const auto& entry : fs::directory_iterator(goldenDir))
        EXPECT_TRUE(known.count(entry.path().filename().string()) != 0)
            << entry.path().string() << " belongs to no case";
}

}  // namespace
}  // namespace korve::test
