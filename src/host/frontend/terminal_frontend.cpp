// The run loop of the terminal frontend: between the program's polls and waits it looks
// after the outside (signals, keys, the timer, drawing) and hands the machine what came.
#include "host/frontend/terminal_frontend.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host/frontend/curses_screen.h"
#include "host/frontend/terminal_keys.h"
#include "host/frontend/terminal_signals.h"
#include "host/frontend/tick_clock.h"

namespace korve::host {

namespace {

using platform::Machine;
using platform::SoundEvent;
using platform::WaitingFor;
using Clock = TickClock::Clock;

constexpr auto inputCheckInterval = std::chrono::milliseconds(10);
constexpr auto drawInterval = std::chrono::milliseconds(33);
constexpr auto keyWaitLimit = std::chrono::milliseconds(500);
// A search polls once a sector, a few hundred nanoseconds apart; reading the clock can cost
// as much as a sector's work (a virtual machine's clock source), so the clock is read at
// one poll in this many: still every few microseconds.
constexpr unsigned pollsPerClockRead = 64;

}  // namespace

struct TerminalFrontend::Impl {
    SoundMode soundMode;
    SpeakerPlayed speakerPlayed;

    CursesScreen screen;
    SignalWatch signals;
    CrashRestore crashRestore;
    TypeAhead typeAhead;
    TickClock clock;
    bool blind = false;  // the terminal was too small since keys were last taken
    Clock::time_point nextDraw{};
    Clock::time_point nextInputCheck{};
    unsigned pollsSinceClockRead = 0;

    Impl(SoundMode sound, SpeakerPlayed played) : soundMode(sound), speakerPlayed(std::move(played)) {}

    // --- frames ---

    void drawFrame(Machine& machine, Clock::time_point now) {
        screen.draw(machine.screen);
        machine.verticalRetrace = false;
        nextDraw = now + drawInterval;
    }

    // --- signals ---

    // Acts on the signals that came; throws Terminated once one of them ends the run.
    void handleSignals() {
        while (const int s = signals.next()) {
            switch (s) {
                case SIGTSTP: suspend(); break;
                case SIGCONT: screen.continued(); break;
                case SIGWINCH: resize(); break;
                default: break;
            }
        }
        endIfSignalled();
    }

    void endIfSignalled() {
        if (signals.endingSignal() == 0) return;
        leaveTerminal();
        throw platform::Terminated{};
    }

    void leaveTerminal() {
        crashRestore.disarm();
        screen.leave();
    }

    void suspend() {
        if (!screen.active()) return;
        leaveTerminal();
        // The stop itself cannot be caught or blocked; we go on here after SIGCONT.
        raise(SIGSTOP);
        crashRestore.arm();
        screen.reenter();
        noteScreenSize();
    }

    // --- the terminal's size ---

    void resize() {
        screen.resize();
        noteScreenSize();
    }

    // While the terminal is too small the screen cannot be seen: a key typed then could do
    // anything unseen (answer a question, write to the disk), so none of them reaches the
    // machine. Keys still unread when the screen shows again were typed before it did.
    void noteScreenSize() {
        if (screen.tooSmall()) {
            blind = true;
            return;
        }
        if (!blind) return;
        blind = false;
        screen.dropUnreadKeys();
    }

    // --- keys ---

    // Keys typed before the terminal became too small wait for it to grow again.
    void deliverKeys(Machine& machine) {
        if (screen.active() && screen.tooSmall()) return;
        typeAhead.deliver(machine);
    }

    // Keys read while the screen cannot be seen are thrown away (noteScreenSize).
    void readKeys(Machine& machine) {
        if (!screen.active()) return;
        const std::size_t seen = typeAhead.size();
        const bool resized = readTerminalKeys(typeAhead, machine.kind());
        if (blind || screen.tooSmall()) typeAhead.keepFirst(seen);
        if (resized) resize();
    }

    // --- polls ---

    // Until the poll that reads the clock, a poll of an empty keyboard has nothing to do once
    // no key waits to be delivered and no frame to be drawn: the machine counts those off.
    void allowPolls(Machine& machine) {
        if (!screen.active() || machine.verticalRetrace || !machine.keyboard.empty()) return;
        const unsigned skipped = pollsPerClockRead - 1 - pollsSinceClockRead;
        pollsSinceClockRead += skipped;
        machine.keyboardPolls.allow(skipped);
    }

    // The polls the machine did not count off yet are not counted here either.
    void takeBackPolls(Machine& machine) {
        pollsSinceClockRead -= static_cast<unsigned>(machine.keyboardPolls.takeBack());
    }

    // --- input readiness ---

    struct Readiness {
        bool keys = false;
        bool signals = false;
        bool hungUp = false;
    };

