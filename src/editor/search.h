// The search's pieces below its commands: the matcher that is fed one unit at a time, and
// the scan that walks the units from the pointer on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "editor/records.h"

namespace korve {

struct Program;

// How the matcher passes over bytes where no occurrence can begin: a byte at a time, or 32
// or 128 positions a step on processors that have the vector instructions for it.
enum class CandidateScan : std::uint8_t { Bytes, Avx2, Avx512 };
// One of them: from position I up to END, for a pattern of LENGTH bytes that begins with
// FIRST and ends with LAST, the next position where an occurrence may begin.
using CandidateScanner = std::size_t (*)(const std::uint8_t* data, std::size_t i, std::size_t end,
                                         std::size_t length, std::uint8_t first, std::uint8_t last);

// The loop of one of them.
CandidateScanner scanOf(CandidateScan scan);
// The scans this processor can run, the widest last.
std::vector<CandidateScan> candidateScansHere();
CandidateScan widestCandidateScan();

// Finds every occurrence of a pattern in bytes fed to it a piece at a time, overlapping
// ones and those that run from one piece into the next included: a byte that breaks a
// partial match goes on from the longest start of the pattern that still matches, so
// "lo" is found in "hello".
class PatternMatcher {
public:
    explicit PatternMatcher(std::span<const std::uint8_t> pattern, CandidateScan scan = widestCandidateScan());
    // Compares bytes[from] onwards; the offset of the byte that completes the next
    // occurrence, or nothing when the bytes end first. The partial match carries over to
    // the next call.
    std::optional<std::size_t> feed(std::span<const std::uint8_t> bytes, std::size_t from);
    // The bytes fed so far, up to and including the one that completed the last occurrence.
    std::uint64_t bytesFed() const { return fed_; }
    std::size_t length() const { return length_; }
    // Where from bytes[from] on the next occurrence may begin, FROM itself while a partial
    // match is under way, bytes.size() when none can: the bytes before it need no feeding.
    std::size_t clearUntil(std::span<const std::uint8_t> bytes, std::size_t from) const;
    // COUNT bytes that clearUntil passed over, counted as fed.
    void pass(std::size_t count) { fed_ += count; }

private:
    // The first position from I on where an occurrence may begin, or nearer END than the
    // pattern's length a partial match; END when no byte left can begin either.
    std::size_t nextCandidate(const std::uint8_t* data, std::size_t i, std::size_t end) const;

    std::array<std::uint8_t, EditorState::patternCapacity> pattern_{};
    // For each matched length j + 1, the longest proper start of the pattern that is also
    // an end of the j + 1 bytes matched.
    std::array<std::uint8_t, EditorState::patternCapacity> fallback_{};
    std::size_t length_ = 0;
    CandidateScanner scan_;
    std::size_t matched_ = 0;
    std::uint64_t fed_ = 0;
};

enum class ScanEnd { Found, NotFound, Stopped };

// The search proper: from the pointed byte through the rest of the unit and the units after
// it (sector mode: up to the volume's last sector; file mode: up to the chain's last
// cluster), reading each into the SectorBuffer and showing it on line 23 whenever the
// screen can be seen (drawWhenSeen), with checkBreak after each unit. An occurrence that
// starts on the pointed byte is passed over. On Found the position names the unit and offset
// of the occurrence's first byte, and the unit is not read again; otherwise the position is
// that of the last unit read. Line 23 is up to date on every return.
ScanEnd scanForPattern(Program& p);

}  // namespace korve
