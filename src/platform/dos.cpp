#include <algorithm>
#include <vector>

#include "platform/boot_record.h"
#include "platform/machine.h"

namespace korve::platform {

void Dos::printerOutput(std::uint8_t character) { machine_.host().printer(machine_, character); }

std::uint8_t Dos::directConsoleInput() {
    // An extended key comes as two characters: 0 now, its scan code at the next call.
    if (machine_.pendingScanCode) {
        const std::uint8_t scan = *machine_.pendingScanCode;
        machine_.pendingScanCode.reset();
        return scan;
    }
    machine_.pollKeyboard();
    if (machine_.keyboard.empty()) return 0;
    const std::uint16_t key = machine_.keyboard.front();
    machine_.keyboard.pop_front();
    const auto character = static_cast<std::uint8_t>(key & 0xFF);
    if (character == 0 && machine_.kind() == MachineKind::PcCompatible)
        machine_.pendingScanCode = static_cast<std::uint8_t>(key >> 8);
    return character;
}

void Dos::displayString(std::string_view text) {
    // The console driver writes to the Orvex console, or with BIOS teletype on a PC.
    for (char c : text) {
        if (c == '$') break;
        const auto character = static_cast<std::uint8_t>(c);
        if (machine_.kind() == MachineKind::Orvex)
            machine_.services().orvex.consoleOutput(character);
        else
            machine_.services().video.teletype(character);
    }
}

void Dos::flushKeyboardBuffer() {
    machine_.keyboard.clear();
    machine_.pendingScanCode.reset();
    machine_.host().flushTypeAhead(machine_);
}

AbsoluteDiskResult Dos::diskReset() {
    AbsoluteDiskResult result;
    for (Drive& d : machine_.drives) {
        if (!d.volume || d.volume->flush() || result.failed) continue;
        result = {.failed = true, .errorCode = diskErrorOf(d.volume->lastFault())};
    }
    return result;
}

std::uint8_t Dos::selectDisk(std::uint8_t drive) {
    if (drive < machine_.drives.size()) machine_.currentDrive = drive;
    return static_cast<std::uint8_t>(machine_.drives.size());
}

std::uint8_t Dos::currentDisk() { return machine_.currentDrive; }

void Dos::setDiskTransferArea(std::span<std::uint8_t> area) { machine_.diskTransferArea = area; }

// A drive as functions of interrupt 21h name it: 1 = A, 0 the default drive.
std::uint8_t Dos::driveNumber(std::uint8_t drive) const {
    return drive == 0 ? machine_.currentDrive : static_cast<std::uint8_t>(drive - 1);
}

AllocationInfo Dos::allocationInformation(std::uint8_t drive) {
    const Drive* d = machine_.drive(driveNumber(drive));
    if (!d) return {};
    std::vector<std::uint8_t> bootRecord(d->sectorSize);
    if (!d->volume->read(0, bootRecord)) return {};
    const auto layout = bootRecordLayout(bootRecord);
    if (!layout) return {};
    return AllocationInfo{.valid = true,
                          .sectorsPerCluster = layout->sectorsPerCluster,
                          .bytesPerSector = layout->bytesPerSector,
                          .clusterCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(layout->clusterCount, 0xFFFF)),
                          .mediaDescriptor = layout->mediaDescriptor};
}

void Dos::setInterruptVector(std::uint8_t number, FarAddress handler) { machine_.vectors[number] = handler; }

FarAddress Dos::interruptVector(std::uint8_t number) { return machine_.vectors[number]; }

std::optional<std::span<std::uint8_t>> Dos::allocateMemory(std::uint16_t paragraphs) {
    auto& memory = machine_.memory;
    // The first gap that holds the block, from the end of the program's own block on: a freed
    // block's memory is taken again.
    std::uint32_t start = memory.ownParagraphs;
    auto next = memory.blocks.begin();
    for (; next != memory.blocks.end() && next->first < start + paragraphs; ++next)
        start = std::max(start, next->first + next->second);
    const std::uint32_t arena = static_cast<std::uint32_t>(memory.bytes.size() / 16);
    if (start + paragraphs > arena) return std::nullopt;
    memory.blocks.emplace(next, start, paragraphs);
    return std::span<std::uint8_t>(memory.bytes).subspan(std::size_t{start} * 16, std::size_t{paragraphs} * 16);
}

