// Sounds, tones and the timer hook, on both families.

#include "console/sound.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console_rig.h"

namespace korve {
namespace {

using test::ConsoleRig;
using Tones = std::vector<std::pair<std::uint16_t, std::uint32_t>>;

// Drives the timer hook, the tick delays and the sounds on a simulated machine, with the PC and
// the Orvex as separate cases. A test builds a rig for one family, lets ticks or a sound run, and
// then reads what reached the vectors, the speaker, the host and the program. The shared state is
// the 16-bit tick count: the hook raises it, and the delays and PC tones wait on it. So a PC test
// that waits installs the hook first, or brings a host that advances the count itself.
constexpr MachineFamily pc = MachineFamily::PcCompatible;
constexpr MachineFamily orvex = MachineFamily::Orvex;

// --- the timer hook ---

TEST(TimerHookTest, PcHookAddsFivePerTickAndWraps) {
    ConsoleRig rig(pc);
    installTimerHook(rig.program);
    EXPECT_TRUE(rig.program.timer.installed);
    rig.machine->timerTick();
    EXPECT_EQ(rig.program.timer.tickCount.load(), 5);
    // The count is 16 bits wide, so 65533 + 5 = 65538 comes out as 65538 - 65536 = 2. A wait must
    // not rely on the count growing without end.
    rig.program.timer.tickCount.store(65533);
    rig.machine->timerTick();
    EXPECT_EQ(rig.program.timer.tickCount.load(), 2);
}

TEST(TimerHookTest, OrvexHookAddsWhatTheFirmwarePasses) {
    ConsoleRig rig(orvex);
    installTimerHook(rig.program);
    // Here the step comes with the interrupt instead of being fixed at 5: 7 + 300 = 307. The 300
    // also shows that the value is taken as more than one byte.
    rig.machine->raiseInterrupt(0x51, 7);
    rig.machine->raiseInterrupt(0x51, 300);
    EXPECT_EQ(rig.program.timer.tickCount.load(), 307);
    rig.machine->raiseInterrupt(0x1C);  // not the Orvex's timer
    EXPECT_EQ(rig.program.timer.tickCount.load(), 307);
    rig.program.timer.tickCount.store(65535);
    // 65535 + 2 = 65537, which wraps to 1 just as on the PC.
    rig.machine->raiseInterrupt(0x51, 2);
    EXPECT_EQ(rig.program.timer.tickCount.load(), 1);
}

TEST(TimerHookTest, ChainsToThePreviousHandlerWithTheValue) {
    struct Case {
        MachineFamily family;
        std::uint8_t interrupt;
        std::uint16_t value;
    };
    // The PC case passes 0 and must still move the count, because its hook adds 5 whatever the
    // value is. The Orvex case passes 9, since a value of 0 would add nothing there.
    for (const Case& c : {Case{pc, 0x1C, 0}, Case{orvex, 0x51, 9}}) {
        SCOPED_TRACE(test::familyName(c.family));
        ConsoleRig rig(c.family);
        std::vector<std::uint16_t> previousCalls;
        const platform::FarAddress previous =
            rig.machine->placeRoutine([&](std::uint16_t value) { previousCalls.push_back(value); });
        // The earlier handler has to be in the vector before the hook goes in, because installing
        // saves whatever address it finds there and later passes the interrupt on to it.
        rig.machine->vectors[c.interrupt] = previous;
        installTimerHook(rig.program);
        EXPECT_NE(rig.machine->vectors[c.interrupt], previous);
        EXPECT_EQ(rig.program.timer.savedVector, previous);
        rig.machine->raiseInterrupt(c.interrupt, c.value);
        rig.machine->raiseInterrupt(c.interrupt, c.value);
        // Two interrupts must give two calls with the value unchanged. A hook that chained just
        // once, or dropped the value on the way, would show here.
        EXPECT_EQ(previousCalls, (std::vector<std::uint16_t>{c.value, c.value}));
        EXPECT_NE(rig.program.timer.tickCount.load(), 0);
    }
}

TEST(TimerHookTest, RemoveGivesTheVectorBack) {
    for (auto [family, interrupt] : {std::pair{pc, std::uint8_t{0x1C}}, std::pair{orvex, std::uint8_t{0x51}}}) {
        SCOPED_TRACE(test::familyName(family));
        ConsoleRig rig(family);
        // This is a copy of the whole table, so the comparison after removal also catches a change
        // to a vector the hook has no business with.
        const auto before = rig.machine->vectors;
        installTimerHook(rig.program);
        removeTimerHook(rig.program);
        EXPECT_FALSE(rig.program.timer.installed);
        EXPECT_EQ(rig.machine->vectors, before);
        rig.machine->raiseInterrupt(interrupt, 1);
        EXPECT_EQ(rig.program.timer.tickCount.load(), 0);
        // A second removal (a later exit path) changes nothing.
        rig.machine->vectors[interrupt] = {0x1234, 0x5678};
        removeTimerHook(rig.program);
        // The made-up address stands for a handler put in after the removal. A second removal that
        // wrote the saved vector again would overwrite it.
        EXPECT_EQ(rig.machine->vectors[interrupt], (platform::FarAddress{0x1234, 0x5678}));
    }
}

TEST(TimerHookTest, RemoveWhenNeverInstalledLeavesTheVectorsUntouched) {
    for (MachineFamily family : {pc, orvex}) {
        SCOPED_TRACE(test::familyName(family));
        ConsoleRig rig(family);
        // Both vectors get recognisable addresses, so a removal that wrote back a saved vector it
        // never filled would show on either family.
        rig.machine->vectors[0x1C] = {0x0111, 0x0222};
        rig.machine->vectors[0x51] = {0x0333, 0x0444};
        const auto before = rig.machine->vectors;
        removeTimerHook(rig.program);
        EXPECT_EQ(rig.machine->vectors, before);
    }
}

TEST(TimerHookTest, InstallingTwiceStillChainsToTheOriginal) {
    ConsoleRig rig(pc);
    const platform::FarAddress original = rig.machine->vectors[0x1C];
    installTimerHook(rig.program);
    // If the second install saved the vector again, it would save the hook's own address: the hook
    // would chain to itself, and removal would put the hook back instead of the original. One tick
    // must also still count 5, not 10.
    installTimerHook(rig.program);
    rig.machine->timerTick();
    EXPECT_EQ(rig.program.timer.tickCount.load(), 5);
    removeTimerHook(rig.program);
    EXPECT_EQ(rig.machine->vectors[0x1C], original);
}

// --- delays ---

TEST(DelayTicksTest, ZeroReturnsAtOnceAndResetsTheCount) {
    ConsoleRig rig(pc);
    installTimerHook(rig.program);
    // A count other than zero makes the reset visible even though a zero delay does not wait at
    // all.
    rig.program.timer.tickCount.store(1234);
    delayTicks(rig.program, 0);
    EXPECT_EQ(rig.program.timer.tickCount.load(), 0);
    EXPECT_EQ(rig.machine->biosTicks, 0u);
    EXPECT_EQ(rig.host.tickWaits, 0);
}

TEST(DelayTicksTest, PcUnitsEndAtTheTickThatReachesThem) {
    // The counter moves in steps of 5: 1 to 5 units take one tick, 6 to 10 two.
    const std::pair<std::uint16_t, std::uint64_t> cases[] = {{1, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}, {100, 20}};
    for (auto [length, ticks] : cases) {
        SCOPED_TRACE(length);
        ConsoleRig rig(pc);
        installTimerHook(rig.program);
        rig.program.timer.tickCount.store(40000);  // reset first, whatever was counted before
        delayTicks(rig.program, length);
        // The rig is new for this length, so the BIOS ticks counted are those of this one delay.
        // For 11 units the count goes 5, 10, 15 and the wait ends at the third tick; 100 units
        // need 100 / 5 = 20.
        EXPECT_EQ(rig.machine->biosTicks, ticks);
        EXPECT_EQ(rig.host.tickWaits, static_cast<int>(ticks));
        // The program tells the host what it is waiting for. A delay must wait for the clock,
        // since a key wait would let a script's next key in too early.
        EXPECT_EQ(rig.host.keyWaits, 0);
    }
}

// --- tones ---

TEST(PlayToneTest, ProgramsChannelTwoAndRestoresTheGate) {
    // Bits 0 and 1 of port 61h are clear afterwards, the other bits as they were.
    for (std::uint8_t before : {std::uint8_t{0x30}, std::uint8_t{0xCF}, std::uint8_t{0x03}, std::uint8_t{0x00}}) {
        SCOPED_TRACE(static_cast<int>(before));
        ConsoleRig rig(pc);
        installTimerHook(rig.program);
        rig.machine->speaker.port61 = before;
        // Seven units end at the second tick, when the count goes from 5 to 10, so the tone is
        // recorded as two ticks long.
        playTone(rig.program, 0x1234, 7);
        // The mask 0xFC drops bits 0 and 1: 0xCF becomes 0xCC, 0x03 becomes 0x00, and 0x30 stays
        // as it is.
        EXPECT_EQ(rig.machine->speaker.port61, before & 0xFC);
        EXPECT_EQ(rig.program.sys.ports.in(0x61), before & 0xFC);
        EXPECT_EQ(rig.machine->speaker.divisor, 0x1234);
        EXPECT_EQ(rig.machine->speaker.controlWord, 0xB6);
        EXPECT_FALSE(rig.machine->speaker.sounding);
        EXPECT_EQ(rig.tones(), (Tones{{0x1234, 2}}));
    }
}

// --- the three sounds ---

TEST(SoundsTest, PcToneSequences) {
    struct Case {
        const char* name;
        void (*sound)(Program&);
        Tones tones;  // divisor and BIOS ticks each
    };
    const Case cases[] = {
        {"error", errorSound,
         {{0x2000, 1}, {0x3000, 1}, {0x4000, 1}, {0x5000, 1}, {0x6000, 1}, {0x7000, 1}, {0x8000, 1}, {0x9000, 1}}},
        {"success", successSound, {{4560, 2}, {3620, 2}, {3044, 2}}},
        {"prompt", promptSound, {{898, 1}, {1140, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig(pc);
        installTimerHook(rig.program);
        rig.machine->speaker.port61 = 0x30;
        c.sound(rig.program);
        // Whole ticks hide the exact length: the prompt's two tones have different lengths in
        // timer units, yet both end at the first tick. The test with the unit clock below tells
        // them apart.
        EXPECT_EQ(rig.tones(), c.tones);
        EXPECT_EQ(rig.machine->speaker.port61, 0x30);
        EXPECT_EQ(rig.machine->speaker.clicks, 0u);
        EXPECT_EQ(rig.machine->speaker.bells, 0u);
        EXPECT_EQ(rig.row(0), "");
    }
}

// The BIOS tick moves the count in steps of 5, so tone lengths in timer units show only
// through a clock that advances the count by one unit each time the program waits.
TEST(SoundsTest, PcToneLengthsInTimerUnits) {
    // Stands in for the clock and the listener at once. Each wait moves the count by one unit,
    // ToneOn starts the counting afresh, and ToneOff stores the divisor with the units waited
    // since, so a tone's length is read off directly.
    struct UnitClock : platform::MachineHost {
        Program* program = nullptr;
        int unitsThisTone = 0;
        std::vector<std::pair<std::uint16_t, int>> tones;
        void idle(platform::Machine&, platform::WaitingFor) override {
            // No hook is installed in this test, so this is what moves the count on; without it
            // the program's wait would not end.
            program->timer.tickCount.fetch_add(1);
            ++unitsThisTone;
        }
        void sound(platform::Machine&, const platform::SoundEvent& event) override {
            if (event.kind == platform::SoundEvent::Kind::ToneOn) unitsThisTone = 0;
            if (event.kind == platform::SoundEvent::Kind::ToneOff) tones.emplace_back(event.divisor, unitsThisTone);
        }
    };
    using Units = std::vector<std::pair<std::uint16_t, int>>;
    const std::pair<void (*)(Program&), Units> cases[] = {
        {errorSound,
         {{0x2000, 1}, {0x3000, 1}, {0x4000, 1}, {0x5000, 1}, {0x6000, 1}, {0x7000, 1}, {0x8000, 1}, {0x9000, 1}}},
        {successSound, {{4560, 10}, {3620, 10}, {3044, 10}}},
        {promptSound, {{898, 3}, {1140, 5}}},
    };
    for (const auto& [sound, units] : cases) {
        platform::Machine machine;
        Program program{machine.services()};
        program.machineFamily = MachineFamily::PcCompatible;
        UnitClock clock;
        // idle() uses this pointer, so it has to be set before a sound makes the program wait.
        clock.program = &program;
        machine.attachHost(&clock);
        sound(program);
        // Ten units here are the two ticks of the success sound above, and 3 and 5 units are the
        // one tick of each prompt tone.
        EXPECT_EQ(clock.tones, units);
    }
}

TEST(SoundsTest, OrvexErrorSoundIsThirtyTwoClicks) {
    ConsoleRig rig(orvex);
    installTimerHook(rig.program);
    errorSound(rig.program);
    EXPECT_EQ(rig.machine->speaker.clicks, 32u);
    EXPECT_TRUE(rig.tones().empty());
    EXPECT_EQ(rig.machine->speaker.bells, 0u);
    // Its spacing is counted out by the processor, not waited for on the clock.
    EXPECT_EQ(rig.host.tickWaits + rig.host.keyWaits, 0);
}

TEST(SoundsTest, OrvexSuccessAndPromptAreOneBellEach) {
    for (void (*sound)(Program&) : {successSound, promptSound}) {
        ConsoleRig rig(orvex);
        installTimerHook(rig.program);
        sound(rig.program);
        EXPECT_EQ(rig.machine->speaker.bells, 1u);
        EXPECT_EQ(rig.machine->speaker.clicks, 0u);
        EXPECT_TRUE(rig.tones().empty());
        // The bell is sent as a character, and the cursor still at the top left shows that it was
        // not drawn as a glyph.
        EXPECT_EQ(rig.cursor(), std::make_pair(0, 0));
    }
}

TEST(SoundsTest, OrvexBellFollowsTheOutputRoute) {
    ConsoleRig rig(orvex);
    // On the Orvex the bell takes the same way as text output. With the route set to the printer,
    // the BEL character ends up in the printed text and the speaker stays silent.
    rig.program.outputRoute = OutputRoute::Printer;
    promptSound(rig.program);
    EXPECT_EQ(rig.host.printed, "\a");
    EXPECT_EQ(rig.machine->speaker.bells, 0u);
}

}  // namespace
}  // namespace korve
