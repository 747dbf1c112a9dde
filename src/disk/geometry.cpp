// The current drive's layout from its boot record: the BIOS parameter block layout, or the
// alternate layout whose first FAT sector is found by scanning the disk.
#include "disk/geometry.h"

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
// size). A total past 16 bits is given as 0, which the caller refuses: such a volume cannot
// be addressed by 16-bit sector numbers.
std::uint16_t parameterBlockTotal(std::span<const std::uint8_t> boot) {
    const std::uint16_t small = wordAt(boot, bpbTotalSectors);
    if (small != 0) return small;
    const std::uint32_t large = doubleWordAt(boot, bpbLargeTotalSectors);
    return large <= 0xFFFF ? static_cast<std::uint16_t>(large) : 0;
}

// A sector the SectorBuffer cannot hold would let every transfer and block view run past
// it, and a sector size of 0 would divide by zero below. Larger units are recorded instead.
bool buffersCanHold(const VolumeGeometry& g) {
    return g.bytesPerSector >= blockSize && g.bytesPerSector <= sectorBufferSize && g.bytesPerSector % blockSize == 0 &&
           g.sectorsPerCluster != 0 && g.totalSectors >= 2;
}

// The sizes are worked out in full width: in 16 bits a cluster of 128 sectors of 512 bytes
// would come out as 0 bytes, and one of 64 sectors as 0 blocks. A unit that does not fit
// its buffer gets sizes of 0, which nothing reads while its flag is false.
void recordWhatFits(VolumeGeometry& g) {
    const std::uint32_t clusterBytes = std::uint32_t{g.bytesPerSector} * g.sectorsPerCluster;
    const std::uint32_t rootBytes = std::uint32_t{g.bytesPerSector} * g.rootDirSectors;
    const std::uint32_t fatBytes = std::uint32_t{g.bytesPerSector} * g.sectorsPerFat;
    g.clusterFits = clusterBytes <= sectorBufferSize;
    g.rootDirectoryFits = rootBytes <= sectorBufferSize;
    g.fatFits = fatBytes <= fatBufferSize;
    g.bytesPerCluster = g.clusterFits ? static_cast<std::uint16_t>(clusterBytes) : 0;
    g.blocksPerCluster = static_cast<std::uint8_t>(g.bytesPerCluster / blockSize);
    g.rootDirBytes = g.rootDirectoryFits ? static_cast<std::uint16_t>(rootBytes) : 0;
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
    return isPowerOfTwo(bytesPerSector) && bytesPerSector >= 128 && bytesPerSector <= 16384 &&
           isPowerOfTwo(sectorsPerCluster) && reserved >= 1 && fatCount >= 1 && fatCount <= 4 &&
           wordAt(bootRecord, bpbRootEntries) != 0 && wordAt(bootRecord, bpbSectorsPerFat) >= 1;
}

void loadGeometry(Program& p) {
    VolumeGeometry& g = p.geometry;
    p.sys.dos.selectDisk(g.drive);

    // The call's failure is not tested: a drive without a volume fails at the read below.
    g.clusterCount = p.sys.dos.allocationInformation(static_cast<std::uint8_t>(g.drive + 1)).clusterCount;
    g.fat16 = platform::hasFat16Entries(g.clusterCount);

    p.position.currentSector = 0;
    readSector(p);
    const std::span<const std::uint8_t> boot{p.sectorBuffer};

    if (hasBiosParameterBlock(boot)) {
        g.bytesPerSector = wordAt(boot, bpbBytesPerSector);
        g.sectorsPerCluster = byteAt(boot, bpbSectorsPerCluster);
        g.firstFatSector = wordAt(boot, bpbReservedSectors);
        g.fatCount = byteAt(boot, bpbFatCount);
        g.rootEntries = wordAt(boot, bpbRootEntries);
        g.totalSectors = parameterBlockTotal(boot);
        g.sectorsPerFat = wordAt(boot, bpbSectorsPerFat);
        if (!buffersCanHold(g)) unknownDiskFormat(p);

        // A partly used last root directory sector is not counted. The product is taken in
        // full: 2048 entries (mkfs.fat -s 128) are 65536 bytes, 0 in 16 bits, which would put
        // the data area on the root directory. The quotient always fits 16 bits.
        g.rootDirSectors = static_cast<std::uint16_t>(std::uint32_t{g.rootEntries} * 32 / g.bytesPerSector);
        g.firstRootSector = add16(g.firstFatSector, mul16(g.fatCount, g.sectorsPerFat));
        g.firstDataSector = add16(g.firstRootSector, g.rootDirSectors);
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
        g.sectorsPerFat = static_cast<std::uint16_t>(sub16(g.firstRootSector, g.firstFatSector) / g.fatCount);
        g.rootDirSectors = sub16(g.firstDataSector, g.firstRootSector);
    }

    g.blocksPerSector = static_cast<std::uint8_t>(g.bytesPerSector / blockSize);
    p.position.blockPointer = 0;
    recordWhatFits(g);
}

}  // namespace korve
