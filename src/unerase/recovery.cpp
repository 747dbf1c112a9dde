// The recovery of an erased entry: whether it can be made and why not, its chain rebuilt
// from free clusters, its first character and its long name given back. Whatever is
// refused is refused before anything is written, and nothing written ever points at a
// cluster that is in use or outside the volume.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "disk/transfers.h"
#include "program.h"
#include "unerase/erased_files.h"
#include "unerase/scan.h"

namespace korve {

namespace {

using namespace direntry;

// The ClusterList holds the chain and its end marker.
std::uint32_t longestChain(const Program& p) { return static_cast<std::uint32_t>(p.clusterList.capacity() - 1); }

// A cluster of the volume that no chain holds.
bool isFreeCluster(Program& p, std::uint32_t cluster) {
    return cluster >= 2 && cluster <= lastCluster(p) && getFatEntry(p, cluster) == 0;
}

bool isDirectoryEntry(std::span<const std::uint8_t> entry) { return (entry[attributeOffset] & directoryBit) != 0; }

// An erased sub-directory is known by its data: they still begin with the "." entry that
// names its own first cluster.
bool subdirectoryStillThere(Program& p, std::uint32_t cluster) {
    p.position.currentCluster = cluster;
    readCluster(p);
    static constexpr char dotName[] = ".          ";
    return std::equal(dotName, dotName + nameLength, p.sectorBuffer.begin()) &&
           (p.sectorBuffer[attributeOffset] & directoryBit) != 0 && firstClusterOf(p, p.sectorBuffer) == cluster;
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

// Why no start is usable: none lies in the data area, a directory's data are gone from the
// free ones, or every one belongs to another file.
RecoveryVerdict whyNoStart(Program& p, std::span<const std::uint8_t> entry) {
    const std::vector<std::uint32_t> possible = possibleStarts(p, entry);
    const std::uint32_t last = lastCluster(p);
    if (std::ranges::none_of(possible, [&](std::uint32_t c) { return c >= 2 && c <= last; }))
        return RecoveryVerdict::NoFirstCluster;
    const bool someFree = std::ranges::any_of(possible, [&](std::uint32_t c) { return isFreeCluster(p, c); });
    return someFree && isDirectoryEntry(entry) ? RecoveryVerdict::DirectoryGone : RecoveryVerdict::FirstClusterInUse;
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
void lowerFreeCount(Program& p, std::uint32_t taken) {
    if (!hasFsInfoSector(p.geometry)) return;
    p.position.currentSector = p.geometry.fsInfoSector;
    readSector(p);
    const std::span<std::uint8_t> sector = p.sectorBuffer;
    const std::uint32_t free = longAt(sector, fsinfo::freeCountOffset);
    const bool valid = longAt(sector, fsinfo::leadSignatureOffset) == fsinfo::leadSignature &&
                       longAt(sector, fsinfo::structureSignatureOffset) == fsinfo::structureSignature &&
                       longAt(sector, fsinfo::trailSignatureOffset) == fsinfo::trailSignature &&
                       free <= p.geometry.clusterCount && free >= taken;
    if (!valid) return;
    putLongAt(sector, fsinfo::freeCountOffset, free - taken);
    writeSector(p);
}

// Reads the directory data of UNIT (a directory cluster, or 0 for the root area), changes
// them and writes them back.
template <typename Change>
void rewriteDirectoryUnit(Program& p, std::uint32_t unit, Change change) {
    if (unit == 0) {
        readRootDirectory(p);
        change(p.sectorBuffer);
        writeRootDirectory(p);
        return;
    }
    p.position.currentCluster = unit;
    readCluster(p);
    change(p.sectorBuffer);
    writeCluster(p);
}

// The directory units that hold the long name's entries, in directory order.
std::vector<std::uint32_t> unitsOf(const LongName& name) {
    std::vector<std::uint32_t> units;
    for (auto it = name.entries.rbegin(); it != name.entries.rend(); ++it)
        if (std::ranges::find(units, it->place.cluster) == units.end()) units.push_back(it->place.cluster);
    return units;
}

}  // namespace

bool volumeFitsUnerase(const VolumeGeometry& g) {
    // The root of FAT32 is a chain read a cluster at a time, and its FAT goes through the FatCache.
    if (g.fat32) return g.clusterFits;
    return g.rootDirectoryFits && g.clusterFits && g.fatFits;
}

std::vector<std::uint32_t> usableStarts(Program& p, std::span<const std::uint8_t> entry) {
    const bool subdirectory = isDirectoryEntry(entry);
    std::vector<std::uint32_t> usable;
    for (const std::uint32_t start : possibleStarts(p, entry))
        if (isFreeCluster(p, start) && (!subdirectory || subdirectoryStillThere(p, start))) usable.push_back(start);
    return usable;
}

RecoveryPlan planRecovery(Program& p, std::span<const std::uint8_t> entry, bool nameInUse) {
    if (!volumeFitsUnerase(p.geometry)) return {RecoveryVerdict::VolumeTooLarge, 0, {}};
    if (nameInUse) return {RecoveryVerdict::NameInUse, 0, {}};
    const std::uint32_t size = longAt(entry, sizeOffset);
    const bool subdirectory = isDirectoryEntry(entry);
    // An empty file owns no cluster.
    if (!subdirectory && size == 0) return {RecoveryVerdict::Recoverable, 0, {}};
    // The data were written from the first cluster on: one taken since means they are
    // gone. A sub-directory gets back the cluster that its "." entry is in.
    const std::uint32_t needed = subdirectory ? 1 : (size - 1) / p.geometry.bytesPerCluster + 1;
    if (needed > longestChain(p)) return {RecoveryVerdict::TooLong, needed, {}};
    std::vector<std::uint32_t> starts = usableStarts(p, entry);
    if (starts.empty()) return {whyNoStart(p, entry), needed, {}};
    if (starts.size() > 1) return {RecoveryVerdict::ChoiceOfStart, needed, std::move(starts)};
    if (!buildFreeChain(p, starts.front(), needed)) return {RecoveryVerdict::NoFreeChain, needed, std::move(starts)};
    return {RecoveryVerdict::Recoverable, needed, std::move(starts)};
}

std::vector<StartCandidate> rankStarts(Program& p, std::span<const std::uint32_t> starts) {
    std::vector<StartCandidate> ranked;
    for (const std::uint32_t start : starts) {
        p.position.currentSector = clusterToSector(p, start);
        readSector(p);
        const auto sector = std::span(p.sectorBuffer).first(p.geometry.bytesPerSector);
        StartCandidate candidate{start, std::ranges::all_of(sector, [](std::uint8_t b) { return b == 0; })};
        std::copy_n(sector.begin(), candidate.firstBytes.size(), candidate.firstBytes.begin());
        ranked.push_back(candidate);
    }
    std::ranges::sort(ranked, [](const StartCandidate& a, const StartCandidate& b) {
        return a.zeros != b.zeros ? !a.zeros : a.cluster < b.cluster;
    });
    return ranked;
}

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

void writeRecovery(Program& p, const ErasedEntry& erased, std::uint8_t letter, std::uint32_t start,
                   std::uint32_t clusters, bool withLongName) {
    // Every FAT copy first, then the entry: cut off in between (a failed write, a crash),
    // the recovery leaves at worst clusters in use that no entry names, which a disk check
    // reclaims, and the entry still erased, so that it can be run again. The other order
    // would leave an entry naming free clusters, a file truncated to nothing by the check.
    // FSInfo's free count goes with the FAT, before the entry: cut off after it, the count
    // still agrees with the FAT. The long name comes last, so that it never names an entry
    // that is still erased.
    if (clusters != 0) {
        linkChain(p);
        writeFat(p);
        lowerFreeCount(p, clusters);
    }
    const EntryPlace& place = erased.entry.place;
    rewriteDirectoryUnit(p, place.cluster, [&](std::span<std::uint8_t> data) {
        const auto entry = data.subspan(place.offset, direntry::size);
        nameStart(p, entry, start);
        entry[0] = letter;
    });
    if (!withLongName || !erased.longName) return;
    const LongName& name = erased.longName->name;
    for (const std::uint32_t unit : unitsOf(name))
        rewriteDirectoryUnit(p, unit, [&](std::span<std::uint8_t> data) { putSequenceNumbers(name, unit, data); });
}

RecoveryResult recoverErased(Program& p, const DirectoryRef& directory, const ErasedEntry& erased, std::uint8_t letter,
                             const StartChooser& choose) {
    RecoveryResult result;
    if (!volumeFitsUnerase(p.geometry)) {
        result.verdict = RecoveryVerdict::VolumeTooLarge;
        return result;
    }
    // Read afresh: the entry must still be there as it was, and the name it comes back
    // under must not be in the directory.
    const DirectoryContents contents = readDirectoryContents(p, openDirectory(p, directory));
    const ErasedEntry* found = contents.find(erased.entry);
    if (!found) return result;
    const std::span<const std::uint8_t> entry = found->entry.bytes;
    RecoveryPlan plan = planRecovery(p, entry, contents.holdsName(found->restoredName(letter)));
    result.verdict = plan.verdict;
    result.clusters = plan.clustersNeeded;
    if (plan.verdict == RecoveryVerdict::ChoiceOfStart) {
        const std::vector<StartCandidate> ranked = rankStarts(p, plan.starts);
        const std::optional<std::uint32_t> chosen = choose(p, *found, ranked);
        if (!chosen) {
            result.verdict = RecoveryVerdict::StartNotChosen;
            return result;
        }
        if (!buildFreeChain(p, *chosen, plan.clustersNeeded)) {
            result.verdict = RecoveryVerdict::NoFreeChain;
            return result;
        }
        plan.starts = {*chosen};
        result.verdict = RecoveryVerdict::Recoverable;
    }
    if (result.verdict != RecoveryVerdict::Recoverable) return result;
    result.start = plan.starts.empty() ? 0 : plan.starts.front();

    if (found->longName) {
        const ErasedLongName& longName = *found->longName;
        result.longNameLetter = longName.firstLetter;
        result.longName = !longName.whole                                             ? LongNameOutcome::Incomplete
                          : namesShortName(longName.name, found->restoredName(letter)) ? LongNameOutcome::Restored
                                                                                        : LongNameOutcome::OtherLetter;
    }
    writeRecovery(p, *found, letter, result.start, result.clusters, result.longName == LongNameOutcome::Restored);
    result.written = true;
    return result;
}

}  // namespace korve
