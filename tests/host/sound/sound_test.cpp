// Which of the machine's sounds ring the terminal's bell under each --sound mode.
#include <gtest/gtest.h>

#include "host/frontend/terminal_frontend.h"

namespace korve::host {
namespace {

using platform::MachineKind;
using platform::SoundEvent;
using Kind = SoundEvent::Kind;

TEST(TerminalBell, RingsForTheBellCharacterAndTheErrorSoundByDefaultAndForEverySoundWithAll) {
    const SoundEvent bell{.kind = Kind::Bell, .startsSound = true};
    // Differs from the bell above only in startsSound, to show that a bell character rings even in
    // the middle of a sound.
    const SoundEvent bellInsideASound{.kind = Kind::Bell, .startsSound = false};
    // The divisor is all that sets this apart from the prompt tone: 1193182 / 0x2000 is about 146
    // Hz, against about 583 Hz for 0x0800. Errors mode has to ring for the first and not for the
    // second.
    const SoundEvent errorTone{.kind = Kind::ToneOn, .divisor = 0x2000, .startsSound = true};
    const SoundEvent promptTone{.kind = Kind::ToneOn, .divisor = 0x0800, .startsSound = true};
    const SoundEvent laterTone{.kind = Kind::ToneOn, .divisor = 0x0800, .startsSound = false};
    // It carries the error tone's divisor and startsSound, so only its kind can keep it quiet.
    const SoundEvent toneOff{.kind = Kind::ToneOff, .divisor = 0x2000, .startsSound = true};
    const SoundEvent clicks{.kind = Kind::Click, .startsSound = true};
    struct Case {
        const char* name;
        SoundEvent event;
        MachineKind kind;
        bool off, errors, all;
    };
    // The three flags are the answers expected under Off, Errors and All, in that order. The later
    // tone stays quiet even under All, so a sound of several tones rings once, at its start.
    for (const Case& c : {
             Case{"bell", bell, MachineKind::PcCompatible, false, true, true},
             Case{"bell on an Orvex", bell, MachineKind::Orvex, false, true, true},
             Case{"bell after a tone", bellInsideASound, MachineKind::PcCompatible, false, true, true},
             Case{"error tone", errorTone, MachineKind::PcCompatible, false, true, true},
             Case{"prompt tone", promptTone, MachineKind::PcCompatible, false, false, true},
             Case{"a sound's later tone", laterTone, MachineKind::PcCompatible, false, false, false},
             Case{"tone off", toneOff, MachineKind::PcCompatible, false, false, false},
             Case{"Orvex error clicks", clicks, MachineKind::Orvex, false, true, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ringsTerminalBell(SoundMode::Off, c.kind, c.event), c.off);
        EXPECT_EQ(ringsTerminalBell(SoundMode::Errors, c.kind, c.event), c.errors);
        EXPECT_EQ(ringsTerminalBell(SoundMode::All, c.kind, c.event), c.all);
    }
}

}  // namespace
}  // namespace korve::host
