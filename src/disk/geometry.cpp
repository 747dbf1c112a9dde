// The current drive's layout from its boot record: the BIOS parameter block layout, or the
// alternate layout whose first FAT sector is found by scanning the disk.
#include "disk/geometry.h"

#include <algorithm>
#include <bit>

#include "console/output.h"
#include "console/sound.h"
#include "disk/transfers.h"
#include "program.h"
#include "shell/shell.h"

namespace korve {

namespace {

std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 1 >= bytes.size()) return 0;
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint8_t byteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

std::uint32_t doubleWordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return wordAt(bytes, offset) | (std::uint32_t{wordAt(bytes, offset + 2)} << 16);
}

bool isPowerOfTwo(unsigned value) { return std::has_single_bit(value); }

// Boot record offsets of the BIOS parameter block layout.
constexpr std::size_t bpbBytesPerSector = 0x0B;
constexpr std::size_t bpbSectorsPerCluster = 0x0D;
constexpr std::size_t bpbReservedSectors = 0x0E;
constexpr std::size_t bpbFatCount = 0x10;
constexpr std::size_t bpbRootEntries = 0x11;
constexpr std::size_t bpbTotalSectors = 0x13;
constexpr std::size_t bpbSectorsPerFat = 0x16;
constexpr std::size_t bpbLargeTotalSectors = 0x20;  // 32 bits, where the total at 13h is 0
// The FAT32 parameter block, after the common fields: 32-bit sectors per FAT, the mirroring
// flags, the root directory's first cluster and the FSInfo sector.
constexpr std::size_t bpbSectorsPerFat32 = 0x24;
constexpr std::size_t bpbFatFlags = 0x28;
constexpr std::size_t bpbRootCluster = 0x2C;
constexpr std::size_t bpbFsInfoSector = 0x30;
constexpr std::uint16_t fatFlagsOneActive = 0x80;  // bits 0-3 name the copy that is
constexpr std::uint16_t fatFlagsActiveCopy = 0x0F;

// FAT32: no 16-bit FAT size at 16h, a 32-bit one at 24h, and no fixed root area.
bool hasFat32ParameterBlock(std::span<const std::uint8_t> boot) {
    return wordAt(boot, bpbSectorsPerFat) == 0 && wordAt(boot, bpbRootEntries) == 0 &&
           doubleWordAt(boot, bpbSectorsPerFat32) != 0;
}

// Boot record offsets of the alternate layout.
constexpr std::size_t altBytesPerSector = 0x04;
constexpr std::size_t altSectorsPerCluster = 0x06;
constexpr std::size_t altFatCount = 0x09;
constexpr std::size_t altRootEntries = 0x0A;
constexpr std::size_t altTotalSectors = 0x0C;
constexpr std::size_t altFirstDataSector = 0x10;
constexpr std::size_t altFirstRootSector = 0x13;

constexpr std::uint8_t firstMediaDescriptor = 0xF8;

[[noreturn]] void unknownDiskFormat(Program& p) {
    putString(p, "\x1b" "Y7 UNKNOWN DISK FORMAT!!");
    errorSound(p);
    exitProgram(p);
}

// The total stands at 13h, or at 20h when 13h is 0 (as formatters write it whatever the
// size). A FAT12 total past 16 bits is given as 0, which the caller refuses: only FAT16
// volumes are opened wide.
SectorNumber parameterBlockTotal(std::span<const std::uint8_t> boot, bool fat16) {
    const std::uint16_t small = wordAt(boot, bpbTotalSectors);
    if (small != 0) return small;
    const std::uint32_t large = doubleWordAt(boot, bpbLargeTotalSectors);
    return large <= 0xFFFF || fat16 ? large : 0;
}

// The fields only FAT32 has. Its total is always at 20h. The root directory is a chain
// from rootCluster, so the root area's fields stay 0 and firstRootSector ends up on the
// data area's start.
void loadFat32Layout(VolumeGeometry& g, std::span<const std::uint8_t> boot) {
    g.totalSectors = doubleWordAt(boot, bpbLargeTotalSectors);
    g.sectorsPerFat = doubleWordAt(boot, bpbSectorsPerFat32);
    const std::uint16_t flags = wordAt(boot, bpbFatFlags);
    g.fatMirrored = (flags & fatFlagsOneActive) == 0;
    g.activeFat = g.fatMirrored ? 0 : static_cast<std::uint8_t>(flags & fatFlagsActiveCopy);
    g.rootCluster = doubleWordAt(boot, bpbRootCluster);
    g.fsInfoSector = wordAt(boot, bpbFsInfoSector);
    g.rootEntries = 0;
}

