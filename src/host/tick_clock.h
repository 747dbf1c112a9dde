// The BIOS timer in real time: the machine's timer interrupt at 1,193,182 / 65,536 Hz,
// delivered on the program's own thread whenever the frontend looks after the machine.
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
    // When the tick after the last one delivered comes due.
    Clock::time_point nextTick() const { return tickTime(ticksDelivered_ + 1); }

private:
    std::uint64_t ticksDue(Clock::time_point now) const;
    Clock::time_point tickTime(std::uint64_t tick) const;

    Clock::time_point start_{};
    std::uint64_t ticksDelivered_ = 0;
};

}  // namespace korve::host