    // Waits up to the timeout (zero: only looks) for a key or a signal.
    Readiness waitForInput(Clock::duration timeout) {
        // With the type-ahead full the terminal is not looked at (a negative fd is skipped),
        // so that unread keys do not wake every wait.
        const int keysFd = typeAhead.full() ? -1 : STDIN_FILENO;
        pollfd fds[2] = {{keysFd, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (ppoll(fds, 2, &limit, nullptr) <= 0) return {};
        return {(fds[0].revents & POLLIN) != 0, (fds[1].revents & POLLIN) != 0,
                (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0};
    }

    // One round of looking after the outside: signals, keys, timer ticks (for a program
    // that waits for one, as it waits). True when a timer tick came.
    bool service(Machine& machine, Clock::time_point now, bool waitsForTick = false) {
        const Readiness ready = waitForInput(Clock::duration::zero());
        if (ready.hungUp) signals.noteEnding(SIGHUP);  // the terminal is gone
        if (ready.signals) handleSignals();
        endIfSignalled();
        if (ready.keys) readKeys(machine);
        deliverKeys(machine);
        return waitsForTick ? clock.deliverForWait(machine, now, speakerPlayed()) : clock.deliverTicks(machine, now);
    }
};

bool ringsTerminalBell(SoundMode mode, platform::MachineKind kind, const SoundEvent& event) {
    switch (mode) {
        case SoundMode::Off: return false;
        case SoundMode::Errors:
            // A bell character the program writes means to be heard. Of the speaker's sounds only
            // the error sound rings: on a PC the tone sequence that begins with divisor 2000h (no
            // other sound uses it), on an Orvex a run of clicks.
            if (event.kind == SoundEvent::Kind::Bell) return true;
            return kind == platform::MachineKind::Orvex ? event.kind == SoundEvent::Kind::Click && event.startsSound
                                                        : event.kind == SoundEvent::Kind::ToneOn && event.divisor == 0x2000;
        case SoundMode::All:
            return event.kind == SoundEvent::Kind::Bell || (event.startsSound && event.kind != SoundEvent::Kind::ToneOff);
    }
    return false;
}

TerminalFrontend::TerminalFrontend(SoundMode sound, SpeakerPlayed speakerPlayed)
    : impl_(std::make_unique<Impl>(sound, std::move(speakerPlayed))) {}

TerminalFrontend::~TerminalFrontend() { finish(); }

bool TerminalFrontend::start(std::string& error) {
    Impl& t = *impl_;
    if (t.screen.isOpen()) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the standard input and output must be a terminal (--script runs without one)";
        return false;
    }
    if (!t.crashRestore.saveModes()) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    if (!t.signals.start()) {
        error = std::string("cannot watch for signals: ") + std::strerror(errno);
        t.signals.stop();
        return false;
    }
    if (!t.screen.open(error)) {
        t.signals.stop();
        return false;
    }
    setUpKeyDecoding();
    t.crashRestore.install(t.screen.leaveSequences());
    const auto now = Clock::now();
    t.clock.start(now);
    t.nextDraw = now;
    t.nextInputCheck = now;
    return true;
}

void TerminalFrontend::finish() {
    Impl& t = *impl_;
    t.leaveTerminal();
    t.crashRestore.remove();
    t.screen.close();
    t.signals.stop();
}

void TerminalFrontend::poll(Machine& machine) {
    Impl& t = *impl_;
    t.takeBackPolls(machine);
    t.endIfSignalled();
    t.deliverKeys(machine);
    // Long work polls for every sector: look at the terminal only every few milliseconds,
    // and draw at a bounded rate, so that neither slows the work down. A frame that is due
    // raises the vertical retrace and is drawn at the next poll, once the program has had
    // the retrace to draw what it held back.
    if (!t.screen.active()) return;
    if (machine.verticalRetrace) t.drawFrame(machine, Clock::now());
    if (++t.pollsSinceClockRead >= pollsPerClockRead) {
        t.pollsSinceClockRead = 0;
        const auto now = Clock::now();
        if (now >= t.nextInputCheck) {
            t.nextInputCheck = now + inputCheckInterval;
            t.service(machine, now);
            if (now >= t.nextDraw) machine.verticalRetrace = true;
        }
    }
    t.allowPolls(machine);
}

void TerminalFrontend::idle(Machine& machine, WaitingFor reason) {
    Impl& t = *impl_;
    t.takeBackPolls(machine);  // what the wait delivers, the next poll must see
    t.endIfSignalled();
    if (!t.screen.active()) {
        // No terminal any more (it was handed back): nothing can come.
        if (reason == WaitingFor::Key) throw platform::Terminated{};
        machine.timerTick();
        return;
    }
    const bool waitsForTick = reason == WaitingFor::Tick;
    auto now = Clock::now();
    bool ticked = t.service(machine, now, waitsForTick);
    t.drawFrame(machine, now);
    const auto ready = [&] { return reason == WaitingFor::Key ? !machine.keyboard.empty() : ticked; };
    if (ready()) return;
    const Clock::duration wait =
        waitsForTick ? t.clock.nextTick() - now : Clock::duration(keyWaitLimit);
    t.waitForInput(std::max(wait, Clock::duration::zero()));
    now = Clock::now();
    t.service(machine, now, waitsForTick);
    t.nextInputCheck = now + inputCheckInterval;
}

void TerminalFrontend::flushTypeAhead(Machine& machine) {
    // Keys the terminal has sent but nobody has read yet were typed ahead as well.
    for (bool more = true; more;) {
        impl_->readKeys(machine);
        more = impl_->typeAhead.full();
        impl_->typeAhead.clear();
    }
}

void TerminalFrontend::sound(Machine& machine, const SoundEvent& event) {
    if (ringsTerminalBell(impl_->soundMode, machine.kind(), event)) impl_->screen.ring();
}

int TerminalFrontend::signalExitStatus() const {
    const int signal = impl_->signals.endingSignal();
    return signal ? 128 + signal : 0;
}

}  // namespace korve::host
