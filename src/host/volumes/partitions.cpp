/*
 * Finds the partitions and file systems of a disk image with libblkid and turns "image@N" into a
 * volume that covers just that partition. A name is split into path and number, the table is read
 * through the open image's descriptor, and the entry is checked and becomes a byte extent, or a
 * line saying why not. DiskImages opens an image once and shares it among the drives shown from
 * it, refusing overlapping extents when the image can be written. When an image turns out to be no
 * FAT volume, the same probes supply hints on what it holds and how to open it.
 */
#include "host/volumes/partitions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <type_traits>

#include <blkid/blkid.h>

#include "platform/boot_record.h"

namespace korve::host {

namespace {

using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)>;

// A probe of LENGTH bytes of the disk from OFFSET (0: to its end), or none when libblkid
// cannot read there. The descriptor stays the caller's.
Probe probeOf(int descriptor, std::uint64_t offset, std::uint64_t length) {
    // The deleter frees the probe however the caller leaves, and reset() frees one that could not
    // be set up, so callers need to test just for an empty Probe.
    Probe probe(blkid_new_probe(), &blkid_free_probe);
    if (probe && blkid_probe_set_device(probe.get(), descriptor, static_cast<blkid_loff_t>(offset),
                                        static_cast<blkid_loff_t>(length)) != 0)
        probe.reset();
    return probe;
}

// The text libblkid hands out belongs to the probe; returning a string copies it, so it outlives
// the probe. A value the probe does not have comes back empty.
std::string probedValue(blkid_probe probe, const char* name) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || value == nullptr) return {};
    return value;
}

// Stands in the place of a file system's type when signatures of several were found. Code that
// shows a type to the user has to compare with it first, or the word would be printed as if it
// were a file system.
constexpr const char* ambiguousFileSystem = "ambiguous";

// The file system libblkid finds in those bytes, by the name its users know it by, and its label.
FoundFileSystem probedFileSystem(int descriptor, std::uint64_t offset, std::uint64_t length) {
    // A length of 0 passes through to mean "to the end of the disk". The three superblock flags
    // must be set before probing, since TYPE, VERSION and LABEL are looked up from its result.
    Probe probe = probeOf(descriptor, offset, length);
    if (!probe) return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_LABEL);
    // A safe probe returns 0 for one clear answer, 1 for nothing found, -1 for an error and -2 for
    // conflicting signatures. Nothing found and an error both give an empty type here; the
    // conflict alone is kept apart.
    const int found = blkid_do_safeprobe(probe.get());
    if (found == -2) return {ambiguousFileSystem, {}};
    if (found != 0) return {};
    const std::string label = probedValue(probe.get(), "LABEL");
    const std::string type = probedValue(probe.get(), "TYPE");
    if (type != "vfat") return {type, label};
    // libblkid calls every FAT "vfat" and tells its width apart.
    const std::string version = probedValue(probe.get(), "VERSION");
    // A vfat whose version is FAT16 is returned as "FAT16", and one without a version as "FAT".
    // Both begin with the letters fat() tests for.
    return {version.empty() ? "FAT" : version, label};
}

std::string fileSystemIn(int descriptor, std::uint64_t offset, std::uint64_t length) {
    return probedFileSystem(descriptor, offset, length).type;
}

// Takes the names probedFileSystem gives, not libblkid's own: "vfat" would fail this test, as do
// an empty type and the ambiguous one.
bool fat(const std::string& fileSystem) { return fileSystem.starts_with("FAT"); }

}  // namespace

// The length of 0 lets the probe run from the offset to the end of the disk.
FoundFileSystem fileSystemAt(int descriptor, std::uint64_t offset) { return probedFileSystem(descriptor, offset, 0); }

