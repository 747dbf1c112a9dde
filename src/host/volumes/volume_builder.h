// Builds FAT12 and FAT16 volume images in memory from a short description: the demo
// diskette and the test fixtures both come from here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korve::host {

struct VolumeLayout {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 224;
    std::uint16_t totalSectors = 2880;
    std::uint16_t sectorsPerFat = 0;  // 0: worked out from the cluster count
    std::uint8_t mediaDescriptor = 0xF0;
    // The FAT entry width. DOS and the FAT tools decide it by the cluster count (4085 or
    // more: 16 bits); a layout that disagrees builds, but only as a deliberately odd volume.
    bool fat16 = false;
    std::string systemName = "KORVE1.0";  // 8 characters at offset 3
    std::string volumeLabel;              // empty: none
    std::uint32_t volumeId = 0x19890615;

    // Common shapes: the 360 KB and 1.44 MB diskettes, and a FAT16 volume of up to 65535
    // sectors of 512 bytes with 4 sectors per cluster.
    static VolumeLayout diskette360k();
    static VolumeLayout diskette1440k();
    static VolumeLayout fat16Volume(std::uint16_t totalSectors = 65535);
};

// A directory entry's date and time as DOS packs them.
struct Timestamp {
    std::uint16_t year = 1989;
    std::uint8_t month = 6;
    std::uint8_t day = 15;
    std::uint8_t hour = 12;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;  // kept in steps of two
    std::uint16_t dosDate() const;
    std::uint16_t dosTime() const;
};

class VolumeBuilder {
public:
    // Throws std::invalid_argument for a layout no FAT volume can have.
    explicit VolumeBuilder(VolumeLayout layout);

    const VolumeLayout& layout() const { return layout_; }
    std::uint16_t sectorsPerFat() const { return sectorsPerFat_; }
    std::uint16_t firstFatSector() const { return layout_.reservedSectors; }
    std::uint16_t firstRootSector() const;
    std::uint16_t rootDirSectors() const;
    std::uint16_t firstDataSector() const;
    // Clusters of the data area, numbered 2 to clusterCount() + 1.
    std::uint16_t clusterCount() const;
    std::uint16_t clusterToSector(std::uint16_t cluster) const;
    std::uint32_t bytesPerCluster() const;

    // The date and time given to the entries added from now on.
    void setTimestamp(const Timestamp& timestamp) { timestamp_ = timestamp; }

    // A file or directory in the directory at `path` ("" is the root, "SUB" or "SUB\\DEEP"
    // a sub-directory made with addDirectory). Names are "NAME.EXT". Returns the first cluster
    // (0 for an empty file). Files take the first run of free clusters long enough to hold
    // them. Throws std::runtime_error when the volume or the root directory is full, and
    // std::invalid_argument for a bad name or an unknown path.
    std::uint16_t addFile(const std::string& path, const std::string& name, const std::vector<std::uint8_t>& data,
                          std::uint8_t attributes = 0x20);
    std::uint16_t addTextFile(const std::string& path, const std::string& name, const std::string& text,
                              std::uint8_t attributes = 0x20);
    // A file in exactly these clusters, in this chain order (fragmented chains); there must be
    // as many as the data need, each free.
    std::uint16_t addFileInClusters(const std::string& path, const std::string& name,
                                    const std::vector<std::uint8_t>& data, const std::vector<std::uint16_t>& clusters,
                                    std::uint8_t attributes = 0x20);
    std::uint16_t addDirectory(const std::string& path, const std::string& name, std::uint8_t attributes = 0x10);
    // An erased file: its entry starts with E5h, its clusters stay free in the FAT but hold
    // the data, contiguous from the first free cluster. Later files do not take those
    // clusters, as if nothing had been written since the erasure.
    std::uint16_t addErasedFile(const std::string& path, const std::string& name,
                                const std::vector<std::uint8_t>& data, std::uint8_t attributes = 0x20);
    std::uint16_t addErasedTextFile(const std::string& path, const std::string& name, const std::string& text,
                                    std::uint8_t attributes = 0x20);
    // An erased file whose data lie in these free clusters, in this order.
    std::uint16_t addErasedFileInClusters(const std::string& path, const std::string& name,
                                          const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint16_t>& clusters, std::uint8_t attributes = 0x20);

    // Direct FAT access, for fixtures that need marks a file cannot make (bad clusters,
    // cross links). Entry values are 12 or 16 bits as the layout says.
    void setFatEntry(std::uint16_t cluster, std::uint16_t value);
    std::uint16_t fatEntry(std::uint16_t cluster) const;

    // The volume's bytes: boot record, every FAT copy (all the same), root directory, data.
    std::vector<std::uint8_t> image() const;

private:
    struct Directory {
        std::vector<std::uint16_t> clusters;  // empty: the root directory
    };

    std::uint16_t endOfChain() const { return layout_.fat16 ? 0xFFFF : 0x0FFF; }
    bool clusterAvailable(std::uint16_t cluster) const;
    std::vector<std::uint16_t> findFreeRun(std::size_t count) const;
    std::size_t clustersFor(std::size_t bytes) const;
    void checkClusters(const std::vector<std::uint16_t>& clusters, std::size_t bytes) const;
    void writeData(const std::vector<std::uint16_t>& clusters, const std::vector<std::uint8_t>& data);
    void linkChain(const std::vector<std::uint16_t>& clusters);
    Directory& directoryAt(const std::string& path);
    std::size_t freeEntryOffset(Directory& directory);
    std::uint16_t addEntry(const std::string& path, const std::string& name, std::uint8_t attributes,
                           std::uint16_t firstCluster, std::uint32_t size, bool erased);
    void putEntry(std::size_t offset, const std::array<std::uint8_t, 11>& name, std::uint8_t attributes,
                  std::uint16_t firstCluster, std::uint32_t size);

    VolumeLayout layout_;
    std::uint16_t sectorsPerFat_ = 0;
    std::vector<std::uint8_t> image_;    // everything but the FAT copies
    std::vector<std::uint16_t> fat_;     // one entry per cluster number, 0 and 1 included
    std::vector<bool> held_;             // free in the FAT, but holding an erased file's data
    std::map<std::string, Directory> directories_;  // by upper-case path, "" the root
    Timestamp timestamp_;
};

// The built-in demo diskette: a 1.44 MB FAT12 volume with something for every mode to show.
std::vector<std::uint8_t> demoDiskette();

}  // namespace korve::host
