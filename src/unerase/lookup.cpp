// The search for erased entries whose name matches the one typed, in the raw directory
// data (the directory services never return erased entries), and their listing.
#include <algorithm>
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

void putEntryName(Program& p, std::span<const std::uint8_t> entry) {
    putChar(p, '?');
    for (std::size_t i = 1; i < 8; ++i) putChar(p, entry[i]);
    putChar(p, '.');
    for (std::size_t i = 8; i < nameLength; ++i) putChar(p, entry[i]);
}

// The year field counts from 1980 and reaches 2107: shown in two digits, 2027 as 27, so
// that the time after it stays in its column.
void putEntryDate(Program& p, std::uint16_t date) {
    putTwoDigits(p, (date >> 5) & 0x0F);
    putChar(p, '-');
    putTwoDigits(p, date & 0x1F);
    putChar(p, '-');
    putTwoDigits(p, static_cast<std::uint16_t>((80 + (date >> 9)) % 100));
}

void putEntryTime(Program& p, std::uint16_t time) {
    putTwoDigits(p, time >> 11);
    putChar(p, ':');
    putTwoDigits(p, (time >> 5) & 0x3F);
    putChar(p, ':');
    putTwoDigits(p, static_cast<std::uint16_t>((time & 0x1F) * 2));
}

// A label, or a long-name entry, which carries the label bit too: it names no file, and
// the chain of clusters it claims is nobody's.
bool isVolumeLabel(const Program& p, std::size_t offset) {
    return (p.sectorBuffer[offset + attributeOffset] & volumeLabelBit) != 0;
}

// The link after CLUSTER in a chain, or nothing where the chain ends: at an end-of-chain
// value, or at a link outside the data area, which only a damaged FAT has.
std::optional<std::uint32_t> nextInChain(Program& p, std::uint32_t cluster) {
    const std::uint32_t next = getFatEntry(p, cluster);
    if (isEndOfChain(p, next) || !isDataCluster(p, next)) return std::nullopt;
    return next;
}

// How many clusters the chain from FIRST holds before it ends or comes back on one it holds.
// A FAT32 chain may run to millions of clusters: the loop is found by Brent's method, in
// steps linear in the chain and without a flag per cluster number.
std::uint64_t distinctClustersInChain(Program& p, std::uint32_t first) {
    std::uint32_t tortoise = first;
    std::optional<std::uint32_t> hare = nextInChain(p, first);
    std::uint64_t walked = 1, power = 1, loop = 1;
    while (hare && *hare != tortoise) {
        if (power == loop) {
            tortoise = *hare;
            power *= 2;
            loop = 0;
        }
        hare = nextInChain(p, *hare);
        ++loop;
        ++walked;
    }
    if (!hare) return walked;
    // The loop is LOOP clusters long: a walker that many clusters ahead meets the one behind
    // it on the first cluster of the loop.
    std::uint32_t behind = first, ahead = first;
    for (std::uint64_t i = 0; i < loop; ++i) ahead = *nextInChain(p, ahead);
    std::uint64_t beforeLoop = 0;
    for (; behind != ahead; ++beforeLoop) {
        behind = *nextInChain(p, behind);
        ahead = *nextInChain(p, ahead);
    }
    return beforeLoop + loop;
}

// The FAT32 form: the chain's distinct clusters in runs, ended by the value that ended the
// chain, or by the end marker where it looped, left the data area or filled the block.
void buildDirectoryRuns(Program& p, std::uint32_t first) {
    ClusterList& list = p.clusterList;
    const std::uint64_t length = distinctClustersInChain(p, first);
    list.holdRuns(true);
    std::uint32_t cluster = first;
    for (std::uint64_t i = 0;; ++i) {
        if (!list.append(cluster)) return list.endWith(endMarker(p));
        const std::uint32_t next = getFatEntry(p, cluster);
        if (i + 1 == length) return list.endWith(isEndOfChain(p, next) ? next : endMarker(p));
        cluster = next;
    }
}

}  // namespace

bool directoryIsChain(const Program& p, const UneraseSearch& search) { return search.inSubdirectory || p.geometry.fat32; }

std::uint32_t directoryBytes(const Program& p, const UneraseSearch& search) {
    return directoryIsChain(p, search) ? p.geometry.bytesPerCluster : p.geometry.rootDirBytes;
}

