// Transfers by absolute sector number between the disk and the SectorBuffer or the
// FatBuffer, FAT entry access, and the one way a disk error is reported.
#include "disk/transfers.h"

#include <algorithm>
#include <optional>

#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "program.h"
#include "shell/shell.h"

namespace korve {

namespace {

std::uint8_t reportedCode(const platform::AbsoluteDiskResult& result) {
    return static_cast<std::uint8_t>(result.errorCode & 0xFF);
}

void putWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);

// The packet of interrupts 25h and 26h with CX = FFFFh: first sector, count, buffer.
void putPacket(std::span<std::uint8_t> packet, SectorNumber first, std::uint16_t count, platform::FarAddress buffer) {
    putWord(packet, 0, static_cast<std::uint16_t>(first & 0xFFFF));
    putWord(packet, 2, static_cast<std::uint16_t>(first >> 16));
    putWord(packet, 4, count);
    putWord(packet, 6, buffer.offset);
    putWord(packet, 8, buffer.segment);
}

// A transfer in the packet form reaches no further than the end of its buffer's segment:
// a FAT of 128 KB goes in pieces, each at the next far address.
template <typename Bytes, typename Transfer>
platform::AbsoluteDiskResult transferByPackets(Program& p, SectorNumber first, std::uint16_t count, Bytes buffer,
                                               Transfer transfer) {
    const platform::AbsoluteDiskResult unreachable{.failed = true, .errorCode = platform::diskerror::generalFailure};
    const std::size_t sectorBytes = p.geometry.bytesPerSector;
    const auto packet = p.sys.cpu.addressOf(p.wideBlocks.packet);
    if (!packet || p.wideBlocks.packet.size() < platform::diskPacketSize) return unreachable;
    do {
        const auto address = p.sys.cpu.addressOf(buffer);
        if (!address) return unreachable;
        // Before the boot record is read the sector size is unknown; that read is one sector.
        const std::size_t reach = 0x10000 - address->offset;
        const bool fits = sectorBytes == 0 || std::size_t{count} * sectorBytes <= reach;  // no division then
        const std::size_t room = fits ? count : reach / sectorBytes;
        const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(count, room));
        putPacket(p.wideBlocks.packet, first, piece, *address);
        const auto result = transfer(p.geometry.drive, *packet);
        if (result.failed) return result;
        first += piece;
        count = static_cast<std::uint16_t>(count - piece);
        buffer = buffer.subspan(std::min(buffer.size(), std::size_t{piece} * sectorBytes));
    } while (count > 0);
    return {};
}

// Function 7305h's failure as interrupts 25h and 26h report it: its extended error is the
// disk error code above "write protect", as function 59h gives it after either.
platform::AbsoluteDiskResult asAbsoluteResult(const platform::ExtendedDiskResult& result) {
    if (!result.failed) return {};
    const bool diskError = result.errorCode >= platform::doserror::writeProtect &&
                           result.errorCode <= platform::doserror::generalFailure;
    return {.failed = true,
            .errorCode = diskError ? static_cast<std::uint16_t>(result.errorCode - platform::doserror::writeProtect)
                                   : platform::diskerror::generalFailure};
}

// A FAT32 volume's transfers go through function 7305h with the same packet, as later DOS
// versions want for it; DL counts drives from 1 = A.
platform::AbsoluteDiskResult extendedTransfer(Program& p, std::uint16_t mode, platform::FarAddress packet) {
    const auto drive = static_cast<std::uint8_t>(p.geometry.drive + 1);
    return asAbsoluteResult(p.sys.dos.extendedAbsoluteDisk(drive, mode, packet));
}

// A transfer in the form the volume takes: the old one with a 16-bit first sector, the
// packet form, or on FAT32 the packet through 7305h. CALL is interrupt 25h or 26h, which
// takes the arguments of either form; MODE is 7305h's for the same transfer.
template <typename Bytes, typename Call>
platform::AbsoluteDiskResult transfer(Program& p, SectorNumber firstSector, std::uint16_t count, Bytes buffer,
                                      std::uint16_t mode, Call call) {
    const auto extended = [&p, mode](std::uint8_t, platform::FarAddress packet) {
        return extendedTransfer(p, mode, packet);
    };
    platform::AbsoluteDiskResult result;
    if (!p.geometry.packetTransfers)
        result = call(p.geometry.drive, wrap16(firstSector), count, buffer);
    else if (p.geometry.fat32)
        result = transferByPackets(p, firstSector, count, buffer, extended);
    else
        result = transferByPackets(p, firstSector, count, buffer, call);
    return result;
}

