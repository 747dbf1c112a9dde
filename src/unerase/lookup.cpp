// The search for erased entries whose name matches the one typed, in the raw directory
// data (the directory services never return erased entries), and their listing.
#include <algorithm>
#include <deque>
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

constexpr std::uint8_t screenColumns = 80;
constexpr std::uint8_t tabWidth = 8;

void putEntryName(Program& p, std::span<const std::uint8_t> entry) {
    putChar(p, '?');
    for (std::size_t i = 1; i < 8; ++i) putChar(p, entry[i]);
    putChar(p, '.');
    for (std::size_t i = 8; i < nameLength; ++i) putChar(p, entry[i]);
}

// The year as the listing shows it. The year field counts from 1980 and reaches 2107:
// shown in two digits, 2027 as 27, so that the time after it stays in its column.
std::uint16_t listedYear(std::uint16_t date) { return static_cast<std::uint16_t>((80 + (date >> 9)) % 100); }

void putEntryDate(Program& p, std::uint16_t date) {
    putTwoDigits(p, (date >> 5) & 0x0F);
    putChar(p, '-');
    putTwoDigits(p, date & 0x1F);
    putChar(p, '-');
    putTwoDigits(p, listedYear(date));
}

void putEntryTime(Program& p, std::uint16_t time) {
    putTwoDigits(p, time >> 11);
    putChar(p, ':');
    putTwoDigits(p, (time >> 5) & 0x3F);
    putChar(p, ':');
    putTwoDigits(p, static_cast<std::uint16_t>((time & 0x1F) * 2));
}

std::uint8_t digitsOf(std::uint32_t value) {
    std::uint8_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

// Where a tab moves the cursor to: the next multiple of 8, or nowhere at the last ones.
std::uint8_t afterTab(std::uint8_t column) {
    const auto next = static_cast<std::uint8_t>((column + tabWidth) & ~(tabWidth - 1));
    return next < screenColumns ? next : column;
}

// The column after the time of an entry whose name began at COLUMN, as the tabs place it.
std::uint8_t columnAfterTime(std::uint8_t column, std::span<const std::uint8_t> entry) {
    column = afterTab(static_cast<std::uint8_t>(column + 12));
    column = afterTab(static_cast<std::uint8_t>(column + digitsOf(longAt(entry, sizeOffset))));
    const std::uint8_t year = std::max<std::uint8_t>(2, digitsOf(listedYear(wordAt(entry, dateOffset))));
    return static_cast<std::uint8_t>(column + 6 + year + 4 + 8);
}

// A long name's characters as the screen shows them: printable ASCII as it is, anything
// else (which the console could take for a control code) as "?", a surrogate pair as one.
void putLongName(Program& p, const std::u16string& name, std::size_t room) {
    for (std::size_t i = 0; i < name.size() && room > 0; ++i, --room) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) ++i;
        putChar(p, c >= 0x20 && c <= 0x7E ? static_cast<std::uint8_t>(c) : '?');
    }
}

// A label, or a long-name entry, which carries the label bit too: it names no file, and
// the chain of clusters it claims is nobody's.
bool isVolumeLabel(std::span<const std::uint8_t> entry) { return (entry[attributeOffset] & volumeLabelBit) != 0; }

bool isDotEntry(std::span<const std::uint8_t> entry) {
    static constexpr char dot[] = ".          ", dotDot[] = "..         ";
    return std::equal(dot, dot + nameLength, entry.begin()) || std::equal(dotDot, dotDot + nameLength, entry.begin());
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

// The one cluster an erased directory's recovery gives back, as its chain.
void holdOneCluster(Program& p, std::uint32_t cluster) {
    ClusterList& list = p.clusterList;
    if (p.geometry.fat32) {
        list.holdRuns(true);
        list.append(cluster);
        list.endWith(endMarker(p));
        return;
    }
    list.set(0, static_cast<std::uint16_t>(cluster));
    list.set(1, static_cast<std::uint16_t>(endMarker(p)));
}

// The entries just before the one walked, as many as a long name and one more can take.
class RecentEntries {
public:
    void add(const DirectorySlot& entry) {
        if (entries_.size() == longname::mostEntries + 1) entries_.pop_front();
        entries_.push_back(entry);
    }
    std::vector<DirectorySlot> all() const { return {entries_.begin(), entries_.end()}; }

private:
    std::deque<DirectorySlot> entries_;
};

}  // namespace

bool directoryIsChain(const Program& p, const UneraseSearch& search) { return search.inSubdirectory || p.geometry.fat32; }

std::uint32_t directoryBytes(const Program& p, bool chain) {
    return chain ? p.geometry.bytesPerCluster : p.geometry.rootDirBytes;
}

void readDirectoryStart(Program& p, bool chain) {
    if (!chain) {
        readRootDirectory(p);
        return;
    }
    p.position.chainIndex = 0;
    p.position.currentCluster = p.clusterList.at(0);
    readCluster(p);
}