void readDirectoryStart(Program& p, const UneraseSearch& search) {
    if (!directoryIsChain(p, search)) {
        readRootDirectory(p);
        return;
    }
    p.position.chainIndex = 0;
    p.position.currentCluster = p.clusterList.at(0);
    readCluster(p);
}

bool scanMatches(Program& p, const UneraseSearch& search, std::span<const std::uint8_t> pattern,
                 const std::function<bool(std::size_t offset)>& onMatch) {
    const std::uint32_t unitBytes = directoryBytes(p, search);
    for (;;) {
        for (std::size_t offset = 0; offset + UneraseSearch::entrySize <= unitBytes; offset += UneraseSearch::entrySize) {
            if (isVolumeLabel(p, offset)) continue;
            const auto name = std::span(p.sectorBuffer).subspan(offset, nameLength);
            if (std::equal(name.begin(), name.end(), pattern.begin()) && onMatch(offset)) return true;
        }
        if (!directoryIsChain(p, search)) return false;
        p.position.chainIndex = p.geometry.fat32 ? p.position.chainIndex + 1 : add16(p.position.chainIndex, 1);
        const std::uint32_t next = p.clusterList.at(p.position.chainIndex);
        if (isEndOfChain(p, next)) return false;
        p.position.currentCluster = next;
        readCluster(p);
    }
}

std::uint32_t lastCluster(const Program& p) {
    const VolumeGeometry& g = p.geometry;
    const std::uint64_t fatBytes = std::uint64_t{g.sectorsPerFat} * g.bytesPerSector;
    const std::uint64_t entries = g.fat32 ? fatBytes / 4 : g.fat16 ? fatBytes / 2 : fatBytes * 2 / 3;
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{g.clusterCount} + 1, entries == 0 ? 0 : entries - 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(last, g.fat32 ? 0x0FFFFFFF : 0xFFFF));
}

void takePattern(UneraseSearch& search) {
    search.restoreChar = search.recoverName[1];
    search.recoverName[1] = erasedMark;
}

void findCandidates(Program& p, UneraseSearch& search) {
    search.candidateCount = 0;
    scanMatches(p, search, search.pattern(), [&](std::size_t offset) {
        const auto entry = std::span(p.sectorBuffer).subspan(offset, UneraseSearch::entrySize);
        std::copy(entry.begin(), entry.end(), search.candidateTable[search.candidateCount].begin());
        ++search.candidateCount;
        return search.candidateCount == UneraseSearch::candidateCapacity;
    });
}

void listCandidates(Program& p, const UneraseSearch& search) {
    putString(p, "\r\n\n #       FILENAME       SIZE      DATE        TIME\r\n"
                 "----------------------------------------------------\r\n");
    for (std::uint8_t i = 0; i < search.candidateCount; ++i) {
        const std::span<const std::uint8_t> entry = search.candidateTable[i];
        putTwoDigits(p, static_cast<std::uint16_t>(i + 1));
        putChar(p, '.');
        putSpaces(p, 4);
        putEntryName(p, entry);
        putChar(p, '\t');
        putDecimal(p, longAt(entry, sizeOffset));
        putChar(p, '\t');
        putEntryDate(p, wordAt(entry, dateOffset));
        putSpaces(p, 4);
        putEntryTime(p, wordAt(entry, timeOffset));
        newline(p);
        // Ctrl-S holds the listing; nothing ends it early.
        static_cast<void>(checkBreak(p));
    }
}

void buildDirectoryChain(Program& p, std::uint32_t firstCluster) {
    if (p.geometry.fat32) return buildDirectoryRuns(p, firstCluster);
    // A damaged FAT can make a chain endless or send it outside the data area: a cluster
    // met again closes a loop, a link outside the area ends the chain as well, and the list
    // keeps its last element for the end-of-chain value.
    std::vector<bool> held(0x10000);
    std::size_t count = 0;
    auto cluster = static_cast<std::uint16_t>(firstCluster);
    p.clusterList.set(count++, cluster);
    held[cluster] = true;
    for (;;) {
        if (count == p.clusterList.capacity() - 1) break;
        const auto next = static_cast<std::uint16_t>(getFatEntry(p, cluster));
        if (isEndOfChain(p, next)) {
            p.clusterList.set(count, next);
            return;
        }
        if (held[next] || !isDataCluster(p, next)) break;
        p.clusterList.set(count++, next);
        held[next] = true;
        cluster = next;
    }
    p.clusterList.set(count, endMarker(p));
}

}  // namespace korve
