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

TEST(TerminalFrontend, DrawsBusyWorkAtABoundedRateAndAlwaysTheLastStateBeforeAKeyWait) {
    constexpr int updates = 20000;
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) busyThenWait(updates);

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

}  // namespace
}  // namespace korve::host
