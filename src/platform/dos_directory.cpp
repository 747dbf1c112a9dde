// The DOS directory services: searches with an extended file control block, file-name
// parsing, the current directory of each drive and attribute changes. A small FAT driver of
// their own, for FAT12, FAT16 and FAT32, reads the volume through the same drive table as interrupts 25h and
// 26h; nothing here ever opens a host path.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/boot_record.h"
#include "platform/machine.h"

namespace korve::platform {

namespace {

constexpr std::size_t entrySize = 32;
constexpr std::uint8_t neverUsed = 0x00;
constexpr std::uint8_t erased = 0xE5;
constexpr std::uint8_t hiddenBit = 0x02;
constexpr std::uint8_t systemBit = 0x04;
constexpr std::uint8_t volumeLabelBit = 0x08;
constexpr std::uint8_t directoryBit = 0x10;
constexpr std::uint8_t changeableBits = 0x27;  // read-only, hidden, system, archive
// DOS numbers a directory's entries in 16 bits: no directory has more.
constexpr std::uint32_t entryLimit = 0x10000;

using EntryName = std::array<std::uint8_t, 11>;
using Entry = std::array<std::uint8_t, entrySize>;

std::uint16_t extendedErrorOf(TransferFault fault) { return extendedCodeOf(diskErrorOf(fault)); }

std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 0x20) : c; }

std::uint16_t loadWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void storeWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t loadDoubleWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadWord(bytes, at) | std::uint32_t{loadWord(bytes, at + 2)} << 16;
}

void storeDoubleWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    storeWord(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
    storeWord(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// FAT32 entries are 28 bits wide; the top four are reserved.
constexpr std::uint32_t fat32EntryMask = 0x0FFFFFFF;

// Where an entry stands: its directory's cluster holding it (0 in a FAT12/16 root) and its
// index.
struct EntrySlot {
    std::uint32_t cluster = 0;
    std::uint16_t chainPosition = 0;  // how many clusters of the directory come before it
    std::uint32_t index = 0;
};

// The drive's sector 0, read once and kept with the drive until it is written or the drive
// gets another volume; empty when it cannot be read.
std::span<const std::uint8_t> keptBootRecord(Drive& drive) {
    if (drive.bootRecord.empty()) {
        std::vector<std::uint8_t> sector(drive.sectorSize);
        if (!drive.volume->read(0, sector)) return {};
        drive.bootRecord = std::move(sector);
    }
    return drive.bootRecord;
}

// One drive's volume as the driver sees it. Every walk of a chain is bounded by the
// volume's cluster count and cut where the chain comes back on itself, so a damaged FAT
// can neither hang a service nor send it outside the volume.
class FatVolume {
public:
    static std::optional<FatVolume> open(Drive& drive) {
        const std::span<const std::uint8_t> bootRecord = keptBootRecord(drive);
        if (bootRecord.empty()) return std::nullopt;
        if (isFat32BootRecord(bootRecord)) return openFat32(drive, bootRecord);
        auto layout = bootRecordLayout(bootRecord);
        if (!layout || layout->bytesPerSector != drive.sectorSize || layout->rootEntries == 0) return std::nullopt;
        FatVolume volume(drive, *layout);
        if (volume.layout_.firstFatSector == 0 && !volume.findFat()) return std::nullopt;
        return volume;
    }

    // The root of a FAT32 volume is a chain from the cluster its boot record names, searched as a
    // sub-directory is; the current-directory path still calls it 0.
    static std::optional<FatVolume> openFat32(Drive& drive, std::span<const std::uint8_t> bootRecord) {
        const auto fat32 = fat32BootRecordLayout(bootRecord);
        if (!fat32 || fat32->volume.bytesPerSector != drive.sectorSize) return std::nullopt;
        FatVolume volume(drive, fat32->volume);
        volume.layout_.firstFatSector = fat32->firstActiveFatSector();
        volume.rootCluster_ = fat32->rootCluster;
        if (!volume.isDataCluster(volume.rootCluster_)) return std::nullopt;
        return volume;
    }

    bool fat32() const { return rootCluster_ != 0; }

    // The first cluster of a file or directory: on FAT32 its high word is at 14h, which FAT12
    // and FAT16 leave to other uses.
    std::uint32_t firstClusterOf(const Entry& entry) const {
        const std::uint32_t high = fat32() ? std::uint32_t{loadWord(entry, 20)} << 16 : 0;
        return high | loadWord(entry, 26);
    }

    std::uint32_t entriesPerCluster() const {
        return std::uint32_t{layout_.bytesPerSector} * layout_.sectorsPerCluster / entrySize;
    }
    bool isDataCluster(std::uint32_t cluster) const {
        return cluster >= 2 && cluster <= layout_.clusterCount + 1;
    }

    // The FAT entry of a cluster, read from the copy in use; nothing when it cannot be read.
    std::optional<std::uint32_t> fatEntry(std::uint32_t cluster) {
        if (fat32()) {
            std::array<std::uint8_t, 4> bytes{};
            const std::uint64_t offset =
                std::uint64_t{layout_.firstFatSector} * layout_.bytesPerSector + std::uint64_t{cluster} * 4;
            if (!readFatBytes(offset, bytes)) return std::nullopt;
            return loadDoubleWord(bytes, 0) & fat32EntryMask;
        }
        const bool wide = layout_.fat16();
        const std::uint64_t offset = std::uint64_t{layout_.firstFatSector} * layout_.bytesPerSector +
                                     (wide ? std::uint64_t{cluster} * 2 : cluster + cluster / 2);
        std::array<std::uint8_t, 2> bytes{};
        if (!readFatBytes(offset, bytes)) return std::nullopt;
        const std::uint16_t value = loadWord(bytes, 0);
        if (wide) return value;
        return static_cast<std::uint16_t>((cluster & 1) != 0 ? value >> 4 : value & 0x0FFF);
    }

    // The cluster after `cluster` in a chain, or nothing at its end (an end-of-chain value,
    // a free or bad mark, or anything outside the data area).
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster) {
        const auto next = fatEntry(cluster);
        if (!next || !isDataCluster(*next)) return std::nullopt;
        return next;
    }

    // Whether `candidate` is one of the first `count` clusters of the chain from `first`. The
    // chain walked so far is kept with each cluster's place in it, so that a walk through a
    // directory of many clusters looks each one up once instead of starting over at each.
    bool chainHolds(std::uint32_t first, std::uint32_t count, std::uint32_t candidate) {
        if (walked_.empty() || walked_.front() != first) {
            walked_.assign(1, first);
            placeInChain_ = {{first, 0}};
            walkEnded_ = false;
        }
        while (!walkEnded_ && walked_.size() < count) {
            const auto next = nextCluster(walked_.back());
            // Past its end or back on itself, the chain holds nothing more.
            if (!next || placeInChain_.contains(*next)) {
                walkEnded_ = true;
                break;
            }
            placeInChain_.emplace(*next, static_cast<std::uint32_t>(walked_.size()));
            walked_.push_back(*next);
        }
        const auto place = placeInChain_.find(candidate);
        return place != placeInChain_.end() && place->second < count;
    }

    // The cluster a directory's chain starts at: 0 for the root of FAT12 and FAT16, which
    // lies before the data area.
    std::uint32_t chainStart(std::uint32_t directory) const { return directory == 0 ? rootCluster_ : directory; }

    // The slot of the entry after `slot` in the directory that starts at `directory` (0: the
    // root), or nothing past the directory's end.
    std::optional<EntrySlot> following(std::uint32_t directory, EntrySlot slot) {
        EntrySlot next = slot;
        ++next.index;
        const std::uint32_t first = chainStart(directory);
        if (first == 0) {
            if (next.index >= layout_.rootEntries) return std::nullopt;
            return next;
        }
        if (next.index >= entryLimit) return std::nullopt;
        if (next.index % entriesPerCluster() != 0) return next;
        const auto cluster = nextCluster(slot.cluster);
        const std::uint32_t walked = std::uint32_t{slot.chainPosition} + 1;
        if (!cluster || walked > layout_.clusterCount || chainHolds(first, walked, *cluster)) return std::nullopt;
        next.cluster = *cluster;
        next.chainPosition = static_cast<std::uint16_t>(walked);
        return next;
    }

    // The first slot of a directory, nothing for a sub-directory outside the data area.
    std::optional<EntrySlot> firstSlot(std::uint32_t directory) const {
        const std::uint32_t first = chainStart(directory);
        if (first != 0 && !isDataCluster(first)) return std::nullopt;
        return EntrySlot{.cluster = first};
    }

    std::uint64_t entryOffset(const EntrySlot& slot) const {
        const std::uint64_t sectorBytes = layout_.bytesPerSector;
        if (slot.cluster == 0) return layout_.firstRootSector * sectorBytes + std::uint64_t{slot.index} * entrySize;
        const std::uint64_t clusterSector =
            layout_.firstDataSector + std::uint64_t{slot.cluster - 2u} * layout_.sectorsPerCluster;
        return clusterSector * sectorBytes + std::uint64_t{slot.index % entriesPerCluster()} * entrySize;
    }

    // A sub-directory's entry comes from its whole cluster, read once with one transfer for
    // all the steps of a search through it; a cluster that cannot be read whole leaves each
    // entry to be read on its own, to fail or not by itself. Entries of the root of FAT12
    // and FAT16 are read one at a time.
    std::optional<Entry> readEntry(const EntrySlot& slot) {
        Entry entry{};
        const std::uint64_t offset = entryOffset(slot);
        if (slot.cluster != 0 && keepCluster(offset - std::uint64_t{slot.index % entriesPerCluster()} * entrySize)) {
            const auto from = drive_.directoryCluster.begin() + static_cast<std::ptrdiff_t>(offset - drive_.directoryStart);
            std::copy_n(from, entry.size(), entry.begin());
            return entry;
        }
        if (!drive_.volume->read(offset, entry)) return std::nullopt;
        return entry;
    }

    // An attribute change is on the disk before the call returns, as each of the program's
    // own writes is.
    bool writeDurably(std::uint64_t offset, std::span<const std::uint8_t> sector) {
        return drive_.volume->write(offset, sector) && drive_.volume->flush();
    }

    // Rewrites the sector that holds the entry, with its attribute byte changed; the DOS error
    // code when it cannot. A write that fails may still have put part of the sector on the
    // disk, the changed byte among it: the old sector is written back once, and the drive
    // keeps what came of both for the host. Only when that fails too is the byte unknown.
    std::optional<std::uint16_t> writeAttribute(const EntrySlot& slot, std::uint8_t attribute, std::string_view file) {
        drive_.directoryCluster.clear();
        if (drive_.writeProtected) {
            drive_.writeRefused = true;
            return doserror::writeProtect;
        }
        const std::uint64_t offset = entryOffset(slot);
        const std::uint64_t sectorStart = offset - offset % drive_.sectorSize;
        std::vector<std::uint8_t> sector(drive_.sectorSize);
        if (!drive_.volume->read(sectorStart, sector)) return extendedErrorOf(drive_.volume->lastFault());
        const std::vector<std::uint8_t> old = sector;
        sector[offset - sectorStart + 11] = attribute;
        if (writeDurably(sectorStart, sector)) return std::nullopt;
        const TransferFault fault = drive_.volume->lastFault();
        FailedWrite failed;
        failed.file = file;
        failed.failure = drive_.volume->lastFailure();
        failed.restored = writeDurably(sectorStart, old);
        if (!failed.restored) failed.restoreFailure = drive_.volume->lastFailure();
        drive_.failedAttributeWrites.push_back(failed);
        return failed.restored ? extendedErrorOf(fault) : doserror::writeFault;
    }

    // Calls visit(slot, entry) for each used entry of the directory up to its end marker,
    // until visit returns true; gives the slot it stopped at.
    template <typename Visit>
    std::optional<EntrySlot> findEntry(std::uint32_t directory, std::optional<EntrySlot> slot, Visit visit) {
        for (; slot; slot = following(directory, *slot)) {
            const auto entry = readEntry(*slot);
            if (!entry || (*entry)[0] == neverUsed) return std::nullopt;
            if ((*entry)[0] != erased && visit(*slot, *entry)) return slot;
        }
        return std::nullopt;
    }

private:
    FatVolume(Drive& drive, const DriverLayout& layout) : drive_(drive), layout_(layout) {}

    // FAT bytes through the sectors that hold them, each read from the volume once for the
    // service's call: a search resumed at a directory's next cluster walks the chain from
    // its start again, and that walk should cost a few sector reads, not one read an entry.
    bool readFatBytes(std::uint64_t offset, std::span<std::uint8_t> into) {
        for (std::size_t i = 0; i < into.size(); ++i) {
            const std::uint64_t at = offset + i;
            const std::span<const std::uint8_t> sector = fatSector(at / drive_.sectorSize);
            if (sector.empty()) return false;
            into[i] = sector[at % drive_.sectorSize];
        }
        return true;
    }

    // The volume's sector `number` as read on its first use in this call; empty when it
    // cannot be read.
    std::span<const std::uint8_t> fatSector(std::uint64_t number) {
        auto held = fatSectors_.find(number);
        if (held == fatSectors_.end()) {
            std::vector<std::uint8_t> bytes(drive_.sectorSize);
            if (!drive_.volume->read(number * drive_.sectorSize, bytes)) bytes.clear();
            held = fatSectors_.emplace(number, std::move(bytes)).first;
        }
        return held->second;
    }

    // Whether the drive keeps the cluster from byte START on, reading it when it does not.
    bool keepCluster(std::uint64_t start) {
        const std::size_t length = std::size_t{layout_.bytesPerSector} * layout_.sectorsPerCluster;
        if (drive_.directoryStart == start && drive_.directoryCluster.size() == length) return true;
        drive_.directoryCluster.resize(length);
        drive_.directoryStart = start;
        if (drive_.volume->read(start, drive_.directoryCluster)) return true;
        drive_.directoryCluster.clear();
        return false;
    }

    // The alternate boot-record layout does not say where the FAT begins: its first sector
    // is the first from sector 1 on that opens with a media descriptor byte.
    bool findFat() {
        std::array<std::uint8_t, 1> first{};
        for (std::uint32_t sector = 1; sector < layout_.firstRootSector; ++sector) {
            if (!drive_.volume->read(std::uint64_t{sector} * layout_.bytesPerSector, first)) return false;
            if (first[0] >= 0xF8) {
                layout_.firstFatSector = sector;
                return true;
            }
        }
        return false;
    }

    Drive& drive_;
    DriverLayout layout_;
    std::uint32_t rootCluster_ = 0;  // FAT32 alone
    std::vector<std::uint32_t> walked_;  // a directory's chain from its first cluster, as far as looked
    std::unordered_map<std::uint32_t, std::uint32_t> placeInChain_;
    bool walkEnded_ = false;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> fatSectors_;
};

bool namesMatch(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> name) {
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
    return true;
}

// DOS's rule for which entries a search attribute finds: normal files always; hidden,
// system and sub-directory entries only with their bit; the volume label only with 08h,
// and the mask 08h alone finds nothing else.
bool attributeAdmits(std::uint8_t mask, std::uint8_t attribute) {
    if (mask == volumeLabelBit) return (attribute & volumeLabelBit) != 0;
    if ((attribute & volumeLabelBit) != 0 && (mask & volumeLabelBit) == 0) return false;
    constexpr std::uint8_t special = hiddenBit | systemBit | directoryBit;
    return (attribute & special & ~mask) == 0;
}

// The search state DOS keeps in the rest of the extended block, between 11h and 12h.
namespace searchstate {
// Clusters take 32 bits, for FAT32; a directory's 65536 entries fill at most 16384 clusters.
constexpr std::size_t drive = 19;         // 1 = A; 0: no search started
constexpr std::size_t directory = 20;     // first cluster of the directory searched, 0 the root
constexpr std::size_t cluster = 24;       // the directory's cluster holding the next entry
constexpr std::size_t chainPosition = 28;
constexpr std::size_t index = 30;         // the next entry to look at
constexpr std::size_t finished = 32;
}  // namespace searchstate

constexpr std::size_t extendedFcbSize = 44;
constexpr std::size_t maskOffset = 6;
constexpr std::size_t driveOffset = 7;
constexpr std::size_t nameOffset = 8;
constexpr std::size_t resultSize = 8 + entrySize;

bool isFileNameTerminator(std::uint8_t c) {
    constexpr std::string_view terminators = ".\"/\\[]:|<>+=;, \t";
    return c < 0x20 || terminators.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isLetter(std::uint8_t c) { return upper(c) >= 'A' && upper(c) <= 'Z'; }

// A path as 3Bh and 43h take it: the drive it names and its components.
struct PathText {
    std::uint8_t drive = 0;  // 0 = A
    bool absolute = false;
    std::vector<std::string_view> components;
    bool endsWithSeparator = false;
};

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// The path ends at its NUL, as DOS reads it.
std::string_view untilNul(std::string_view path) { return path.substr(0, path.find('\0')); }

PathText splitPath(std::string_view path, std::uint8_t defaultDrive) {
    PathText result;
    result.drive = defaultDrive;
    if (path.size() >= 2 && path[1] == ':' && isLetter(static_cast<std::uint8_t>(path[0]))) {
        result.drive = static_cast<std::uint8_t>(upper(static_cast<std::uint8_t>(path[0])) - 'A');
        path.remove_prefix(2);
    }
    result.absolute = !path.empty() && isPathSeparator(path.front());
    if (result.absolute) path.remove_prefix(1);
    result.endsWithSeparator = !path.empty() && isPathSeparator(path.back());
    if (result.endsWithSeparator) path.remove_suffix(1);
    // Every separator ends a component, so "A\\B" holds an empty one, which names nothing.
    while (!path.empty()) {
        const auto separator = std::find_if(path.begin(), path.end(), isPathSeparator);
        const auto length = static_cast<std::size_t>(separator - path.begin());
        result.components.push_back(path.substr(0, length));
        if (separator == path.end()) break;
        path.remove_prefix(length + 1);
        if (path.empty()) result.components.emplace_back();
    }
    return result;
}

// A path component as the 11 characters of an entry name, upper case, each part cut to its
// field as DOS does; nothing for a name no entry can have.
std::optional<EntryName> packComponent(std::string_view text) {
    if (text.empty() || text.front() == '.') return std::nullopt;
    EntryName name;
    name.fill(' ');
    const auto dot = text.find('.');
    const std::string_view base = text.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (extension.find('.') != std::string_view::npos) return std::nullopt;
    for (char c : text)
        if (c == '?' || c == '*' || (c != '.' && isFileNameTerminator(static_cast<std::uint8_t>(c)) && c != ' '))
            return std::nullopt;
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) name[i] = upper(static_cast<std::uint8_t>(base[i]));
    for (std::size_t i = 0; i < extension.size() && i < 3; ++i)
        name[8 + i] = upper(static_cast<std::uint8_t>(extension[i]));
    return name;
}

// The used entry of a directory with this name (never a volume label), and whether it
// must be a sub-directory.
std::optional<EntrySlot> findNamed(FatVolume& volume, std::uint32_t directory, const EntryName& name,
                                   bool directoryOnly) {
    return volume.findEntry(directory, volume.firstSlot(directory), [&](const EntrySlot&, const Entry& entry) {
        const std::uint8_t attribute = entry[11];
        if ((attribute & volumeLabelBit) != 0) return false;
        if (directoryOnly && (attribute & directoryBit) == 0) return false;
        return namesMatch(name, entry);
    });
}

// Follows directory components from a starting directory; nothing when one does not lead
// to a sub-directory.
std::optional<std::vector<std::uint32_t>> followDirectories(FatVolume& volume, std::vector<std::uint32_t> chain,
                                                            std::span<const std::string_view> components) {
    for (std::string_view component : components) {
        if (component == ".") continue;
        if (component == "..") {
            if (chain.empty()) return std::nullopt;
            chain.pop_back();
            continue;
        }
        const auto name = packComponent(component);
        if (!name) return std::nullopt;
        const std::uint32_t here = chain.empty() ? 0 : chain.back();
        const auto slot = findNamed(volume, here, *name, true);
        if (!slot) return std::nullopt;
        const auto entry = volume.readEntry(*slot);
        if (!entry) return std::nullopt;
        const std::uint32_t first = volume.firstClusterOf(*entry);
        // A sub-directory entry that names cluster 0 stands for the root, as ".." does.
        if (first == 0)
            chain.clear();
        else
            chain.push_back(first);
    }
    return chain;
}

}  // namespace

