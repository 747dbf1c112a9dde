// FAT32 images of several layouts made by mkfs.fat -F 32 and filled by mtools, for runs of
// the program judged by the tools: a large file of zeros first (its clusters left as holes,
// so the image stays sparse), so that the files after it lie past cluster 65535.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/wide_image.h"

namespace korve::test {

// One layout: mkfs.fat's size and options, the megabytes of zeros copied first, how many
// empty files the root gets besides (entries alone, enough to spread a root of small
// clusters over several) and whether the FAT copies are mirrored (byte 28h: 81h keeps the
// second copy active alone).
struct Fat32Cell {
    std::string name;
    std::uint64_t kilobytes;
    std::string mkfs;
    unsigned fillerMegabytes;
    unsigned emptyFiles = 0;
    bool mirrored = true;
};

inline void PrintTo(const Fat32Cell& cell, std::ostream* os) { *os << cell.name; }

inline const Fat32Cell sparse64M{"Sparse64M", 65536, "-s 1", 40, 40};
inline const Fat32Cell default1G{"Default1G", 1048576, "", 300};
inline const Fat32Cell sparse32G{"Sparse32G", 33554432, "-s 64", 2100};
inline const Fat32Cell sectors4K{"Sectors4K", 524288, "-S 4096 -s 1", 300};
inline const Fat32Cell oneFat{"OneFat", 262144, "-f 1 -s 2", 80};
inline const Fat32Cell unmirrored{"Unmirrored", 131072, "-s 2", 80, 0, false};

inline bool putImageByte(const std::string& path, std::uint64_t offset, std::uint8_t value) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return false;
    const bool put = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fputc(value, file) == value;
    return std::fclose(file) == 0 && put;
}

// mtools allocates from the FSInfo sector's hint of the next free cluster, past any holes
// before it; without a hint (FFFFFFFFh) it looks for free clusters from cluster 2 on. The
// FSInfo sector is the one mkfs.fat puts it in, the second.
inline bool forgetNextFree(const std::string& path, long bytesPerSector) {
    const std::uint64_t hint = static_cast<std::uint64_t>(bytesPerSector) + 0x1EC;
    for (std::uint64_t b = 0; b < 4; ++b)
        if (!putImageByte(path, hint + b, 0xFF)) return false;
    return true;
}

// The files every cell holds, in the order they are made:
//   FILLER.BIN  zeros, pushing the others past cluster 65535
//   FAR.BIN     ten clusters (the last one half full) of patterned bytes
//   KEEP1.TMP, KEEP2.TMP  one cluster each, with a one-cluster hole before each
//   FRAG.BIN    four clusters: the two holes and two after KEEP2.TMP, so its chain jumps
//   SUB         a directory holding INNER.BIN (four clusters, the last nearly empty) and
//               NOTE.TXT, a line of text
//   E000 ...    the empty files
class Fat32Volume {
public:
    static std::unique_ptr<Fat32Volume> make(const Fat32Cell& cell) {
        auto volume = std::unique_ptr<Fat32Volume>(new Fat32Volume);
        volume->image = WideImage::makeFat32(cell.kilobytes, cell.mkfs, cell.fillerMegabytes);
        if (!volume->image) return nullptr;
        volume->layout = parseFsckLayout(runCommand("fsck.fat -n -v " + volume->image->quoted() + " 2>&1").output);
        if (volume->layout.bytesPerCluster <= 0 || !volume->fill(cell)) return nullptr;
        return volume;
    }

    std::size_t clusterBytes() const { return static_cast<std::size_t>(layout.bytesPerCluster); }
    std::uint32_t sectorsPerCluster() const {
        return static_cast<std::uint32_t>(layout.bytesPerCluster / layout.bytesPerSector);
    }
    std::uint32_t sectorOf(std::uint32_t cluster) const {
        return static_cast<std::uint32_t>(layout.firstDataSector) + (cluster - 2) * sectorsPerCluster();
    }
    std::uint64_t byteOf(std::uint32_t sector) const { return std::uint64_t{sector} * layout.bytesPerSector; }
    std::uint32_t lastCluster() const { return static_cast<std::uint32_t>(layout.clusterCount + 1); }
    std::string path() const { return image->path().string(); }

    std::vector<std::uint8_t> far() const { return patterned(clusterBytes() * 9 + clusterBytes() / 2, 0x46); }
    std::vector<std::uint8_t> frag() const { return patterned(clusterBytes() * 4, 0x52); }
    std::vector<std::uint8_t> inner() const { return patterned(clusterBytes() * 3 + 100, 0x61); }
    static std::string noteText() { return "A NOTE KEPT FAR INTO THE VOLUME\r\n"; }

    std::unique_ptr<WideImage> image;
    FsckLayout layout;

private:
    bool fill(const Fat32Cell& cell) {
        const std::string i = " -i " + image->quoted() + " ";
        const std::vector<std::uint8_t> one = patterned(clusterBytes(), 0x11);
        const std::string note = noteText();
        const bool filled = image->copyIn(far(), "::FAR.BIN") && image->copyIn(one, "::GAP1.TMP") &&
                            image->copyIn(one, "::KEEP1.TMP") && image->copyIn(one, "::GAP2.TMP") &&
                            image->copyIn(one, "::KEEP2.TMP") &&
                            runCommand("mdel" + i + "::GAP1.TMP ::GAP2.TMP").status == 0 && forgetNextFree(path(), layout.bytesPerSector) &&
                            image->copyIn(frag(), "::FRAG.BIN") && runCommand("mmd" + i + "::SUB").status == 0 &&
                            image->copyIn(inner(), "::SUB/INNER.BIN") &&
                            image->copyIn({note.begin(), note.end()}, "::SUB/NOTE.TXT") && copyEmptyFiles(cell.emptyFiles);
        if (!filled) return false;
        if (!cell.mirrored) {
            // In the boot record and its backup, so that fsck.fat sees them agree.
            for (std::uint64_t boot : {std::uint64_t{0}, byteOf(6)})
                if (!putImageByte(path(), boot + 0x28, 0x81)) return false;
        }
        return true;
    }

    bool copyEmptyFiles(unsigned count) {
        if (count == 0) return true;
        const auto folder = image->folder() / "empty";
        std::filesystem::create_directory(folder);
        for (unsigned n = 0; n < count; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "E%03u", n);
            writeWholeFile((folder / name).string(), {});
        }
        return runCommand("mcopy -i " + image->quoted() + " '" + folder.string() + "'/E* ::").status == 0;
    }

};

// Bytes as xxd -p gives them, in lower-case hex pairs.
inline std::string hexPairs(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length) {
    std::string hex;
    char pair[3];
    for (std::size_t i = from; i < from + length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", i < bytes.size() ? bytes[i] : 0);
        hex += pair;
    }
    return hex;
}

}  // namespace korve::test
