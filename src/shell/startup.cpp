/*
 * Carries a run from its first DOS calls to its end: it sizes memory, allocates the buffers, loads
 * the drive's geometry, shows the banner and then loops over the menu. Both start-ups share
 * allocateBuffersAndLoadVolume, and the failures and exits here all go through exitProgram, which
 * undoes the timer hook before DOS terminates the program. The narrow buffers are allocated once,
 * while a wide volume's blocks come and go through allocateWideBlocks and freeWideBlocks.
 */
#include <string>
#include <utility>

#include "console/keyboard.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/geometry.h"
#include "program.h"
#include "shell/shell.h"

namespace korve {

namespace {

constexpr std::uint16_t ownMemoryParagraphs = 0x999;
constexpr std::uint16_t bufferParagraphs = 0x800;

// DOS counts memory in paragraphs of 16 bytes. The division rounds down, so pass multiples of 16
// below 1 MiB, the most that 16 bits of paragraphs can hold: 32768 bytes give 0x800, 16 bytes give
// 1.
constexpr std::uint16_t paragraphsOf(std::size_t bytes) { return static_cast<std::uint16_t>(bytes / 16); }

std::string bannerText() {
    std::string text;
    text += std::string(17, ' ') + "KORVE - The Full-Screen Disk Editor For FAT Volumes\r\n\n";
    text += std::string(34, ' ') + "Version 1.0.D\r\n\n\n\n\n";
    text +=
        "\033p WARNING! \033qThis software has the capability of rendering any disk, useless!\r\n"
        "          The Vorna Users' Group  will not be responsible for any problems\r\n"
        "          incurred from its improper use.\r\n\n";
    text += "\n\n";
    text +=
        " Pressing the RETURN key will allow you to cross the river STYX.\r\n"
        " Any other key will return you to the relative safety of MS-DOS: ";
    return text;
}

// Before the family is known the program cannot tell whether the console understands
// cursor addressing, so this one message goes through the operating system's own display
// service, on a line of its own, which every console shows.
[[noreturn]] void failMemoryModification(Program& p) {
    // The DOS display service prints up to the dollar sign, which ends the string and is not
    // shown.
    p.sys.dos.displayString("\a\r\nALLOCATED MEMORY MODIFICATION FAILURE!$");
    errorSound(p);
    exitProgram(p);
}

// The blocks of the FatBuffer and the ClusterList, the timer hook and the current drive's
// volume.
void allocateBuffersAndLoadVolume(Program& p) {
    platform::Dos& dos = p.sys.dos;
    auto fatBlock = dos.allocateMemory(bufferParagraphs);
    if (!fatBlock) failBufferAllocation(p);
    auto clusterBlock = dos.allocateMemory(bufferParagraphs);
    if (!clusterBlock) failBufferAllocation(p);
    p.fatBuffer = *fatBlock;
    p.clusterList.attach(*clusterBlock);

    // Hooked only after both allocations succeed; a failure above therefore reaches exitProgram
    // with no hook installed.
    installTimerHook(p);
    // loadGeometry works on the drive stored in the geometry, so the drive is set first, as
    // changeDrive also does.
    p.geometry.drive = dos.currentDisk();
    loadGeometry(p);
}

}  // namespace

void failBufferAllocation(Program& p) {
    // ESC Y takes a row and a column, each offset by 32: '7' is 55, giving row 23 counted from 0,
    // and the space gives column 0.
    putString(p, "\a\033Y7 CAN'T ALLOCATE BUFFERS!");
    exitProgram(p);
}

void startUp(Program& p) {
    platform::Dos& dos = p.sys.dos;
    dos.flushKeyboardBuffer();
    // DOS hands a program its memory at load, so the block is shrunk before anything is allocated;
    // otherwise the later requests could find nothing free.
    if (!dos.resizeMemoryBlock(ownMemoryParagraphs)) failMemoryModification(p);
    dos.setDiskTransferArea(p.diskTransferArea);
    detectMachineFamily(p);
    allocateBuffersAndLoadVolume(p);
    // exitProgram sends the ESC x counterpart on the same family; keep the two in step.
    if (p.machineFamily == MachineFamily::Orvex) putString(p, "\033y?");

    resetScreen(p);
    putString(p, bannerText());
    promptSound(p);
    const KeyCode key = waitKey(p);
    if (characterOf(key) != 0x0D) exitClearingScreen(p);
}

void startUpWithoutScreen(Program& p) {
    platform::Dos& dos = p.sys.dos;
    if (!dos.resizeMemoryBlock(ownMemoryParagraphs)) failMemoryModification(p);
    dos.setDiskTransferArea(p.diskTransferArea);
    // Nothing is shown but a failure's message, which the PC's text screen holds.
    p.machineFamily = MachineFamily::PcCompatible;
    // The family must be set before this call, because a failed allocation prints its message and
    // then exitProgram chooses its output by family.
    allocateBuffersAndLoadVolume(p);
}

// Collects the spans in a local and publishes them at the end. If the FAT block fails, only the
// sector span is filled; it is stored so that freeWideBlocks can return it, and the empty ones are
// skipped. Free earlier wide blocks before calling, since the assignment overwrites their spans.
bool allocateWideBlocks(Program& p, std::size_t sectorBytes, std::size_t fatBytes) {
    platform::Dos& dos = p.sys.dos;
    BufferBlocks blocks;
    for (auto [block, bytes] : {std::pair{&blocks.sector, sectorBytes}, std::pair{&blocks.fat, fatBytes},
                                std::pair{&blocks.clusters, wideClusterListSize},
                                std::pair{&blocks.packet, std::size_t{16}}}) {
        const auto allocated = dos.allocateMemory(paragraphsOf(bytes));
        if (!allocated) {
            p.wideBlocks = blocks;
            freeWideBlocks(p);
            return false;
        }
        *block = *allocated;
    }
    p.wideBlocks = blocks;
    return true;
}

// Clearing the spans makes a second call harmless. Other spans into these blocks, such as
// sectorBuffer, are left as they are and must not be used afterwards.
void freeWideBlocks(Program& p) {
    for (const std::span<std::uint8_t> block : {p.wideBlocks.sector, p.wideBlocks.fat, p.wideBlocks.clusters, p.wideBlocks.packet})
        if (!block.empty()) static_cast<void>(p.sys.dos.freeMemory(block));
    p.wideBlocks = {};
}

void runProgram(Program& p) {
    startUp(p);
    MenuEntry entry = MenuEntry::Reset;
    // The loop has no exit of its own; only the terminate call in exitProgram, which unwinds to
    // the host, ends it.
    for (;;) entry = mainMenu(p, entry);
}

void exitProgram(Program& p) {
    removeTimerHook(p);
    if (p.machineFamily == MachineFamily::Orvex) putString(p, "\033x?");
    newline(p);
    p.sys.dos.terminate();
}

void exitClearingScreen(Program& p) {
    resetScreen(p);
    exitProgram(p);
}

}  // namespace korve
