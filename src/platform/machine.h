// The emulated machine: the state that a real-mode PC or an Orvex would hold in its
// hardware and firmware, and nothing of what the program means by it.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "platform/volume.h"

namespace korve::platform {

struct ServiceSet;

enum class MachineKind { PcCompatible, Orvex };

// One speaker tone as the timer and the speaker gate made it.
struct Tone {
    std::uint16_t divisor = 0;
    std::uint32_t ticks = 0;  // BIOS timer ticks between gate on and gate off
};

struct SoundEvent {
    enum class Kind { ToneOn, ToneOff, Click, Bell };
    Kind kind = Kind::Bell;
    std::uint16_t divisor = 0;   // ToneOn, ToneOff
    std::uint32_t ticks = 0;     // ToneOff: the tone's length
    bool startsSound = false;    // the first tone, click or bell after the machine last idled
};

class Machine;

// What the outside world offers the machine. The host's frontends implement it; without one
// the machine runs on a virtual clock and ends the run when it waits for a key that never comes.
class MachineHost {
public:
    virtual ~MachineHost() = default;
    // Called often from keyboard checks inside long work: must not block. It may allow the
    // machine's keyboardPolls to skip the polls that follow (see PollCountdown): only polls
    // of this host's that would do nothing, since a skipped one reaches no host at all.
    virtual void poll(Machine&) {}
    // The machine has nothing to do until a key or a timer tick: block until one may have
    // come (or a short while), deliver it, and return.
    virtual void idle(Machine& machine, WaitingFor reason);
    // Keys typed ahead but not yet in the BIOS buffer are discarded with it.
    virtual void flushTypeAhead(Machine&) {}
    virtual void sound(Machine&, const SoundEvent&) {}
    virtual void printer(Machine&, std::uint8_t) {}
};

// A write that failed, after which the sector's old contents were written back once over
// whatever part of it reached the disk: what the volume said of each.
struct FailedWrite {
    std::string file;  // the file whose entry the sector holds, as the program named it
    std::string failure;
    bool restored = false;
    std::string restoreFailure;  // why the old contents could not be written back
};

// The code interrupts 25h and 26h give for a volume's fault, and the extended error code
// (function 59h, 7305h) of such a code: 13h above its low byte.
constexpr std::uint16_t diskErrorOf(TransferFault fault) {
    switch (fault) {
        case TransferFault::WriteProtected: return diskerror::writeProtected;
        case TransferFault::NotReady: return diskerror::notReady;
        case TransferFault::SectorNotFound: return diskerror::sectorNotFound;
        case TransferFault::GeneralFailure: break;
    }
    return diskerror::generalFailure;
}
constexpr std::uint16_t extendedCodeOf(std::uint16_t diskError) {
    return static_cast<std::uint16_t>(doserror::writeProtect + (diskError & 0xFF));
}

struct Drive {
    std::unique_ptr<Volume> volume;
    std::string name;               // what the user gave, for messages
    std::uint16_t sectorSize = 512;
    std::uint32_t sectorCount = 0;
    bool writeProtected = false;
    // What became of writes the drive did not take as asked, for the host to tell once the
    // run is over: the program's screens show only a DOS error code, or nothing.
    bool writeRefused = false;  // a write was refused, the disk being write-protected
    std::vector<FailedWrite> failedAttributeWrites;
    // The DOS current directory: the first clusters of the sub-directories from the root
    // down (32-bit, as FAT32 numbers them); empty at the root.
    std::vector<std::uint32_t> currentDirectory;
    // Sector 0 as the directory services last read it, so that each step of a search does
    // not read it again; empty until they read it, and again once a write reaches sector 0 or
    // another volume is mounted.
    std::vector<std::uint8_t> bootRecord;
    // The sub-directory cluster the directory services last read entries from, from byte
    // directoryStart of the volume on: each step of a search takes its entry from here
    // instead of reading the disk again. Dropped with the boot record, and at any write.
    std::uint64_t directoryStart = 0;
    std::vector<std::uint8_t> directoryCluster;
};

struct MachineConfig {
    MachineKind kind = MachineKind::PcCompatible;
    // DOS memory given to the program at load, in 16-byte paragraphs (tests make it small).
    std::uint32_t arenaParagraphs = 0x9000;
    std::uint8_t currentDrive = 0;
};

class Machine {
public:
    explicit Machine(MachineConfig config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    MachineKind kind() const { return config_.kind; }
    Services services();

    // --- wiring by the host ---
    void attachHost(MachineHost* host) {
        host_ = host;
        keyboardPolls.takeBack();  // the new host sees every poll until it says otherwise
    }
    MachineHost& host();
    void attachOrvexConsole(std::unique_ptr<ConsoleDevice> console);
    // Puts a volume on drive 0 (A:) to 15 (P:); the error text says why it cannot be.
    std::optional<std::string> mount(std::uint8_t drive, std::unique_ptr<Volume> volume, std::string name,
                                     bool writeProtected);
    const Drive* drive(std::uint8_t number) const;

    // --- events from the outside ---
    bool pushKey(std::uint16_t keyWord);  // false when the BIOS buffer is full
    bool keyboardFull() const { return keyboard.size() >= keyboardCapacity; }
    // One BIOS timer tick: raises 1Ch on a PC-compatible, 51h on an Orvex.
    void timerTick();
    void raiseInterrupt(std::uint8_t number, std::uint16_t value = 0);
    void idle(WaitingFor reason);
    // A poll of the keyboard, by the firmware or DOS, which the host sees unless it skips it.
    void pollKeyboard() {
        if (!keyboardPolls.skips(keyboard)) host().poll(*this);
    }

    // --- the machine's state, read by frontends and tests ---
    static constexpr std::size_t keyboardCapacity = 15;
    TextScreen screen;
    std::deque<std::uint16_t> keyboard;
    PollCountdown keyboardPolls;
    std::uint64_t biosTicks = 0;  // ticks since power-on
    std::uint64_t idleCount = 0;
    std::uint64_t terminateCount = 0;

    // Speaker and timer channel 2.
    struct Speaker {
        std::uint8_t port61 = 0x30;
        std::uint8_t controlWord = 0;
        std::uint16_t divisor = 0;
        bool lowByteNext = true;
        bool sounding = false;
        std::uint64_t toneStartTick = 0;
        std::deque<Tone> tones;        // the latest tones, oldest first
        std::uint64_t clicks = 0;      // writes to the Orvex click port
        std::uint64_t bells = 0;       // bell characters the video or console rang
        static constexpr std::size_t toneHistory = 256;
    } speaker;
    std::uint8_t colourSelect = 0;  // the colour adapter's colour-select register (port 3D9h)
    // The colour adapter's vertical retrace (bit 3 of its status port 3DAh): the host raises
    // it when it is about to show the screen, and lowers it once it has; a program that polls
    // it draws what it held back then.
    bool verticalRetrace = false;

    // Interrupt vectors and the routines that far addresses stand for.
    std::array<FarAddress, 256> vectors{};
    FarAddress placeRoutine(Routine routine);
    void callFar(FarAddress address, std::uint16_t value);

    // DOS state.
    std::uint8_t currentDrive = 0;
    std::optional<std::uint8_t> pendingScanCode;  // of an extended key whose 0 byte DOS 06h gave
    std::span<std::uint8_t> diskTransferArea;
    std::array<Drive, 16> drives;
    std::optional<std::uint8_t> driveWithoutVolume;  // the last drive a disk transfer found empty
    std::uint16_t extendedError = 0;                 // what function 59h gives

    // DOS memory: the program's own block first, then what it allocates. It is the machine's
    // memory from segment firstSegment on, so that far addresses reach it; below it lie the
    // vector table and DOS itself, which no program's pointer may reach.
    struct MemoryArena {
        static constexpr std::uint16_t firstSegment = 0x1000;
        // Zeros at power-on, from calloc: the system gives fresh pages zeroed as each is
        // first used, so that a run does not write over all of it before it starts.
        struct Free {
            void operator()(std::uint8_t* block) const { std::free(block); }
        };
        std::unique_ptr<std::uint8_t[], Free> storage;
        std::span<std::uint8_t> bytes;
        std::uint32_t ownParagraphs = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // start, paragraphs; by start

        // The LENGTH bytes from ADDRESS on, when all of them lie in this memory and inside the
        // address's segment (a real-mode transfer past offset FFFFh would wrap over the
        // segment's start instead).
        std::optional<std::span<std::uint8_t>> at(FarAddress address, std::size_t length);
        // The far address of bytes of this memory, in the form with an offset below 10h (a
        // block's segment with offset 0 for a block's start); nothing for other bytes.
        std::optional<FarAddress> addressOf(std::span<const std::uint8_t> range) const {
            // Compared as numbers: the range may be any bytes of the host's.
            const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
            const auto start = reinterpret_cast<std::uintptr_t>(range.data());
            if (range.data() == nullptr || start < first || start - first > bytes.size() ||
                range.size() > bytes.size() - (start - first))
                return std::nullopt;
            const std::size_t paragraph = firstSegment + (start - first) / 16;
            if (paragraph > 0xFFFF) return std::nullopt;  // past the first megabyte
            // Put together as one word: a compiler that stores the halves apart and reads the
            // whole back stalls every transfer on it.
            const auto word = static_cast<std::uint32_t>(paragraph | (start - first) % 16 << 16);
            return std::bit_cast<FarAddress>(word);
        }
    } memory;

    // Ring a bell (BIOS teletype or Orvex console bell).
    void ringBell();
    // Record a sound event and hand it to the host.
    void soundEvent(SoundEvent event);

private:
    MachineConfig config_;
    MachineHost* host_ = nullptr;
    std::unique_ptr<ConsoleDevice> orvexConsole_;
    std::map<std::uint32_t, Routine> routines_;
    std::uint16_t nextRoutineOffset_ = 0;
    std::unique_ptr<ServiceSet> services_;
    MachineHost builtInHost_;
    bool idledSilently_ = true;
};

}  // namespace korve::platform