std::uint8_t Dos::searchFirst(std::span<std::uint8_t> fcb) {
    if (fcb.size() < extendedFcbSize) return 0xFF;
    const std::uint8_t driveByte = fcb[driveOffset];
    const std::uint8_t number = driveByte == 0 ? machine_.currentDrive : static_cast<std::uint8_t>(driveByte - 1);
    std::fill(fcb.begin() + searchstate::drive, fcb.begin() + extendedFcbSize, std::uint8_t{0});
    if (!machine_.drive(number)) return 0xFF;
    const std::vector<std::uint32_t>& current = machine_.drives[number].currentDirectory;
    const std::uint32_t directory = current.empty() ? 0 : current.back();
    fcb[searchstate::drive] = static_cast<std::uint8_t>(number + 1);
    storeDoubleWord(fcb, searchstate::directory, directory);
    storeDoubleWord(fcb, searchstate::cluster, directory);
    return searchNext(fcb);
}

std::uint8_t Dos::searchNext(std::span<std::uint8_t> fcb) {
    if (fcb.size() < extendedFcbSize || fcb[searchstate::drive] == 0 || fcb[searchstate::finished] != 0) return 0xFF;
    const std::uint8_t number = static_cast<std::uint8_t>(fcb[searchstate::drive] - 1);
    auto finish = [&] {
        fcb[searchstate::finished] = 1;
        return std::uint8_t{0xFF};
    };
    if (!machine_.drive(number) || machine_.diskTransferArea.size() < resultSize) return finish();
    auto volume = FatVolume::open(machine_.drives[number]);
    if (!volume) return finish();
    const std::uint32_t directory = loadDoubleWord(fcb, searchstate::directory);
    const EntrySlot resume{.cluster = loadDoubleWord(fcb, searchstate::cluster),
                           .chainPosition = loadWord(fcb, searchstate::chainPosition),
                           .index = loadWord(fcb, searchstate::index)};
    std::optional<EntrySlot> start = resume;
    if (resume.index == 0) start = volume->firstSlot(directory);
    const std::uint8_t mask = fcb[maskOffset];
    const auto pattern = fcb.subspan(nameOffset, 11);
    Entry found{};
    const auto slot = volume->findEntry(directory, start, [&](const EntrySlot&, const Entry& entry) {
        if (!attributeAdmits(mask, entry[11]) || !namesMatch(pattern, entry)) return false;
        found = entry;
        return true;
    });
    if (!slot) return finish();
    const auto next = volume->following(directory, *slot);
    if (!next) {
        fcb[searchstate::finished] = 1;
    } else {
        storeDoubleWord(fcb, searchstate::cluster, next->cluster);
        storeWord(fcb, searchstate::chainPosition, next->chainPosition);
        storeWord(fcb, searchstate::index, static_cast<std::uint16_t>(next->index));
    }
    auto result = machine_.diskTransferArea.first(resultSize);
    std::fill(result.begin(), result.end(), std::uint8_t{0});
    result[0] = 0xFF;
    result[maskOffset] = found[11];
    result[driveOffset] = static_cast<std::uint8_t>(number + 1);
    std::copy(found.begin(), found.end(), result.begin() + nameOffset);
    return 0;
}