platform::AbsoluteDiskResult tryReadInto(Program& p, SectorNumber firstSector, std::uint16_t count,
                                         std::span<std::uint8_t> buffer) {
    return transfer(p, firstSector, count, buffer, 0, [&p](auto... form) { return p.sys.dos.absoluteRead(form...); });
}

void readInto(Program& p, SectorNumber firstSector, std::uint16_t count, std::span<std::uint8_t> buffer) {
    if (const auto result = tryReadInto(p, firstSector, count, buffer); result.failed)
        diskFatal(p, reportedCode(result));
}

void writeFrom(Program& p, SectorNumber firstSector, std::uint16_t count, std::span<const std::uint8_t> buffer) {
    const auto result = transfer(p, firstSector, count, buffer, platform::diskmode::write,
                                 [&p](auto... form) { return p.sys.dos.absoluteWrite(form...); });
    if (result.failed) diskFatal(p, reportedCode(result));
}

// What one write of the program put on the disk is on stable storage before the program
// goes on: a sector or a cluster, the root directory, all the copies of the FAT. The
// transfers of one such write are flushed together, and the next write's reach the disk
// only after them, so a crash cuts the program's writes in their order. A flush that
// fails is the write's failure.
void commitWrites(Program& p) {
    if (const auto result = p.sys.dos.diskReset(); result.failed) diskFatal(p, reportedCode(result));
}

std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void putWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Where the word holding the entry of `cluster` starts in the FatBuffer. A 12-bit entry's
// offset is 3c/2 with 3c kept to 16 bits; a 16-bit entry's offset 2c is not wrapped, so
// every cluster above what the buffer holds lies beyond it.
std::size_t entryOffset(const Program& p, std::uint16_t cluster) {
    if (p.geometry.fat16) return std::size_t{cluster} * 2;
    return mul16(cluster, 3) / 2;
}

bool entryFits(const Program& p, std::size_t offset) { return offset + 1 < p.fatBuffer.size(); }

FatParity parityOf(std::uint32_t value) { return (value & 1) != 0 ? FatParity::Odd : FatParity::Even; }

constexpr std::uint32_t fat32EntryMask = 0x0FFFFFFF;
constexpr std::uint32_t fat32EndOfChain = 0x0FFFFFF8;
constexpr std::uint32_t fat32BeyondTheFat = 0x0FFFFFFF;  // the end of any chain

std::uint32_t doubleWordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return wordAt(bytes, offset) | (std::uint32_t{wordAt(bytes, offset + 2)} << 16);
}

void putDoubleWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    putWord(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    putWord(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The first sector of FAT copy COPY.
SectorNumber fatCopyStart(const VolumeGeometry& g, std::uint8_t copy) {
    return addSectors(g, g.firstFatSector, mulSectors(g, copy, g.sectorsPerFat));
}

// The FAT32 copy read: the first, or the active one when mirroring is off (a flag naming a
// copy the volume lacks is taken as the first).
std::uint8_t fat32ReadCopy(const VolumeGeometry& g) {
    return !g.fatMirrored && g.activeFat < g.fatCount ? g.activeFat : 0;
}

std::span<std::uint8_t> fatSlotBytes(Program& p, std::size_t slot) {
    return p.fatBuffer.subspan(slot * p.geometry.bytesPerSector, p.geometry.bytesPerSector);
}

// COUNT slots from FIRST that hold FAT sectors one after another, in one transfer to each
// copy written.
void writeFatSlots(Program& p, std::size_t first, std::size_t count) {
    const VolumeGeometry& g = p.geometry;
    const std::uint32_t fatSector = p.fatCache.slots[first].fatSector;
    const auto bytes = p.fatBuffer.subspan(first * g.bytesPerSector, count * g.bytesPerSector);
    const std::uint8_t copies = g.fatCount == 0 ? 1 : g.fatCount;
    for (std::uint8_t copy = 0; copy < copies; ++copy) {
        if (!g.fatMirrored && copy != fat32ReadCopy(g)) continue;
        writeFrom(p, addSectors(g, fatCopyStart(g, copy), fatSector), static_cast<std::uint16_t>(count), bytes);
    }
    for (std::size_t slot = first; slot < first + count; ++slot) p.fatCache.slots[slot].dirty = false;
}

// Every changed slot, those that hold consecutive FAT sectors side by side in one transfer:
// a chain of millions of clusters is written in runs, not a sector at a time.
void writeChangedFatSlots(Program& p) {
    const auto& slots = p.fatCache.slots;
    for (std::size_t slot = 0; slot < slots.size();) {
        if (!slots[slot].dirty) {
            ++slot;
            continue;
        }
        std::size_t count = 1;
        while (slot + count < slots.size() && slots[slot + count].dirty &&
               slots[slot + count].fatSector == slots[slot].fatSector + count)
            ++count;
        writeFatSlots(p, slot, count);
        slot += count;
    }
}

// A slot to read another FAT sector into: a free or unchanged one from the hand on, or,
// when every slot holds a change, the one at the hand after writing all of them out.
std::size_t slotToTake(Program& p) {
    FatCache& cache = p.fatCache;
    const std::size_t count = cache.slots.size();
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t slot = (cache.hand + step) % count;
        if (!cache.slots[slot].dirty) return slot;
    }
    writeChangedFatSlots(p);
    return cache.hand;
}

// The FatBuffer slot that holds FAT sector INDEX, read into one when it is not held.
std::span<std::uint8_t> cachedFatSector(Program& p, std::uint32_t index) {
    FatCache& cache = p.fatCache;
    if (const auto held = cache.slotOf.find(index); held != cache.slotOf.end()) return fatSlotBytes(p, held->second);
    const std::size_t slot = slotToTake(p);
    FatCache::Slot& s = cache.slots[slot];
    if (s.fatSector != FatCache::none) cache.slotOf.erase(s.fatSector);
    const VolumeGeometry& g = p.geometry;
    readInto(p, addSectors(g, fatCopyStart(g, fat32ReadCopy(g)), index), 1, fatSlotBytes(p, slot));
    s.fatSector = index;
    cache.slotOf[index] = slot;
    cache.hand = (slot + 1) % cache.slots.size();
    return fatSlotBytes(p, slot);
}

struct Fat32EntryPlace {
    std::uint32_t sector = 0;  // of the FAT
    std::size_t offset = 0;    // in that sector
};

std::optional<Fat32EntryPlace> fat32EntryPlace(const Program& p, std::uint32_t cluster) {
    const std::uint64_t byte = std::uint64_t{cluster} * 4;
    const std::uint32_t bytesPerSector = p.geometry.bytesPerSector;
    if (byte / bytesPerSector >= p.geometry.sectorsPerFat || p.fatCache.slots.empty()) return std::nullopt;
    return Fat32EntryPlace{static_cast<std::uint32_t>(byte / bytesPerSector), static_cast<std::size_t>(byte % bytesPerSector)};
}

std::uint32_t getFat32Entry(Program& p, std::uint32_t cluster) {
    const auto place = fat32EntryPlace(p, cluster);
    if (!place) return fat32BeyondTheFat;
    return doubleWordAt(cachedFatSector(p, place->sector), place->offset) & fat32EntryMask;
}

void setFat32Entry(Program& p, std::uint32_t cluster, std::uint32_t value) {
    const auto place = fat32EntryPlace(p, cluster);
    if (!place) return;
    const auto bytes = cachedFatSector(p, place->sector);
    const std::uint32_t kept = doubleWordAt(bytes, place->offset) & ~fat32EntryMask;
    putDoubleWord(bytes, place->offset, kept | (value & fat32EntryMask));
    p.fatCache.slots[p.fatCache.slotOf.at(place->sector)].dirty = true;
}

}  // namespace

