// The services the program calls: DOS, BIOS video and keyboard, the Orvex firmware entries,
// the I/O ports and the processor's far calls. Every value crosses as a DOS program sees it:
// sector numbers of 16 bits (32 in the packets of later DOS versions), DOS error codes,
// BIOS key words or Orvex codes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/text_screen.h"

namespace korve::platform {

class Machine;
struct Drive;

// A segment:offset address, as the interrupt vector table holds it.
struct FarAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    bool operator==(const FarAddress&) const = default;
    std::uint32_t linear() const { return (std::uint32_t{segment} << 4) + offset; }
};

// The body of an interrupt handler or far routine; value is what the raiser passes along
// (the Orvex firmware passes its tick increment with interrupt 51h; a PC passes 0).
using Routine = std::function<void(std::uint16_t value)>;

// Thrown by DOS function 4Ch: the program has ended. Only the host's run loop catches it.
struct Terminated {};

enum class WaitingFor { Key, Tick };

// Interrupts 25h and 26h: carry set on failure, AX holding the error (the program reports AL).
struct AbsoluteDiskResult {
    bool failed = false;
    std::uint16_t errorCode = 0;
};

// The FAT entry width follows from the volume's cluster count alone, as in every FAT
// implementation: fewer than 4085 clusters have 12-bit entries, fewer than 65525 16-bit ones,
// more 32-bit ones (of which the low 28 bits count). The program (from the count of function
// 1Ch) and the disk driver decide it by this rule.
inline constexpr std::uint32_t fewestFat16Clusters = 4085;
inline constexpr std::uint32_t fewestFat32Clusters = 65525;
constexpr unsigned fatEntryBits(std::uint32_t clusterCount) {
    if (clusterCount < fewestFat16Clusters) return 12;
    return clusterCount < fewestFat32Clusters ? 16 : 32;
}
// Entries wider than 12 bits: FAT16 and FAT32 alike.
constexpr bool hasFat16Entries(std::uint32_t clusterCount) { return fatEntryBits(clusterCount) > 12; }
// A FAT32 entry's cluster number; its top four bits are reserved and kept as they are.
inline constexpr std::uint32_t fat32EntryMask = 0x0FFFFFFF;
// Clusters are numbered from 2 up to 0FFFFFF6h; 0FFFFFF7h marks a bad one.
inline constexpr std::uint32_t mostFat32Clusters = 0x0FFFFFF5;

// DOS function 1Ch.
struct AllocationInfo {
    bool valid = false;               // AL = 0FFh for a drive without a volume
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint16_t clusterCount = 0;
    std::uint8_t mediaDescriptor = 0;
};

// DOS function 29h: the result code (0 plain name, 1 wildcards found, 0FFh invalid drive)
// and how many characters of the text the parse took.
struct ParseResult {
    std::uint8_t code = 0;
    std::size_t consumed = 0;
};

// DOS error codes of interrupts 25h and 26h (low byte) with the BIOS status in the high byte.
namespace diskerror {
inline constexpr std::uint16_t writeProtected = 0x0300;  // AL 0
inline constexpr std::uint16_t notReady = 0x8002;        // AL 2
inline constexpr std::uint16_t sectorNotFound = 0x0408;  // AL 8
inline constexpr std::uint16_t generalFailure = 0x400C;  // AL 12
// The form with a first sector in DX on a volume of more than 65535 sectors, which DOS 4
// and later refuse: such a volume takes the packet form.
inline constexpr std::uint16_t packetFormRequired = 0x0207;  // AL 7
}  // namespace diskerror

// The packet of interrupts 25h and 26h with CX = FFFFh, as it lies in memory: the first
// sector (double word at 0), the count (word at 4) and the buffer's far address (its offset
// in the word at 6, its segment in the word at 8).
inline constexpr std::size_t diskPacketSize = 10;

