// Search: the pattern entry of F5 and the forward scan of F5 and F7 over the volume's
// sectors or the file's clusters.
#include "editor/search.h"

#include <algorithm>
#include <cstring>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "editor/unit.h"
#include "program.h"

namespace korve {

PatternMatcher::PatternMatcher(std::span<const std::uint8_t> pattern, CandidateScan scan)
    : length_(std::min(pattern.size(), pattern_.size())), scan_(scanOf(scan)) {
    std::copy_n(pattern.begin(), length_, pattern_.begin());
    std::size_t k = 0;
    for (std::size_t j = 1; j < length_; ++j) {
        while (k > 0 && pattern_[j] != pattern_[k]) k = fallback_[k - 1];
        if (pattern_[j] == pattern_[k]) ++k;
        fallback_[j] = static_cast<std::uint8_t>(k);
    }
}

// Where nothing is matched, the bytes that cannot begin an occurrence are skipped at once:
// by memchr for a pattern of one byte, else by its first and last bytes together. Past the
// last place the pattern fits, a byte equal to its first may begin a partial match that
// carries over to the next piece: from there the matcher goes byte by byte.
std::size_t PatternMatcher::nextCandidate(const std::uint8_t* data, std::size_t i, std::size_t end) const {
    if (length_ == 1 || end - i < length_) {
        // Only the first byte can begin even a partial match.
        const void* next = std::memchr(data + i, pattern_[0], end - i);
        return next == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data);
    }
    return scan_(data, i, end, length_, pattern_[0], pattern_[length_ - 1]);
}

std::size_t PatternMatcher::clearUntil(std::span<const std::uint8_t> bytes, std::size_t from) const {
    if (matched_ > 0) return from;
    if (length_ == 0 || from >= bytes.size()) return bytes.size();
    return nextCandidate(bytes.data(), from, bytes.size());
}

std::optional<std::size_t> PatternMatcher::feed(std::span<const std::uint8_t> bytes, std::size_t from) {
    if (length_ == 0) return std::nullopt;
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    std::size_t i = from;
    while (i < end) {
        if (matched_ == 0) {
            const std::size_t at = nextCandidate(data, i, end);
            fed_ += at - i;
            i = at;
            if (i == end) return std::nullopt;
        }
        const std::uint8_t b = data[i];
        while (matched_ > 0 && b != pattern_[matched_]) matched_ = fallback_[matched_ - 1];
        if (b == pattern_[matched_]) ++matched_;
        ++i;
        ++fed_;
        if (matched_ == length_) {
            matched_ = fallback_[length_ - 1];
            return i - 1;
        }
    }
    return std::nullopt;
}

namespace {

// The sectors a sector-mode search has read in one transfer, from `first` on in `bytes`,
// stepped through one at a time as if each were read on its own. A run that cannot be read
// whole is read again a sector at a time, up to `singlyUntil`, so that a bad sector in it
// ends the search just where a read of that sector alone would. It lives as long as one
// search, which writes nothing.
struct SectorRun {
    SectorNumber first = 0;
    std::uint32_t count = 1;
    SectorNumber singlyUntil = 0;
    std::span<const std::uint8_t> bytes;  // the run's buffer, or the SectorBuffer