bool Dos::freeMemory(std::span<const std::uint8_t> block) {
    auto& memory = machine_.memory;
    const auto address = memory.addressOf(block);
    if (!address || address->offset != 0) return false;
    const std::uint32_t start = address->segment - Machine::MemoryArena::firstSegment;
    const auto found = std::find_if(memory.blocks.begin(), memory.blocks.end(),
                                    [&](const auto& b) { return b.first == start; });
    if (found == memory.blocks.end()) return false;
    memory.blocks.erase(found);
    return true;
}

bool Dos::resizeMemoryBlock(std::uint16_t paragraphs) {
    auto& memory = machine_.memory;
    const std::uint32_t limit = memory.blocks.empty() ? static_cast<std::uint32_t>(memory.bytes.size() / 16)
                                                      : memory.blocks.front().first;
    if (paragraphs > limit) return false;
    memory.ownParagraphs = paragraphs;
    return true;
}

void Dos::terminate() {
    ++machine_.terminateCount;
    throw Terminated{};
}

namespace {

// The checks interrupts 25h and 26h share; nullopt when the transfer may go ahead.
std::optional<std::uint16_t> transferError(const Drive* drive, std::uint32_t first, std::uint16_t count,
                                           std::size_t bufferSize) {
    if (!drive) return diskerror::notReady;
    if (std::uint64_t{first} + count > drive->sectorCount) return diskerror::sectorNotFound;
    // The caller's buffer is all the memory the transfer may touch.
    if (std::size_t{count} * drive->sectorSize > bufferSize) return diskerror::generalFailure;
    return std::nullopt;
}

AbsoluteDiskResult failure(std::uint16_t code) { return {.failed = true, .errorCode = code}; }

// The code interrupts 25h and 26h report for what went wrong in the volume.
AbsoluteDiskResult failure(TransferFault fault) { return failure(diskErrorOf(fault)); }

// The form with 16-bit sector numbers reaches only the first 65535 sectors.
bool needsPacketForm(const Drive* drive) { return drive && drive->sectorCount > 0xFFFF; }

AbsoluteDiskResult readSectors(Drive* d, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    if (auto error = transferError(d, first, count, buffer.size())) return failure(*error);
    const std::size_t bytes = std::size_t{count} * d->sectorSize;
    if (bytes != 0 && !d->volume->read(std::uint64_t{first} * d->sectorSize, buffer.first(bytes)))
        return failure(d->volume->lastFault());
    return {};
}

AbsoluteDiskResult writeSectors(Drive* d, std::uint32_t first, std::uint16_t count,
                                std::span<const std::uint8_t> buffer) {
    if (d && d->writeProtected) {
        d->writeRefused = true;
        return failure(diskerror::writeProtected);
    }
    if (auto error = transferError(d, first, count, buffer.size())) return failure(*error);
    const std::size_t bytes = std::size_t{count} * d->sectorSize;
    // Even a write that fails may have changed the boot record.
    if (first == 0 && bytes != 0) d->bootRecord.clear();
    d->directoryCluster.clear();
    if (bytes != 0 && !d->volume->write(std::uint64_t{first} * d->sectorSize, buffer.first(bytes)))
        return failure(d->volume->lastFault());
    return {};
}

// A packet's transfer: its first sector, its count and the memory its far address names.
// The buffer is empty when that memory is not there, so that the transfer fails as one
// into a buffer too small, after the checks of the sectors.
struct PacketTransfer {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::span<std::uint8_t> buffer;
};

std::optional<PacketTransfer> packetTransfer(Machine::MemoryArena& memory, FarAddress address,
                                             std::uint16_t sectorSize) {
    const auto packet = memory.at(address, diskPacketSize);
    if (!packet) return std::nullopt;
    const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>((*packet)[at] | (*packet)[at + 1] << 8); };
    const std::uint16_t count = word(4);
    const FarAddress buffer{.segment = word(8), .offset = word(6)};
    return PacketTransfer{.first = word(0) | std::uint32_t{word(2)} << 16,
                          .count = count,
                          .buffer = memory.at(buffer, std::size_t{count} * sectorSize).value_or(std::span<std::uint8_t>{})};
}

}  // namespace

// The drive a disk transfer names, or nothing (kept for the host's word at exit) when it has
// no volume.
Drive* Dos::driveForTransfer(std::uint8_t drive) {
    if (machine_.drive(drive)) return &machine_.drives[drive];
    machine_.driveWithoutVolume = drive;
    return nullptr;
}