ParseResult Dos::parseFileName(std::string_view text, std::uint8_t options, std::span<std::uint8_t> fcb) {
    if (fcb.size() < 12) return {.code = 0xFF, .consumed = 0};
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> std::uint8_t { return k < text.size() ? static_cast<std::uint8_t>(text[k]) : 0; };
    auto skipBlanks = [&] {
        while (at(i) == ' ' || at(i) == '\t') ++i;
    };
    skipBlanks();
    if ((options & skipLeadingSeparators) != 0) {
        constexpr std::string_view separators = ":.;,=+";
        if (at(i) != 0 && separators.find(static_cast<char>(at(i))) != std::string_view::npos) ++i;
        skipBlanks();
    }
    std::uint8_t code = 0;
    if (isLetter(at(i)) && at(i + 1) == ':') {
        const auto drive = static_cast<std::uint8_t>(upper(at(i)) - 'A' + 1);
        fcb[0] = drive;
        if (!machine_.drive(static_cast<std::uint8_t>(drive - 1))) code = 0xFF;
        i += 2;
    } else if ((options & 0x02) == 0) {
        fcb[0] = 0;
    }
    bool wildcards = false;
    // One field: its characters in upper case, "*" filling the rest with "?", blanks after;
    // characters beyond the field's width are passed over.
    auto parseField = [&](std::span<std::uint8_t> field, bool keepWhenAbsent) {
        if (isFileNameTerminator(at(i))) {
            if (!keepWhenAbsent) std::fill(field.begin(), field.end(), std::uint8_t{' '});
            return;
        }
        std::size_t filled = 0;
        for (; !isFileNameTerminator(at(i)); ++i) {
            if (filled == field.size()) continue;
            if (at(i) == '*') {
                std::fill(field.begin() + static_cast<std::ptrdiff_t>(filled), field.end(), std::uint8_t{'?'});
                filled = field.size();
                wildcards = true;
                continue;
            }
            if (at(i) == '?') wildcards = true;
            field[filled++] = upper(at(i));
        }
        std::fill(field.begin() + static_cast<std::ptrdiff_t>(filled), field.end(), std::uint8_t{' '});
    };
    parseField(fcb.subspan(1, 8), (options & 0x04) != 0);
    if (at(i) == '.') {
        ++i;
        parseField(fcb.subspan(9, 3), false);
    } else if ((options & 0x08) == 0) {
        std::fill(fcb.begin() + 9, fcb.begin() + 12, std::uint8_t{' '});
    }
    if (code == 0 && wildcards) code = 1;
    return {.code = code, .consumed = i};
}