// DOS extended error codes, as function 59h gives the last one.
namespace doserror {
inline constexpr std::uint16_t fileNotFound = 0x02;
inline constexpr std::uint16_t pathNotFound = 0x03;
inline constexpr std::uint16_t invalidDrive = 0x0F;
inline constexpr std::uint16_t writeProtect = 0x13;
inline constexpr std::uint16_t notReady = 0x15;
inline constexpr std::uint16_t badRequestLength = 0x18;
inline constexpr std::uint16_t unknownMedia = 0x1A;  // no FAT volume DOS can read
inline constexpr std::uint16_t sectorNotFound = 0x1B;
inline constexpr std::uint16_t writeFault = 0x1D;  // the write went wrong: the sector's contents are unknown
inline constexpr std::uint16_t generalFailure = 0x1F;
}  // namespace doserror

// Interrupt 21h functions 7305h and 7303h, which later DOS versions give for FAT32 volumes
// (and any other): carry set on failure, AX holding a DOS extended error code.
struct ExtendedDiskResult {
    bool failed = false;
    std::uint16_t errorCode = 0;
};

// Function 7305h's mode in SI: bit 0 set for a write; bits 13 to 15 of a write say what it
// holds (0 not said, 1 FAT, 2 directory, 3 file data), which this DOS, buffering nothing, needs
// not know.
namespace diskmode {
inline constexpr std::uint16_t write = 0x0001;
inline constexpr unsigned writeKindShift = 13;
inline constexpr std::uint16_t fatWrite = 1 << writeKindShift;
inline constexpr std::uint16_t directoryWrite = 2 << writeKindShift;
inline constexpr std::uint16_t fileDataWrite = 3 << writeKindShift;
}  // namespace diskmode

// Function 7303h's extended free space structure: words at 0 and 2, double words after.
namespace freespace {
inline constexpr std::size_t size = 44;
inline constexpr std::size_t structureSize = 0x00;  // what DOS filled in: 44
inline constexpr std::size_t version = 0x02;        // 0
inline constexpr std::size_t sectorsPerCluster = 0x04;
inline constexpr std::size_t bytesPerSector = 0x08;
inline constexpr std::size_t availableClusters = 0x0C;
inline constexpr std::size_t totalClusters = 0x10;
inline constexpr std::size_t availableSectors = 0x14;  // of the clusters: available clusters x sectors each
inline constexpr std::size_t totalSectors = 0x18;      // likewise of all clusters
inline constexpr std::size_t availableUnits = 0x1C;    // clusters, there being no compression to adjust for
inline constexpr std::size_t totalUnits = 0x20;
}  // namespace freespace