void walkDirectory(Program& p, bool chain, const std::function<void(const DirectorySlot&)>& onEntry) {
    const std::uint32_t unitBytes = directoryBytes(p, chain);
    DirectorySlot slot;
    for (;;) {
        slot.place.cluster = chain ? p.position.currentCluster : 0;
        for (std::uint32_t offset = 0; offset + direntry::size <= unitBytes; offset += direntry::size, ++slot.index) {
            slot.place.offset = offset;
            std::copy_n(p.sectorBuffer.begin() + offset, direntry::size, slot.bytes.begin());
            onEntry(slot);
        }
        if (!chain) return;
        p.position.chainIndex = p.geometry.fat32 ? p.position.chainIndex + 1 : add16(p.position.chainIndex, 1);
        const std::uint32_t next = p.clusterList.at(p.position.chainIndex);
        if (isEndOfChain(p, next)) return;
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

std::optional<std::uint8_t> ErasedEntry::firstLetter() const {
    if (!longName || !longName->whole) return std::nullopt;
    return longName->firstLetter;
}

ShortName ErasedEntry::restoredName(std::uint8_t letter) const {
    ShortName name = entry.name();
    name[0] = letter;
    return name;
}

bool DirectoryContents::holdsName(const ShortName& name) const { return names.contains(name); }

const ErasedEntry* DirectoryContents::find(const DirectorySlot& entry) const {
    const auto found = std::ranges::find_if(
        erased, [&](const ErasedEntry& e) { return e.entry.place == entry.place && e.entry.bytes == entry.bytes; });
    return found == erased.end() ? nullptr : &*found;
}

bool openDirectory(Program& p, const DirectoryRef& directory) {
    const bool chain = directory.firstCluster != 0 || p.geometry.fat32;
    if (directory.erased)
        holdOneCluster(p, directory.firstCluster);
    else if (chain)
        buildDirectoryChain(p, directory.firstCluster != 0 ? directory.firstCluster : p.geometry.rootCluster);
    readDirectoryStart(p, chain);
    return chain;
}

DirectoryContents readDirectoryContents(Program& p, bool chain) {
    DirectoryContents contents;
    RecentEntries recent;
    bool ended = false;
    walkDirectory(p, chain, [&](const DirectorySlot& slot) {
        const std::span<const std::uint8_t> bytes = slot.bytes;
        ended = ended || bytes[0] == endMark;
        if (!isVolumeLabel(bytes)) {
            if (bytes[0] == erasedMark) {
                contents.erased.push_back({slot, erasedLongNameBefore(recent.all(), bytes)});
            } else {
                contents.names.insert(slot.name());
                if (!ended && (slot.attributes() & directoryBit) != 0 && !isDotEntry(bytes))
                    contents.subdirectories.push_back(
                        {slot.name(), liveLongNameBefore(recent.all(), bytes), firstClusterOf(p, bytes), slot.index});
            }
        }
        recent.add(slot);
    });
    return contents;
}

void takePattern(UneraseSearch& search) {
    search.restoreChar = search.recoverName[1];
    search.recoverName[1] = erasedMark;
}

void findCandidates(Program& p, UneraseSearch& search) {
    search.candidateTable.clear();
    for (ErasedEntry& erased : readDirectoryContents(p, directoryIsChain(p, search)).erased) {
        if (search.candidateTable.size() == UneraseSearch::candidateCapacity) break;
        const auto name = std::span(erased.entry.bytes).first(nameLength);
        if (std::ranges::equal(name, search.pattern())) search.candidateTable.push_back(std::move(erased));
    }
    search.candidateCount = static_cast<std::uint8_t>(search.candidateTable.size());
}

void putErasedEntry(Program& p, std::uint8_t column, const ErasedEntry& erased) {
    const std::span<const std::uint8_t> entry = erased.entry.bytes;
    putEntryName(p, entry);
    putChar(p, '\t');
    putDecimal(p, longAt(entry, sizeOffset));
    putChar(p, '\t');
    putEntryDate(p, wordAt(entry, dateOffset));
    putSpaces(p, 4);
    putEntryTime(p, wordAt(entry, timeOffset));
    if (!erased.longName || !erased.longName->whole) return;
    const std::uint8_t at = static_cast<std::uint8_t>(columnAfterTime(column, entry) + 2);
    if (at >= screenColumns) return;
    putSpaces(p, 2);
    putLongName(p, erased.longName->name.text, screenColumns - at);
}

void listCandidates(Program& p, const UneraseSearch& search) {
    const bool longNames = std::ranges::any_of(search.candidateTable, [](const ErasedEntry& e) {
        return e.longName && e.longName->whole;
    });
    putString(p, "\r\n\n #       FILENAME       SIZE      DATE        TIME");
    // Only where there is one to show: a volume without long names keeps its screen.
    if (longNames) putString(p, "    LONG NAME");
    putString(p, "\r\n----------------------------------------------------\r\n");
    for (std::uint8_t i = 0; i < search.candidateCount; ++i) {
        putTwoDigits(p, static_cast<std::uint16_t>(i + 1));
        putChar(p, '.');
        putSpaces(p, 4);
        putErasedEntry(p, 7, search.candidateTable[i]);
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
