// The catalogue of erased files: every directory reachable from the root read as the
// un-erase reads it, and each erased entry's verdict decided by the un-erase's own plan.
#include <algorithm>
#include <set>
#include <vector>

#include "disk/transfers.h"
#include "program.h"
#include "unerase/erased_files.h"

namespace korve {

namespace {

// A directory being read, and how far its items have been taken.
struct Frame {
    DirectoryRef directory;
    std::vector<PathStep> path;
    DirectoryContents contents;
    std::size_t nextErased = 0, nextLive = 0;
};

struct Walk {
    Program& p;
    Catalogue& catalogue;
    std::set<std::uint32_t> visited;  // the first clusters of the directories read
    std::vector<Frame> stack;

    void open(const DirectoryRef& directory, std::vector<PathStep> path) {
        if (directory.firstCluster != 0 && !visited.insert(directory.firstCluster).second) return;
        stack.push_back({directory, std::move(path), readDirectoryContents(p, openDirectory(p, directory))});
    }

    // The erased entry's line, and where it is a directory whose data are still there, the
    // directory itself: at the first of its starts as the choice ranks them.
    void take(Frame& frame, const ErasedEntry& erased) {
        const std::optional<std::uint8_t> letter = erased.firstLetter();
        const bool nameInUse = letter && frame.contents.holdsName(erased.restoredName(*letter));
        catalogue.entries.push_back({frame.path, frame.directory, erased, firstClusterOf(p, erased.entry.bytes),
                                     planRecovery(p, erased.entry.bytes, nameInUse)});
        if (!erased.isDirectory() || !volumeFitsUnerase(p.geometry)) return;
        const std::vector<std::uint32_t> starts = usableStarts(p, erased.entry.bytes);
        if (starts.empty()) return;
        const std::uint32_t start = starts.size() == 1 ? starts.front() : rankStarts(p, starts).front().cluster;
        PathStep step{erased.restoredName(letter.value_or('?')), std::nullopt, true};
        if (letter) step.longName = erased.longName->name.text;
        std::vector<PathStep> path = frame.path;
        path.push_back(std::move(step));
        open({start, true}, std::move(path));
    }

    void take(Frame& frame, const LiveDirectory& directory) {
        if (!isDataCluster(p, directory.firstCluster)) return;
        std::vector<PathStep> path = frame.path;
        path.push_back({directory.alias, directory.longName, false});
        open({directory.firstCluster}, std::move(path));
    }

    // Takes the next item of the directory on top, in directory order; false when it has none.
    bool takeNext() {
        Frame& frame = stack.back();
        const auto& erased = frame.contents.erased;
        const auto& live = frame.contents.subdirectories;
        const bool erasedLeft = frame.nextErased < erased.size(), liveLeft = frame.nextLive < live.size();
        if (!erasedLeft && !liveLeft) return false;
        // Copied: taking it may read another directory onto the stack, which moves the frames.
        if (erasedLeft && (!liveLeft || erased[frame.nextErased].entry.index < live[frame.nextLive].index)) {
            const ErasedEntry item = erased[frame.nextErased++];
            take(frame, item);
        } else {
            const LiveDirectory item = live[frame.nextLive++];
            take(frame, item);
        }
        return true;
    }
};

}  // namespace

Catalogue catalogueErasedFiles(Program& p) {
    Catalogue catalogue;
    Walk walk{p, catalogue, {}, {}};
    if (!volumeFitsUnerase(p.geometry)) {
        catalogue.wholeVolume = false;
        // The root area alone, where it fits: every chain needs the FAT.
        if (p.geometry.fat32 || !p.geometry.rootDirectoryFits) return catalogue;
        walk.stack.push_back({DirectoryRef{}, {}, readDirectoryContents(p, openDirectory(p, DirectoryRef{}))});
        walk.stack.back().contents.subdirectories.clear();
    } else {
        readFat(p);
        if (p.geometry.fat32) walk.visited.insert(p.geometry.rootCluster);
        walk.open(DirectoryRef{}, {});
    }
    while (!walk.stack.empty())
        if (!walk.takeNext()) walk.stack.pop_back();
    return catalogue;
}

}  // namespace korve
