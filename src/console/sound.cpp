// Sounds and the timer hook that measures their tones.
//
// A PC tone is timer channel 2 gated onto the speaker for a number of timer units; the
// units come from a hook on the BIOS user tick (1Ch), which adds 5 per tick. The Orvex
// hooks its firmware timer (51h), which passes its own increment; its error sound is a
// run of clicks spaced by busy loops, its other sounds the console bell.

#include "console/sound.h"

#include "console/output.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t pcTimerInterrupt = 0x1C;
constexpr std::uint8_t orvexTimerInterrupt = 0x51;
constexpr std::uint16_t pcUnitsPerTick = 5;

constexpr std::uint16_t timerControlPort = 0x43;
constexpr std::uint16_t timerChannel2Port = 0x42;
constexpr std::uint16_t speakerGatePort = 0x61;
constexpr std::uint16_t orvexClickPort = 0xF5;
// Channel 2, low byte then high byte, mode 3 (square wave), binary counting.
constexpr std::uint8_t channel2SquareWave = 0xB6;
constexpr std::uint8_t gateAndSpeaker = 0x03;

constexpr std::uint8_t bell = 0x07;

std::uint8_t timerInterrupt(const Program& p) {
    return p.machineFamily == MachineFamily::PcCompatible ? pcTimerInterrupt : orvexTimerInterrupt;
}

// The Orvex's clicks are spaced by counting, so their pace follows the processor's.
// The counter is volatile so the loop is really run.
void busyLoop(std::uint32_t iterations) {
    volatile std::uint32_t counter = 0;
    while (counter < iterations) counter = counter + 1;
}

}  // namespace

void installTimerHook(Program& p) {
    // Installing twice would save our own handler as the previous one and chain to itself.
    if (p.timer.installed) return;
    const std::uint8_t number = timerInterrupt(p);
    const platform::FarAddress previous = p.sys.dos.interruptVector(number);
    p.timer.savedVector = previous;
    const bool pc = p.machineFamily == MachineFamily::PcCompatible;
    const platform::FarAddress handler = p.sys.cpu.placeRoutine([&p, previous, pc](std::uint16_t value) {
        // One indivisible addition; unsigned atomics wrap from 65535 to 0.
        p.timer.tickCount.fetch_add(pc ? pcUnitsPerTick : value);
        p.sys.cpu.callFar(previous, value);
    });
    p.sys.dos.setInterruptVector(number, handler);
    p.timer.installed = true;
}

void removeTimerHook(Program& p) {
    if (!p.timer.installed) return;
    p.sys.dos.setInterruptVector(timerInterrupt(p), p.timer.savedVector);
    p.timer.installed = false;
}

void delayTicks(Program& p, std::uint16_t length) {
    p.timer.tickCount.store(0);
    while (p.timer.tickCount.load() < length) p.sys.dos.idle(platform::WaitingFor::Tick);
}

void playTone(Program& p, std::uint16_t divisor, std::uint16_t length) {
    platform::Ports& ports = p.sys.ports;
    ports.out(timerControlPort, channel2SquareWave);
    ports.out(timerChannel2Port, static_cast<std::uint8_t>(divisor & 0xFF));
    ports.out(timerChannel2Port, static_cast<std::uint8_t>(divisor >> 8));
    const std::uint8_t kept = ports.in(speakerGatePort);
    ports.out(speakerGatePort, static_cast<std::uint8_t>(kept | gateAndSpeaker));
    delayTicks(p, length);
    ports.out(speakerGatePort, static_cast<std::uint8_t>(kept & ~gateAndSpeaker));
}

void errorSound(Program& p) {
    if (p.machineFamily == MachineFamily::PcCompatible) {
        for (std::uint32_t divisor = 0x2000; divisor <= 0x9000; divisor += 0x1000) {
            playTone(p, static_cast<std::uint16_t>(divisor), 1);
        }
        return;
    }
    std::uint32_t spacing = 2048;
    for (int click = 0; click < 32; ++click) {
        busyLoop(spacing);
        p.sys.ports.out(orvexClickPort, 0);
        spacing += 128;
    }
}

void successSound(Program& p) {
    if (p.machineFamily == MachineFamily::PcCompatible) {
        playTone(p, 4560, 10);
        playTone(p, 3620, 10);
        playTone(p, 3044, 10);
        return;
    }
    putChar(p, bell);
}

void promptSound(Program& p) {
    if (p.machineFamily == MachineFamily::PcCompatible) {
        playTone(p, 898, 3);
        playTone(p, 1140, 5);
        return;
    }
    putChar(p, bell);
}

}  // namespace korve
