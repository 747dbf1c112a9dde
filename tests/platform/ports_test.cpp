/*
 * Drives the machine's I/O ports as a DOS program would and checks what the speaker, the attached
 * host and the colour adapter's status show for it. The tone helper sets a divisor, opens the
 * speaker for some ticks and closes it again. The machine keeps finished tones in its own speaker
 * record, while RecordingHost collects the events sent to the host, so a test attaches the host
 * before it plays a tone.
 */
#include <gtest/gtest.h>

#include "platform/machine.h"

namespace korve::platform {
namespace {

struct RecordingHost : MachineHost {
    std::vector<SoundEvent> events;
    void sound(Machine&, const SoundEvent& event) override { events.push_back(event); }
};

void tone(Machine& machine, std::uint16_t divisor, int ticks) {
    Ports& ports = machine.services().ports;
    // 0xB6 sets timer channel 2 to take its divisor low byte first, so 0x2000 goes out as 0x00,
    // then 0x20.
    ports.out(0x43, 0xB6);
    ports.out(0x42, static_cast<std::uint8_t>(divisor));
    ports.out(0x42, static_cast<std::uint8_t>(divisor >> 8));
    const std::uint8_t kept = ports.in(0x61);
    // Bits 0 and 1 open the timer gate and the speaker; the other bits go back as they were read.
    ports.out(0x61, kept | 0x03);
    for (int i = 0; i < ticks; ++i) machine.idle(WaitingFor::Tick);
    ports.out(0x61, kept & 0xFC);
}

TEST(Ports, TheSpeakerRecordsEachTonesDivisorAndLength) {
    Machine machine;
    RecordingHost host;
    machine.attachHost(&host);
    tone(machine, 0x2000, 1);
    tone(machine, 0x3000, 2);
    ASSERT_EQ(machine.speaker.tones.size(), 2u);
    EXPECT_EQ(machine.speaker.tones[0].divisor, 0x2000);
    EXPECT_EQ(machine.speaker.tones[0].ticks, 1u);
    EXPECT_EQ(machine.speaker.tones[1].divisor, 0x3000);
    EXPECT_EQ(machine.speaker.tones[1].ticks, 2u);
    EXPECT_EQ(machine.services().ports.in(0x61) & 0x03, 0);
}

TEST(Ports, OnlyTheFirstToneAfterASilentWaitStartsASound) {
    Machine machine;
    RecordingHost host;
    machine.attachHost(&host);
    tone(machine, 0x2000, 1);
    tone(machine, 0x3000, 1);  // follows at once: the same sound
    machine.idle(WaitingFor::Tick);
    tone(machine, 898, 1);
    std::vector<bool> starts;
    for (const auto& e : host.events)
        if (e.kind == SoundEvent::Kind::ToneOn) starts.push_back(e.startsSound);
    EXPECT_EQ(starts, (std::vector<bool>{true, false, true}));
}

TEST(Ports, ClicksAreCountedAndUnknownPortsReadAsFloatingBus) {
    Machine machine;
    Ports& ports = machine.services().ports;
    for (int i = 0; i < 32; ++i) ports.out(0xF5, 0);
    EXPECT_EQ(machine.speaker.clicks, 32u);
    EXPECT_EQ(ports.in(0x1234), 0xFF);
}

TEST(Ports, TheColourAdaptersStatusShowsTheRetraceTheHostRaisesOnAPcOnly) {
    Machine pc;
    Ports& ports = pc.services().ports;
    EXPECT_EQ(ports.in(0x3DA) & 0x08, 0);
    pc.verticalRetrace = true;
    // Bit 3 is the vertical retrace and bit 0 is also set during it, hence 0x09.
    EXPECT_EQ(ports.in(0x3DA) & 0x09, 0x09);
    EXPECT_EQ(ports.in(0x3DA) & 0x08, 0x08) << "reading the status does not end the retrace";
    pc.verticalRetrace = false;
    EXPECT_EQ(ports.in(0x3DA) & 0x09, 0);

    Machine orvex(MachineConfig{.kind = MachineKind::Orvex});
    EXPECT_EQ(orvex.services().ports.in(0x3DA), 0xFF) << "an Orvex has no colour adapter";
}

}  // namespace
}  // namespace korve::platform
