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
    std::size_t nextErased = 0, nextLive = 0, nextUnnamed = 0;
};

struct Walk {
    Program& p;
    Catalogue& catalogue;
    bool withUnnamed = false;  // the live entries whose long name is still erased too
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
        catalogue.entries.push_back({frame.path, frame.directory, erased, false, firstClusterOf(p, erased.entry.bytes),
                                     planRecovery(p, erased.entry.bytes, nameInUse)});
        if (!erased.isDirectory() || !volumeFitsUnerase(p.geometry)) return;
        const std::optional<std::uint32_t> start = erasedDirectoryStart(p, erased);
        if (!start) return;
        PathStep step{erased.restoredName(letter.value_or('?')), std::nullopt, true};
        if (letter) step.longName = erased.longName->name.text;
        std::vector<PathStep> path = frame.path;
        path.push_back(std::move(step));
        open({*start, true}, std::move(path));
    }

    void take(Frame& frame, const LiveDirectory& directory) {
        if (!isDataCluster(p, directory.firstCluster)) return;
        std::vector<PathStep> path = frame.path;
        path.push_back({directory.alias, directory.longName, false});
        // Under the long name it is getting back.
        if (withUnnamed && !directory.longName)
            for (const UnnamedEntry& unnamed : frame.contents.unnamed)
                if (unnamed.entry.index == directory.index) path.back().longName = unnamed.longName.name.text;
        open({directory.firstCluster}, std::move(path));
    }

    void take(Frame& frame, const UnnamedEntry& unnamed) {
        catalogue.entries.push_back({frame.path, frame.directory, {unnamed.entry, unnamed.longName}, true,
                                     firstClusterOf(p, unnamed.entry.bytes), {}});
    }

    // Takes the next item of the directory on top, in directory order (a live directory's
    // long name before the directory); false when it has none.
    bool takeNext() {
        Frame& frame = stack.back();
        const auto& erased = frame.contents.erased;
        const auto& live = frame.contents.subdirectories;
        const auto& unnamed = frame.contents.unnamed;
        constexpr std::size_t none = SIZE_MAX;
        const std::size_t erasedAt = frame.nextErased < erased.size() ? erased[frame.nextErased].entry.index : none;
        const std::size_t liveAt = frame.nextLive < live.size() ? live[frame.nextLive].index : none;
        const std::size_t unnamedAt =
            withUnnamed && frame.nextUnnamed < unnamed.size() ? unnamed[frame.nextUnnamed].entry.index : none;
        const std::size_t next = std::min({erasedAt, liveAt, unnamedAt});
        if (next == none) return false;
        // Copied: taking it may read another directory onto the stack, which moves the frames.
        if (next == erasedAt) {
            const ErasedEntry item = erased[frame.nextErased++];
            take(frame, item);
        } else if (next == unnamedAt) {
            const UnnamedEntry item = unnamed[frame.nextUnnamed++];
            take(frame, item);
        } else {
            const LiveDirectory item = live[frame.nextLive++];
            take(frame, item);
        }
        return true;
    }

    void run() {
        while (!stack.empty())
            if (!takeNext()) stack.pop_back();
    }
};

}  // namespace

Catalogue catalogueErasedFiles(Program& p) {
    Catalogue catalogue;
    Walk walk{p, catalogue, false, {}, {}};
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
    walk.run();
    return catalogue;
}

Catalogue catalogueUnder(Program& p, const DirectoryRef& directory, std::vector<PathStep> path, bool unnamed) {
    Catalogue catalogue;
    Walk walk{p, catalogue, unnamed, {}, {}};
    if (directory.firstCluster == 0 && p.geometry.fat32) walk.visited.insert(p.geometry.rootCluster);
    walk.open(directory, std::move(path));
    walk.run();
    return catalogue;
}

Catalogue catalogueOf(Program& p, const DirectoryRef& directory, std::vector<PathStep> path,
                      const DirectoryContents& contents, const ErasedEntry& erased, bool unnamed) {
    Catalogue catalogue;
    Walk walk{p, catalogue, unnamed, {}, {}};
    // The directory holding it with it alone: its names still tell whether its own is in use.
    DirectoryContents alone{{erased}, {}, {}, contents.names};
    walk.stack.push_back({directory, std::move(path), std::move(alone)});
    if (directory.firstCluster != 0) walk.visited.insert(directory.firstCluster);
    walk.run();
    return catalogue;
}

}  // namespace korve