template <typename Transfer>
AbsoluteDiskResult Dos::transferByPacket(std::uint8_t drive, FarAddress packet, Transfer transfer) {
    Drive* d = driveForTransfer(drive);
    if (!d) return failure(diskerror::notReady);
    const auto request = packetTransfer(machine_.memory, packet, d->sectorSize);
    if (!request) return failure(diskerror::generalFailure);
    return transfer(d, request->first, request->count, request->buffer);
}

AbsoluteDiskResult Dos::absoluteRead(std::uint8_t drive, std::uint16_t firstSector, std::uint16_t count,
                                     std::span<std::uint8_t> buffer) {
    Drive* d = driveForTransfer(drive);
    if (needsPacketForm(d)) return failure(diskerror::packetFormRequired);
    return readSectors(d, firstSector, count, buffer);
}

AbsoluteDiskResult Dos::absoluteWrite(std::uint8_t drive, std::uint16_t firstSector, std::uint16_t count,
                                      std::span<const std::uint8_t> buffer) {
    Drive* d = driveForTransfer(drive);
    if (needsPacketForm(d)) return failure(diskerror::packetFormRequired);
    return writeSectors(d, firstSector, count, buffer);
}

AbsoluteDiskResult Dos::absoluteRead(std::uint8_t drive, FarAddress packet) {
    return transferByPacket(drive, packet, readSectors);
}

AbsoluteDiskResult Dos::absoluteWrite(std::uint8_t drive, FarAddress packet) {
    return transferByPacket(drive, packet, writeSectors);
}