bool Dos::setCurrentDirectory(std::string_view text) {
    const std::string_view path = untilNul(text);
    const PathText parts = splitPath(path, machine_.currentDrive);
    if (path.empty() || !machine_.drive(parts.drive)) return false;
    Drive& drive = machine_.drives[parts.drive];
    auto volume = FatVolume::open(drive);
    if (!volume) return false;
    auto chain = followDirectories(*volume, parts.absolute ? std::vector<std::uint32_t>{} : drive.currentDirectory,
                                   parts.components);
    if (!chain) return false;
    drive.currentDirectory = std::move(*chain);
    return true;
}

bool Dos::setAttributes(std::string_view text, std::uint8_t attributes) {
    machine_.extendedError = doserror::fileNotFound;  // until the entry is found
    const PathText parts = splitPath(untilNul(text), machine_.currentDrive);
    if (!machine_.drive(parts.drive) || parts.components.empty() || parts.endsWithSeparator) return false;
    Drive& drive = machine_.drives[parts.drive];
    auto volume = FatVolume::open(drive);
    if (!volume) return false;
    const auto directories = std::span(parts.components).first(parts.components.size() - 1);
    const auto chain = followDirectories(*volume, parts.absolute ? std::vector<std::uint32_t>{} : drive.currentDirectory,
                                         directories);
    const auto name = packComponent(parts.components.back());
    if (!chain || !name) return false;
    const auto slot = findNamed(*volume, chain->empty() ? 0 : chain->back(), *name, false);
    if (!slot) return false;
    const auto entry = volume->readEntry(*slot);
    if (!entry) return false;
    const auto kept = static_cast<std::uint8_t>((*entry)[11] & ~changeableBits);
    const auto error =
        volume->writeAttribute(*slot, static_cast<std::uint8_t>(kept | (attributes & changeableBits)), untilNul(text));
    if (error) machine_.extendedError = *error;
    return !error;
}

}  // namespace korve::platform
