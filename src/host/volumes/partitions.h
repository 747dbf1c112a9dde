// Drives from partitioned disks: the partitions of an MBR or GPT disk image or device, found by
// libblkid as Linux tools find them, and the image files behind the drives, each opened once
// however many drives show parts of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/volumes/file_volume.h"
#include "host/journal/journal.h"
#include "platform/volume.h"

namespace korve::host {

// The table's starts and sizes count sectors of this size, whatever the volumes inside say.
constexpr std::uint64_t partitionSectorSize = 512;

// A partition as libblkid finds it, numbered as Linux numbers it: primary partitions 1 to 4
// and logical ones from 5 on an MBR disk, a GPT partition by its entry (1 to 128).
struct Partition {
    unsigned number = 0;
    std::string scheme;         // the table it is an entry of: "dos", "gpt", ...
    std::uint8_t mbrType = 0;   // the type byte of an MBR entry
    std::string typeId;         // the type of any other entry: a GPT entry's GUID, in capitals
    std::uint64_t start = 0;    // first sector
    std::uint64_t sectors = 0;  // length
    bool extended = false;      // an MBR entry holding the logical partitions
    // What libblkid finds on it: "FAT12", "FAT16", "FAT32", "ext2", ...; "ambiguous" for the
    // signatures of several; empty for none (and on an extended partition, not probed).
    std::string fileSystem;
};

struct PartitionTable {
    std::string scheme;  // "dos" or "gpt"
    std::uint64_t diskSectors = 0;
    std::vector<Partition> partitions;  // by number
};

// The table of the disk open on DESCRIPTOR, or why there is none.
std::variant<PartitionTable, std::string> readPartitionTable(int descriptor);

// What --list-partitions prints: a header line and a line per partition.
std::string partitionListing(const PartitionTable& table);

// The table of an image file or device, opened for reading only; or "PATH: reason".
std::variant<PartitionTable, std::string> readPartitionTable(const std::string& path);

// What libblkid finds from OFFSET of the disk open on DESCRIPTOR on: a type as
// --list-partitions names it ("FAT12", "FAT32", "ext4"; empty for none) and its label.
struct FoundFileSystem {
    std::string type;
    std::string label;
};
FoundFileSystem fileSystemAt(int descriptor, std::uint64_t offset);

// What the image or partition a drive names (IMAGE or IMAGE@N) holds, when it is no FAT volume
// the program knows, in lines for the user: a whole partitioned disk (its partitions as
// --list-partitions shows them, and the IMAGE@N form that opens one), a file system libblkid
// knows (ext4, NTFS, exFAT, ISO 9660, ...), or a virtual disk (qcow2, VHD, VHDX, VMDK, VDI)
// with the qemu-img command that makes a raw image of it. Empty when it is none of those.
std::vector<std::string> notAVolumeHints(const std::string& name);

// "IMAGE@N" on the command line names partition N of IMAGE, unless a file of that very name
// exists: then it is that file.
struct ImageName {
    std::string path;
    std::optional<unsigned> partition;
};
ImageName splitPartitionName(const std::string& name);

// A byte range of a disk.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool overlaps(const Extent& other) const {
        return offset < other.offset + other.length && other.offset < offset + length;
    }
};

// Where partition NUMBER lies, when a drive may show it: a partition of the table, inside the
// disk, of a FAT type (01h, 04h, 06h, 0Bh, 0Ch, 0Eh) on an MBR disk, holding a FAT volume on
// a GPT disk. Otherwise why not.
std::variant<Extent, std::string> partitionExtent(const PartitionTable& table, unsigned number);

// The drive's view of one extent of a disk: offsets count from the extent's start, and
// nothing outside the extent is read or written.
std::unique_ptr<platform::Volume> extentVolume(std::shared_ptr<platform::Volume> disk, Extent extent);

// The image files behind the drives. Each file is opened once, so that drives showing
// partitions of one disk share its descriptor, its lock and what it read ahead, which a write
// through any of them drops; two drives may show the same bytes only when neither can write
// them. With a journal, every drive that can write
// journals its writes first.
class DiskImages {
public:
    explicit DiskImages(bool readOnly, std::shared_ptr<Journal> journal = nullptr)
        : readOnly_(readOnly), journal_(std::move(journal)) {}

    // The volume for drive DRIVE (0 = A) named NAME on the command line, or one line why not;
    // a volume of more than 65535 sectors is refused, since the program cannot address it.
    std::variant<OpenedVolume, std::string> open(std::uint8_t drive, const std::string& name);

private:
    struct Disk {
        JournalImage journalled;  // with a journal: how it names the image
        dev_t device = 0;
        ino_t inode = 0;
        std::shared_ptr<platform::Volume> volume;
        std::string writeProtection;  // why it is write-protected; empty when it is not
        int descriptor = -1;  // the volume's, for the partition table's probe
        std::vector<std::pair<std::uint8_t, Extent>> shown;  // drive, extent
    };

    std::variant<Disk*, std::string> disk(const std::string& path);

    bool readOnly_;
    std::shared_ptr<Journal> journal_;
    std::vector<std::unique_ptr<Disk>> disks_;
};

}  // namespace korve::host