class Dos {
public:
    explicit Dos(Machine& machine) : machine_(machine) {}
    void printerOutput(std::uint8_t character);                  // 05h
    std::uint8_t directConsoleInput();                            // 06h, request 0FFh: 0 when no key waits
    void displayString(std::string_view text);                    // 09h, up to the "$"
    void flushKeyboardBuffer();                                   // 0Ch with no input function
    // 0Dh: the writes of interrupt 26h and 7305h that wait in the host's cache are put on
    // stable storage, as DOS writes out its buffers. DOS gives no result; this one sets carry,
    // with the code interrupt 26h would give, when a drive's could not be.
    AbsoluteDiskResult diskReset();
    std::uint8_t selectDisk(std::uint8_t drive);                  // 0Eh, 0 = A; returns the number of drives
    std::uint8_t currentDisk();                                   // 19h, 0 = A
    void setDiskTransferArea(std::span<std::uint8_t> area);       // 1Ah
    AllocationInfo allocationInformation(std::uint8_t drive);     // 1Ch, 1 = A
    void setInterruptVector(std::uint8_t number, FarAddress handler);  // 25h
    FarAddress interruptVector(std::uint8_t number);              // 35h
    // 48h: the block's bytes, or nothing when memory is short.
    std::optional<std::span<std::uint8_t>> allocateMemory(std::uint16_t paragraphs);
    // 49h: false for memory that is no block allocated by 48h.
    bool freeMemory(std::span<const std::uint8_t> block);
    bool resizeMemoryBlock(std::uint16_t paragraphs);             // 4Ah, on the program's own block
    [[noreturn]] void terminate();                                // 4Ch
    // 11h and 12h with a 44-byte extended file control block: 0 with the entry found in the
    // disk transfer area, or 0FFh when no (further) entry matches.
    std::uint8_t searchFirst(std::span<std::uint8_t> extendedFcb);
    std::uint8_t searchNext(std::span<std::uint8_t> extendedFcb);
    // 29h: a drive, name and extension from text into an unopened control block (drive byte,
    // 8 name and 3 extension characters).
    static constexpr std::uint8_t skipLeadingSeparators = 0x01;  // an option bit of 29h
    ParseResult parseFileName(std::string_view text, std::uint8_t options, std::span<std::uint8_t> fcb);
    bool setCurrentDirectory(std::string_view path);                     // 3Bh
    bool setAttributes(std::string_view path, std::uint8_t attributes);  // 43h subfunction 01h
    // 59h: the extended error code of the last call that failed (43h sets it), 0 before any.
    std::uint16_t extendedError();
    AbsoluteDiskResult absoluteRead(std::uint8_t drive, std::uint16_t firstSector, std::uint16_t count,
                                    std::span<std::uint8_t> buffer);          // interrupt 25h
    AbsoluteDiskResult absoluteWrite(std::uint8_t drive, std::uint16_t firstSector, std::uint16_t count,
                                     std::span<const std::uint8_t> buffer);   // interrupt 26h
    // Interrupts 25h and 26h with CX = FFFFh, the form DOS 4 and later give for volumes of
    // any size: DS:BX at a packet in the machine's memory, which names a buffer there too.
    AbsoluteDiskResult absoluteRead(std::uint8_t drive, FarAddress packet);
    AbsoluteDiskResult absoluteWrite(std::uint8_t drive, FarAddress packet);
    // 7305h: DL the drive (1 = A, 0 the default drive), SI the mode (diskmode), DS:BX the
    // packet of the form above.
    ExtendedDiskResult extendedAbsoluteDisk(std::uint8_t drive, std::uint16_t mode, FarAddress packet);
    // 7303h: the drive's root ("A:\") at DS:DX, the structure (freespace) at ES:DI with its
    // length in CX.
    ExtendedDiskResult extendedFreeSpace(std::string_view rootPath, std::span<std::uint8_t> structure);
    // The DOS idle call (interrupt 28h): the program has nothing to do until a key or a
    // timer tick, so the machine may wait instead of letting it spin.
    void idle(WaitingFor reason);

private:
    std::uint8_t driveNumber(std::uint8_t drive) const;
    ExtendedDiskResult extendedFailure(std::uint16_t code);
    Drive* driveForTransfer(std::uint8_t drive);
    template <typename Transfer>
    AbsoluteDiskResult transferByPacket(std::uint8_t drive, FarAddress packet, Transfer transfer);

    Machine& machine_;
};

struct CursorState {
    std::uint8_t row = 0;
    std::uint8_t column = 0;
    std::uint8_t shapeStart = 6;
    std::uint8_t shapeEnd = 7;
};

