// Transfers by absolute sector number between the disk and the SectorBuffer or the
// FatBuffer, FAT entry access, and the one way a disk error is reported.
#include "disk/transfers.h"

#include <algorithm>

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
        const std::size_t room = sectorBytes == 0 ? count : (0x10000 - address->offset) / sectorBytes;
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

// A transfer in the form the volume takes: the old one with a 16-bit first sector, or the
// packet form. CALL is interrupt 25h or 26h, which takes the arguments of either form.
template <typename Bytes, typename Call>
void transfer(Program& p, SectorNumber firstSector, std::uint16_t count, Bytes buffer, Call call) {
    const auto result = p.geometry.packetTransfers ? transferByPackets(p, firstSector, count, buffer, call)
                                                   : call(p.geometry.drive, wrap16(firstSector), count, buffer);
    if (result.failed) diskFatal(p, reportedCode(result));
}

void readInto(Program& p, SectorNumber firstSector, std::uint16_t count, std::span<std::uint8_t> buffer) {
    transfer(p, firstSector, count, buffer, [&p](auto... form) { return p.sys.dos.absoluteRead(form...); });
}

void writeFrom(Program& p, SectorNumber firstSector, std::uint16_t count, std::span<const std::uint8_t> buffer) {
    transfer(p, firstSector, count, buffer, [&p](auto... form) { return p.sys.dos.absoluteWrite(form...); });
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

FatParity parityOf(std::uint16_t value) { return (value & 1) != 0 ? FatParity::Odd : FatParity::Even; }

}  // namespace

std::uint16_t ClusterList::at(std::size_t index) const {
    // Past the block there is nothing: the end of any chain.
    if (2 * index + 1 >= bytes_.size()) return 0xFFFF;
    return wordAt(bytes_, 2 * index);
}

void ClusterList::set(std::size_t index, std::uint16_t cluster) {
    if (2 * index + 1 >= bytes_.size()) return;
    putWord(bytes_, 2 * index, cluster);
}

void readSector(Program& p) { readInto(p, p.position.currentSector, 1, p.sectorBuffer); }

void readSectorsAt(Program& p, SectorNumber firstSector, std::uint16_t count) {
    readInto(p, firstSector, count, p.sectorBuffer);
}

void readCluster(Program& p) {
    p.position.currentSector = clusterToSector(p, p.position.currentCluster);
    readInto(p, p.position.currentSector, p.geometry.sectorsPerCluster, p.sectorBuffer);
}

void readRootDirectory(Program& p) {
    readInto(p, p.geometry.firstRootSector, p.geometry.rootDirSectors, p.sectorBuffer);
}

void readFat(Program& p) { readInto(p, p.geometry.firstFatSector, p.geometry.sectorsPerFat, p.fatBuffer); }

void writeSector(Program& p) { writeFrom(p, p.position.currentSector, 1, p.sectorBuffer); }

void writeCluster(Program& p) {
    writeFrom(p, clusterToSector(p, p.position.currentCluster), p.geometry.sectorsPerCluster, p.sectorBuffer);
}

void writeRootDirectory(Program& p) {
    writeFrom(p, p.geometry.firstRootSector, p.geometry.rootDirSectors, p.sectorBuffer);
}

void writeFat(Program& p) {
    // Every copy gets the same bytes; a boot record claiming no copy still has its first
    // one written, the exact mirror of readFat.
    const std::uint8_t copies = p.geometry.fatCount == 0 ? 1 : p.geometry.fatCount;
    for (std::uint8_t copy = 0; copy < copies; ++copy) {
        const VolumeGeometry& g = p.geometry;
        const SectorNumber first = addSectors(g, g.firstFatSector, mulSectors(g, copy, g.sectorsPerFat));
        writeFrom(p, first, p.geometry.sectorsPerFat, p.fatBuffer);
    }
}

std::uint16_t getFatEntry(Program& p, std::uint16_t cluster) {
    const std::size_t offset = entryOffset(p, cluster);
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

void setFatEntry(Program& p, std::uint16_t cluster, std::uint16_t value) {
    const std::size_t offset = entryOffset(p, cluster);
    if (p.geometry.fat16) {
        if (entryFits(p, offset)) putWord(p.fatBuffer, offset, wordAt(p.fatBuffer, offset) | value);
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

SectorNumber clusterToSector(const Program& p, std::uint16_t cluster) {
    const VolumeGeometry& g = p.geometry;
    return addSectors(g, mulSectors(g, sub16(cluster, 2), g.sectorsPerCluster), g.firstDataSector);
}

bool isEndOfChain(const Program& p, std::uint16_t value) {
    return p.geometry.fat16 ? value >= 0xFFF8 : value >= 0x0FF8;
}

bool isDataCluster(const Program& p, std::uint16_t value) {
    return value >= 2 && std::uint32_t{value} <= std::uint32_t{p.geometry.clusterCount} + 1;
}

void diskFatal(Program& p, std::uint8_t code) {
    drawHeldBack(p);
    cursorOn(p);
    errorSound(p);
    putString(p, "\x1b" "Y7 FATAL ERROR #");
    p.outputRoute = OutputRoute::Console;
    putDecimal(p, code);
    newline(p);
    newline(p);
    exitProgram(p);
}

}  // namespace korve
