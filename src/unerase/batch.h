// The un-erase without its screens, over many files at once: the erased files and
// directories that paths name, brought back each erased directory before what it holds by the
// un-erase's own recovery (recoverErased), and the data of a file brought back read along its
// new chain. The FatBuffer must hold the volume's FAT (readFat) first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "unerase/erased_files.h"

namespace korve {

// An entry to bring back: an erased file or directory, or a live one whose long name is
// still erased in front of it (a recovery cut off before the long name), which gets it back.
struct BatchItem {
    // Its directories from the root; the erased ones under the names they come back with.
    std::vector<PathStep> path;
    DirectoryRef directory;
    ErasedEntry erased;  // with `unnamed`, the live entry and its erased long name
    bool unnamed = false;
    std::uint8_t letter = 0;  // the first letter it comes back with

    // Its own name as it comes back: its long name where a whole one names it.
    PathStep step() const;
};

// What a path names.
struct Selection {
    bool found = false;           // something of that name: an erased entry or a live directory
    bool volumeTooLarge = false;  // the un-erase cannot work on the volume, so nothing was looked for
    std::vector<BatchItem> items;  // each erased directory before what it holds
};

// The entries the path names. STEPS are its directories and last its file or directory
// from the root (none for the root itself), each a long name or an 8.3 alias, letters A to Z
// in either case. An erased entry's alias takes "?" or any letter first where no long name
// tells that letter, and the letter typed is the one it comes back with; else DEFAULT
// LETTER. A live directory names every erased file and directory under it, an erased
// directory itself and what it holds; the erased directories the path goes through come
// first. With UNNAMED, the live entries whose long name is still erased are taken too.
Selection selectErased(Program& p, std::span<const std::u16string> steps, std::uint8_t defaultLetter, bool unnamed);

// Adds to ALL the items of MORE that it does not hold yet, in their order.
void addNewItems(std::vector<BatchItem>& all, const std::vector<BatchItem>& more);

struct BatchOutcome {
    RecoveryResult result;
    // The candidates, ranked, where a choice of first cluster was asked.
    std::vector<StartCandidate> candidates;
    // Its erased directory did not come back in this run, so nothing was tried.
    bool directoryNotBack = false;
};

// Brings back items in their order, keeping which erased directories came back.
class BatchRecovery {
public:
    // TAKEFIRSTRANKED: where a choice of first cluster is asked, the first-ranked candidate
    // is taken; otherwise the entry is refused and its outcome names the candidates.
    BatchRecovery(Program& p, bool takeFirstRanked) : p_(p), takeFirstRanked_(takeFirstRanked) {}

    BatchOutcome bringBack(const BatchItem& item);

private:
    Program& p_;
    bool takeFirstRanked_;
    std::vector<std::uint32_t> directoriesBack_;  // the first clusters of the erased ones brought back
};

// Reads the data of a file brought back from START along its chain as the FAT now holds it,
// SIZE bytes, handed to TAKE a cluster at a time (the last one cut to the size); false when
// TAKE refuses some or the chain ends too soon.
bool readRecoveredFile(Program& p, std::uint32_t start, std::uint32_t size,
                       const std::function<bool(std::span<const std::uint8_t>)>& take);

}  // namespace korve
