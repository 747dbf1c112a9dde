// The recovery of the chosen entry: its chain rebuilt from free clusters, its first
// character given back. Whatever is refused is refused before anything is written, and
// nothing written ever points at a cluster that is in use or outside the volume.
#include <algorithm>
#include <array>
#include <vector>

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
bool isFreeCluster(Program& p, std::uint16_t cluster) {
    return cluster >= 2 && cluster <= lastCluster(p) && getFatEntry(p, cluster) == 0;
}

// An erased sub-directory is known by its data: they still begin with the "." entry that
// names its own first cluster. Reading that cluster takes the SectorBuffer, so the
// directory data holding the entry are put back afterwards.
bool subdirectoryStillThere(Program& p, std::uint16_t cluster, std::uint32_t directoryBytes) {
    const std::vector<std::uint8_t> directory(p.sectorBuffer.begin(), p.sectorBuffer.begin() + directoryBytes);
    const DiskPosition position = p.position;
    p.position.currentCluster = cluster;
    readCluster(p);
    static constexpr char dotName[] = ".          ";
    const bool named = std::equal(dotName, dotName + 11, p.sectorBuffer.begin()) &&
                       (p.sectorBuffer[attributeOffset] & directoryBit) != 0 &&
                       wordAt(p.sectorBuffer, firstClusterOffset) == cluster;
    std::copy(directory.begin(), directory.end(), p.sectorBuffer.begin());
    p.position = position;
    return named;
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
    if (search.inSubdirectory)
        writeCluster(p);
    else
        writeRootDirectory(p);
}

void linkChain(Program& p) {
    const std::uint16_t marker = endMarker(p);
    for (std::size_t i = 0; p.clusterList.at(i) != marker; ++i) setFatEntry(p, p.clusterList.at(i), p.clusterList.at(i + 1));
}

}  // namespace

bool buildFreeChain(Program& p, std::uint16_t startCluster, std::uint16_t clustersNeeded) {
    const std::uint16_t last = lastCluster(p);
    // Outside the volume the search would never come back to its start.
    if (clustersNeeded == 0 || clustersNeeded > longestChain(p) || startCluster < 2 || startCluster > last) return false;
    std::size_t length = 0;
    std::uint16_t candidate = startCluster;
    do {
        if (getFatEntry(p, candidate) == 0) {
            p.clusterList.set(length++, candidate);
            if (length == clustersNeeded) {
                p.clusterList.set(length, endMarker(p));
                return true;
            }
        }
        candidate = candidate == last ? std::uint16_t{2} : add16(candidate, 1);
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
    const std::uint16_t startCluster = wordAt(entry, firstClusterOffset);
    const std::uint32_t size = longAt(entry, sizeOffset);
    const bool subdirectory = (entry[attributeOffset] & directoryBit) != 0;
    const std::uint32_t directoryBytes = search.inSubdirectory ? p.geometry.bytesPerCluster : p.geometry.rootDirBytes;

    bool chained = true;
    if (subdirectory) {
        if (!isFreeCluster(p, startCluster) || !subdirectoryStillThere(p, startCluster, directoryBytes) ||
            !buildFreeChain(p, startCluster, 1))
            return cannotRecover(p);
    } else if (size == 0) {
        // An empty file owns no cluster.
        chained = false;
        entry[firstClusterOffset] = 0;
        entry[firstClusterOffset + 1] = 0;
    } else {
        // The data were written from the first cluster on: one taken since means they are gone.
        const std::uint32_t clustersNeeded = (size - 1) / p.geometry.bytesPerCluster + 1;
        if (clustersNeeded > longestChain(p) || !isFreeCluster(p, startCluster) ||
            !buildFreeChain(p, startCluster, static_cast<std::uint16_t>(clustersNeeded)))
            return cannotRecover(p);
    }

    // Every FAT copy first, then the entry: cut off in between (a failed write, a crash),
    // the recovery leaves at worst clusters in use that no entry names, which a disk check
    // reclaims, and the entry still erased, so that it can be run again. The other order
    // would leave an entry naming free clusters, a file truncated to nothing by the check.
    if (chained) {
        linkChain(p);
        writeFat(p);
    }
    entry[0] = search.restoreChar;
    writeDirectory(p, search);
    showSuccess(p, "*** FILE RECOVERY COMPLETE ***");
    return MenuEntry::KeepStatus;
}

}  // namespace korve
