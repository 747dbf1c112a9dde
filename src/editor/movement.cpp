// Pointer movements by byte, row, block and unit. Inside the displayed block only the two
// bytes concerned are redrawn; a new block or unit redraws the view. Every read of a unit
// drops the changes not written.
#include "console/sound.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "editor/unit.h"

namespace korve {

namespace {

constexpr std::uint16_t rowSize = 16;

std::uint16_t lastBlockOffset(const Program& p) {
    return static_cast<std::uint16_t>((blocksPerUnit(p) - 1) * blockSize);
}

void showCluster(Program& p, std::uint32_t index) {
    p.position.chainIndex = index;
    p.position.currentCluster = p.clusterList.at(index);
    readCluster(p);
}

// The refusal at the file's ends: the pointer stays, marked with the high nibble next.
void refuseMove(Program& p) {
    placePointer(p);
    errorSound(p);
}

}  // namespace

bool loadPreviousUnit(Program& p) {
    if (inFileMode(p)) {
        if (p.position.chainIndex == 0) return false;
        showCluster(p, p.position.chainIndex - 1);
        return true;
    }
    DiskPosition& at = p.position;
    const VolumeGeometry& g = p.geometry;
    at.currentSector = at.currentSector == 0 ? subSectors(g, g.totalSectors, 1) : subSectors(g, at.currentSector, 1);
    readSector(p);
    return true;
}

bool loadNextUnit(Program& p) {
    if (inFileMode(p)) {
        const std::size_t next = std::size_t{p.position.chainIndex} + 1;
        if (next >= p.clusterList.capacity() || isEndOfChain(p, p.clusterList.at(next))) return false;
        showCluster(p, static_cast<std::uint16_t>(next));
        return true;
    }
    DiskPosition& at = p.position;
    const VolumeGeometry& g = p.geometry;
    at.currentSector = at.currentSector == subSectors(g, g.totalSectors, 1) ? 0 : addSectors(g, at.currentSector, 1);
    readSector(p);
    return true;
}

void pointerHome(Program& p) {
    if (inFileMode(p)) {
        // The first cluster is read again even when it is the one shown.
        showCluster(p, 0);
    } else {
        unmarkPointer(p);
    }
    p.position.blockPointer = 0;
    redrawView(p);
}

void pointerEnd(Program& p) {
    unmarkPointer(p);
    if (inFileMode(p)) {
        // Runs know their length; the words are counted up to the end value.
        const ClusterList& list = p.clusterList;
        std::uint32_t last = 0;
        if (list.holdsRuns())
            last = static_cast<std::uint32_t>(list.length() - 1);
        else
            while (last + 1u < list.capacity() && !isEndOfChain(p, list.at(last + 1u))) ++last;
        showCluster(p, last);
    }
    p.position.blockPointer = static_cast<std::uint16_t>(blocksPerUnit(p) * blockSize - 1);
    redrawView(p);
}

LoopStep back16Bytes(Program& p) {
    DiskPosition& at = p.position;
    unmarkPointer(p);
    if (offsetInBlock(p) >= rowSize) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer - rowSize);
        placePointer(p);
        return LoopStep::Key;
    }
    if (blockNumber(p) != 1) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer - rowSize);
    } else {
        const std::uint16_t column = pointerColumn(p);
        if (!loadPreviousUnit(p)) {
            refuseMove(p);
            return LoopStep::Key;
        }
        at.blockPointer = static_cast<std::uint16_t>(unitSize(p) - rowSize + column);
    }
    redrawView(p);
    return LoopStep::Prompt;
}

LoopStep ahead16Bytes(Program& p) {
    DiskPosition& at = p.position;
    unmarkPointer(p);
    if (offsetInBlock(p) + rowSize < blockSize) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer + rowSize);
        placePointer(p);
        return LoopStep::Key;
    }
    if (blockNumber(p) != blocksPerUnit(p)) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer + rowSize);
    } else {
        const std::uint16_t column = pointerColumn(p);
        if (!loadNextUnit(p)) {
            refuseMove(p);
            return LoopStep::Key;
        }
        at.blockPointer = column;
    }
    redrawView(p);
    return LoopStep::Prompt;
}

void back128Bytes(Program& p) {
    DiskPosition& at = p.position;
    unmarkPointer(p);
    if (blockNumber(p) != 1) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer - blockSize);
    } else {
        if (!loadPreviousUnit(p)) return refuseMove(p);
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer + lastBlockOffset(p));
    }
    redrawView(p);
}

void ahead128Bytes(Program& p) {
    DiskPosition& at = p.position;
    unmarkPointer(p);
    if (blockNumber(p) != blocksPerUnit(p)) {
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer + blockSize);
    } else {
        if (!loadNextUnit(p)) return refuseMove(p);
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer - lastBlockOffset(p));
    }
    redrawView(p);
}

// The pointer never leaves its row: from one end it comes back in at the other.
void back1Byte(Program& p) {
    unmarkPointer(p);
    const auto rowStart = static_cast<std::uint16_t>(p.position.blockPointer - pointerColumn(p));
    p.position.blockPointer = static_cast<std::uint16_t>(rowStart + (pointerColumn(p) + rowSize - 1) % rowSize);
    placePointer(p);
}

void ahead1Byte(Program& p) {
    unmarkPointer(p);
    const auto rowStart = static_cast<std::uint16_t>(p.position.blockPointer - pointerColumn(p));
    p.position.blockPointer = static_cast<std::uint16_t>(rowStart + (pointerColumn(p) + 1) % rowSize);
    placePointer(p);
}

// The pointer keeps its offset in the new unit.
void previousUnit(Program& p) {
    if (!loadPreviousUnit(p)) return errorSound(p);
    redrawView(p);
}

void nextUnit(Program& p) {
    if (!loadNextUnit(p)) return errorSound(p);
    redrawView(p);
}

}  // namespace korve