    bool holds(SectorNumber sector) const { return sector >= first && sector - first < count; }
};

// At most this much is read at once: a run stays in the processor's cache while it is searched.
constexpr std::size_t runBytes = 65536;

// Where a sector-mode search reads its runs. A wide volume's SectorBuffer holds a run; a
// narrow volume's holds 16 KB, so the search reads into a DOS memory block of its own (or,
// while memory is short, the SectorBuffer after all).
std::span<std::uint8_t> runBuffer(Program& p) { return p.searchRuns.empty() ? p.sectorBuffer : p.searchRuns; }

// That block, taken for one search and given back when it ends however it ends, so that
// the memory is there for the next volume's buffers.
class SearchRunBlock {
public:
    explicit SearchRunBlock(Program& p) : p_(p) {
        if (inFileMode(p) || p.geometry.wide || p.sectorBuffer.size() >= runBytes) return;
        constexpr auto paragraphs = static_cast<std::uint16_t>(runBytes / 16);
        p.searchRuns = p.sys.dos.allocateMemory(paragraphs).value_or(std::span<std::uint8_t>{});
    }
    SearchRunBlock(const SearchRunBlock&) = delete;
    SearchRunBlock& operator=(const SearchRunBlock&) = delete;
    ~SearchRunBlock() {
        if (!p_.searchRuns.empty()) static_cast<void>(p_.sys.dos.freeMemory(p_.searchRuns));
        p_.searchRuns = {};
    }

private:
    Program& p_;
};

std::span<const std::uint8_t> currentUnit(const Program& p, const SectorRun& run) {
    const std::size_t size = unitSize(p);
    if (inFileMode(p)) return std::span<const std::uint8_t>(p.sectorBuffer).first(size);
    return run.bytes.subspan(std::size_t{p.position.currentSector - run.first} * size, size);
}

// The current sector where the rest of the program expects it, at the SectorBuffer's start.
void keepCurrentSectorFirst(Program& p, SectorRun& run) {
    if (inFileMode(p)) return;
    if (run.bytes.data() == p.sectorBuffer.data() && p.position.currentSector == run.first) return;
    const std::span<const std::uint8_t> sector = currentUnit(p, run);
    std::copy(sector.begin(), sector.end(), p.sectorBuffer.begin());  // never onto bytes not yet copied
    run = {p.position.currentSector, 1, run.singlyUntil, p.sectorBuffer};
}

// How many sectors from FIRST one read of the search takes into BUFFER.
std::uint32_t runLength(const Program& p, const SectorRun& run, SectorNumber first, std::size_t buffer) {
    const VolumeGeometry& g = p.geometry;
    if (first < run.singlyUntil || g.bytesPerSector == 0) return 1;
    const std::size_t room = std::min(buffer, runBytes) / g.bytesPerSector;
    return static_cast<std::uint32_t>(std::min<std::size_t>({room, g.totalSectors - first, 0xFFFF}));
}

// Whether no occurrence can begin in the current sector from FROM on. The rest of the run is
// looked over at once for the next place one may begin; CLEAR, a byte of the volume, keeps
// that place for the sectors up to it.
bool nothingBeginsIn(const Program& p, const SectorRun& run, const PatternMatcher& matcher, std::size_t from,
                     std::uint64_t& clear) {
    const std::size_t size = unitSize(p);
    const std::uint64_t here = std::uint64_t{p.position.currentSector} * size + from;
    if (clear < here) {
        const std::uint64_t runStart = std::uint64_t{run.first} * size;
        const auto held = run.bytes.first(std::size_t{run.count} * size);
        clear = runStart + matcher.clearUntil(held, static_cast<std::size_t>(here - runStart));
    }
    return clear >= std::uint64_t{p.position.currentSector + 1} * size;
}

// The sectors after the current one that the scan passed over as well, in the run read
// (CLEAR reaches past each): each stepped through as the search's loop steps through a unit,
// checkBreak first, then the position moved on and line 23 drawn when seen, without looking
// at the sector again. The current sector is the last of them; false on a stop (Ctrl-C).
bool passOverFollowing(Program& p, const SectorRun& run, std::uint64_t clear, PatternMatcher& matcher) {
    const std::uint32_t size = p.geometry.bytesPerSector;
    for (SectorNumber next = p.position.currentSector + 1;
         run.holds(next) && clear >= (std::uint64_t{next} + 1) * size; ++next) {
        if (!checkBreak(p)) return false;
        p.position.currentSector = next;
        drawWhenSeen(p, drawPositionFields);
        matcher.pass(size);
    }
    return true;
}

// Sector FIRST, with those after it when they can be read at once.
void readRunFrom(Program& p, SectorRun& run, SectorNumber first) {
    const std::span<std::uint8_t> buffer = runBuffer(p);
    const std::uint32_t count = runLength(p, run, first, buffer.size());
    if (count > 1) {
        if (readSectorsIfReadable(p, first, static_cast<std::uint16_t>(count), buffer)) {
            run = {first, count, run.singlyUntil, buffer};
            return;
        }
        run.singlyUntil = first + count;
    }
    readSectorsAt(p, first, 1);  // a failure ends the run here, at the sector reached
    run = {first, 1, run.singlyUntil, p.sectorBuffer};
}

// Where a search began, to go back to when nothing is found.
struct UnitPosition {
    SectorNumber sector;
    std::uint32_t cluster;
    std::uint32_t chainIndex;
};

UnitPosition unitPosition(const Program& p) {
    return {p.position.currentSector, p.position.currentCluster, p.position.chainIndex};
}

void readUnitAt(Program& p, const UnitPosition& at) {
    if (inFileMode(p)) {
        p.position.chainIndex = at.chainIndex;
        p.position.currentCluster = at.cluster;
        readCluster(p);
    } else {
        p.position.currentSector = at.sector;
        readSector(p);
    }
}

void drawUnitFields(Program& p) {
    if (inFileMode(p))
        drawChainField(p);
    else
        drawPositionFields(p);
}

// The next unit of the search, shown on line 23 when the screen can be seen; false at the
// volume's last sector or the file's last cluster. Unlike the pointer's moves, the search
// never wraps to sector 0. The position moves only once the unit is read: a read that fails
// ends the run with line 23 showing the unit reached.
bool searchNextUnit(Program& p, SectorRun& run) {
    DiskPosition& at = p.position;
    if (inFileMode(p)) {
        const std::uint32_t next = p.clusterList.at(std::size_t{at.chainIndex} + 1);
        if (isEndOfChain(p, next)) return false;
        const SectorNumber first = clusterToSector(p, next);
        readSectorsAt(p, first, p.geometry.sectorsPerCluster);
        at.chainIndex = clusterWrap(p.geometry, at.chainIndex + 1);
        at.currentCluster = next;
        at.currentSector = first;
    } else {
        const VolumeGeometry& g = p.geometry;
        const SectorNumber next = addSectors(g, at.currentSector, 1);
        if (next == g.totalSectors) return false;
        if (!run.holds(next)) readRunFrom(p, run, next);
        at.currentSector = next;
    }
    drawWhenSeen(p, drawUnitFields);
    return true;
}

// The unit before the current one, for an occurrence that began in it.
UnitPosition unitBefore(const Program& p) {
    UnitPosition at = unitPosition(p);
    if (inFileMode(p)) {
        at.chainIndex = subClusters(p.geometry, at.chainIndex, 1);
        at.cluster = p.clusterList.at(at.chainIndex);
    } else {
        at.sector = subSectors(p.geometry, at.sector, 1);
    }
    return at;
}

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t comma = ',';

enum class HexEntry { Pattern, Empty, Invalid };

// Hex digits in pairs, blanks and commas between items skipped; a digit alone is a byte of
// its own ("4 D5A" gives 04 D5 0A).
HexEntry parseHexPattern(std::span<const std::uint8_t> typed, std::array<std::uint8_t, EditorState::patternCapacity>& bytes,
                         std::uint8_t& length) {
    length = 0;
    std::size_t i = 0;
    while (i < typed.size()) {
        const std::uint8_t c = typed[i];
        if (c == blank || c == comma) {
            ++i;
            continue;
        }
        if (!isHexDigit(c) || length == bytes.size()) return HexEntry::Invalid;
        std::uint8_t value = hexDigitValue(c);
        ++i;
        if (i < typed.size() && isHexDigit(typed[i])) {
            value = static_cast<std::uint8_t>(value * 16 + hexDigitValue(typed[i]));
            ++i;
        }
        bytes[length++] = value;
    }
    return length == 0 ? HexEntry::Empty : HexEntry::Pattern;
}

// For as long as a search runs, line 23's position fields are drawn by what changed.
class TrackedPositionFields {
public:
    explicit TrackedPositionFields(Program& p) : shown_(p.editor.shownFields) {
        shown_ = {};
        shown_.tracking = true;
    }
    TrackedPositionFields(const TrackedPositionFields&) = delete;
    TrackedPositionFields& operator=(const TrackedPositionFields&) = delete;
    ~TrackedPositionFields() { shown_ = {}; }

private:
    ShownPositionFields& shown_;
};

}  // namespace

