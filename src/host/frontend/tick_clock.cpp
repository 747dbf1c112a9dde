#include "host/frontend/tick_clock.h"

namespace korve::host {

namespace {

// The BIOS timer: 1,193,182 Hz divided by 65536.
constexpr double tickNanoseconds = 65536.0 * 1e9 / 1193182.0;
// Ticks owed after a long absence (a suspended process, a stopped debugger) are mostly
// dropped: running hundreds of timer interrupts at once would help nobody.
constexpr std::uint64_t maxTickBacklog = 20;

}  // namespace

void TickClock::start(Clock::time_point now) { start_ = now; }

std::uint64_t TickClock::ticksElapsed(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double, std::nano>(now - start_).count();
    return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed / tickNanoseconds);
}

TickClock::Clock::time_point TickClock::tickTime(std::uint64_t tick) const {
    const double elapsed = static_cast<double>(tick - ticksForgiven_) * tickNanoseconds;
    return start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed) + 1);
}

bool TickClock::deliverTicks(platform::Machine& machine, Clock::time_point now) {
    const std::uint64_t due = ticksDue(now);
    if (due <= ticksDelivered_) return false;
    if (due - ticksDelivered_ > maxTickBacklog) ticksDelivered_ = due - maxTickBacklog;
    while (ticksDelivered_ < due) {
        ++ticksDelivered_;
        machine.timerTick();
    }
    return true;
}

void TickClock::forgiveTicksAhead(Clock::time_point now) {
    const std::uint64_t due = ticksDue(now);
    if (ticksDelivered_ > due) ticksForgiven_ += ticksDelivered_ - due;
}

bool TickClock::deliverForWait(platform::Machine& machine, Clock::time_point now, bool speakerPlayed) {
    if (machine.speaker.sounding && !speakerPlayed) {
        if (deliverTicks(machine, now)) return true;
        ++ticksDelivered_;
        machine.timerTick();
        return true;
    }
    forgiveTicksAhead(now);
    return deliverTicks(machine, now);
}

}  // namespace korve::host