// Function 1Ch counts clusters in 16 bits: a FAT32 volume's count is worked out here from
// the data area, as DOS works it out, and its entries are 28-bit whatever the count. No
// more than 0FFFFFF5h clusters are numbered: 0FFFFFF7h on are the FAT's marks.
constexpr std::uint32_t mostFat32Clusters = 0x0FFFFFF5;

void countFat32Clusters(VolumeGeometry& g) {
    const SectorNumber dataSectors = g.totalSectors > g.firstDataSector ? g.totalSectors - g.firstDataSector : 0;
    g.clusterCount = std::min(dataSectors / g.sectorsPerCluster, mostFat32Clusters);
    g.fat16 = false;
}

// Entries are as wide as the cluster count says, in every FAT implementation: by its count
// a FAT32 block whose totals leave fewer than 65525 clusters is FAT16, which its FAT is not.
// The directory services refuse such a volume, and so does the geometry, in every mode.
bool fat32CountAgrees(const VolumeGeometry& g) { return platform::fatEntryBits(g.clusterCount) == 32; }

void attachBlocks(Program& p, const BufferBlocks& blocks) {
    p.sectorBuffer = blocks.sector;
    p.fatBuffer = blocks.fat;
    p.clusterList.attach(blocks.clusters);
}

// A wide volume's transfers go through its own DOS memory blocks, which the packet form
// can name; the narrow ones come back with the next narrow volume.
void attachWideBlocks(Program& p, bool wide) {
    if (wide == p.wideBlocksAttached) return;
    if (wide) {
        p.narrowBlocks = {.sector = p.sectorBuffer, .fat = p.fatBuffer, .clusters = p.clusterList.block(), .packet = {}};
        if (p.wideBlocks.sector.empty() && !allocateWideBlocks(p, wideSectorBufferSize, wideFatBufferSize))
            failBufferAllocation(p);
        attachBlocks(p, p.wideBlocks);
    } else {
        attachBlocks(p, p.narrowBlocks);
    }
    p.wideBlocksAttached = wide;
}

void usePacketTransfers(Program& p) {
    attachWideBlocks(p, true);
    p.geometry.packetTransfers = true;
    p.position.currentSector = 0;
    readSector(p);
}

// Sector 0 in the old form of interrupt 25h, which reaches the first 65535 sectors; a
// larger volume refuses it (as DOS 4 and later do) and is read in the packet form.
void readBootRecord(Program& p) {
    VolumeGeometry& g = p.geometry;
    g.wide = false;
    g.packetTransfers = false;
    g.bytesPerSector = 0;
    attachWideBlocks(p, false);
    p.position.currentSector = 0;
    const auto result = p.sys.dos.absoluteRead(g.drive, 0, 1, p.sectorBuffer);
    if (!result.failed) return;
    if (result.errorCode != platform::diskerror::packetFormRequired) diskFatal(p, static_cast<std::uint8_t>(result.errorCode));
    usePacketTransfers(p);
}

