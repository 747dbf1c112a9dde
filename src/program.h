// One run of KORVE: every record the program keeps, alive for the whole run, over the
// services of the machine it runs on. A test makes a fresh one in a line.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/records.h"
#include "console/terminal_emulator.h"
#include "directory/records.h"
#include "disk/records.h"
#include "editor/records.h"
#include "platform/services.h"

namespace korve {

struct Program {
    explicit Program(platform::Services services) : sys(services), emulator(services.video) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    platform::Services sys;

    // console
    MachineFamily machineFamily = MachineFamily::Orvex;
    OutputRoute outputRoute = OutputRoute::Console;
    TerminalEmulator emulator;
    bool keyEcho = true;
    LineBuffer lineBuffer;
    TimerHook timer;
    HeldBackDrawing heldBack;

    // disk
    VolumeGeometry geometry;
    DiskPosition position;
    std::array<std::uint8_t, sectorBufferSize> ownSectorBuffer{};
    // The buffers of the volume open: a narrow volume's (the program's own SectorBuffer and
    // the blocks of 32768 bytes allocated at start-up) or a wide volume's blocks.
    std::span<std::uint8_t> sectorBuffer{ownSectorBuffer};
    std::span<std::uint8_t> fatBuffer;
    ClusterList clusterList;
    bool wideBlocksAttached = false;
    BufferBlocks narrowBlocks;  // kept while a wide volume's blocks are attached
    BufferBlocks wideBlocks;    // empty until the first wide volume opens
    FatParity fatParity = FatParity::Even;
    FatCache fatCache;  // a FAT32 volume's FAT sectors in the FatBuffer
    // The block a narrow volume's sector-mode search reads runs of sectors into, for as
    // long as the search lasts and finds the memory for it.
    std::span<std::uint8_t> searchRuns;

    // editor
    EditorState editor;

    // shell
    bool colourSelected = false;
    std::array<std::uint8_t, 128> diskTransferArea{};

    // directory searches
    ExtendedFcb listingFcb = ExtendedFcb::withPattern("???????????");
    ExtendedFcb lookupFcb = ExtendedFcb::withPattern("           ");
    DirectoryModeState directory;
};

}  // namespace korve
