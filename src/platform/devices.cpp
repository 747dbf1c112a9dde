// The Orvex firmware entries, the I/O ports and the processor's far calls.
#include "platform/machine.h"

namespace korve::platform {

bool OrvexFirmware::keyStatusAfterPoll() {
    machine_.host().poll(machine_);
    return !keyboard_.empty();
}

std::uint8_t OrvexFirmware::keyInput() {
    while (machine_.keyboard.empty()) machine_.idle(WaitingFor::Key);
    const std::uint16_t key = machine_.keyboard.front();
    machine_.keyboard.pop_front();
    // Only the character byte is returned: 1E61h gives 61h. The scan code in the high byte is
    // dropped, not held for a second call as Dos::directConsoleInput does on a PC.
    return static_cast<std::uint8_t>(key & 0xFF);
}

namespace {
constexpr std::uint16_t timerChannel2 = 0x42;
constexpr std::uint16_t timerControl = 0x43;
constexpr std::uint16_t speakerGate = 0x61;
constexpr std::uint16_t orvexClick = 0xF5;
constexpr std::uint16_t colourSelect = 0x3D9;
}  // namespace

// Keeps the speaker's state across separate port writes: the divisor arrives in halves, and the
// gate port decides when a tone starts and ends.
void Ports::out(std::uint16_t port, std::uint8_t value) {
    auto& speaker = machine_.speaker;
    switch (port) {
        case timerControl:
            speaker.controlWord = value;
            // A control word for channel 2 restarts its low-then-high byte sequence.
            if ((value & 0xC0) == 0x80) speaker.lowByteNext = true;
            break;
        case timerChannel2:
            // Each write replaces one half of the divisor and keeps the other: A9h then 04h leaves
            // 04A9h.
            if (speaker.lowByteNext)
                speaker.divisor = static_cast<std::uint16_t>((speaker.divisor & 0xFF00) | value);
            else
                speaker.divisor = static_cast<std::uint16_t>((speaker.divisor & 0x00FF) | (value << 8));
            speaker.lowByteNext = !speaker.lowByteNext;
            break;
        case speakerGate: {
            speaker.port61 = value;
            // Bit 0 gates the timer channel and bit 1 connects it to the speaker, so a tone needs
            // both.
            const bool on = (value & 0x03) == 0x03;
            // Only a change of state raises an event; writing the same gate bits again neither
            // restarts the tone nor records it twice.
            if (on && !speaker.sounding) {
                speaker.sounding = true;
                speaker.toneStartTick = machine_.biosTicks;
                machine_.soundEvent({.kind = SoundEvent::Kind::ToneOn, .divisor = speaker.divisor});
            } else if (!on && speaker.sounding) {
                speaker.sounding = false;
                // The tone is recorded with the divisor in force when it stops, even if it changed
                // while sounding. A tone that ends within the tick it began in has length 0.
                const Tone tone{speaker.divisor, static_cast<std::uint32_t>(machine_.biosTicks - speaker.toneStartTick)};
                speaker.tones.push_back(tone);
                // Drops the oldest tone, so the history stays bounded.
                if (speaker.tones.size() > Machine::Speaker::toneHistory) speaker.tones.pop_front();
                machine_.soundEvent({.kind = SoundEvent::Kind::ToneOff, .divisor = tone.divisor, .ticks = tone.ticks});
            }
            break;
        }
        case orvexClick:
            ++speaker.clicks;
            machine_.soundEvent({.kind = SoundEvent::Kind::Click});
            break;
        case colourSelect:
            machine_.colourSelect = value;
            machine_.screen.borderColour = value & 0x0F;
            machine_.screen.touch();
            break;
        default: break;
    }
}

std::uint8_t Ports::inOtherPort(std::uint16_t port) {
    // Gives back the byte last stored by out(), so a program can change the two speaker bits and
    // keep the others.
    if (port == speakerGate) return machine_.speaker.port61;
    return 0xFF;  // nothing answers on the bus
}

FarAddress Cpu::placeRoutine(Routine routine) { return machine_.placeRoutine(std::move(routine)); }

void Cpu::callFar(FarAddress address, std::uint16_t value) { machine_.callFar(address, value); }

// Callers must test the result, since it can be empty.
std::optional<FarAddress> Cpu::addressOf(std::span<const std::uint8_t> bytes) const {
    return machine_.memory.addressOf(bytes);
}

}  // namespace korve::platform
