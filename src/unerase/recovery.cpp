// The recovery of the chosen entry: its chain rebuilt from free clusters, its first
// character given back. Whatever is refused is refused before anything is written, and
// nothing written ever points at a cluster that is in use or outside the volume.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "disk/transfers.h"
#include "program.h"
#include "unerase/scan.h"
#include "unerase/unerase.h"

namespace korve {

namespace {

using namespace direntry;

// The ClusterList holds the chain and its end marker.
std::uint32_t longestChain(const Program& p) { return static_cast<std::uint32_t>(p.clusterList.capacity() - 1); }

MenuEntry cannotRecover(Program& p) {
    showError(p, "** CAN'T RECOVER THE FILE!!! **");
    return MenuEntry::KeepStatus;
}

// A cluster of the volume that no chain holds.
bool isFreeCluster(Program& p, std::uint32_t cluster) {
    return cluster >= 2 && cluster <= lastCluster(p) && getFatEntry(p, cluster) == 0;
}

// Reads of other sectors take the SectorBuffer: the directory data holding the entry are
// put back afterwards, and the position with them.
template <typename Reads>
auto keepingDirectory(Program& p, std::uint32_t directoryBytes, Reads reads) {
    const std::vector<std::uint8_t> directory(p.sectorBuffer.begin(), p.sectorBuffer.begin() + directoryBytes);
    const DiskPosition position = p.position;
    auto result = reads();
    std::copy(directory.begin(), directory.end(), p.sectorBuffer.begin());
    p.position = position;
    return result;
}

// An erased sub-directory is known by its data: they still begin with the "." entry that
// names its own first cluster.
bool subdirectoryStillThere(Program& p, std::uint32_t cluster, std::uint32_t directoryBytes) {
    return keepingDirectory(p, directoryBytes, [&] {
        p.position.currentCluster = cluster;
        readCluster(p);
        static constexpr char dotName[] = ".          ";
        return std::equal(dotName, dotName + 11, p.sectorBuffer.begin()) &&
               (p.sectorBuffer[attributeOffset] & directoryBit) != 0 && firstClusterOf(p, p.sectorBuffer) == cluster;
    });
}

// Where the erased data may begin: the entry's own first cluster, except on a FAT32 volume
// of more than 65535 clusters whose entry has a high word of 0. Many deleters clear that
// word, so every cluster with the entry's low word is one, upwards in steps of 10000h.
std::vector<std::uint32_t> possibleStarts(const Program& p, std::span<const std::uint8_t> entry) {
    const std::uint32_t named = firstClusterOf(p, entry);
    const std::uint32_t last = lastCluster(p);
    if (!p.geometry.fat32 || wordAt(entry, firstClusterHighOffset) != 0 || last <= 0xFFFF) return {named};
    std::vector<std::uint32_t> starts;
    for (std::uint64_t cluster = named; cluster <= last; cluster += 0x10000)
        starts.push_back(static_cast<std::uint32_t>(cluster));
    return starts;
}

// The possible starts whose data could still be the erased ones: free, and for a
// sub-directory opening with its "." entry.
std::vector<std::uint32_t> usableStarts(Program& p, std::span<const std::uint8_t> entry, bool subdirectory,
                                        std::uint32_t directoryBytes) {
    std::vector<std::uint32_t> usable;
    for (const std::uint32_t start : possibleStarts(p, entry))
        if (isFreeCluster(p, start) && (!subdirectory || subdirectoryStillThere(p, start, directoryBytes)))
            usable.push_back(start);
    return usable;
}

// The first bytes of each cluster, as the choice among them shows them.
constexpr std::size_t shownBytes = 16;
// Only 1 to 99 can be typed at the number prompt: further starts are not offered.
constexpr std::size_t startsOffered = 99;

std::vector<std::array<std::uint8_t, shownBytes>> firstBytesOf(Program& p, std::span<const std::uint32_t> starts,
                                                              std::uint32_t directoryBytes) {
    return keepingDirectory(p, directoryBytes, [&] {
        std::vector<std::array<std::uint8_t, shownBytes>> shown(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            p.position.currentSector = clusterToSector(p, starts[i]);
            readSector(p);
            std::copy_n(p.sectorBuffer.begin(), shownBytes, shown[i].begin());
        }
        return shown;
    });
}

void putStartLine(Program& p, std::size_t number, std::uint32_t start, std::span<const std::uint8_t> bytes) {
    putTwoDigits(p, static_cast<std::uint32_t>(number));
    putString(p, ". ");
    putHexDoubleWord(p, start);
    putSpaces(p, 2);
    for (const std::uint8_t byte : bytes) {
        putHexByte(p, byte);
        putChar(p, ' ');
    }
    for (const std::uint8_t byte : bytes) putPrintable(p, byte);
    newline(p);
    // Ctrl-S holds the listing, as it holds the list of erased files.
    static_cast<void>(checkBreak(p));
}

// Several free clusters may be the file's first: the user tells them apart by their data.
std::optional<std::uint32_t> chooseStart(Program& p, std::span<const std::uint32_t> usable, std::uint32_t directoryBytes) {
    const auto starts = usable.first(std::min(usable.size(), startsOffered));
    const auto shown = firstBytesOf(p, starts, directoryBytes);
    putString(p, "\r\n\n");
    putTwoDigits(p, static_cast<std::uint32_t>(starts.size()));
    putString(p, " Free Clusters May Be Where The File Begins. Their First Bytes:\r\n\n"
                 " #  CLUSTER   DATA\r\n"
                 "------------------------------------------------------------------------------\r\n");
    for (std::size_t i = 0; i < starts.size(); ++i) putStartLine(p, i + 1, starts[i], shown[i]);
    putString(p, "\r\nEnter The NUMBER Of The Cluster The File Begins At,\r\nOr Anything Else To Abort: ");
    static_cast<void>(readTypedLine(p, 2));
    const std::optional<std::uint16_t> number = parseDecimal(p.lineBuffer);
    if (!number || *number == 0 || *number > starts.size()) return std::nullopt;
    return starts[*number - 1];
}

// A file of the name the entry would come back under is already in the directory: DOS
// would only ever find the first of the two.
bool nameInUse(Program& p, const UneraseSearch& search) {
    std::array<std::uint8_t, nameLength> restored{};
    std::ranges::copy(search.pattern(), restored.begin());
    restored[0] = search.restoreChar;
    readDirectoryStart(p, search);
    return scanMatches(p, search, restored, [](std::size_t) { return true; });
}

void writeDirectory(Program& p, const UneraseSearch& search) {
    if (directoryIsChain(p, search))
        writeCluster(p);
    else
        writeRootDirectory(p);
}

void linkChain(Program& p) {
    const ClusterList& list = p.clusterList;
    if (list.holdsRuns()) {
        for (std::size_t i = 0; i < list.length(); ++i) setFatEntry(p, list.at(i), list.at(i + 1));
        return;
    }
    const std::uint32_t marker = endMarker(p);
    for (std::size_t i = 0; list.at(i) != marker; ++i) setFatEntry(p, list.at(i), list.at(i + 1));
}

// The cluster the entry names from now on; on FAT32 the high word too, which the erasure
// may have cleared. The field at 14h is no cluster's on FAT12 and FAT16, and stays.
void nameStart(const Program& p, std::span<std::uint8_t> entry, std::uint32_t start) {
    putWordAt(entry, firstClusterOffset, static_cast<std::uint16_t>(start & 0xFFFF));
    if (p.geometry.fat32) putWordAt(entry, firstClusterHighOffset, static_cast<std::uint16_t>(start >> 16));
}

// The FAT32 FSInfo sector: its three signatures and the free count, a hint that programs
// trust in place of counting the FAT.
namespace fsinfo {
constexpr std::size_t leadSignatureOffset = 0;
constexpr std::uint32_t leadSignature = 0x41615252;
constexpr std::size_t structureSignatureOffset = 484;
constexpr std::uint32_t structureSignature = 0x61417272;
constexpr std::size_t freeCountOffset = 488;
constexpr std::size_t trailSignatureOffset = 508;
constexpr std::uint32_t trailSignature = 0xAA550000;
}  // namespace fsinfo

bool hasFsInfoSector(const VolumeGeometry& g) {
    return g.fat32 && g.fsInfoSector != 0 && g.fsInfoSector < g.firstFatSector && g.bytesPerSector >= 512;
}

// The free count lowered by the clusters the chain took, so that it stays what the FAT
// says. A sector without its signatures is no FSInfo, and a count above the volume's
// clusters (FFFFFFFFh: not known) one that nobody trusts: both are left, as is the hint of
// where the next free cluster lies, which is only where a search may begin.
void lowerFreeCount(Program& p, std::uint32_t taken, std::uint32_t directoryBytes) {
    if (!hasFsInfoSector(p.geometry)) return;
    keepingDirectory(p, directoryBytes, [&] {
        p.position.currentSector = p.geometry.fsInfoSector;
        readSector(p);
        const std::span<std::uint8_t> sector = p.sectorBuffer;
        const std::uint32_t free = longAt(sector, fsinfo::freeCountOffset);
        const bool valid = longAt(sector, fsinfo::leadSignatureOffset) == fsinfo::leadSignature &&
                           longAt(sector, fsinfo::structureSignatureOffset) == fsinfo::structureSignature &&
                           longAt(sector, fsinfo::trailSignatureOffset) == fsinfo::trailSignature &&
                           free <= p.geometry.clusterCount && free >= taken;
        if (!valid) return false;
        putLongAt(sector, fsinfo::freeCountOffset, free - taken);
        writeSector(p);
        return true;
    });
}

}  // namespace

bool buildFreeChain(Program& p, std::uint32_t startCluster, std::uint32_t clustersNeeded) {
    const std::uint32_t last = lastCluster(p);
    // Outside the volume the search would never come back to its start.
    if (clustersNeeded == 0 || clustersNeeded > longestChain(p) || startCluster < 2 || startCluster > last) return false;
    ClusterList& list = p.clusterList;
    const bool runs = p.geometry.fat32;
    if (runs) list.holdRuns(true);
    std::uint32_t length = 0;
    std::uint32_t candidate = startCluster;
    do {
        if (getFatEntry(p, candidate) == 0) {
            if (runs) {
                if (!list.append(candidate)) return false;
            } else {
                list.set(length, static_cast<std::uint16_t>(candidate));
            }
            if (++length == clustersNeeded) {
                if (runs)
                    list.endWith(endMarker(p));
                else
                    list.set(length, static_cast<std::uint16_t>(endMarker(p)));
                return true;
            }
        }
        candidate = candidate == last ? 2 : candidate + 1;
    } while (candidate != startCluster);
    return false;
}

MenuEntry recoverEntry(Program& p, UneraseSearch& search) {
    if (nameInUse(p, search)) return cannotRecover(p);
    readDirectoryStart(p, search);
    std::uint8_t matches = 0;
    std::size_t entryOffset = 0;
    const bool found = scanMatches(p, search, search.pattern(), [&](std::size_t offset) {
        entryOffset = offset;
        return ++matches == search.selectedNumber;
    });
    // The directory changed since the lookup (another disk in the drive).
    if (!found) return cannotRecover(p);

    const std::span<std::uint8_t> entry = std::span(p.sectorBuffer).subspan(entryOffset, UneraseSearch::entrySize);
    const std::uint32_t size = longAt(entry, sizeOffset);
    const bool subdirectory = (entry[attributeOffset] & directoryBit) != 0;
    const std::uint32_t bytes = directoryBytes(p, search);

    std::uint32_t taken = 0;
    if (!subdirectory && size == 0) {
        // An empty file owns no cluster.
        nameStart(p, entry, 0);
    } else {
        // The data were written from the first cluster on: one taken since means they are
        // gone. A sub-directory gets back the cluster that its "." entry is in.
        const std::uint32_t clustersNeeded = subdirectory ? 1 : (size - 1) / p.geometry.bytesPerCluster + 1;
        if (clustersNeeded > longestChain(p)) return cannotRecover(p);
        const std::vector<std::uint32_t> usable = usableStarts(p, entry, subdirectory, bytes);
        if (usable.empty()) return cannotRecover(p);
        const std::optional<std::uint32_t> start = usable.size() == 1 ? usable.front() : chooseStart(p, usable, bytes);
        if (!start) {
            showError(p, "** BAD CLUSTER NUMBER **");
            return MenuEntry::KeepStatus;
        }
        if (!buildFreeChain(p, *start, clustersNeeded)) return cannotRecover(p);
        nameStart(p, entry, *start);
        taken = clustersNeeded;
    }

    // Every FAT copy first, then the entry: cut off in between (a failed write, a crash),
    // the recovery leaves at worst clusters in use that no entry names, which a disk check
    // reclaims, and the entry still erased, so that it can be run again. The other order
    // would leave an entry naming free clusters, a file truncated to nothing by the check.
    // FSInfo's free count goes with the FAT, before the entry: cut off after it, the count
    // still agrees with the FAT.
    if (taken != 0) {
        linkChain(p);
        writeFat(p);
        lowerFreeCount(p, taken, bytes);
    }
    entry[0] = search.restoreChar;
    writeDirectory(p, search);
    showSuccess(p, "*** FILE RECOVERY COMPLETE ***");
    return MenuEntry::KeepStatus;
}

}  // namespace korve