// A wide volume's SectorBuffer holds its cluster, from 64 KB up to 256 KB, so that the
// un-erase can read and write a directory cluster whole, with a FatBuffer of 128 KB (on
// FAT32, a cache of 64 KB where memory is short). Blocks of other sizes are given back and
// allocated again; with no room for a larger cluster the volume gets the blocks of 64 KB and
// 128 KB, and its cluster is recorded as one that does not fit. Sector 0 is read into the
// new SectorBuffer, as it stood in the old one.
void fitWideBlocks(Program& p) {
    const VolumeGeometry& g = p.geometry;
    const std::uint32_t clusterBytes = std::uint32_t{g.bytesPerSector} * g.sectorsPerCluster;
    const std::size_t sectorBytes =
        clusterBytes > wideSectorBufferSize && clusterBytes <= largestWideCluster ? clusterBytes : wideSectorBufferSize;
    if (p.wideBlocks.sector.size() == sectorBytes && p.wideBlocks.fat.size() == wideFatBufferSize) return;
    freeWideBlocks(p);
    const bool fitted = allocateWideBlocks(p, sectorBytes, wideFatBufferSize) ||
                        (g.fat32 && allocateWideBlocks(p, sectorBytes, smallFat32CacheSize));
    if (!fitted && !allocateWideBlocks(p, wideSectorBufferSize, wideFatBufferSize)) failBufferAllocation(p);
    attachBlocks(p, p.wideBlocks);
    p.position.currentSector = 0;
    readSector(p);
}

// A sector the SectorBuffer cannot hold would let every transfer and block view run past
// it, and a sector size of 0 would divide by zero below. Larger units are recorded instead.
bool buffersCanHold(const VolumeGeometry& g) {
    return g.bytesPerSector >= blockSize && g.bytesPerSector <= sectorBufferSize && g.bytesPerSector % blockSize == 0 &&
           g.sectorsPerCluster != 0 && g.totalSectors >= 2;
}

// The sizes are worked out in full width: in 16 bits a cluster of 128 sectors of 512 bytes
// would come out as 0 bytes, and one of 64 sectors as 0 blocks. A unit that does not fit
// its buffer gets sizes of 0, which nothing reads while its flag is false. A wide volume's
// buffers are its own larger blocks.
void recordWhatFits(Program& p) {
    VolumeGeometry& g = p.geometry;
    const std::size_t sectorRoom = g.wide ? p.sectorBuffer.size() : sectorBufferSize;
    const std::size_t fatRoom = g.wide ? p.fatBuffer.size() : fatBufferSize;
    const std::uint32_t clusterBytes = std::uint32_t{g.bytesPerSector} * g.sectorsPerCluster;
    const std::uint32_t rootBytes = std::uint32_t{g.bytesPerSector} * g.rootDirSectors;
    const std::uint64_t fatBytes = std::uint64_t{g.bytesPerSector} * g.sectorsPerFat;
    g.clusterFits = clusterBytes <= sectorRoom;
    // The root of FAT32 is a chain, read a cluster at a time, never as an area.
    g.rootDirectoryFits = !g.fat32 && rootBytes <= sectorRoom;
    g.fatFits = g.fat32 || fatBytes <= fatRoom;
    g.bytesPerCluster = g.clusterFits ? clusterBytes : 0;
    g.blocksPerCluster = static_cast<std::uint16_t>(g.bytesPerCluster / blockSize);
    g.rootDirBytes = g.rootDirectoryFits ? rootBytes : 0;
}

}  // namespace

bool hasBiosParameterBlock(std::span<const std::uint8_t> bootRecord) {
    const std::uint8_t firstNameCharacter = byteAt(bootRecord, 3);
    if (firstNameCharacter >= 'A' && firstNameCharacter <= 'Z') return true;
    if (bootRecord.size() < bpbSectorsPerFat + 2) return false;

    const std::uint16_t bytesPerSector = wordAt(bootRecord, bpbBytesPerSector);
    const std::uint8_t sectorsPerCluster = byteAt(bootRecord, bpbSectorsPerCluster);
    const std::uint16_t reserved = wordAt(bootRecord, bpbReservedSectors);
    const std::uint8_t fatCount = byteAt(bootRecord, bpbFatCount);
    const bool fat16Block = wordAt(bootRecord, bpbRootEntries) != 0 && wordAt(bootRecord, bpbSectorsPerFat) >= 1;
    return isPowerOfTwo(bytesPerSector) && bytesPerSector >= 128 && bytesPerSector <= 16384 &&
           isPowerOfTwo(sectorsPerCluster) && reserved >= 1 && fatCount >= 1 && fatCount <= 4 &&
           (fat16Block || hasFat32ParameterBlock(bootRecord));
}

