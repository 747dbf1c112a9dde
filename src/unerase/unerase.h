// The un-erase: the search for erased directory entries with a similar name, their listing
// and choice, and the rebuilding of the chosen file's chain in the FAT.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/shell.h"
#include "unerase/erased_files.h"

namespace korve {

struct Program;

// One run of the dialogue, from the warning to the recovery; nothing of it outlives the run.
struct UneraseSearch {
    static constexpr std::size_t entrySize = 32;
    // Only 1 to 99 can be typed at the number prompt: further matches are not kept.
    static constexpr std::size_t candidateCapacity = 99;

    bool inSubdirectory = false;
    std::uint32_t subdirectoryCluster = 0;  // where the sub-directory's chain begins
    // A drive byte and the 11 name characters; once the match starts, the first is E5h.
    std::array<std::uint8_t, 12> recoverName{};
    std::uint8_t restoreChar = 0;
    // The matching entries as read, with the long names in front of them.
    std::vector<ErasedEntry> candidateTable;
    std::uint8_t candidateCount = 0;
    std::uint8_t selectedNumber = 0;

    std::span<const std::uint8_t> pattern() const { return std::span(recoverName).subspan(1); }
    DirectoryRef directory() const { return {inSubdirectory ? subdirectoryCluster : 0}; }
};

// F5 of the main menu.
MenuEntry unEraseMode(Program& p);

// The parts of the dialogue, on a search whose name is set and whose directory data (the
// root area, or the first cluster of the directory's chain in the ClusterList)
// have just been read.
void takePattern(UneraseSearch& search);
void findCandidates(Program& p, UneraseSearch& search);
void listCandidates(Program& p, const UneraseSearch& search);
// Builds the directory's chain in the ClusterList from its first cluster (in runs on
// FAT32). The walk stops where the chain comes back on a cluster it holds, links outside
// the data area or the list is full, and the list always ends with an end-of-chain value.
void buildDirectoryChain(Program& p, std::uint32_t firstCluster);
MenuEntry recoverEntry(Program& p, UneraseSearch& search);

// An erased entry as the listing shows it, from the name on, the name beginning at COLUMN
// (0-based): "?" for its first character, the size, date and time, and the long name, where
// a whole one stands in front of it, cut to the screen's width. Without a newline.
void putErasedEntry(Program& p, std::uint8_t column, const ErasedEntry& erased);

}  // namespace korve
