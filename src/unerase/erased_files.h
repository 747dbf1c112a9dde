// The un-erase's decisions, shared by its screens, the catalogue of erased files and the
// batch run: which erased entries a directory holds and the long names in front of them,
// whether a recovery is possible or refused and why, which clusters its chain takes, and
// the order of its writes. They work on the program's records over the platform's services;
// the FatBuffer must hold the volume's FAT (readFat) before any of them but the catalogue,
// which reads it, is called.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "unerase/entries.h"
#include "unerase/long_names.h"

namespace korve {

struct Program;
struct VolumeGeometry;

// A directory the un-erase reads.
struct DirectoryRef {
    std::uint32_t firstCluster = 0;  // 0: the root directory
    // An erased directory: only its first cluster is read, the one its recovery gives back.
    bool erased = false;
    friend bool operator==(const DirectoryRef&, const DirectoryRef&) = default;
};

// An erased file or directory as its directory holds it.
struct ErasedEntry {
    DirectorySlot entry;  // its first byte E5h
    std::optional<ErasedLongName> longName;

    bool isDirectory() const { return (entry.attributes() & direntry::directoryBit) != 0; }
    // The first letter the checksum of a whole long name in front of it gives.
    std::optional<std::uint8_t> firstLetter() const;
    // Its name as it comes back with that first letter.
    ShortName restoredName(std::uint8_t letter) const;
};

// A live sub-directory, as the un-erase's sub-directory prompt finds it.
struct LiveDirectory {
    ShortName alias{};
    std::optional<std::u16string> longName;
    std::uint32_t firstCluster = 0;
    std::size_t index = 0;  // of its entry in the directory
};

// What one reading of a directory gives, in directory order.
struct DirectoryContents {
    std::vector<ErasedEntry> erased;  // volume labels and long-name entries left out
    // The sub-directories before the end mark, "." and ".." left out.
    std::vector<LiveDirectory> subdirectories;
    // The names of every entry but the erased ones, volume labels and long-name entries.
    std::set<ShortName> names;