std::uint32_t ClusterList::at(std::size_t index) const {
    if (runs_) {
        if (index >= length_) return end_;
        // The last run that begins at or before INDEX.
        std::size_t low = 0, high = runCount_;
        while (high - low > 1) {
            const std::size_t middle = (low + high) / 2;
            (runField(middle, 0) <= index ? low : high) = middle;
        }
        return runField(low, 1) + static_cast<std::uint32_t>(index - runField(low, 0));
    }
    // Past the block there is nothing: the end of any chain.
    if (2 * index + 1 >= bytes_.size()) return 0xFFFF;
    return wordAt(bytes_, 2 * index);
}

void ClusterList::set(std::size_t index, std::uint16_t cluster) {
    if (2 * index + 1 >= bytes_.size()) return;
    putWord(bytes_, 2 * index, cluster);
}

void ClusterList::holdRuns(bool runs) {
    runs_ = runs;
    runCount_ = 0;
    length_ = 0;
    end_ = 0;
}

std::uint32_t ClusterList::runField(std::size_t run, std::size_t field) const {
    return doubleWordAt(bytes_, 8 * run + 4 * field);
}

bool ClusterList::append(std::uint32_t cluster) {
    // The chain's last cluster, from the last run alone: no search of the runs per cluster.
    const auto last = [this] {
        const std::size_t run = runCount_ - 1;
        return runField(run, 1) + static_cast<std::uint32_t>(length_ - 1 - runField(run, 0));
    };
    if (runCount_ > 0 && cluster == last() + 1) {
        ++length_;
        return true;
    }
    if (8 * (runCount_ + 1) > bytes_.size()) return false;
    putDoubleWord(bytes_, 8 * runCount_, static_cast<std::uint32_t>(length_));
    putDoubleWord(bytes_, 8 * runCount_ + 4, cluster);
    ++runCount_;
    ++length_;
    return true;
}

void readSector(Program& p) { readInto(p, p.position.currentSector, 1, p.sectorBuffer); }

void readSectorsAt(Program& p, SectorNumber firstSector, std::uint16_t count) {
    readInto(p, firstSector, count, p.sectorBuffer);
}

bool readSectorsIfReadable(Program& p, SectorNumber firstSector, std::uint16_t count, std::span<std::uint8_t> into) {
    return !tryReadInto(p, firstSector, count, into).failed;
}

void readCluster(Program& p) {
    p.position.currentSector = clusterToSector(p, p.position.currentCluster);
    readInto(p, p.position.currentSector, p.geometry.sectorsPerCluster, p.sectorBuffer);
}

void readRootDirectory(Program& p) {
    readInto(p, p.geometry.firstRootSector, p.geometry.rootDirSectors, p.sectorBuffer);
}

void FatCache::reset(std::size_t slotCount) {
    slots.assign(slotCount, Slot{});
    slotOf.clear();
    hand = 0;
}

void readFat(Program& p) {
    if (p.geometry.fat32) {
        p.fatCache.reset(p.fatCache.slots.size());
        return;
    }
    readInto(p, p.geometry.firstFatSector, static_cast<std::uint16_t>(p.geometry.sectorsPerFat), p.fatBuffer);
}

void writeSector(Program& p) {
    writeFrom(p, p.position.currentSector, 1, p.sectorBuffer);
    commitWrites(p);
}

void writeCluster(Program& p) {
    writeFrom(p, clusterToSector(p, p.position.currentCluster), p.geometry.sectorsPerCluster, p.sectorBuffer);
    commitWrites(p);
}

void writeRootDirectory(Program& p) {
    writeFrom(p, p.geometry.firstRootSector, p.geometry.rootDirSectors, p.sectorBuffer);
    commitWrites(p);
}

