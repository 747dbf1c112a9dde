// Writes the volume fuzzer's seed images into a folder: real FAT12 diskettes and a FAT16
// volume, each with files, a fragmented chain, nested sub-directories (one of several
// clusters) and erased files in the root and in a sub-directory, so that a campaign starts
// from volumes every mode has something to do on.
//
//   fuzz_seeds DIR
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/volumes/volume_builder.h"

namespace {

using korve::host::VolumeBuilder;
using korve::host::VolumeLayout;

// Read-only, hidden, system and archive, as DOS's own system files have them.
constexpr std::uint8_t systemFileAttributes = 0x27;

// Bytes that differ from cluster to cluster, starting with "MZ" for sector mode's search.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512 + seed);
    if (size >= 2) bytes[0] = 'M', bytes[1] = 'Z';
    return bytes;
}

// The same tree on every seed, sized in the volume's own clusters.
std::vector<std::uint8_t> populated(const VolumeLayout& layout) {
    VolumeBuilder volume(layout);
    const std::size_t cluster = volume.bytesPerCluster();
    volume.addFileInClusters("", "SCATTER.BIN", pattern(3 * cluster - 100, 1), {9, 5, 7});
    volume.addTextFile("", "README.TXT", "Seed volume for the fuzzer.\r\n");
    volume.addTextFile("", "IO.SYS", "system file\r\n", systemFileAttributes);
    volume.addFile("", "DATA.BIN", pattern(5 * cluster + 17, 2));
    volume.addTextFile("", "EMPTY.TXT", "");
    volume.addDirectory("", "SUB");
    volume.addTextFile("SUB", "NOTE.TXT", "A note in a sub-directory.\r\n");
    volume.addErasedTextFile("SUB", "GONE.TXT", "Erased from SUB.\r\n");
    volume.addDirectory("SUB", "DEEP");
    // More entries than one cluster of a small volume holds, so DEEP grows a chain.
    for (int i = 0; i < 40; ++i) volume.addTextFile("SUB\\DEEP", "F" + std::to_string(i) + ".TXT", "");
    volume.addFile("SUB\\DEEP", "LONG.BIN", pattern(3 * cluster, 3));
    // Two erased files an un-erase of ?ETTER.TXT finds, and one in scattered clusters at
    // the end of the volume (the last cluster is clusterCount() + 1).
    volume.addErasedTextFile("", "LETTER.TXT", "Dear reader,\r\nthis letter was erased.\r\n");
    volume.addErasedFile("", "BETTER.TXT", pattern(2 * cluster + 5, 4));
    volume.addErasedFileInClusters("", "PIECES.BIN", pattern(2 * cluster, 5),
                                   {volume.clusterCount(), static_cast<std::uint16_t>(volume.clusterCount() - 3)});
    volume.addDirectory("", "EMPTYDIR");
    return volume.image();
}

VolumeLayout diskette160k() {
    VolumeLayout layout;
    layout.rootEntries = 64;
    layout.totalSectors = 320;
    layout.mediaDescriptor = 0xFE;
    layout.volumeLabel = "SEED 160K";
    return layout;
}

VolumeLayout diskette360k() {
    VolumeLayout layout = VolumeLayout::diskette360k();
    layout.volumeLabel = "SEED 360K";
    return layout;
}

// The 1.2 MB diskette of 1024-byte sectors some machines of the time wrote.
VolumeLayout diskette1232k() {
    VolumeLayout layout;
    layout.bytesPerSector = 1024;
    layout.rootEntries = 192;
    layout.totalSectors = 1232;
    layout.mediaDescriptor = 0xFE;
    return layout;
}

// The smallest FAT16 volumes have somewhat over 4085 clusters; one sector each keeps it
// near 2 MB.
VolumeLayout smallFat16() {
    VolumeLayout layout = VolumeLayout::fat16Volume(4200);
    layout.sectorsPerCluster = 1;
    layout.volumeLabel = "SEED FAT16";
    return layout;
}

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        std::filesystem::create_directories(folder);
        const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds = {
            {"demo-1440k.img", korve::host::demoDiskette()},
            {"fat12-160k.img", populated(diskette160k())},
            {"fat12-360k.img", populated(diskette360k())},
            {"fat12-1232k.img", populated(diskette1232k())},
            {"fat16-2100k.img", populated(smallFat16())},
        };
        for (const auto& [name, bytes] : seeds) {
            if (!write(folder / name, bytes)) {
                std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (folder / name).c_str());
                return 1;
            }
            std::printf("%s: %zu bytes\n", (folder / name).c_str(), bytes.size());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