void loadGeometry(Program& p) {
    VolumeGeometry& g = p.geometry;
    p.sys.dos.selectDisk(g.drive);

    // The call's failure is not tested: a drive without a volume fails at the read below.
    g.clusterCount = p.sys.dos.allocationInformation(static_cast<std::uint8_t>(g.drive + 1)).clusterCount;
    g.fat16 = platform::hasFat16Entries(g.clusterCount);
    g.fat32 = false;
    g.rootCluster = 0;
    g.fsInfoSector = 0;
    g.fatMirrored = true;
    g.activeFat = 0;

    readBootRecord(p);
    const std::span<const std::uint8_t> boot{p.sectorBuffer};

    if (hasBiosParameterBlock(boot)) {
        g.bytesPerSector = wordAt(boot, bpbBytesPerSector);
        g.sectorsPerCluster = byteAt(boot, bpbSectorsPerCluster);
        g.firstFatSector = wordAt(boot, bpbReservedSectors);
        g.fatCount = byteAt(boot, bpbFatCount);
        g.rootEntries = wordAt(boot, bpbRootEntries);
        g.fat32 = hasFat32ParameterBlock(boot);
        if (g.fat32) {
            loadFat32Layout(g, boot);
        } else {
            g.totalSectors = parameterBlockTotal(boot, g.fat16);
            g.sectorsPerFat = wordAt(boot, bpbSectorsPerFat);
        }
        if (!buffersCanHold(g)) unknownDiskFormat(p);
        // The one place that decides: every sector sum below and after asks g.wide.
        g.wide = g.fat32 || g.totalSectors > 0xFFFF;

        // A partly used last root directory sector is not counted. The product is taken in
        // full: 2048 entries (mkfs.fat -s 128) are 65536 bytes, 0 in 16 bits, which would put
        // the data area on the root directory. The quotient always fits 16 bits.
        g.rootDirSectors = static_cast<std::uint16_t>(std::uint32_t{g.rootEntries} * 32 / g.bytesPerSector);
        g.firstRootSector = addSectors(g, g.firstFatSector, mulSectors(g, g.fatCount, g.sectorsPerFat));
        g.firstDataSector = addSectors(g, g.firstRootSector, g.rootDirSectors);
        if (g.fat32) {
            countFat32Clusters(g);
            if (!fat32CountAgrees(g)) unknownDiskFormat(p);
        }
    } else {
        g.bytesPerSector = wordAt(boot, altBytesPerSector);
        g.sectorsPerCluster = byteAt(boot, altSectorsPerCluster);
        g.fatCount = byteAt(boot, altFatCount);
        g.rootEntries = wordAt(boot, altRootEntries);
        g.totalSectors = wordAt(boot, altTotalSectors);
        g.firstDataSector = wordAt(boot, altFirstDataSector);
        g.firstRootSector = wordAt(boot, altFirstRootSector);
        if (!buffersCanHold(g) || g.fatCount == 0) unknownDiskFormat(p);

        // The layout does not say where the FAT begins: every FAT copy opens with the
        // media descriptor, so the first sector that starts with one is taken.
        bool found = false;
        for (std::uint16_t s = 1; s < g.totalSectors; s = add16(s, 1)) {
            p.position.currentSector = s;
            readSector(p);
            if (p.sectorBuffer[0] >= firstMediaDescriptor) {
                g.firstFatSector = s;
                found = true;
                break;
            }
        }
        if (!found) unknownDiskFormat(p);

        p.position.currentSector = 0;
        readSector(p);
        g.sectorsPerFat = sub16(wrap16(g.firstRootSector), g.firstFatSector) / g.fatCount;
        g.rootDirSectors = sub16(g.firstDataSector, g.firstRootSector);
    }

    g.blocksPerSector = static_cast<std::uint8_t>(g.bytesPerSector / blockSize);
    p.position.blockPointer = 0;
    // A volume whose boot record counts more sectors than the old form reaches, on a disk
    // that is smaller, still needs 32-bit sector numbers in its transfers.
    if (g.wide && !g.packetTransfers) usePacketTransfers(p);
    if (g.wide) fitWideBlocks(p);
    recordWhatFits(p);
    if (g.fat32) p.fatCache.reset(p.fatBuffer.size() / g.bytesPerSector);
    p.clusterList.holdRuns(g.fat32);
}

}  // namespace korve
