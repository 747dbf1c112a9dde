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

PatternMatcher::PatternMatcher(std::span<const std::uint8_t> pattern)
    : length_(std::min(pattern.size(), pattern_.size())) {
    std::copy_n(pattern.begin(), length_, pattern_.begin());
    std::size_t k = 0;
    for (std::size_t j = 1; j < length_; ++j) {
        while (k > 0 && pattern_[j] != pattern_[k]) k = fallback_[k - 1];
        if (pattern_[j] == pattern_[k]) ++k;
        fallback_[j] = static_cast<std::uint8_t>(k);
    }
}

std::optional<std::size_t> PatternMatcher::feed(std::span<const std::uint8_t> bytes, std::size_t from) {
    if (length_ == 0) return std::nullopt;
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    std::size_t i = from;
    while (i < end) {
        if (matched_ == 0) {
            // Nothing matched yet: skip straight to the next byte that can start an occurrence.
            const void* next = std::memchr(data + i, pattern_[0], end - i);
            if (next == nullptr) {
                fed_ += end - i;
                return std::nullopt;
            }
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data);
            fed_ += at - i;
            i = at;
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

std::span<const std::uint8_t> currentUnit(const Program& p) {
    return std::span<const std::uint8_t>(p.sectorBuffer).first(unitSize(p));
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
bool searchNextUnit(Program& p) {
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
        readSectorsAt(p, next, 1);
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

}  // namespace

ScanEnd scanForPattern(Program& p) {
    const EditorState& e = p.editor;
    PatternMatcher matcher(std::span(e.searchPattern).first(e.patternLength));
    std::size_t from = p.position.blockPointer;
    for (;;) {
        const std::span<const std::uint8_t> unit = currentUnit(p);
        while (const auto completed = matcher.feed(unit, from)) {
            // The occurrence on the pointed byte itself is the one just found (search again).
            if (matcher.bytesFed() == matcher.length()) {
                from = *completed + 1;
                continue;
            }
            // Line 23 as it stands when the occurrence is found, before the position moves.
            drawHeldBack(p);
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
            return ScanEnd::Stopped;
        }
        if (!searchNextUnit(p)) {
            drawHeldBack(p);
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
