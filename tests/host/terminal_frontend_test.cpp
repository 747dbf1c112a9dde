// The terminal frontend in a pseudo-terminal of its own: what it sends the terminal while
// the program is busy, and before the program waits for a key.
#include "host/terminal_frontend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace korve::host {
namespace {

void putText(platform::TextScreen& screen, int row, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) screen.at(row, static_cast<int>(i)).character = static_cast<std::uint8_t>(text[i]);
    screen.touch();
}

// The child: busy work that changes the screen at every step and polls, as a search redraws
// its sector field once per sector, then a last change and a wait for a key.
[[noreturn]] void busyThenWait(int updates) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("ESCDELAY", "100", 1);
    platform::Machine machine;
    TerminalFrontend frontend(SoundMode::Off, "/dev/null");
    std::string error;
    if (!frontend.start(error)) ::_exit(3);
    machine.attachHost(&frontend);
    for (int i = 0; i < updates; ++i) {
        putText(machine.screen, 0, "SECTOR " + std::to_string(10000 + i));
        frontend.poll(machine);
    }
    putText(machine.screen, 1, "NOT FOUND");
    try {
        while (machine.keyboard.empty()) frontend.idle(machine, platform::WaitingFor::Key);
    } catch (...) {
        ::_exit(4);
    }
    frontend.finish();
    ::_exit(0);
}

// Runs the child in an 80x25 pseudo-terminal of its own; master is the terminal's other end.
template <typename Child>
pid_t startInTerminal(int& master, Child child) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) child();
    return pid;
}

TEST(TerminalFrontend, DrawsBusyWorkAtABoundedRateAndAlwaysTheLastStateBeforeAKeyWait) {
    constexpr int updates = 20000;
    int master = -1;
    const pid_t child = startInTerminal(master, [&] { busyThenWait(updates); });
    ASSERT_GE(child, 0);

    // Everything the frontend sends, read until the last state is on the terminal: it must
    // come without a key, since the program now waits for one.
    std::string output;
    bool keySent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the child is gone
        output.append(buffer, static_cast<std::size_t>(n));
        if (!keySent && output.find("NOT FOUND") != std::string::npos) {
            ASSERT_EQ(::write(master, "x", 1), 1);
            keySent = true;
        }
    }
    int status = 0;
    if (!keySent) ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    EXPECT_TRUE(keySent) << "the last state was never shown; the terminal got:\n" << output.substr(0, 2000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Drawn at every step, the sector field alone would have cost several bytes per step.
    EXPECT_LT(output.size(), std::size_t{updates}) << "the busy work was drawn step by step";
}

// The child: takes keys from the BIOS buffer as a program reads them, and ends when it has
// the number given, each of them an "a".
[[noreturn]] void takeKeys(std::size_t wanted) {
    ::setenv("TERM", "xterm", 1);
    platform::Machine machine;
    TerminalFrontend frontend(SoundMode::Off, "/dev/null");
    std::string error;
    if (!frontend.start(error)) ::_exit(3);
    machine.attachHost(&frontend);
    putText(machine.screen, 0, "READY");
    try {
        for (std::size_t taken = 0; taken < wanted; ++taken) {
            while (machine.keyboard.empty()) frontend.idle(machine, platform::WaitingFor::Key);
            if ((machine.keyboard.front() & 0xFF) != 'a') ::_exit(5);
            machine.keyboard.pop_front();
        }
    } catch (...) {
        ::_exit(4);
    }
    frontend.finish();
    ::_exit(0);
}

TEST(TerminalFrontend, APasteLongerThanTheTypeAheadArrivesWhole) {
    constexpr std::size_t keys = 3000;
    int master = -1;
    const pid_t child = startInTerminal(master, [&] { takeKeys(keys); });
    ASSERT_GE(child, 0);

    // The paste goes in once the frontend has the terminal, in pieces with what the child
    // draws read in between, so that neither side blocks the other; the child ends once it
    // has every key.
    std::string output;
    const auto readOutput = [&](int timeout) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, timeout) <= 0) return;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    };
    std::size_t sent = 0;
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
        readOutput(sent < keys ? 10 : 100);
        if (sent < keys && output.find("READY") != std::string::npos) {
            const std::string piece(std::min<std::size_t>(keys - sent, 500), 'a');
            const ssize_t n = ::write(master, piece.data(), piece.size());
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        ended = ::waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(master);
    ASSERT_EQ(sent, keys) << "the frontend never drew, or took no keys:\n" << output.substr(0, 2000);
    EXPECT_EQ(ended, child) << "the child still waited for keys: some of the paste was lost";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace korve::host