namespace {

// Four bytes hold two digits, the h and the closing null: 0x0B becomes "0Bh".
std::string hexByte(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// GUIDs are brought to capitals so that they compare equal to the ones in gptTypeNames. The
// unsigned char parameter matters, as toupper is undefined for negative values other than EOF.
std::string capitals(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The names of the partition types disks commonly carry, with their article.
struct TypeName {
    // Kept beside the name because the spelling does not decide it: "an NTFS or exFAT" but "a
    // FAT12".
    const char* article;
    const char* name;
};

struct MbrTypeName {
    std::uint8_t type;
    TypeName name;
};
// These names are for messages and listings. Which types may open as drives is decided by
// fatMbrType, so a new row here does not make a type open.
constexpr MbrTypeName mbrTypeNames[] = {
    {0x00, {"an", "unused"}},          {0x01, {"a", "FAT12"}},
    {0x04, {"a", "FAT16 <32M"}},       {0x05, {"an", "extended"}},
    {0x06, {"a", "FAT16"}},            {0x07, {"an", "NTFS or exFAT"}},
    {0x0B, {"a", "FAT32"}},            {0x0C, {"a", "FAT32 LBA"}},
    {0x0E, {"a", "FAT16 LBA"}},        {0x0F, {"an", "extended LBA"}},
    {0x11, {"a", "hidden FAT12"}},     {0x14, {"a", "hidden FAT16 <32M"}},
    {0x16, {"a", "hidden FAT16"}},     {0x17, {"a", "hidden NTFS"}},
    {0x1B, {"a", "hidden FAT32"}},     {0x1C, {"a", "hidden FAT32 LBA"}},
    {0x1E, {"a", "hidden FAT16 LBA"}}, {0x27, {"a", "Windows recovery"}},
    {0x82, {"a", "Linux swap"}},       {0x83, {"a", "Linux"}},
    {0x85, {"a", "Linux extended"}},   {0x8E, {"a", "Linux LVM"}},
    {0xA5, {"a", "FreeBSD"}},          {0xA6, {"an", "OpenBSD"}},
    {0xA9, {"a", "NetBSD"}},           {0xAF, {"an", "HFS"}},
    {0xEE, {"a", "GPT protective"}},   {0xEF, {"an", "EFI system"}},
    {0xFD, {"a", "Linux RAID"}},
};

struct GptTypeName {
    const char* guid;
    TypeName name;
};
// The GUIDs must be written in capitals, as typeName compares them exactly with a typeId that has
// been through capitals().
constexpr GptTypeName gptTypeNames[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", {"an", "EFI system"}},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", {"a", "Microsoft basic data"}},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", {"a", "Microsoft reserved"}},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", {"a", "Windows recovery"}},
    {"21686148-6449-6E6F-744E-656564454649", {"a", "BIOS boot"}},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", {"a", "Linux filesystem"}},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", {"a", "Linux swap"}},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", {"a", "Linux root (x86-64)"}},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", {"a", "Linux home"}},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", {"a", "Linux LVM"}},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", {"a", "Linux RAID"}},
    {"48465300-0000-11AA-AA11-00306543ECAC", {"an", "Apple HFS/HFS+"}},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", {"an", "Apple APFS"}},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", {"a", "FreeBSD UFS"}},
};

// "dos" is libblkid's name for an MBR table. It decides which field of a partition counts: mbrType
// here, typeId for any other scheme.
bool mbr(const Partition& partition) { return partition.scheme == "dos"; }

// A type missing from its table, or a partition of a scheme other than MBR and GPT, has no name;
// callers then fall back on the code or a dash.
std::optional<TypeName> typeName(const Partition& partition) {
    if (mbr(partition)) {
        for (const MbrTypeName& known : mbrTypeNames)
            if (known.type == partition.mbrType) return known.name;
    } else if (partition.scheme == "gpt") {
        for (const GptTypeName& known : gptTypeNames)
            if (known.guid == partition.typeId) return known.name;
    }
    return std::nullopt;
}

// The type as its table holds it: 83h, or a GPT type's GUID.
std::string typeCode(const Partition& partition) { return mbr(partition) ? hexByte(partition.mbrType) : partition.typeId; }

