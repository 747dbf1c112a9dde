// The BIOS timer in real time: the machine's timer interrupt at 1,193,182 / 65,536 Hz,
// delivered on the program's own thread whenever the frontend looks after the machine.
//
// A tone that nobody hears (no sound server, no sound file: at most the terminal's bell
// stands for it) need not last: while the speaker's gate is on and nothing plays it, a
// program that waits for a tick gets one at once. Real time owes those ticks back: none
// comes by real time until it has caught up, so the tick count stays the one real time
// gives. A wait that does take real time (the gate off, or a speaker that plays) forgives
// what is still owed instead, so that it keeps its length; the count then stays ahead by
// the ticks forgiven.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/machine.h"

namespace korve::host {

class TickClock {
public:
    using Clock = std::chrono::steady_clock;

    // Tick 0 is now; the first comes one tick's time later.
    void start(Clock::time_point now);
    // Every tick that came due since the last delivery; true when there was one.
    bool deliverTicks(platform::Machine& machine, Clock::time_point now);
    // For a program that waits for a tick: true when one came now (one due, or one ahead of
    // real time for a tone that no speaker plays); false when the wait takes real time, up
    // to nextTick().
    bool deliverForWait(platform::Machine& machine, Clock::time_point now, bool speakerPlayed);
    // When the tick after the last one delivered comes due.
    Clock::time_point nextTick() const { return tickTime(ticksDelivered_ + 1); }

private:
    // Ticks of real time since the start, not counting those forgiven.
    std::uint64_t ticksElapsed(Clock::time_point now) const;
    std::uint64_t ticksDue(Clock::time_point now) const { return ticksElapsed(now) + ticksForgiven_; }
    Clock::time_point tickTime(std::uint64_t tick) const;
    void forgiveTicksAhead(Clock::time_point now);

    Clock::time_point start_{};
    std::uint64_t ticksDelivered_ = 0;
    std::uint64_t ticksForgiven_ = 0;  // delivered ahead and never owed back
};

}  // namespace korve::host