void writeFat(Program& p) {
    if (p.geometry.fat32) {
        // With the changed sectors the cache wrote out as it filled, since the last commit.
        writeChangedFatSlots(p);
    } else {
        // Every copy gets the same bytes; a boot record claiming no copy still has its first
        // one written, the exact mirror of readFat.
        const std::uint8_t copies = p.geometry.fatCount == 0 ? 1 : p.geometry.fatCount;
        for (std::uint8_t copy = 0; copy < copies; ++copy)
            writeFrom(p, fatCopyStart(p.geometry, copy), static_cast<std::uint16_t>(p.geometry.sectorsPerFat),
                      p.fatBuffer);
    }
    commitWrites(p);
}

std::uint32_t getFatEntry(Program& p, std::uint32_t cluster) {
    if (p.geometry.fat32) return getFat32Entry(p, cluster);
    const std::size_t offset = entryOffset(p, static_cast<std::uint16_t>(cluster));
    if (p.geometry.fat16) return entryFits(p, offset) ? wordAt(p.fatBuffer, offset) : 0xFFFF;

    std::uint16_t entry = 0x0FFF;  // beyond the buffer: the end of the chain
    if (entryFits(p, offset)) {
        const std::uint16_t word = wordAt(p.fatBuffer, offset);
        entry = parityOf(cluster) == FatParity::Even ? (word & 0x0FFF) : (word >> 4);
    }
    // Following a chain, the entry just read is the next cluster looked up.
    p.fatParity = parityOf(entry);
    return entry;
}

void setFatEntry(Program& p, std::uint32_t cluster, std::uint32_t value) {
    if (p.geometry.fat32) return setFat32Entry(p, cluster, value);
    const std::size_t offset = entryOffset(p, static_cast<std::uint16_t>(cluster));
    if (p.geometry.fat16) {
        if (entryFits(p, offset)) putWord(p.fatBuffer, offset, static_cast<std::uint16_t>(wordAt(p.fatBuffer, offset) | value));
        return;
    }
    p.fatParity = parityOf(cluster);
    if (!entryFits(p, offset)) return;
    std::uint16_t word = wordAt(p.fatBuffer, offset);
    // The shared byte's other nibble belongs to the neighbouring entry and is kept.
    if (p.fatParity == FatParity::Even)
        word |= value & 0x0FFF;
    else
        word |= static_cast<std::uint16_t>((value << 4) & 0xFFF0);
    putWord(p.fatBuffer, offset, word);
}

SectorNumber clusterToSector(const Program& p, std::uint32_t cluster) {
    const VolumeGeometry& g = p.geometry;
    return addSectors(g, mulSectors(g, subClusters(g, cluster, 2), g.sectorsPerCluster), g.firstDataSector);
}

bool isEndOfChain(const Program& p, std::uint32_t value) {
    if (p.geometry.fat32) return (value & fat32EntryMask) >= fat32EndOfChain;
    return p.geometry.fat16 ? value >= 0xFFF8 : value >= 0x0FF8;
}

bool isDataCluster(const Program& p, std::uint32_t value) {
    return value >= 2 && std::uint32_t{value} <= std::uint32_t{p.geometry.clusterCount} + 1;
}

std::uint32_t endMarker(const Program& p) {
    if (p.geometry.fat32) return fat32BeyondTheFat;
    return p.geometry.fat16 ? 0xFFFF : 0x0FFF;
}

std::uint32_t firstClusterOf(const Program& p, std::span<const std::uint8_t> entry) {
    constexpr std::size_t highWordOffset = 0x14;
    constexpr std::size_t lowWordOffset = 0x1A;
    const std::uint32_t low = wordAt(entry, lowWordOffset);
    if (!p.geometry.fat32) return low;
    return (std::uint32_t{wordAt(entry, highWordOffset)} << 16 | low) & fat32EntryMask;
}

void diskFatal(Program& p, std::uint8_t code) {
    drawHeldBack(p);
    cursorOn(p);
    errorSound(p);
    // A wide volume's sector mode shows its size on line 24: the message takes the line
    // whole, with nothing of that field after it.
    if (p.geometry.wide) {
        setCursor(p, 24, 1);
        putSpaces(p, 79);
    }
    putString(p, "\x1b" "Y7 FATAL ERROR #");
    p.outputRoute = OutputRoute::Console;
    putDecimal(p, code);
    newline(p);
    newline(p);
    exitProgram(p);
}

}  // namespace korve