// "a Linux partition (83h)", "an EFI system partition", "a partition of type 9Ah".
std::string described(const Partition& partition) {
    const auto name = typeName(partition);
    std::string text = name ? std::string(name->article) + " " + name->name + " partition"
                            : "a partition of type " + typeCode(partition);
    // An MBR code is added after a known name only, since the unnamed form already contains it.
    // Schemes other than MBR and GPT are named at the end: "a partition of type 07h in a bsd
    // table".
    if (name && mbr(partition)) text += " (" + typeCode(partition) + ")";
    if (!mbr(partition) && partition.scheme != "gpt") text += " in a " + partition.scheme + " table";
    return text;
}

// Begins with a space because it is joined straight onto the sentence refusalOfPartition has
// started.
std::string holding(const Partition& partition) {
    if (partition.fileSystem.empty()) return " holding no known file system";
    if (partition.fileSystem == ambiguousFileSystem) return " holding the signatures of several file systems";
    return " holding " + partition.fileSystem;
}

// "partitions 5 to 7": the logical partitions inside an extended one.
std::string logicalsIn(const PartitionTable& table, const Partition& extended) {
    std::vector<unsigned> inside;
    for (const Partition& p : table.partitions) {
        if (&p == &extended || p.extended || !mbr(p)) continue;
        // The first comparison keeps the unsigned subtraction from wrapping. In an extended
        // partition of 100000 sectors from 2048, a start of 4096 lies inside; 102048 does not, its
        // distance being exactly 100000.
        if (p.start >= extended.start && p.start - extended.start < extended.sectors) inside.push_back(p.number);
    }
    if (inside.empty()) return "no partitions";
    if (inside.size() == 1) return "partition " + std::to_string(inside.front());
    // First and last serve as lowest and highest because readPartitionTable sorts the partitions
    // by number.
    return "partitions " + std::to_string(inside.front()) + " to " + std::to_string(inside.back());
}

// The FAT types of the MBR, whose type alone decides. The EFI system type (EFh) may hold any
// FAT or something else: there the file system decides, as on a GPT disk.
bool fatMbrType(std::uint8_t type) {
    // Hidden FAT types such as 16h are not among these, so a partition of such a type is refused
    // even when a FAT is found in it.
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}
constexpr std::uint8_t efiSystemMbrType = 0xEF;
// Text for the refusal message; it has to be changed together with fatMbrType and
// efiSystemMbrType.
constexpr const char* mbrTypesThatOpen = "01h, 04h, 06h, 0Bh, 0Ch, 0Eh, EFh";

// Why the partition cannot be a drive, when it cannot.
std::optional<std::string> refusalOfPartition(const PartitionTable& table, const Partition& partition) {
    const std::string named = "partition " + std::to_string(partition.number) + " is " + described(partition);
    // An extended partition goes first: it is a container that was not probed for a file system,
    // so the checks below would call it one holding nothing known.
    if (partition.extended) return named + " holding " + logicalsIn(table, partition);
    // A FAT type passes whatever the probe found, so a 06h partition with no recognised file
    // system still opens.
    if (mbr(partition) && fatMbrType(partition.mbrType)) return std::nullopt;
    // From here the file system decides. A type 83h partition with ext4 ends as "partition 2 is a
    // Linux partition (83h) holding ext4, not FAT"; with FAT32 in it, the next check refuses it
    // for its type. A GPT partition holding a FAT passes both.
    if (!fat(partition.fileSystem)) return named + holding(partition) + ", not FAT";
    if (mbr(partition) && partition.mbrType != efiSystemMbrType)
        return named + holding(partition) + ", but only partitions of FAT types (" + mbrTypesThatOpen + ") open as drives";
    return std::nullopt;
}

// Why there is no table: a volume or a file system may fill the whole disk.
std::string noTable(int descriptor) {
    // Probes the disk from its first byte to its end, as one volume, to tell an unpartitioned FAT
    // image from a blank or foreign one.
    const std::string fileSystem = fileSystemIn(descriptor, 0, 0);
    if (fat(fileSystem)) return "no partition table (it begins with a volume's boot record)";
    if (fileSystem.empty() || fileSystem == ambiguousFileSystem) return "no partition table";
    return "no partition table (the whole disk holds " + fileSystem + ")";
}

// --- what an image that is no FAT volume holds ---

