#include <algorithm>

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
    machine_.host().poll(machine_);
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
            machine_.orvexConsoleOutput(character);
        else
            machine_.services().video.teletype(character);
    }
}

void Dos::flushKeyboardBuffer() {
    machine_.keyboard.clear();
    machine_.pendingScanCode.reset();
    machine_.host().flushTypeAhead(machine_);
}

void Dos::diskReset() {
    // Every write already reached stable storage before it returned: nothing is buffered.
}

std::uint8_t Dos::selectDisk(std::uint8_t drive) {
    if (drive < machine_.drives.size()) machine_.currentDrive = drive;
    return static_cast<std::uint8_t>(machine_.drives.size());
}

std::uint8_t Dos::currentDisk() { return machine_.currentDrive; }

void Dos::setDiskTransferArea(std::span<std::uint8_t> area) { machine_.diskTransferArea = area; }

AllocationInfo Dos::allocationInformation(std::uint8_t drive) {
    const std::uint8_t number = drive == 0 ? machine_.currentDrive : static_cast<std::uint8_t>(drive - 1);
    const Drive* d = machine_.drive(number);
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
    const std::uint32_t start = memory.blocks.empty() ? memory.ownParagraphs
                                                      : memory.blocks.back().first + memory.blocks.back().second;
    const std::uint32_t arena = static_cast<std::uint32_t>(memory.bytes.size() / 16);
    if (start + paragraphs > arena) return std::nullopt;
    memory.blocks.emplace_back(start, paragraphs);
    return std::span<std::uint8_t>(memory.bytes).subspan(std::size_t{start} * 16, std::size_t{paragraphs} * 16);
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
AbsoluteDiskResult failure(TransferFault fault) {
    switch (fault) {
        case TransferFault::WriteProtected: return failure(diskerror::writeProtected);
        case TransferFault::NotReady: return failure(diskerror::notReady);
        case TransferFault::SectorNotFound: return failure(diskerror::sectorNotFound);
        case TransferFault::GeneralFailure: break;
    }
    return failure(diskerror::generalFailure);
}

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

std::uint16_t Dos::extendedError() { return machine_.extendedError; }

void Dos::idle(WaitingFor reason) { machine_.idle(reason); }

}  // namespace korve::platform
