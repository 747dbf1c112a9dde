// The signals of a run in a terminal: those that end, stop or resize it, read as data beside
// the keys, and the crash signals, whose handlers give the terminal back before the process
// dies.
#pragma once

#include <signal.h>

#include <array>
#include <string>
#include <vector>

namespace korve::host {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT and SIGWINCH, blocked and read from a
// signalfd, so that waiting for a key or a signal is one poll and no handler has to reach
// into the frontend.
class SignalWatch {
public:
    // False (errno says why) when the signals cannot be watched.
    bool start();
    // Gives the signals their old actions and mask back; one that came meanwhile and ends the
    // run is still noted. Safe to call twice.
    void stop();
    // The descriptor that becomes readable when a signal came (-1 when not watching).
    int fd() const { return fd_; }
    // The next signal that came, 0 when there is none; one that ends the run is also noted.
    int next();
    // Notes that the run ends as if by the signal (the first one noted counts).
    void noteEnding(int signal);
    // The signal that ends the run, 0 while none did.
    int endingSignal() const { return endingSignal_; }

private:
    // ncurses installs handlers of its own for some of these; they go when it goes.
    static constexpr std::array<int, 7> watched = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
    std::array<struct sigaction, watched.size()> savedActions_{};
    sigset_t savedMask_{};
    bool blocked_ = false;
    int fd_ = -1;
    int endingSignal_ = 0;
};

// A crash (or someone's kill -SEGV) must not leave the terminal raw and on the alternate
// screen: the handlers of SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL restore it and then
// let the signal do what it does. There is one terminal per process, so one of these.
class CrashRestore {
public:
    // Keeps the terminal's modes as they are before the frontend takes it; false (errno says
    // why) when they cannot be read.
    bool saveModes();
    // Installs the handlers, armed, with what leaves the full-screen state.
    void install(const std::string& leaveSequences);
    // Whether a crash restores the terminal: only while it is the frontend's.
    void arm();
    void disarm();
    // Puts the old handlers back. Safe to call twice.
    void remove();

private:
    static constexpr std::array<int, 5> fatal = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
    std::array<struct sigaction, fatal.size()> savedActions_{};
    bool installed_ = false;
    std::vector<char> alternateStack_;
    stack_t savedAlternateStack_{};
    bool alternateStackInstalled_ = false;
};

}  // namespace korve::host