// The names people know the file systems by, where libblkid's differ, with their article.
struct FileSystemName {
    const char* type;
    const char* name;
};
// Keyed by libblkid's own type names, which must match exactly. A type not listed is described by
// fileSystemDescribed from its plain name.
constexpr FileSystemName fileSystemNames[] = {
    {"ntfs", "an NTFS file system"},         {"exfat", "an exFAT file system"},
    {"iso9660", "an ISO 9660 file system (a CD or DVD image)"}, {"udf", "a UDF file system"},
    {"swap", "Linux swap space"},            {"LVM2_member", "an LVM physical volume"},
    {"crypto_LUKS", "a LUKS encrypted volume"}, {"linux_raid_member", "a Linux RAID member"},
};

std::string fileSystemDescribed(const std::string& type) {
    for (const FileSystemName& known : fileSystemNames)
        if (type == known.type) return known.name;
    // The article follows the first letter: "ext4" gives "an ext4 file system", "btrfs" gives "a
    // btrfs file system". The empty check must come first, since front() needs a character.
    const bool vowel = !type.empty() && std::strchr("aeiouAEIOU", type.front()) != nullptr;
    return std::string(vowel ? "an " : "a ") + type + " file system";
}

// The virtual disk formats that hold a disk in a file of their own layout, by the magic they
// begin with (a fixed VHD: the footer it ends with), with qemu-img's name for each.
struct DiskFormat {
    const char* name;
    const char* magic;
    std::size_t length;
    std::size_t offset;
};
// Offset plus length must stay within the 512 bytes virtualDiskFormat reads; the farthest now is
// VDI's, ending at byte 68. Lengths are given by hand and leave out the closing null.
constexpr DiskFormat headedFormats[] = {
    {"qcow2", "QFI\xFB", 4, 0},        {"VHDX", "vhdxfile", 8, 0},  {"VHD", "conectix", 8, 0},
    {"VMDK", "KDMV", 4, 0},            {"VMDK", "# Disk DescriptorFile", 21, 0},
    {"VDI", "\x7F\x10\xDA\xBE", 4, 0x40},
};

// A short read counts as failure, so callers can rely on the whole span being filled when this
// returns true.
bool bytesAt(int descriptor, std::uint64_t offset, std::span<std::uint8_t> into) {
    return ::pread(descriptor, into.data(), into.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(into.size());
}

std::optional<std::string> virtualDiskFormat(int descriptor) {
    std::array<std::uint8_t, 512> head{};
    if (!bytesAt(descriptor, 0, head)) return std::nullopt;
    for (const DiskFormat& format : headedFormats)
        if (std::memcmp(head.data() + format.offset, format.magic, format.length) == 0) return format.name;
    return std::nullopt;
}

bool endsWithVhdFooter(int descriptor) {
    struct stat status {};
    std::array<std::uint8_t, 8> footer{};
    // The footer is the last 512 bytes of the file. Requiring 1024 leaves at least one sector
    // before it and keeps the subtraction above zero; a block device is ruled out because fstat
    // gives it no usable size.
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1024 &&
           bytesAt(descriptor, static_cast<std::uint64_t>(status.st_size) - 512, footer) &&
           std::memcmp(footer.data(), "conectix", footer.size()) == 0;
}

std::string convertHint(const std::string& path, const std::string& format) {
    // Only the last extension changes, the folder stays: "images/dos.qcow2" is to become
    // "images/dos.raw".
    const std::filesystem::path raw = std::filesystem::path(path).replace_extension(".raw");
    return path + " is a " + format + " image; qemu-img convert -O raw " + path + " " + raw.string() +
           " makes a raw one KORVE opens";
}

// Gives a heading, the lines of the partition listing and a closing line naming what can be
// opened.
std::vector<std::string> partitionedDiskHints(const std::string& path, const PartitionTable& table) {
    const std::string scheme = table.scheme == "dos" ? "an MBR" : table.scheme == "gpt" ? "a GPT" : "a " + table.scheme;
    std::vector<std::string> lines{path + " is a whole disk with " + scheme +
                                   " partition table, not a volume; its partitions:"};
    const std::string listing = partitionListing(table);
    // Cuts the listing at its line breaks, dropping them, so that each row becomes a hint of its
    // own.
    for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\n', start);
        lines.push_back(listing.substr(start, end - start));
    }
    std::string fat;
    for (const Partition& p : table.partitions) {
        // Asking partitionExtent keeps this list in step with what DiskImages::open accepts:
        // partitions of the wrong type, and ones that run past the end of the image, are left out.
        // The result reads "open one as disk.img@N: disk.img@1 (FAT16), disk.img@5".
        if (!std::holds_alternative<Extent>(partitionExtent(table, p.number))) continue;
        fat += (fat.empty() ? "" : ", ") + path + "@" + std::to_string(p.number) +
               (p.fileSystem.empty() ? "" : " (" + p.fileSystem + ")");
    }
    lines.push_back(fat.empty() ? "none of them is a FAT partition KORVE opens"
                                : "open one as " + path + "@N: " + fat);
    return lines;
}

