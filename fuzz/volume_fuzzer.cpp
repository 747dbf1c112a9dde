// Feeds arbitrary volume images through the geometry, the transfers and the FAT entry
// access, as a drive change or start-up would, then through the catalogue of erased files
// (every directory reachable from the root), through sector mode with a short walk,
// a go to and a search, through directory mode with a listing and changes of directory,
// through file mode on a name the image holds, and through un-erase and the batch of
// --recover (every erased entry, brought back and its data read) on writable copies:
// nothing may read or write outside its buffers, nor loop, whatever the boot record, the
// directories or the FAT claim.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "console/sound.h"
#include "directory/directory.h"
#include "disk/geometry.h"
#include "disk/records.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "host/frontend/headless_frontend.h"
#include "platform/machine.h"
#include "program.h"
#include "unerase/batch.h"
#include "unerase/erased_files.h"
#include "unerase/unerase.h"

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

// Runs one mode on a key script; false once the program has ended (a disk error ends it
// through its exit, which gives the timer hook back), true when only the keys ran out.
bool runMode(korve::platform::Machine& machine, korve::Program& p, const std::string& keys,
             const std::function<korve::MenuEntry(korve::Program&)>& mode) {
    using namespace korve;
    host::HeadlessFrontend frontend(std::get<host::KeyScript>(host::parseKeyScript(keys)));
    machine.attachHost(&frontend);
    try {
        static_cast<void>(mode(p));
    } catch (const platform::Terminated&) {
    }
    machine.attachHost(nullptr);
    return p.timer.installed;
}

// The name of the first entry a search of the current directory finds with this mask
// whose attribute has `wanted`, as quoted script text; "" when there is none.
std::string quotedEntryName(korve::Program& p, std::uint8_t wanted) {
    using namespace korve;
    ExtendedFcb fcb = ExtendedFcb::withPattern("???????????");
    const auto& found = p.diskTransferArea;
    std::uint8_t code = p.sys.dos.searchFirst(fcb.all());
    for (int tries = 0; code == 0 && tries < 64; ++tries, code = p.sys.dos.searchNext(fcb.all())) {
        if ((found[searchresult::attributeOffset] & wanted) != wanted || found[searchresult::entryOffset] == '.')
            continue;
        std::string name;
        for (std::size_t i = 0; i < 11; ++i) {
            const std::uint8_t c = found[searchresult::entryOffset + i];
            if (i == 8) name += '.';
            if (c == '"' || c == '\\') name += '\\';
            if (c > 0x20 && c < 0x7F) name += static_cast<char>(c);
        }
        return "\"" + name + "\"";
    }
    return "";
}

// Sector mode's walk, then directory mode into the image's first sub-directory and back,
// then file mode on the first file the current directory holds.
void walkModes(korve::platform::Machine& machine, korve::Program& p) {
    using namespace korve;
    p.editor.editorMode = EditorMode::SectorMode;
    if (!runMode(machine, p, sectorModeKeys, enterSectorMode)) return;
    const std::string directory = quotedEntryName(p, 0x10);
    const std::string directoryKeys = "F2 SPACE SPACE F3 " + (directory.empty() ? "\"SUB\"" : directory) +
                                      " RET F2 SPACE SPACE F4 \"X -RA\" RET F3 \"..\" RET F3 \"\\\\\" RET F9";
    if (!runMode(machine, p, directoryKeys, directoryMode)) return;
    const std::string file = quotedEntryName(p, 0);
    p.editor.editorMode = EditorMode::FileMode;
    static_cast<void>(runMode(machine, p, (file.empty() ? "\"FILE\"" : file) + " RET KP+ END KP- HOME F9",
                              enterFileMode));
}

// What start-up does before the first disk access: the buffers, the disk transfer area and
// the timer hook.
bool prepare(korve::Program& p) {
    using namespace korve;
    p.machineFamily = MachineFamily::PcCompatible;
    platform::Dos& dos = p.sys.dos;
    if (!dos.resizeMemoryBlock(0x999)) return false;
    auto fat = dos.allocateMemory(0x800);
    auto clusters = dos.allocateMemory(0x800);
    if (!fat || !clusters) return false;
    p.fatBuffer = *fat;
    p.clusterList.attach(*clusters);
    dos.setDiskTransferArea(p.diskTransferArea);
    installTimerHook(p);
    return true;
}