ScanEnd scanForPattern(Program& p) {
    const TrackedPositionFields tracked(p);
    const SearchRunBlock runs(p);
    const EditorState& e = p.editor;
    PatternMatcher matcher(std::span(e.searchPattern).first(e.patternLength));
    std::size_t from = p.position.blockPointer;
    SectorRun run{.first = p.position.currentSector, .bytes = p.sectorBuffer};  // the current sector is read
    std::uint64_t clear = 0;
    for (;;) {
        const std::span<const std::uint8_t> unit = currentUnit(p, run);
        const bool passedOver = run.count > 1 && nothingBeginsIn(p, run, matcher, from, clear);
        if (passedOver) {
            matcher.pass(unit.size() - std::min(from, unit.size()));
            if (!passOverFollowing(p, run, clear, matcher)) {
                drawHeldBack(p);
                keepCurrentSectorFirst(p, run);
                return ScanEnd::Stopped;
            }
        }
        while (const auto completed = passedOver ? std::nullopt : matcher.feed(unit, from)) {
            // The occurrence on the pointed byte itself is the one just found (search again).
            if (matcher.bytesFed() == matcher.length()) {
                from = *completed + 1;
                continue;
            }
            // Line 23 as it stands when the occurrence is found, before the position moves.
            drawHeldBack(p);
            keepCurrentSectorFirst(p, run);
            const std::size_t back = matcher.length() - 1;
            if (*completed >= back) {
                p.position.blockPointer = static_cast<std::uint16_t>(*completed - back);
            } else {
                // It began in the unit before: its last bytes and the first of this one.
                const UnitPosition before = unitBefore(p);
                p.position.currentSector = before.sector;
                p.position.currentCluster = before.cluster;
                p.position.chainIndex = before.chainIndex;
                p.position.blockPointer = static_cast<std::uint16_t>(unitSize(p) + *completed - back);
            }
            return ScanEnd::Found;
        }
        if (!checkBreak(p)) {
            drawHeldBack(p);
            keepCurrentSectorFirst(p, run);
            return ScanEnd::Stopped;
        }
        if (!searchNextUnit(p, run)) {
            drawHeldBack(p);
            keepCurrentSectorFirst(p, run);
            return ScanEnd::NotFound;
        }
        from = 0;
    }
}