// A table of no partitions is no partitioned disk: libblkid reads one in an exFAT boot
// record, whose signature an MBR shares.
bool holdsPartitions(const std::variant<PartitionTable, std::string>& table) {
    const auto* found = std::get_if<PartitionTable>(&table);
    return found != nullptr && !found->partitions.empty();
}

// Speaks up only for a partition whose contents are known and not FAT; otherwise the list is
// empty. This covers the partition that refusalOfPartition lets through by type alone: a 06h one
// holding NTFS gives "disk.img@1 holds an NTFS file system, not FAT".
std::vector<std::string> partitionHints(int descriptor, const std::string& path, unsigned number) {
    auto table = readPartitionTable(descriptor);
    const auto* found = std::get_if<PartitionTable>(&table);
    if (!found) return {};
    for (const Partition& p : found->partitions) {
        if (p.number != number || p.fileSystem.empty() || fat(p.fileSystem)) continue;
        if (p.fileSystem == ambiguousFileSystem) return {path + "@" + std::to_string(number) + " holds the signatures of several file systems"};
        return {path + "@" + std::to_string(number) + " holds " + fileSystemDescribed(p.fileSystem) + ", not FAT"};
    }
    return {};
}

// Drive 0 is A:, 2 is C:. The number must be below 26 to give a letter.
std::string driveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// A window on part of a disk: offsets count from the start of the extent and are moved by it
// before they reach the disk. The disk is shared, so a flush covers what other windows wrote to it
// too, and the last failure is the disk's, not the window's.
class ExtentVolume final : public platform::Volume {
public:
    ExtentVolume(std::shared_ptr<platform::Volume> disk, Extent extent) : disk_(std::move(disk)), extent_(extent) {}

    std::uint64_t size() const override { return extent_.length; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        return inside(offset, into.size()) && disk_->read(extent_.offset + offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        return inside(offset, from.size()) && disk_->write(extent_.offset + offset, from);
    }
    bool flush() override { return disk_->flush(); }
    std::string lastFailure() const override { return disk_->lastFailure(); }
    platform::TransferFault lastFault() const override { return disk_->lastFault(); }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        // Written as a subtraction so that a huge offset cannot wrap the sum. In an extent of 1000
        // bytes, 400 bytes at 600 fit and 401 do not.
        return offset <= extent_.length && length <= extent_.length - offset;
    }

    std::shared_ptr<platform::Volume> disk_;
    Extent extent_;
};

}  // namespace

