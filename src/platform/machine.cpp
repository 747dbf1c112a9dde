#include "platform/machine.h"

#include "platform/boot_record.h"

#include <new>

namespace korve::platform {

namespace {
// Where every vector points at power-on: a BIOS routine that only returns from the interrupt.
constexpr FarAddress biosReturnFromInterrupt{0xF000, 0xFF53};
// Far addresses handed out to the routines a program places.
constexpr std::uint16_t routineSegment = 0x1F00;
}  // namespace

struct ServiceSet {
    explicit ServiceSet(Machine& m)
        : dos(m),
          video(m, m.screen),
          keyboard(m, m.keyboard, m.keyboardPolls),
          orvex(m, m.keyboard, m.keyboardPolls),
          ports(m, m.verticalRetrace, m.kind() == MachineKind::PcCompatible),  // an Orvex has no colour adapter
          cpu(m) {}
    Dos dos;
    BiosVideo video;
    BiosKeyboard keyboard;
    OrvexFirmware orvex;
    Ports ports;
    Cpu cpu;
};

std::string TextScreen::rowText(int row) const {
    std::string text;
    text.reserve(columns);
    for (int column = 0; column < columns; ++column) text.push_back(static_cast<char>(at(row, column).character));
    return text;
}

void MachineHost::idle(Machine& machine, WaitingFor reason) {
    // A machine on its own runs on a virtual clock: waiting costs one tick, and a wait for a
    // key that nobody will type ends the run.
    machine.timerTick();
    if (reason == WaitingFor::Key && machine.keyboard.empty()) throw Terminated{};
}

Machine::Machine(MachineConfig config)
    : currentDrive(config.currentDrive), config_(config), services_(std::make_unique<ServiceSet>(*this)) {
    vectors.fill(biosReturnFromInterrupt);
    const std::size_t arenaBytes = std::size_t{config.arenaParagraphs} * 16;
    memory.storage.reset(static_cast<std::uint8_t*>(std::calloc(arenaBytes, 1)));
    if (!memory.storage) throw std::bad_alloc();
    memory.bytes = std::span<std::uint8_t>(memory.storage.get(), arenaBytes);
    memory.ownParagraphs = config.arenaParagraphs;
}

Machine::~Machine() = default;

Services Machine::services() {
    return Services{services_->dos, services_->video, services_->keyboard,
                    services_->orvex, services_->ports, services_->cpu};
}

MachineHost& Machine::host() { return host_ ? *host_ : builtInHost_; }

std::optional<std::string> Machine::mount(std::uint8_t number, std::unique_ptr<Volume> volume, std::string name,
                                          bool writeProtected) {
    if (number >= drives.size()) return "no drive letter beyond P:";
    if (!volume) return "no volume";
    std::vector<std::uint8_t> bootRecord(static_cast<std::size_t>(std::min<std::uint64_t>(volume->size(), 512)));
    if (!bootRecord.empty() && !volume->read(0, bootRecord)) return "cannot read its first sector";
    const std::uint16_t sectorSize = bootRecordSectorSize(bootRecord);
    const std::uint64_t sectorCount = volume->size() / sectorSize;
    if (sectorCount == 0) return "smaller than one sector";
    // Sector numbers are 32-bit, as DOS 4 and later give them.
    if (sectorCount > 0xFFFFFFFF)
        return "has " + std::to_string(sectorCount) + " sectors; at most 4294967295 can be addressed";
    Drive& drive = drives[number];
    drive.volume = std::move(volume);
    drive.name = std::move(name);
    drive.sectorSize = sectorSize;
    drive.sectorCount = static_cast<std::uint32_t>(sectorCount);
    drive.writeProtected = writeProtected;
    drive.writeRefused = false;
    drive.failedAttributeWrites.clear();
    drive.currentDirectory.clear();
    drive.bootRecord.clear();
    drive.directoryCluster.clear();
    return std::nullopt;
}

std::optional<std::span<std::uint8_t>> Machine::MemoryArena::at(FarAddress address, std::size_t length) {
    if (std::size_t{address.offset} + length > 0x10000) return std::nullopt;
    const std::uint32_t start = std::uint32_t{firstSegment} << 4;
    if (address.linear() < start) return std::nullopt;
    const std::size_t index = address.linear() - start;
    if (index > bytes.size() || length > bytes.size() - index) return std::nullopt;
    return std::span<std::uint8_t>(bytes).subspan(index, length);
}

const Drive* Machine::drive(std::uint8_t number) const {
    if (number >= drives.size() || !drives[number].volume) return nullptr;
    return &drives[number];
}

bool Machine::pushKey(std::uint16_t keyWord) {
    if (keyboardFull()) return false;
    keyboard.push_back(keyWord);
    return true;
}

void Machine::timerTick() {
    ++biosTicks;
    // The PC's BIOS calls the user tick 1Ch from its timer interrupt; the Orvex firmware raises
    // 51h and passes how many units went by.
    if (config_.kind == MachineKind::PcCompatible)
        raiseInterrupt(0x1C, 0);
    else
        raiseInterrupt(0x51, 1);
}

void Machine::raiseInterrupt(std::uint8_t number, std::uint16_t value) { callFar(vectors[number], value); }

void Machine::idle(WaitingFor reason) {
    ++idleCount;
    if (!speaker.sounding) idledSilently_ = true;
    host().idle(*this, reason);
}

FarAddress Machine::placeRoutine(Routine routine) {
    nextRoutineOffset_ = static_cast<std::uint16_t>(nextRoutineOffset_ + 0x10);
    const FarAddress address{routineSegment, nextRoutineOffset_};
    routines_[address.linear()] = std::move(routine);
    return address;
}

void Machine::callFar(FarAddress address, std::uint16_t value) {
    // An address with no routine behind it stands for code that just returns.
    auto found = routines_.find(address.linear());
    if (found != routines_.end()) found->second(value);
}

void Machine::ringBell() {
    ++speaker.bells;
    soundEvent({.kind = SoundEvent::Kind::Bell});
}

void Machine::soundEvent(SoundEvent event) {
    // A sound's tones or clicks follow each other without the machine idling in between
    // (except inside a tone); the first one after a silent idle starts a new sound.
    event.startsSound = idledSilently_;
    idledSilently_ = false;
    host().sound(*this, event);
}

void Machine::attachOrvexConsole(std::unique_ptr<ConsoleDevice> console) {
    orvexConsole_ = std::move(console);
    services_->orvex.attachConsole(orvexConsole_.get());
}

}  // namespace korve::platform