    // Whether an entry of this name is in the directory: a file coming back under it could
    // never be found, since DOS finds the first of two.
    bool holdsName(const ShortName& name) const;
    // The erased entry at that place whose bytes are still those given.
    const ErasedEntry* find(const DirectorySlot& entry) const;
};

// Whether the un-erase can work on the volume: its buffers hold a cluster, and on FAT12 and
// FAT16 the root directory and a FAT copy.
bool volumeFitsUnerase(const VolumeGeometry& g);

// Puts the directory's chain in the ClusterList and reads its start into the SectorBuffer;
// whether it is a chain of clusters (a sub-directory, or the root of FAT32) rather than the
// root area. A damaged FAT's chain ends where it loops or leaves the data area.
bool openDirectory(Program& p, const DirectoryRef& directory);
// Reads the directory from its start, as openDirectory left it (or readDirectoryStart).
DirectoryContents readDirectoryContents(Program& p, bool chain);

enum class RecoveryVerdict {
    Recoverable,        // its chain can be built (an empty file comes back without one)
    ChoiceOfStart,      // several free clusters may be where it begins: one must be chosen
    NameInUse,          // the name it would come back under is in the directory
    NoFirstCluster,     // it holds data but names no cluster of the volume
    FirstClusterInUse,  // its first cluster belongs to another file
    DirectoryGone,      // an erased directory whose first cluster no longer opens with its "."
    TooLong,            // its chain would be longer than the ClusterList holds
    NoFreeChain,        // too few free clusters from its first one on (or too scattered to hold)
    VolumeTooLarge,     // the volume's units do not fit the un-erase's buffers
    EntryGone,          // the entry is no longer in its directory as it was read
    StartNotChosen,     // a choice of first cluster was asked and not made
};

struct RecoveryPlan {
    RecoveryVerdict verdict = RecoveryVerdict::Recoverable;
    std::uint32_t clustersNeeded = 0;  // 0 for an empty file
    // Where the chain may begin, lowest first: the one start of a recoverable entry (none
    // for an empty file), or the candidates of a choice.
    std::vector<std::uint32_t> starts;
};

// What a recovery of the entry would do, decided before anything is written. When it is
// recoverable with a chain, the ClusterList holds that chain afterwards.
RecoveryPlan planRecovery(Program& p, std::span<const std::uint8_t> entry, bool nameInUse);

// The free clusters where the erased data may begin: the entry's own first cluster, or on a
// FAT32 volume of more than 65535 clusters whose entry has a high word of 0, every free
// cluster of its low word; for a directory only those that open with its "." entry.
std::vector<std::uint32_t> usableStarts(Program& p, std::span<const std::uint8_t> entry);

// A candidate first cluster, with what its first sector holds.
struct StartCandidate {
    std::uint32_t cluster = 0;
    bool zeros = false;  // its first sector holds nothing but zeros
    std::array<std::uint8_t, 16> firstBytes{};
};
// The candidates in the order they are offered: those whose first sector holds data, lowest
// first (the cluster the entry names, with its high word as stored, is the lowest), then the
// clusters of zeros, which were likely never written.
std::vector<StartCandidate> rankStarts(Program& p, std::span<const std::uint32_t> starts);

// Builds the new chain in the ClusterList: free clusters from startCluster upwards, wrapping
// after the last cluster, followed by the end marker; false when the volume has too few free
// ones. On FAT32 the list holds runs, and a chain in more runs than its block holds is
// refused too.
bool buildFreeChain(Program& p, std::uint32_t startCluster, std::uint32_t clustersNeeded);

enum class LongNameOutcome {
    None,         // no long name stood in front of the entry
    Restored,     // it names the file again
    OtherLetter,  // it names the short name with another first letter, and stays erased
    Incomplete,   // its entries cannot be a whole name, and stay erased
};

struct RecoveryResult {
    RecoveryVerdict verdict = RecoveryVerdict::EntryGone;
    bool written = false;
    std::uint32_t start = 0;  // the chain's first cluster; 0 for an empty file
    std::uint32_t clusters = 0;
    LongNameOutcome longName = LongNameOutcome::None;
    std::uint8_t longNameLetter = 0;  // the first letter that names the long name
};

// Asked when several first clusters are possible: the one chosen of the ranked candidates,
// or nothing.
using StartChooser =
    std::function<std::optional<std::uint32_t>(Program& p, const ErasedEntry&, std::span<const StartCandidate>)>;

// Brings back the erased entry of DIRECTORY read earlier (its place and bytes tell it), under
// its name with LETTER first: the directory is read afresh, the recovery planned, a start
// chosen where several are possible, and the writes made in their order (writeRecovery).
// Nothing is written unless the verdict is Recoverable.
RecoveryResult recoverErased(Program& p, const DirectoryRef& directory, const ErasedEntry& erased, std::uint8_t letter,
                             const StartChooser& choose);

// The writes of a recovery whose chain the ClusterList holds (none when CLUSTERS is 0), in
// their order: every FAT copy, FSInfo's free count, the short entry (its first letter and
// its first cluster), then the long name's sequence numbers. Cut off between two of them,
// the volume holds at worst clusters in use that no entry names (which a disk check
// reclaims), or a file under its short name whose long name is still erased: never an entry
// naming free clusters, nor a long name that names no entry.
void writeRecovery(Program& p, const ErasedEntry& erased, std::uint8_t letter, std::uint32_t start,
                   std::uint32_t clusters, bool withLongName);

// One step of a path from the root: a directory as the sub-directory prompt takes it.
struct PathStep {
    ShortName alias{};  // an erased directory's first byte is its letter, or '?' where none is known
    std::optional<std::u16string> longName;
    bool erased = false;
};

// An erased file or directory the catalogue found.
struct CataloguedEntry {
    std::vector<PathStep> path;  // the directories from the root down; empty in the root
    DirectoryRef directory;
    ErasedEntry erased;
    std::uint32_t firstCluster = 0;  // as the entry names it, on FAT32 with its high word as stored
    RecoveryPlan plan;  // with the first letter its long name gives, where it gives one
};

struct Catalogue {
    std::vector<CataloguedEntry> entries;
    // False on a volume too large for the un-erase: only its root area, where that fits the
    // buffers, was read, since the FAT that leads to the sub-directories does not.
    bool wholeVolume = true;
};

// Every erased file and directory in every directory reachable from the root: the live
// sub-directories, and the erased ones whose first cluster still opens with their "." entry.
// Each directory once, in directory order, what lies in a directory just after its entry.
Catalogue catalogueErasedFiles(Program& p);

}  // namespace korve
