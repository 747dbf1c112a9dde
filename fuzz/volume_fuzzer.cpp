// Feeds arbitrary volume images through the geometry, the transfers and the FAT entry
// access, as a drive change or start-up would, and then through sector mode with a short
// walk, a go to and a search: nothing may read or write outside its buffers, whatever the
// boot record claims.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "console/sound.h"
#include "disk/geometry.h"
#include "disk/records.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "host/headless_frontend.h"
#include "platform/machine.h"
#include "program.h"

namespace {

// What a user does first in sector mode: a walk over the ring of sectors, a go to by
// sector and by cluster, a search and a search again, and back to the menu.
constexpr const char* sectorModeKeys =
    "DOWN PGDN PGUP UP KP- KP+ END HOME F8 \"3\" RET F4 \"2\" RET F2 \"A\" F2 F5 \"4D 5A\" RET F7 F9";

void exercise(korve::Program& p) {
    using namespace korve;
    const VolumeGeometry& g = p.geometry;
    if (g.fatFits) {
        readFat(p);
        std::uint16_t cluster = 2;
        for (int step = 0; step < 4096 && !isEndOfChain(p, cluster); ++step) cluster = getFatEntry(p, cluster);
        for (std::uint16_t c = 2; c < 300; ++c) setFatEntry(p, c, getFatEntry(p, c) == 0 ? 0x0FFF : 0);
    }
    if (g.clusterFits) {
        p.position.currentCluster = 2;
        readCluster(p);
    }
    if (g.rootDirectoryFits) readRootDirectory(p);
}

void walkSectorMode(korve::platform::Machine& machine, korve::Program& p) {
    using namespace korve;
    host::HeadlessFrontend frontend(std::get<host::KeyScript>(host::parseKeyScript(sectorModeKeys)));
    machine.attachHost(&frontend);
    p.editor.editorMode = EditorMode::SectorMode;
    try {
        static_cast<void>(enterSectorMode(p));
    } catch (const platform::Terminated&) {
        // A sector beyond the image's end is a disk error, which ends the program.
    }
    machine.attachHost(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korve;
    if (size < 512) return 0;
    platform::Machine machine;
    std::vector<std::uint8_t> image(data, data + size);
    if (machine.mount(0, std::make_unique<platform::MemoryVolume>(std::move(image)), "fuzz", true)) return 0;
    Program p{machine.services()};
    p.machineFamily = MachineFamily::PcCompatible;
    platform::Dos& dos = p.sys.dos;
    if (!dos.resizeMemoryBlock(0x999)) return 0;
    auto fat = dos.allocateMemory(0x800);
    auto clusters = dos.allocateMemory(0x800);
    if (!fat || !clusters) return 0;
    p.fatBuffer = *fat;
    p.clusterList.attach(*clusters);
    installTimerHook(p);
    bool running = false;
    try {
        loadGeometry(p);
        exercise(p);
        running = true;
    } catch (const platform::Terminated&) {
        // An unreadable disk or an unknown format ends the program: a fine outcome here.
    }
    // A program that has ended has given its timer hook back: it cannot go on.
    if (running) walkSectorMode(machine, p);
    removeTimerHook(p);
    return 0;
}
