#include "host/frontend/terminal_signals.h"

#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace korve::host {

namespace {

bool endsTheRun(int s) { return s == SIGINT || s == SIGTERM || s == SIGHUP || s == SIGQUIT; }

// What a handler of a fatal signal needs to give the terminal back. A handler may only use
// async-signal-safe calls and cannot reach the frontend, so this is prepared beforehand in
// the one place a handler can see.
struct FatalSignalRestore {
    volatile sig_atomic_t armed = 0;  // the terminal is ours and needs restoring
    termios saved{};                  // the modes the terminal had before we took it
    std::array<char, 512> leave{};    // the sequences that leave the full-screen state
    std::size_t leaveLength = 0;
};
FatalSignalRestore fatalRestore;

extern "C" void restoreTerminalAndDie(int signal) {
    if (fatalRestore.armed) {
        fatalRestore.armed = 0;
        ssize_t ignored = write(STDOUT_FILENO, fatalRestore.leave.data(), fatalRestore.leaveLength);
        (void)ignored;
        tcsetattr(STDIN_FILENO, TCSANOW, &fatalRestore.saved);
    }
    // SA_RESETHAND has put the default action back and SA_NODEFER lets this one through at
    // once, so the process ends as the signal says: its status, and a core dump where due.
    raise(signal);
}

}  // namespace

bool SignalWatch::start() {
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < watched.size(); ++i) {
        sigaddset(&set, watched[i]);
        sigaction(watched[i], nullptr, &savedActions_[i]);
    }
    if (pthread_sigmask(SIG_BLOCK, &set, &savedMask_) != 0) return false;
    blocked_ = true;
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return fd_ >= 0;
}

void SignalWatch::stop() {
    if (fd_ >= 0) {
        while (next() != 0) {
        }  // so that unblocking does not deliver one with its default action
        close(fd_);
        fd_ = -1;
    }
    if (!blocked_) return;
    for (std::size_t i = 0; i < watched.size(); ++i) sigaction(watched[i], &savedActions_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    blocked_ = false;
}

int SignalWatch::next() {
    signalfd_siginfo info;
    if (fd_ < 0 || read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    const int s = static_cast<int>(info.ssi_signo);
    if (endsTheRun(s)) noteEnding(s);
    return s;
}

void SignalWatch::noteEnding(int signal) {
    if (endingSignal_ == 0) endingSignal_ = signal;
}

bool CrashRestore::saveModes() { return tcgetattr(STDIN_FILENO, &fatalRestore.saved) == 0; }

void CrashRestore::install(const std::string& leaveSequences) {
    fatalRestore.leaveLength = std::min(leaveSequences.size(), fatalRestore.leave.size());
    std::memcpy(fatalRestore.leave.data(), leaveSequences.data(), fatalRestore.leaveLength);
    // A stack of its own, so that the handler still runs when the crash is a stack overflow.
    alternateStack_.resize(64 * 1024);
    stack_t stack{};
    stack.ss_sp = alternateStack_.data();
    stack.ss_size = alternateStack_.size();
    alternateStackInstalled_ = sigaltstack(&stack, &savedAlternateStack_) == 0;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndDie;
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatal.size(); ++i) sigaction(fatal[i], &action, &savedActions_[i]);
    installed_ = true;
    arm();
}

void CrashRestore::arm() { fatalRestore.armed = 1; }

void CrashRestore::disarm() { fatalRestore.armed = 0; }

void CrashRestore::remove() {
    disarm();
    if (!installed_) return;
    for (std::size_t i = 0; i < fatal.size(); ++i) sigaction(fatal[i], &savedActions_[i], nullptr);
    installed_ = false;
    if (alternateStackInstalled_) sigaltstack(&savedAlternateStack_, nullptr);
    alternateStackInstalled_ = false;
}

}  // namespace korve::host
