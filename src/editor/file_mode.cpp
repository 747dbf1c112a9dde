// The entry to file mode: the name prompt, the lookup in the current directory through
// DOS, and the file's chain of clusters from the FAT into the ClusterList.
#include <string_view>
#include <vector>

#include "console/keyboard.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t fileNameLength = 12;

// Entry 0 is the first cluster, each further entry the FAT entry of the one before, and the
// last the value that ended the walk. A chain that comes back on a cluster it holds, links
// outside the data area or would outgrow the list ends there with an end-of-chain value of
// the list's own, so a damaged FAT can neither overrun the list, loop the editor nor send
// it past the disk.
void buildClusterList(Program& p, std::uint16_t first) {
    ClusterList& list = p.clusterList;
    std::vector<bool> held(0x10000, false);
    list.set(0, first);
    held[first] = true;
    p.fatParity = (first & 1) != 0 ? FatParity::Odd : FatParity::Even;
    readFat(p);
    for (std::size_t count = 1;; ++count) {
        const auto next = static_cast<std::uint16_t>(getFatEntry(p, list.at(count - 1)));
        if (isEndOfChain(p, next)) {
            list.set(count, next);
            return;
        }
        if (held[next] || !isDataCluster(p, next) || count == p.clusterList.capacity() - 1) {
            list.set(count, static_cast<std::uint16_t>(endMarker(p)));
            return;
        }
        held[next] = true;
        list.set(count, next);
    }
}

// A FAT32 chain, of up to millions of clusters, goes into the list's runs. A flag per
// possible cluster number would take 256 MB: the walk takes at most one step per cluster of
// the volume instead, as a chain without a loop does, and ends with the list's own end
// value when a loop or a link outside the data area makes it longer, or when its runs
// outgrow the block.
void buildRunList(Program& p, std::uint32_t first) {
    ClusterList& list = p.clusterList;
    list.holdRuns(true);
    list.append(first);
    readFat(p);
    for (std::uint32_t cluster = first, steps = 1;; ++steps) {
        const std::uint32_t next = getFatEntry(p, cluster);
        if (isEndOfChain(p, next)) return list.endWith(next);
        if (!isDataCluster(p, next) || steps >= p.geometry.clusterCount || !list.append(next))
            return list.endWith(endMarker(p));
        cluster = next;
    }
}

}  // namespace

void buildFileChain(Program& p, std::uint32_t first) {
    if (p.geometry.fat32)
        buildRunList(p, first);
    else
        buildClusterList(p, static_cast<std::uint16_t>(first));
}

MenuEntry enterFileMode(Program& p) {
    // The editor shows a whole cluster from the SectorBuffer and follows the chain in the
    // FatBuffer: a volume whose units outgrow them, or whose cluster is more than its 16-bit
    // pointer reaches, is refused before anything is read.
    const VolumeGeometry& g = p.geometry;
    if (!g.clusterFits || !g.fatFits || g.bytesPerCluster > largestEditedCluster) {
        showError(p, "** VOLUME TOO LARGE FOR FILE MODE **");
        return MenuEntry::KeepStatus;
    }
    promptSound(p);
    p.lineBuffer.maximum = fileNameLength;
    promptLine(p, " Enter File Name: ");
    if (p.lineBuffer.count <= 2) {
        errorSound(p);
        return MenuEntry::Reset;
    }
    platform::Dos& dos = p.sys.dos;
    if (dos.parseFileName(p.lineBuffer.typed(), platform::Dos::skipLeadingSeparators, p.lookupFcb.unopenedBlock()).code != 0) {
        showError(p, "** BAD FILE NAME **");
        return MenuEntry::KeepStatus;
    }
    // Whatever drive the name gave, the file is looked for on the current one.
    p.lookupFcb.drive() = static_cast<std::uint8_t>(p.geometry.drive + 1);
    if (dos.searchFirst(p.lookupFcb.all()) != 0) {
        showError(p, " ** REQUESTED FILE NOT FOUND! **");
        return MenuEntry::KeepStatus;
    }
    const std::uint32_t first = firstClusterOf(p, std::span(p.diskTransferArea).subspan(searchresult::entryOffset));
    if (first == 0) {
        showError(p, " ** NO SPACE ALLOCATED TO THAT FILE! **");
        return MenuEntry::KeepStatus;
    }
    buildFileChain(p, first);
    p.position.chainIndex = 0;
    p.position.currentCluster = first;
    readCluster(p);
    p.position.blockPointer = 0;
    return runEditor(p);
}

}  // namespace korve