// BIOS interrupt 10h on display page 0 of the 80x25 text screen. The entries that the
// terminal emulator calls for every character are written here, inline over the screen:
// their work is a few stores, less than a call each would cost.
class BiosVideo {
public:
    BiosVideo(Machine& machine, TextScreen& screen) : machine_(machine), screen_(screen) {}
    void setCursorShape(std::uint8_t start, std::uint8_t end);            // 01h
    void setCursorPosition(std::uint8_t row, std::uint8_t column) {       // 02h
        screen_.cursorRow = std::min<std::uint8_t>(row, TextScreen::rows - 1);
        screen_.cursorColumn = std::min<std::uint8_t>(column, TextScreen::columns - 1);
        screen_.touch();
    }
    CursorState readCursorPosition() const {                              // 03h
        return {screen_.cursorRow, screen_.cursorColumn, screen_.cursorStart, screen_.cursorEnd};
    }
    void selectActivePage(std::uint8_t page);                             // 05h
    // 06h and 07h: a line count of 0 blanks the window; rows and columns are clipped to the screen.
    void scrollUp(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                  std::uint8_t bottom, std::uint8_t right);
    void scrollDown(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                    std::uint8_t bottom, std::uint8_t right);
    // 09h: COUNT cells from the cursor on, not past the screen's last cell; the cursor stays.
    void writeCharAttr(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
        const std::size_t start = std::size_t{screen_.cursorRow} * TextScreen::columns + screen_.cursorColumn;
        if (count == 1 && start < screen_.cells.size()) {
            screen_.cells[start] = Cell{character, attribute};  // the emulator's every character
        } else {
            const std::size_t end = std::min(start + count, screen_.cells.size());
            for (std::size_t cell = start; cell < end; ++cell) screen_.cells[cell] = Cell{character, attribute};
        }
        screen_.touch();
    }
    void teletype(std::uint8_t character);                                // 0Eh
    // 13h with AL = 1 (the cursor moves past them): the characters from ROW, COLUMN on, in
    // ATTRIBUTE. Bell, backspace, line feed and carriage return act as in teletype, and so do
    // the ends of a line and of the screen. Nearly always the characters fit the line and
    // none of them acts: those are written here, inline, and any others by the call.
    void writeString(std::uint8_t row, std::uint8_t column, std::uint8_t attribute, std::string_view characters) {
        row = std::min<std::uint8_t>(row, TextScreen::rows - 1);
        column = std::min<std::uint8_t>(column, TextScreen::columns - 1);
        std::size_t written = 0;
        if (characters.size() < std::size_t{TextScreen::columns} - column) {
            Cell* cell = &screen_.cells[std::size_t{row} * TextScreen::columns + column];
            while (written < characters.size() && !actsInTeletype(characters[written]))
                *cell++ = Cell{static_cast<std::uint8_t>(characters[written++]), attribute};
        }
        screen_.cursorRow = row;
        screen_.cursorColumn = static_cast<std::uint8_t>(column + written);
        screen_.touch();
        if (written < characters.size()) writeStringOn(attribute, characters.substr(written));
    }

private:
    static bool actsInTeletype(char c) { return c == 7 || c == 8 || c == 10 || c == 13; }
    void writeStringOn(std::uint8_t attribute, std::string_view characters);
    void nextLine();  // the cursor a line down, the screen scrolled up at its last line
    void nextCell();  // the cursor a cell on, past the line's last to the next line

    Machine& machine_;
    TextScreen& screen_;
};

// The polls of the keyboard that long work makes, once a sector, need not all reach the host:
// at a poll the host may say how many of the polls that follow have nothing for it to do, as
// long as they find the keyboard empty; those are counted off here, without a call.
class PollCountdown {
public:
    static constexpr std::uint64_t forever = UINT64_MAX;

    // Whether a poll is one of those: counted off if so.
    bool skips(const std::deque<std::uint16_t>& keyboard) {
        if (left_ == 0 || !keyboard.empty()) return false;
        --left_;
        return true;
    }
    void allow(std::uint64_t polls) { left_ = polls; }
    // Ends the allowance, so that the next poll reaches the host; what was left of it.
    std::uint64_t takeBack() { return std::exchange(left_, 0); }

private:
    std::uint64_t left_ = 0;
};

// BIOS interrupt 16h.
class BiosKeyboard {
public:
    BiosKeyboard(Machine& machine, const std::deque<std::uint16_t>& buffer, PollCountdown& polls)
        : machine_(machine), buffer_(buffer), polls_(polls) {}
    // 01h asked only whether a key word waits; the polls the host skips cost no call.
    bool keystrokeWaiting() { return !polls_.skips(buffer_) && keystrokeWaitingAfterPoll(); }
    std::uint16_t readKeystroke();  // 00h: takes the next key word, waiting for one

private:
    bool keystrokeWaitingAfterPoll();