std::variant<PartitionTable, std::string> readPartitionTable(int descriptor) {
    Probe probe = probeOf(descriptor, 0, 0);
    if (!probe) return "cannot read its partition table";
    // A negative size is taken as 0, which the next check then reports as too small, instead of
    // turning into a huge unsigned number.
    const auto bytes = static_cast<std::uint64_t>(std::max<blkid_loff_t>(blkid_probe_get_size(probe.get()), 0));
    if (bytes < partitionSectorSize) return "no partition table (smaller than one sector)";
    // Superblock probing is on by default in libblkid. It is switched off because this pass wants
    // just the table; file systems are looked for afterwards, partition by partition.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    const int found = blkid_do_safeprobe(probe.get());
    if (found < 0) return "cannot read its partition table";
    // A result of 1 means no table was found, which leaves both pointers null and passes to
    // noTable for the reason.
    blkid_partlist list = found == 0 ? blkid_probe_get_partitions(probe.get()) : nullptr;
    blkid_parttable scheme = list ? blkid_partlist_get_table(list) : nullptr;
    if (scheme == nullptr) return noTable(descriptor);

    PartitionTable table{.scheme = blkid_parttable_get_type(scheme), .diskSectors = bytes / partitionSectorSize, .partitions = {}};
    // The list and its entries belong to the probe, so it must live until the loop ends. The file
    // systems are found with separate probes, which leave this one's results untouched.
    for (int i = 0; i < blkid_partlist_numof_partitions(list); ++i) {
        blkid_partition entry = blkid_partlist_get_partition(list, i);
        Partition partition;
        partition.number = static_cast<unsigned>(blkid_partition_get_partno(entry));
        // Taken from the entry's own table, not the disk's: a table nested inside a partition can
        // be of another scheme, and mbr() must judge each entry by its own.
        partition.scheme = blkid_parttable_get_type(blkid_partition_get_table(entry));
        const int type = blkid_partition_get_type(entry);
        if (mbr(partition)) {
            partition.mbrType = static_cast<std::uint8_t>(type);
        } else {
            const char* text = blkid_partition_get_type_string(entry);
            // Schemes whose types have no text form get the number in hex, so typeId is filled for
            // them as well.
            partition.typeId = text ? capitals(text) : hexByte(static_cast<std::uint8_t>(type));
        }
        partition.start = static_cast<std::uint64_t>(blkid_partition_get_start(entry));
        partition.sectors = static_cast<std::uint64_t>(blkid_partition_get_size(entry));
        // An extended partition is not probed. Others are probed up to the disk's end at most: one
        // of 10000 sectors from 2048 on a disk of 8192 is searched for 6144. Its recorded size
        // stays 10000, by which partitionExtent later refuses it.
        partition.extended = blkid_partition_is_extended(entry) != 0;
        // The probe reads only what lies inside the disk.
        if (!partition.extended && partition.start < table.diskSectors)
            partition.fileSystem =
                fileSystemIn(descriptor, partition.start * partitionSectorSize,
                             std::min(partition.sectors, table.diskSectors - partition.start) * partitionSectorSize);
        table.partitions.push_back(std::move(partition));
    }
    // libblkid's order need not be by number, and logicalsIn relies on that order for its ranges.
    std::sort(table.partitions.begin(), table.partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return table;
}

std::variant<PartitionTable, std::string> readPartitionTable(const std::string& path) {
    auto opened = openVolume(path, true);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    // The descriptor is the opened volume's and is closed with it, so the volume has to stay alive
    // while the table is read.
    auto table = readPartitionTable(std::get<OpenedVolume>(opened).descriptor);
    // The path is added here because the other overload knows only a descriptor; openVolume's
    // error already carries it.
    if (auto* error = std::get_if<std::string>(&table)) return path + ": " + *error;
    return table;
}

std::string partitionListing(const PartitionTable& table) {
    // Starts and sizes in sectors of 512 bytes, as libblkid gives them; a GPT type is a GUID.
    int typeWidth = 4;
    // The column is at least as wide as its heading "type" and grows to 36 characters when a GUID
    // is listed.
    for (const Partition& p : table.partitions) typeWidth = std::max(typeWidth, static_cast<int>(typeCode(p).size()));
    auto line = [&](const std::string& number, const std::string& type, const std::string& start,
                    const std::string& sectors, const std::string& fileSystem, const std::string& name) {
        char text[160];
        std::snprintf(text, sizeof text, "%3s  %-*s  %10s  %10s  %-11s  %s\n", number.c_str(), typeWidth, type.c_str(),
                      start.c_str(), sectors.c_str(), fileSystem.c_str(), name.c_str());
        return std::string(text);
    };
    std::string text = line("#", "type", "start", "sectors", "file system", "type name");
    for (const Partition& p : table.partitions) {
        const auto name = typeName(p);
        std::string kind = name ? name->name : "-";
        // An extended partition is shown with its contents, such as "extended, holding partitions
        // 5 to 7".
        if (p.extended) kind += ", holding " + logicalsIn(table, p);
        text += line(std::to_string(p.number), typeCode(p), std::to_string(p.start), std::to_string(p.sectors),
                     p.fileSystem.empty() ? "-" : p.fileSystem, kind);
    }
    return text;
}

std::vector<std::string> notAVolumeHints(const std::string& name) {
    const ImageName image = splitPartitionName(name);
    // Opens the image on its own, as the volume may have failed to open. If this fails too there
    // is nothing to examine, and no hint is given.
    const int descriptor = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return {};
    std::vector<std::string> hints;
    // The order decides which hint wins. Container formats go first, since their contents are not
    // laid out as a disk. A table must hold partitions to count, so that an exFAT volume falls
    // through to the file system check. A fixed VHD starts with plain disk data, so its footer is
    // asked for last, when nothing was recognised before it.
    if (image.partition) {
        hints = partitionHints(descriptor, image.path, *image.partition);
    } else if (const auto format = virtualDiskFormat(descriptor)) {
        hints = {convertHint(image.path, *format)};
    } else if (auto table = readPartitionTable(descriptor); holdsPartitions(table)) {
        hints = partitionedDiskHints(image.path, std::get<PartitionTable>(table));
    } else if (const std::string fileSystem = fileSystemIn(descriptor, 0, 0);
               !fileSystem.empty() && fileSystem != ambiguousFileSystem && !fat(fileSystem)) {
        hints = {image.path + " holds " + fileSystemDescribed(fileSystem) + ", not FAT"};
    } else if (endsWithVhdFooter(descriptor)) {
        hints = {convertHint(image.path, "VHD")};
    }
    ::close(descriptor);
    return hints;
}

ImageName splitPartitionName(const std::string& name) {
    // The last @ counts, so "a@b@3" is partition 3 of "a@b". With nothing before or after it, as
    // in "@2" or "disk.img@", the name is a plain path.
    const auto at = name.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == name.size()) return {name, std::nullopt};
    unsigned number = 0;
    const char* first = name.data() + at + 1;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The number must take up the whole rest: "disk.img@2x" stays a path, and so does a number too
    // large for unsigned.
    if (error != std::errc{} || end != last) return {name, std::nullopt};
    struct stat status {};
    // A file that really bears the name wins over the partition reading. Only a certain "no such
    // file" allows the split; after another error the name stays whole, for the open to report.
    if (::stat(name.c_str(), &status) == 0 || errno != ENOENT) return {name, std::nullopt};
    return {name.substr(0, at), number};
}

