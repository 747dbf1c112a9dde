#include "platform/boot_record.h"

namespace korve::platform {

namespace {

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 1 >= bytes.size()) return 0;
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t doubleWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return word(bytes, offset) | (std::uint32_t{word(bytes, offset + 2)} << 16);
}

std::uint8_t byte(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

bool powerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool validSectorSize(std::uint16_t size) { return size >= 128 && size <= 16384 && size % 128 == 0; }

// What a FAT12/16 and a FAT32 parameter block share.
bool plausibleCommonFields(std::span<const std::uint8_t> b) {
    const std::uint16_t bytesPerSector = word(b, 0x0B);
    const std::uint8_t fats = byte(b, 0x10);
    return powerOfTwo(bytesPerSector) && bytesPerSector >= 128 && bytesPerSector <= 16384 &&
           powerOfTwo(byte(b, 0x0D)) && word(b, 0x0E) >= 1 && fats >= 1 && fats <= 4;
}

bool plausibleParameterBlock(std::span<const std::uint8_t> b) {
    return plausibleCommonFields(b) && word(b, 0x11) != 0 && word(b, 0x16) >= 1;
}

bool carriesParameterBlock(std::span<const std::uint8_t> b) {
    const std::uint8_t first = byte(b, 3);
    return (first >= 'A' && first <= 'Z' && validSectorSize(word(b, 0x0B))) || plausibleParameterBlock(b);
}

}  // namespace

bool isFat32BootRecord(std::span<const std::uint8_t> b) {
    return plausibleCommonFields(b) && word(b, 0x16) == 0 && doubleWord(b, 0x24) != 0;
}

std::uint16_t bootRecordSectorSize(std::span<const std::uint8_t> b) {
    // A FAT32 block has no root entries at 11h, and formatters name themselves at 03h as they
    // like ("mkfs.fat"): its own fields say it is one.
    if (isFat32BootRecord(b) || carriesParameterBlock(b)) return word(b, 0x0B);
    if (validSectorSize(word(b, 0x04)) && byte(b, 0x06) != 0) return word(b, 0x04);
    return 512;
}

std::optional<DriverLayout> bootRecordLayout(std::span<const std::uint8_t> b) {
    // Before the FAT12/16 block, which a FAT32 one also looks like: read as one, its FAT size
    // of 0 at 16h would put the root directory and the data area on the FAT.
    if (isFat32BootRecord(b)) {
        const auto fat32 = fat32BootRecordLayout(b);
        if (!fat32) return std::nullopt;
        return fat32->volume;
    }
    DriverLayout layout;
    if (carriesParameterBlock(b)) {
        layout.bytesPerSector = word(b, 0x0B);
        layout.sectorsPerCluster = byte(b, 0x0D);
        layout.mediaDescriptor = byte(b, 0x15);
        layout.totalSectors = word(b, 0x13) != 0 ? word(b, 0x13) : doubleWord(b, 0x20);
        layout.firstFatSector = word(b, 0x0E);
        layout.firstRootSector = layout.firstFatSector + std::uint32_t{byte(b, 0x10)} * word(b, 0x16);
        // The root ends with its last whole sector, where mkfs.fat and mtools begin the data
        // area and where the program's geometry does: entries a part sector would hold lie in
        // the first cluster, and are no part of the root.
        const std::uint32_t rootSectors = std::uint32_t{word(b, 0x11)} * 32 / layout.bytesPerSector;
        layout.rootEntries = rootSectors * layout.bytesPerSector / 32;
        layout.firstDataSector = layout.firstRootSector + rootSectors;
    } else if (validSectorSize(word(b, 0x04)) && byte(b, 0x06) != 0) {
        layout.bytesPerSector = word(b, 0x04);
        layout.sectorsPerCluster = byte(b, 0x06);
        layout.totalSectors = word(b, 0x0C);
        layout.firstDataSector = word(b, 0x10);
        layout.firstRootSector = word(b, 0x13);
        if (layout.firstRootSector <= layout.firstDataSector)
            layout.rootEntries = (layout.firstDataSector - layout.firstRootSector) * layout.bytesPerSector / 32;
    } else {
        return std::nullopt;
    }
    if (layout.sectorsPerCluster == 0 || layout.firstDataSector > layout.totalSectors) return std::nullopt;
    layout.clusterCount = (layout.totalSectors - layout.firstDataSector) / layout.sectorsPerCluster;
    return layout;
}

namespace {

bool fatHoldsEveryCluster(std::uint64_t fatBytes, unsigned entryBits, std::uint32_t clusterCount) {
    return fatBytes * 8 / entryBits >= std::uint64_t{clusterCount} + 2;
}

}  // namespace

std::optional<Fat32Layout> fat32BootRecordLayout(std::span<const std::uint8_t> b) {
    if (!isFat32BootRecord(b) || word(b, 0x11) != 0 || byte(b, 0x0D) == 0) return std::nullopt;
    Fat32Layout fat32;
    DriverLayout& layout = fat32.volume;
    layout.bytesPerSector = word(b, 0x0B);
    layout.sectorsPerCluster = byte(b, 0x0D);
    layout.mediaDescriptor = byte(b, 0x15);
    layout.totalSectors = doubleWord(b, 0x20);
    layout.firstFatSector = word(b, 0x0E);
    fat32.fatCount = byte(b, 0x10);
    fat32.sectorsPerFat = doubleWord(b, 0x24);
    const std::uint16_t flags = word(b, 0x28);
    fat32.mirrored = (flags & 0x80) == 0;
    fat32.activeFat = fat32.mirrored ? 0 : static_cast<std::uint8_t>(flags & 0x0F);
    fat32.rootCluster = doubleWord(b, 0x2C);
    fat32.fsInfoSector = word(b, 0x30);
    const std::uint64_t firstData = layout.firstFatSector + std::uint64_t{fat32.fatCount} * fat32.sectorsPerFat;
    if (fat32.activeFat >= fat32.fatCount || firstData > layout.totalSectors) return std::nullopt;
    layout.firstDataSector = static_cast<std::uint32_t>(firstData);
    // As FAT32 counts them: the whole clusters between the FATs and the volume's end.
    layout.clusterCount = (layout.totalSectors - layout.firstDataSector) / layout.sectorsPerCluster;
    if (fatEntryBits(layout.clusterCount) != 32 || layout.clusterCount > mostFat32Clusters ||
        !fatHoldsEveryCluster(std::uint64_t{fat32.sectorsPerFat} * layout.bytesPerSector, 32, layout.clusterCount))
        return std::nullopt;
    return fat32;
}

std::optional<FatCopy> activeFatCopy(std::span<const std::uint8_t> b) {
    if (isFat32BootRecord(b)) {
        const auto fat32 = fat32BootRecordLayout(b);
        if (!fat32) return std::nullopt;
        return FatCopy{.volume = fat32->volume,
                       .firstSector = fat32->firstActiveFatSector(),
                       .sectors = fat32->sectorsPerFat,
                       .entryBits = 32};
    }
    const auto layout = bootRecordLayout(b);
    if (!layout || layout->firstFatSector == 0) return std::nullopt;
    const FatCopy copy{.volume = *layout,
                       .firstSector = layout->firstFatSector,
                       .sectors = word(b, 0x16),
                       .entryBits = fatEntryBits(layout->clusterCount)};
    if (copy.entryBits == 32 || !fatHoldsEveryCluster(std::uint64_t{copy.sectors} * layout->bytesPerSector,
                                                      copy.entryBits, layout->clusterCount))
        return std::nullopt;
    return copy;
}

}  // namespace korve::platform