void searchAgain(Program& p) {
    if (!p.editor.patternSet) {
        errorSound(p);
        placePointer(p);
        return;
    }
    showStatus(p, " *** SEARCHING ***");
    cursorOff(p);
    const UnitPosition start = unitPosition(p);
    if (scanForPattern(p) == ScanEnd::Found) {
        successSound(p);
        readUnitAt(p, unitPosition(p));
    } else {
        // blockPointer is unchanged: the view is back where the search began.
        errorSound(p);
        readUnitAt(p, start);
    }
    redrawView(p);
}

void startSearch(Program& p) {
    unmarkPointer(p);
    clearStatusLine(p);
    p.keyEcho = true;
    const bool ascii = p.editor.displayMode == DisplayMode::Ascii;
    p.lineBuffer.maximum = ascii ? 16 : 48;
    promptSound(p);
    promptLine(p, ascii ? " Enter ASCII String To Search For: " : " Enter Hex Digits To Search For: ");

    const LineBuffer& line = p.lineBuffer;
    const std::span<const std::uint8_t> typed =
        std::span(line.text).first(line.count > 2 ? std::size_t{line.count} - 2 : 0);
    std::array<std::uint8_t, EditorState::patternCapacity> bytes{};
    std::uint8_t length = 0;
    HexEntry entry = HexEntry::Empty;
    if (ascii) {
        length = static_cast<std::uint8_t>(std::min(typed.size(), bytes.size()));
        std::copy_n(typed.begin(), length, bytes.begin());
        entry = length == 0 ? HexEntry::Empty : HexEntry::Pattern;
    } else {
        entry = parseHexPattern(typed, bytes, length);
    }
    // An entry refused or empty (blanks and commas alone included) leaves the last pattern.
    if (entry != HexEntry::Pattern) {
        if (entry == HexEntry::Invalid) errorSound(p);
        placePointer(p);
        return;
    }
    p.editor.searchPattern = bytes;
    p.editor.patternLength = length;
    p.editor.patternSet = true;
    searchAgain(p);
}

}  // namespace korve
