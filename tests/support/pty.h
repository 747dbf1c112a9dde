// A child process in an 80x25 pseudo-terminal of its own, and a conversation with it: keys
// typed once the terminal has shown a text, and every byte the child sent kept.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace korve::test {

// Runs the child (a function that never returns) in the terminal; master is its other end.
template <typename Child>
pid_t startInTerminal(int& master, Child child) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) child();
    return pid;
}

// The keys to type once the terminal has shown the text, after what the steps before saw.
struct TerminalStep {
    std::string shown;
    std::string keys;
};

// Runs the child in a terminal of its own and takes the steps in turn; gives back all the
// child sent the terminal until `enough` came (empty: until it ended), or a minute passed.
template <typename Child>
std::string converse(Child child, const std::vector<TerminalStep>& steps, const std::string& enough) {
    int master = -1;
    const pid_t pid = startInTerminal(master, child);
    if (pid < 0) return "no child";
    std::string output;
    std::size_t step = 0;
    std::size_t seenUpTo = 0;  // where the next step's text is looked for
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (enough.empty() || output.find(enough) == std::string::npos)) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the child is gone
        output.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; step < steps.size() && (at = output.find(steps[step].shown, seenUpTo)) != std::string::npos;) {
            const std::string& keys = steps[step].keys;
            if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
            seenUpTo = at + steps[step].shown.size();
            ++step;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return output;
}

}  // namespace korve::test
