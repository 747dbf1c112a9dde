/*
 * Finds FAT partitions in disk images and presents a whole image or one partition as a volume of
 * its own. DiskImages::open splits a name such as IMAGE@2, gets the shared Disk for the image,
 * turns the partition number into a byte extent and wraps the disk in a view limited to it. A Disk
 * is reused for later names of the same file, and its list of extents on show is what stops two
 * drives from writing the same sectors. Functions that can fail return either their result or a
 * message for the user.
 */
#include "host/partitions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>

#include "platform/boot_record.h"

namespace korve::host {

namespace {

// Four entries of 16 bytes from 446 end at byte 510, where the two signature bytes begin.
constexpr std::size_t tableOffset = 446;
constexpr std::size_t entrySize = 16;

// Reads a little-endian value: 3F 00 00 00 gives 63. The bytes are widened to unsigned 32 bits
// first, since shifting a promoted int by 24 could reach its sign bit. The caller must provide
// four bytes from at on.
std::uint32_t doubleWord(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// These four types are also listed in partitionExtent's message; keep the two in step.
bool fatType(std::uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }

std::string hexByte(std::uint8_t value) {
    // Room for two digits, the "h" and the closing zero.
    char text[4];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// The name a journal gives the image: absolute, links and dots resolved, so that an undo
// from another folder finds it.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    // canonical fails where the path cannot be resolved; the absolute path is then the next best
    // name, and the path as given the last resort.
    if (!error) return resolved.string();
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

std::string driveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// Shows one extent of a disk as a volume starting at offset 0. It shares ownership, so the disk
// stays open as long as a view of it exists.
class ExtentVolume final : public platform::Volume {
public:
    ExtentVolume(std::shared_ptr<platform::Volume> disk, Extent extent) : disk_(std::move(disk)), extent_(extent) {}

    std::uint64_t size() const override { return extent_.length; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        // The range is checked before the offset is added, so a transfer reaching past the extent
        // fails without touching the disk and cannot hit a neighbouring partition.
        return inside(offset, into.size()) && disk_->read(extent_.offset + offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        return inside(offset, from.size()) && disk_->write(extent_.offset + offset, from);
    }
    std::string lastFailure() const override { return disk_->lastFailure(); }
    platform::TransferFault lastFault() const override { return disk_->lastFault(); }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        // Written as a subtraction because offset + length could wrap around. In an extent of 1024
        // bytes, offset 1000 takes 24 bytes but not 25; the first test keeps the subtraction from
        // going below zero.
        return offset <= extent_.length && length <= extent_.length - offset;
    }

    std::shared_ptr<platform::Volume> disk_;
    Extent extent_;
};

}  // namespace

std::variant<PartitionTable, std::string> readPartitionTable(platform::Volume& disk) {
    std::array<std::uint8_t, partitionSectorSize> sector{};
    if (disk.size() < sector.size()) return "no partition table (smaller than one sector)";
    if (!disk.read(0, sector)) return "cannot read its first sector";
    // The signature is tested before any entry, as without it the bytes at 446 mean nothing.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return "no partition table";
    PartitionTable table;
    for (unsigned i = 0; i < table.size(); ++i) {
        const std::span<const std::uint8_t> entry = std::span(sector).subspan(tableOffset + i * entrySize, entrySize);
        // A boot record carries the signature too; its code in place of a table shows in the
        // boot flags, which a table holds only as 00h or 80h.
        if (entry[0] != 0x00 && entry[0] != 0x80) return "no partition table";
        // Numbers run from 1, as users write them, while the array index runs from 0.
        table[i] = {.number = i + 1, .type = entry[4], .start = doubleWord(entry, 8), .sectors = doubleWord(entry, 12)};
    }
    // A diskette's boot record often has zeros there: then it is a volume, not a disk.
    const bool noneInUse = std::all_of(table.begin(), table.end(), [](const PartitionEntry& e) { return e.empty(); });
    // Both conditions are needed. A table with an entry in use is accepted even if the sector also
    // resembles a boot record, and an empty table without a boot record is returned as a valid
    // one.
    if (noneInUse && platform::bootRecordLayout(sector)) return "no partition table (it begins with a volume's boot record)";
    return table;
}

std::variant<PartitionTable, std::string> readPartitionTable(const std::string& path) {
    // Opened read-only, since listing needs no write access. The volume is released on return; the
    // table is a copy that does not depend on it.
    auto opened = openVolume(path, true);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    auto table = readPartitionTable(*std::get<OpenedVolume>(opened).volume);
    if (auto* error = std::get_if<std::string>(&table)) return path + ": " + *error;
    return table;
}

std::string partitionListing(const PartitionTable& table) {
    // Starts and sizes in sectors of 512 bytes, as the table holds them.
    constexpr const char* columns = "%2s  %-4s  %10s  %10s\n";
    // A row takes 33 characters with its newline: the columns are 2, 4, 10 and 10 wide with three
    // gaps of two. Ten digits hold the largest 32-bit number.
    char line[64];
    std::snprintf(line, sizeof line, columns, "#", "type", "start", "sectors");
    std::string text = line;
    for (const PartitionEntry& entry : table) {
        // Rows keep their table numbers, so a gap shows where an entry is empty and the number can
        // be used after "@" as printed.
        if (entry.empty()) continue;
        std::snprintf(line, sizeof line, columns, std::to_string(entry.number).c_str(), hexByte(entry.type).c_str(),
                      std::to_string(entry.start).c_str(), std::to_string(entry.sectors).c_str());
        text += line;
    }
    return text;
}

ImageName splitPartitionName(const std::string& name) {
    const auto at = name.rfind('@');
    // The last "@" counts, so "a@b@2" is partition 2 of "a@b". With nothing before or after it, as
    // in "@2" or "disk@", the name is a plain path.
    if (at == std::string::npos || at == 0 || at + 1 == name.size()) return {name, std::nullopt};
    unsigned number = 0;
    const char* first = name.data() + at + 1;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The digits must reach the end of the name: "disk@2x" is a plain path. "disk@9" does split,
    // and partitionExtent refuses the 9 with a clearer message.
    if (error != std::errc{} || end != last) return {name, std::nullopt};
    struct stat status {};
    // The name splits only when the system says no such file exists. Another error, such as a
    // denied folder, leaves that open, so the name stays whole.
    if (::stat(name.c_str(), &status) == 0 || errno != ENOENT) return {name, std::nullopt};
    return {name.substr(0, at), number};
}

std::variant<Extent, std::string> partitionExtent(platform::Volume& disk, unsigned number) {
    if (number < 1 || number > 4)
        return "no partition " + std::to_string(number) + " (the table holds partitions 1 to 4)";
    auto table = readPartitionTable(disk);
    if (auto* error = std::get_if<std::string>(&table)) return *error;
    const PartitionEntry& entry = std::get<PartitionTable>(table)[number - 1];
    const std::string partition = "partition " + std::to_string(number);
    if (entry.empty()) return partition + " is empty";
    if (!fatType(entry.type))
        return partition + " has type " + hexByte(entry.type) + ", not FAT12 or FAT16 (01h, 04h, 06h, 0Eh)";
    const std::uint64_t imageSectors = disk.size() / partitionSectorSize;
    // Added in 64 bits, because two 32-bit values from the table can overflow. A partition ending
    // exactly at the last whole sector passes.
    if (std::uint64_t{entry.start} + entry.sectors > imageSectors)
        return partition + " runs past the end of the image (sectors " + std::to_string(entry.start) + " to " +
               std::to_string(std::uint64_t{entry.start} + entry.sectors - 1) + " of " + std::to_string(imageSectors) + ")";
    // From sectors to bytes: a start of 63 becomes offset 32256.
    return Extent{entry.start * partitionSectorSize, entry.sectors * partitionSectorSize};
}

std::unique_ptr<platform::Volume> extentVolume(std::shared_ptr<platform::Volume> disk, Extent extent) {
    return std::make_unique<ExtentVolume>(std::move(disk), extent);
}

std::variant<DiskImages::Disk*, std::string> DiskImages::disk(const std::string& path) {
    struct stat status {};
    const bool known = ::stat(path.c_str(), &status) == 0;  // when not, the open says why
    if (known) {
        // Device and inode identify the file, so links and different spellings of a path lead to
        // the same Disk, and the overlap check in open sees them together.
        for (const auto& disk : disks_)
            if (disk->device == status.st_dev && disk->inode == status.st_ino) return disk.get();
    }
    auto opened = openVolume(path, readOnly_);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    OpenedVolume& volume = std::get<OpenedVolume>(opened);
    auto disk = std::make_unique<Disk>();
    disk->path = absolutePath(path);
    disk->device = status.st_dev;
    disk->inode = status.st_ino;
    disk->volume = std::move(volume.volume);
    disk->writeProtection = volume.writeProtection;
    disks_.push_back(std::move(disk));
    // The list holds pointers to the disks, so a Disk* handed out earlier stays valid when the
    // list grows.
    return disks_.back().get();
}

std::variant<OpenedVolume, std::string> DiskImages::open(std::uint8_t drive, const std::string& name) {
    const ImageName image = splitPartitionName(name);
    auto found = disk(image.path);
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    Disk& disk = *std::get<Disk*>(found);

    // Without a partition number the extent is the whole image, which therefore overlaps any
    // partition of it that is already shown.
    Extent extent{0, disk.volume->size()};
    if (image.partition) {
        auto chosen = partitionExtent(*disk.volume, *image.partition);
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
    // Recorded after the checks, so a refused name leaves no claim on the sectors.
    disk.shown.emplace_back(drive, extent);
    const bool writeProtected = !disk.writeProtection.empty();
    if (journal_ && !writeProtected)
        volume = journalledVolume(std::move(volume), journal_, {disk.path, disk.volume->size(), extent.offset});
    return OpenedVolume{std::move(volume), writeProtected, disk.writeProtection};
}

}  // namespace korve::host