    Machine& machine_;
    const std::deque<std::uint16_t>& buffer_;
    PollCountdown& polls_;
};

// The console device an Orvex's firmware drives; the host wires one in.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    virtual void output(std::uint8_t character) = 0;
    // The characters in turn, as output of each would take them.
    virtual void output(std::string_view characters) {
        for (const char c : characters) output(static_cast<std::uint8_t>(c));
    }
};

// The Orvex console firmware's far entries at segment 0040h.
class OrvexFirmware {
public:
    OrvexFirmware(Machine& machine, const std::deque<std::uint16_t>& keyboard, PollCountdown& polls)
        : machine_(machine), keyboard_(keyboard), polls_(polls) {}
    // 0040:0003, asked once a unit of long work: the polls the host skips cost no call.
    bool keyStatus() { return !polls_.skips(keyboard_) && keyStatusAfterPoll(); }
    std::uint8_t keyInput();                     // 0040:0006
    // 0040:0009, function byte 0: straight to the console device, as every character the
    // program shows on an Orvex takes this way.
    void consoleOutput(std::uint8_t character) {
        if (console_) console_->output(character);
    }
    // The same far call for each of the characters in turn, which the device may take at once.
    void consoleOutput(std::string_view characters) {
        if (console_) console_->output(characters);
    }
    void attachConsole(ConsoleDevice* console) { console_ = console; }

private:
    bool keyStatusAfterPoll();

    Machine& machine_;
    const std::deque<std::uint16_t>& keyboard_;
    PollCountdown& polls_;
    ConsoleDevice* console_ = nullptr;
};

class Ports {
public:
    // VERTICAL_RETRACE is the machine's own flag, which its host raises and lowers; a machine
    // without a colour adapter has no status port.
    Ports(Machine& machine, const bool& verticalRetrace, bool colourAdapter)
        : machine_(machine), verticalRetrace_(verticalRetrace), colourAdapter_(colourAdapter) {}
    void out(std::uint16_t port, std::uint8_t value);
    // The colour adapter's status port, which long work reads once a unit, is answered here,
    // inline: bit 3 the vertical retrace, which sets bit 0 (the display not being drawn) as
    // well; the bits above them are not wired and read as ones.
    std::uint8_t in(std::uint16_t port) {
        constexpr std::uint16_t colourStatus = 0x3DA;
        constexpr std::uint8_t statusUnwired = 0xF0;
        constexpr std::uint8_t statusRetrace = 0x09;
        if (port == colourStatus && colourAdapter_) return verticalRetrace_ ? statusUnwired | statusRetrace : statusUnwired;
        return inOtherPort(port);
    }

private:
    std::uint8_t inOtherPort(std::uint16_t port);

    Machine& machine_;
    const bool& verticalRetrace_;
    const bool colourAdapter_;
};

// What a real-mode program does with addresses: give a routine a far address (to put in
// the vector table), call or jump to one (to chain to a previous handler), and know where
// its data lie, as its segment registers tell it.
class Cpu {
public:
    explicit Cpu(Machine& machine) : machine_(machine) {}
    FarAddress placeRoutine(Routine routine);
    void callFar(FarAddress address, std::uint16_t value);
    // The segment:offset of bytes of the machine's memory (the program's own block and the
    // blocks of 48h), to put in a packet; nothing for bytes that are not there.
    std::optional<FarAddress> addressOf(std::span<const std::uint8_t> bytes) const;

private:
    Machine& machine_;
};

struct Services {
    Dos& dos;
    BiosVideo& video;
    BiosKeyboard& keyboard;
    OrvexFirmware& orvex;
    Ports& ports;
    Cpu& cpu;
};

}  // namespace korve::platform