// An entry's name as a user would type it, with the given first character, quoted for a
// key script; a made-up name when the entry holds a character that cannot be typed.
std::string typedName(std::span<const std::uint8_t> entry, std::uint8_t first) {
    std::string base, extension;
    for (std::size_t i = 0; i < 11; ++i) {
        const std::uint8_t c = i == 0 ? first : entry[i];
        if (c < 0x20 || c > 0x7E) return "\"XILE.TXT\"";
        (i < 8 ? base : extension) += static_cast<char>(c);
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    std::string quoted = "\"";
    for (char c : base + (extension.empty() ? "" : "." + extension))
        quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return quoted + "\"";
}

// The first entry of the data just read that the test picks, or nothing.
template <class Pick>
std::optional<std::span<const std::uint8_t>> firstEntry(const korve::Program& p, std::size_t bytes, Pick pick) {
    for (std::size_t at = 0; at + 32 <= bytes; at += 32) {
        const auto entry = std::span<const std::uint8_t>(p.sectorBuffer).subspan(at, 32);
        if (pick(entry)) return entry;
    }
    return std::nullopt;
}

bool erased(std::span<const std::uint8_t> entry) { return entry[0] == 0xE5; }
bool subdirectory(std::span<const std::uint8_t> entry) {
    return (entry[11] & 0x10) != 0 && entry[0] != 0xE5 && entry[0] != '.' && entry[0] != 0;
}

// The name of the first erased entry in the data just read, typed with X for its first letter.
std::string erasedName(const korve::Program& p, std::size_t bytes) {
    const auto entry = firstEntry(p, bytes, erased);
    return entry ? typedName(*entry, 'X') : "\"XILE.TXT\"";
}

// A program on a machine whose drive A: holds a copy of the input, writable or not, made
// ready for its first disk access: RUN(machine, p) works on it, and the timer hook is given
// back after, where the program has not given it back itself.
template <class Run>
void onCopy(const std::uint8_t* data, std::size_t size, bool readOnly, Run run) {
    using namespace korve;
    platform::Machine machine;
    if (machine.mount(0, std::make_unique<platform::MemoryVolume>(std::vector<std::uint8_t>(data, data + size)),
                      "fuzz", readOnly))
        return;
    Program p{machine.services()};
    if (!prepare(p)) return;
    run(machine, p);
    removeTimerHook(p);
}

// Un-erase on a writable copy, so that the recovery writes too: in the root directory and
// then in its first sub-directory, each time for the first erased entry there, choosing
// the second candidate where there are several.
void uneraseOnWritableCopy(korve::platform::Machine& machine, korve::Program& p) {
    using namespace korve;
    std::string inRoot = "\"XILE.TXT\"", directory = "\"SUB\"", inDirectory = "\"XILE.TXT\"";
    try {
        loadGeometry(p);
        const VolumeGeometry& g = p.geometry;
        if (g.rootDirectoryFits) {
            readRootDirectory(p);
            inRoot = erasedName(p, g.rootDirBytes);
            if (const auto entry = firstEntry(p, g.rootDirBytes, subdirectory)) {
                directory = typedName(*entry, (*entry)[0]);
                const auto cluster = static_cast<std::uint16_t>((*entry)[26] | ((*entry)[27] << 8));
                if (g.clusterFits && cluster >= 2 && cluster <= g.clusterCount + 1) {
                    p.position.currentCluster = cluster;
                    readCluster(p);
                    inDirectory = erasedName(p, g.bytesPerCluster);
                }
            }
        }
    } catch (const platform::Terminated&) {
        return;  // an unreadable disk or an unknown format
    }
    if (!runMode(machine, p, "\"y\" \"n\" " + inRoot + " RET \"L\" \"2\" RET", unEraseMode)) return;
    static_cast<void>(
        runMode(machine, p, "\"y\" \"y\" " + directory + " RET " + inDirectory + " RET \"L\" \"2\" RET", unEraseMode));
}

// --recover / on a writable copy: each erased entry brought back in its turn, the choices
// taken as --to takes them, and each file's data read along its new chain.
void batchOnWritableCopy(korve::platform::Machine&, korve::Program& p) {
    using namespace korve;
    try {
        loadGeometry(p);
        if (volumeFitsUnerase(p.geometry)) readFat(p);
        const Selection selection = selectErased(p, {}, '_', true);
        BatchRecovery batch(p, true);
        for (const BatchItem& item : selection.items) {
            const BatchOutcome outcome = batch.bringBack(item);
            if (!outcome.result.written || item.unnamed || item.erased.isDirectory()) continue;
            static_cast<void>(readRecoveredFile(p, outcome.result.start,
                                                direntry::longAt(item.erased.entry.bytes, direntry::sizeOffset),
                                                [](std::span<const std::uint8_t>) { return true; }));
        }
    } catch (const platform::Terminated&) {
        // an unreadable disk or an unknown format
    }
}

// The volume read only: the catalogue of erased files, the geometry, FAT and directory
// code, then every mode.
void walkReadOnly(korve::platform::Machine& machine, korve::Program& p) {
    using namespace korve;
    bool running = false;
    try {
        loadGeometry(p);
        // Every directory reachable from the root, damaged ones too, and each erased entry's plan.
        static_cast<void>(catalogueErasedFiles(p));
        exercise(p);
        running = true;
    } catch (const platform::Terminated&) {
        // An unreadable disk or an unknown format ends the program: a fine outcome here.
    }
    // A program that has ended has given its timer hook back: it cannot go on.
    if (running) walkModes(machine, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 512) return 0;
    onCopy(data, size, true, walkReadOnly);
    onCopy(data, size, false, uneraseOnWritableCopy);
    onCopy(data, size, false, batchOnWritableCopy);
    return 0;
}
