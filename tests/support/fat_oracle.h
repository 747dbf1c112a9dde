// The FAT tools as an independent reading of a volume: fsck.fat's verdict and its account
// of the layout, and image files for mtools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tools.h"

namespace korve::test {

// A file's bytes, and a file of the bytes.
std::vector<std::uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// LENGTH bytes of the file from OFFSET (fewer where it ends first); and BYTES written over
// the file there, false when they could not be.
std::vector<std::uint8_t> readBytesAt(const std::string& path, std::uint64_t offset, std::size_t length);
bool writeBytesAt(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// Where FSInfo lies in a FAT32 image: the sector its boot record names at 30h, in sectors
// of the size at 0Bh.
std::uint64_t fsInfoOffset(const std::string& path);

// Points FSInfo's next-free hint at CLUSTER: mtools allocates after the cluster it names.
// False when the image cannot be written.
bool setNextFreeHint(const std::string& path, std::uint32_t cluster);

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

FsckLayout parseFsckLayout(const std::string& output);

// `fsck.fat -n -v` on the bytes, written to a file in `folder`: status 0 means no damage.
CommandResult fsckImage(const TempDir& folder, const std::vector<std::uint8_t>& bytes,
                       const std::string& name = "fsck.img");

// Gives a volume mkfs.fat made exactly `clusters` data clusters: the total at 13h becomes
// the data start plus that many clusters, and the image ends there. The FAT keeps its size,
// so only the count decides the entry width (mkfs.fat itself keeps clear of the boundary);
// fsck.fat and mtools read the result by that count. False when the volume cannot be read.
bool setClusterCount(const std::string& path, unsigned clusters);

// What fsck.fat -n says beyond clusters in use that no entry names, FAT copies that differ
// and, on FAT32, an FSInfo free count it corrects: the lines of damage that a recovery cut
// off part-way must never leave, such as an entry naming free clusters or two chains
// sharing one.
std::vector<std::string> worseThanLostClusters(const std::string& fsckOutput);

// The repair a user makes of what worseThanLostClusters lets pass: the clusters go back to
// the free space, the FAT copies take the first, the free count is corrected. (fsck.fat -a would save them as a file
// instead, in the root's first free slot, which may be an erased entry the un-erase is to
// bring back.) The image's fsck.fat -r output.
std::string reclaimLostClusters(const std::string& path);

}  // namespace korve::test