std::variant<Extent, std::string> partitionExtent(const PartitionTable& table, unsigned number) {
    const auto found = std::find_if(table.partitions.begin(), table.partitions.end(),
                                    [&](const Partition& p) { return p.number == number; });
    const std::string partition = "partition " + std::to_string(number);
    if (found == table.partitions.end()) {
        // An MBR always has entries 1 to 4; libblkid skips the empty ones, as it skips unused
        // GPT entries, numbering on.
        unsigned highest = table.scheme == "dos" ? 4 : 0;
        for (const Partition& p : table.partitions) highest = std::max(highest, p.number);
        // In an MBR whose highest partition is 5, number 3 without an entry "is empty", while 6
        // gives "no partition 6 (the table holds partitions 1 to 5)".
        if (number >= 1 && number <= highest) return partition + " is empty";
        return "no " + partition + " (the table holds " +
               (highest == 0 ? std::string("none") : "partitions 1 to " + std::to_string(highest)) + ")";
    }
    if (auto refusal = refusalOfPartition(table, *found)) return *refusal;
    // Compared by subtraction, as start plus size could overflow. On an image of 8192 sectors,
    // 10000 sectors from 2048 are reported as sectors 2048 to 12047 of 8192.
    if (found->start > table.diskSectors || found->sectors > table.diskSectors - found->start)
        return partition + " runs past the end of the image (sectors " + std::to_string(found->start) + " to " +
               std::to_string(found->start + found->sectors - 1) + " of " + std::to_string(table.diskSectors) + ")";
    return Extent{found->start * partitionSectorSize, found->sectors * partitionSectorSize};
}