namespace {

// Function 7305h gives in AX what function 59h would say of the critical error its transfer
// met: the extended error code of what interrupts 25h and 26h give.
std::uint16_t extendedErrorOf(const AbsoluteDiskResult& result) { return extendedCodeOf(result.errorCode); }

// A letter that names no drive of the machine's table is an invalid drive; one of the table
// without a volume is an empty drive, not ready, as interrupts 25h and 26h find it.
std::uint16_t missingDriveError(const Machine& machine, std::uint8_t number) {
    return number < machine.drives.size() ? doserror::notReady : doserror::invalidDrive;
}

std::uint8_t upperCase(char c) {
    return static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// The drive 7303h is asked about: the path begins with its letter and a colon (without
// them it names no drive, the default one neither) and names its root, with or without
// the backslash.
std::optional<std::uint8_t> rootPathDrive(std::string_view path) {
    const std::uint8_t letter = path.empty() ? 0 : upperCase(path[0]);
    if (path.size() < 2 || path[1] != ':' || letter < 'A' || letter > 'Z') return std::nullopt;
    return static_cast<std::uint8_t>(letter - 'A');
}

bool namesRootOnly(std::string_view path) {
    const std::string_view rest = path.substr(2);
    return rest.empty() || rest == "\\" || rest == "/";
}

std::uint32_t fatEntry(std::span<const std::uint8_t> fat, std::uint64_t index, unsigned bits) {
    const auto at = [&](std::uint64_t offset) { return std::uint32_t{fat[static_cast<std::size_t>(offset)]}; };
    switch (bits) {
        case 12: {
            const std::uint64_t offset = index + index / 2;
            const std::uint32_t pair = at(offset) | at(offset + 1) << 8;
            return (index & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
        }
        case 16: return at(index * 2) | at(index * 2 + 1) << 8;
        default:
            return (at(index * 4) | at(index * 4 + 1) << 8 | at(index * 4 + 2) << 16 | at(index * 4 + 3) << 24) &
                   fat32EntryMask;
    }
}

// A chunk of the FAT read at once: a FAT32 FAT of two million entries takes a dozen
// transfers. Three sectors hold a whole number of 12-bit entries, so a chunk of a multiple
// of three sectors begins at an entry of any width.
constexpr std::uint32_t fatChunkBytes = 0x40000 * 3;

// The clusters whose FAT entry is free (0; in FAT32 the low 28 bits), counted in the copy
// DOS reads. Counted, not taken from FSInfo: the program changes the FAT with absolute
// writes, which leave FSInfo's count behind, and that count may be unknown (FFFFFFFFh) or
// wrong anyway; a count of the FAT is exact and, read in large transfers, quick.
AbsoluteDiskResult countFreeClusters(Drive* d, const FatCopy& fat, std::uint32_t& free) {
    const std::uint32_t sectorSize = d->sectorSize;
    const std::uint32_t chunkSectors = fatChunkBytes / sectorSize;
    const std::uint64_t entries = std::uint64_t{fat.volume.clusterCount} + 2;
    const std::uint64_t fatBytes = (entries * fat.entryBits + 7) / 8;
    const auto sectors = static_cast<std::uint32_t>((fatBytes + sectorSize - 1) / sectorSize);
    std::vector<std::uint8_t> chunk(std::size_t{chunkSectors} * sectorSize);
    free = 0;
    for (std::uint32_t done = 0; done < sectors; done += chunkSectors) {
        const auto count = static_cast<std::uint16_t>(std::min(chunkSectors, sectors - done));
        if (auto read = readSectors(d, fat.firstSector + done, count, chunk); read.failed) return read;
        const std::uint64_t first = std::uint64_t{done} * sectorSize * 8 / fat.entryBits;
        const std::uint64_t end = std::min(entries, std::uint64_t{done + count} * sectorSize * 8 / fat.entryBits);
        for (std::uint64_t index = std::max<std::uint64_t>(first, 2); index < end; ++index)
            if (fatEntry(chunk, index - first, fat.entryBits) == 0) ++free;
    }
    return {};
}

void storeDoubleWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void fillFreeSpace(std::span<std::uint8_t> structure, const FatCopy& fat, std::uint32_t free) {
    std::fill_n(structure.begin(), freespace::size, std::uint8_t{0});
    structure[freespace::structureSize] = static_cast<std::uint8_t>(freespace::size);
    storeDoubleWord(structure, freespace::sectorsPerCluster, fat.volume.sectorsPerCluster);
    storeDoubleWord(structure, freespace::bytesPerSector, fat.volume.bytesPerSector);
    storeDoubleWord(structure, freespace::availableClusters, free);
    storeDoubleWord(structure, freespace::totalClusters, fat.volume.clusterCount);
    // Neither product passes the volume's 32-bit sector count.
    storeDoubleWord(structure, freespace::availableSectors, free * fat.volume.sectorsPerCluster);
    storeDoubleWord(structure, freespace::totalSectors, fat.volume.clusterCount * fat.volume.sectorsPerCluster);
    storeDoubleWord(structure, freespace::availableUnits, free);
    storeDoubleWord(structure, freespace::totalUnits, fat.volume.clusterCount);
}

}  // namespace

ExtendedDiskResult Dos::extendedFailure(std::uint16_t code) {
    machine_.extendedError = code;
    return {.failed = true, .errorCode = code};
}

ExtendedDiskResult Dos::extendedAbsoluteDisk(std::uint8_t drive, std::uint16_t mode, FarAddress packet) {
    const std::uint8_t number = driveNumber(drive);
    if (number >= machine_.drives.size()) return extendedFailure(doserror::invalidDrive);
    // The packet and its checks are those of interrupts 25h and 26h, on volumes of any size.
    const AbsoluteDiskResult result =
        (mode & diskmode::write) != 0 ? absoluteWrite(number, packet) : absoluteRead(number, packet);
    if (result.failed) return extendedFailure(extendedErrorOf(result));
    return {};
}

ExtendedDiskResult Dos::extendedFreeSpace(std::string_view rootPath, std::span<std::uint8_t> structure) {
    if (structure.size() < freespace::size) return extendedFailure(doserror::badRequestLength);
    const std::string_view path = rootPath.substr(0, rootPath.find('\0'));
    const auto number = rootPathDrive(path);
    if (!number) return extendedFailure(doserror::invalidDrive);
    if (!namesRootOnly(path)) return extendedFailure(doserror::pathNotFound);
    if (!machine_.drive(*number)) return extendedFailure(missingDriveError(machine_, *number));
    Drive* d = &machine_.drives[*number];
    std::vector<std::uint8_t> bootRecord(d->sectorSize);
    if (auto read = readSectors(d, 0, 1, bootRecord); read.failed) return extendedFailure(extendedErrorOf(read));
    const auto fat = activeFatCopy(bootRecord);
    if (!fat || fat->volume.bytesPerSector != d->sectorSize) return extendedFailure(doserror::unknownMedia);
    std::uint32_t free = 0;
    if (auto read = countFreeClusters(d, *fat, free); read.failed) return extendedFailure(extendedErrorOf(read));
    fillFreeSpace(structure, *fat, free);
    return {};
}

std::uint16_t Dos::extendedError() { return machine_.extendedError; }

void Dos::idle(WaitingFor reason) { machine_.idle(reason); }

}  // namespace korve::platform
