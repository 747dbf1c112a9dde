// The editor's unit (a sector in sector mode, a cluster in file mode) and where the pointer
// stands in it: what the view, the movements, the entry and the commands all derive.
#pragma once

#include <cstdint>

#include "disk/records.h"
#include "program.h"

namespace korve {

inline bool inFileMode(const Program& p) { return p.editor.editorMode == EditorMode::FileMode; }

inline std::uint32_t unitSize(const Program& p) {
    return inFileMode(p) ? p.geometry.bytesPerCluster : p.geometry.bytesPerSector;
}

inline std::uint16_t blocksPerUnit(const Program& p) {
    return inFileMode(p) ? p.geometry.blocksPerCluster : p.geometry.blocksPerSector;
}

// The first block of a unit is 1.
inline std::uint16_t blockNumber(const Program& p) {
    return static_cast<std::uint16_t>(p.position.blockPointer / blockSize + 1);
}

inline std::uint16_t blockStart(const Program& p) {
    return static_cast<std::uint16_t>(p.position.blockPointer - p.position.blockPointer % blockSize);
}

// The pointer's place in its row (0 to 15) and in its block (0 to 127).
inline std::uint16_t pointerColumn(const Program& p) { return p.position.blockPointer % 16; }
inline std::uint16_t offsetInBlock(const Program& p) { return p.position.blockPointer % blockSize; }

}  // namespace korve