std::unique_ptr<platform::Volume> extentVolume(std::shared_ptr<platform::Volume> disk, Extent extent) {
    return std::make_unique<ExtentVolume>(std::move(disk), extent);
}

// Finds the image among those already open, or opens it. Files are told apart by device and inode,
// so two paths or links to one file share a single volume, which matters because an image open for
// writing is locked alone.
std::variant<DiskImages::Disk*, std::string> DiskImages::disk(const std::string& path) {
    struct stat status {};
    const bool known = ::stat(path.c_str(), &status) == 0;  // when not, the open says why
    if (known) {
        for (const auto& disk : disks_)
            if (disk->device == status.st_dev && disk->inode == status.st_ino) return disk.get();
    }
    auto opened = openVolume(path, readOnly_);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    OpenedVolume& volume = std::get<OpenedVolume>(opened);
    auto disk = std::make_unique<Disk>();
    // Only an image that can be written is journalled. On failure the return comes before the disk
    // is listed, so the volume just opened is closed again.
    if (journal_ && volume.writeProtection.empty()) {
        // Named by the descriptor the writes go through, never by the path looked up again.
        auto journalled = journalImageOf(volume.descriptor, path, volume.volume->size(), 0);
        if (auto* error = std::get_if<std::string>(&journalled)) return *error;
        disk->journalled = std::get<JournalImage>(journalled);
    }
    // The file opened, which another name of it must find: the name may have been made to
    // lead elsewhere since it was looked up.
    if (::fstat(volume.descriptor, &status) == 0) {
        disk->device = status.st_dev;
        disk->inode = status.st_ino;
    }
    disk->volume = std::move(volume.volume);
    disk->writeProtection = volume.writeProtection;
    disk->descriptor = volume.descriptor;
    disks_.push_back(std::move(disk));
    // The Disk is held by pointer, so its address stays good when the list grows.
    return disks_.back().get();
}

std::variant<OpenedVolume, std::string> DiskImages::open(std::uint8_t drive, const std::string& name) {
    const ImageName image = splitPartitionName(name);
    auto found = disk(image.path);
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    Disk& disk = *std::get<Disk*>(found);

    // Without a partition number the drive shows the whole image.
    Extent extent{0, disk.volume->size()};
    if (image.partition) {
        auto table = readPartitionTable(disk.descriptor);
        if (auto* error = std::get_if<std::string>(&table)) return image.path + ": " + *error;
        auto chosen = partitionExtent(std::get<PartitionTable>(table), *image.partition);
        if (auto* error = std::get_if<std::string>(&chosen)) return image.path + ": " + *error;
        extent = std::get<Extent>(chosen);
    }
    // Two drives writing the same sectors would each overwrite the other's FAT.
    if (disk.writeProtection.empty()) {
        for (const auto& [other, shown] : disk.shown) {
            if (!extent.overlaps(shown)) continue;
            const bool same = extent.offset == shown.offset && extent.length == shown.length;
            return name + ": " + (same ? "already on drive " : "overlaps drive ") + driveName(other) +
                   " (use --read-only to show it on both)";
        }
    }
    auto volume = extentVolume(disk.volume, extent);
    // Recorded only after the checks have passed, so a refused drive does not block later ones.
    disk.shown.emplace_back(drive, extent);
    const bool writeProtected = !disk.writeProtection.empty();
    if (journal_ && !writeProtected) {
        // A copy, because drives on the same image have different offsets. The journal wraps the
        // window, not the disk, so offsets it sees count from the partition's start and
        // volumeOffset says where that lies in the image.
        JournalImage image = disk.journalled;
        image.volumeOffset = extent.offset;
        volume = journalledVolume(std::move(volume), journal_, std::move(image));
    }
    // The descriptor is left at -1: it belongs to the shared disk, not to this drive's volume.
    return OpenedVolume{std::move(volume), writeProtected, disk.writeProtection};
}

}  // namespace korve::host
