// What KORVE sends a real terminal: the binary runs on the demo diskette in an 80x25
// pseudo-terminal, and the bytes the terminal receives are counted for a pointer move
// inside a block and for a page key in sector mode, each against a full redraw (the whole
// sector mode screen, drawn when F3 enters it from the main menu). Then the CPU time the
// process uses while it waits at the main menu, from /proc/PID/stat, which a program that
// waits without spinning keeps at zero.
//
//   build/screen_bytes_benchmark [--term NAME] [KORVE-BINARY]    (TERM xterm-256color)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The keys as xterm sends them with the keypad in transmit mode, which KORVE turns on.
constexpr std::string_view returnKey = "\r";
constexpr std::string_view f3 = "\033OR";
constexpr std::string_view right = "\033OC";
constexpr std::string_view pageDown = "\033[6~";
constexpr std::string_view f9 = "\033[20~";

// The output of one frame comes in one piece; this long without a byte, the terminal has
// everything the program drew for the last key.
constexpr milliseconds quiet{300};
constexpr milliseconds firstByteLimit{10000};
constexpr auto idleWait = std::chrono::seconds(3);

class Terminal {
public:
    Terminal(const char* binary, const char* term) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::setenv("TERM", term, 1);
            ::execl(binary, binary, static_cast<char*>(nullptr));
            std::perror(binary);
            ::_exit(127);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Everything the terminal receives until the program has been quiet for a while, waiting
    // first for a byte at all.
    std::string readFrame() {
        std::string received;
        const auto firstDeadline = Clock::now() + firstByteLimit;
        for (;;) {
            const auto wait = received.empty() ? std::chrono::duration_cast<milliseconds>(firstDeadline - Clock::now())
                                               : quiet;
            if (wait.count() <= 0) return received;
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return received;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return received;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What the terminal receives for one key.
    std::string press(std::string_view key) {
        if (::write(master_, key.data(), key.size()) != static_cast<ssize_t>(key.size())) return {};
        return readFrame();
    }

    // What the terminal receives when it tells the program it has to be drawn again, as
    // after a resize: the terminal cleared and the whole screen.
    std::string repaint() {
        ::kill(pid_, SIGWINCH);
        return readFrame();
    }

    // The bytes that come during a wait of the given length (none, when the program waits).
    std::string during(Clock::duration length) {
        std::string received;
        const auto deadline = Clock::now() + length;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

    // The process's user and system time so far, in clock ticks (fields 14 and 15 of
    // /proc/PID/stat, counted after the command's closing parenthesis).
    long cpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number == 14) utime = std::stol(field);
            if (number == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

bool shows(const std::string& frame, std::string_view text) { return frame.find(text) != std::string::npos; }

// What a wait for a key costs: CPU ticks and bytes to the terminal.
struct Idle {
    long ticks = 0;
    std::size_t bytes = 0;
};

Idle waitIdle(Terminal& terminal) {
    const long before = terminal.cpuTicks();
    const std::size_t bytes = terminal.during(idleWait).size();
    return {terminal.cpuTicks() - before, bytes};
}

void printIdle(const char* where, const Idle& idle) {
    std::printf("waiting %s for %lld s: %ld CPU ticks (utime+stime), %zu bytes to the terminal\n", where,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleWait).count()), idle.ticks,
                idle.bytes);
}

int fail(const char* step, const std::string& frame) {
    std::fprintf(stderr, "screen_bytes_benchmark: %s; the terminal got %zu bytes:\n%s\n", step, frame.size(),
                 frame.substr(0, 400).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* term = "xterm-256color";
    const char* binary = KORVE_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--term" && i + 1 < argc) {
            term = argv[++i];
        } else if (argv[i][0] != '-') {
            binary = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--term NAME] [KORVE-BINARY]\n", argv[0]);
            return 2;
        }
    }
    Terminal terminal(binary, term);
    if (!terminal.started()) {
        std::perror("forkpty");
        return 1;
    }

    const std::string banner = terminal.readFrame();
    if (!shows(banner, "STYX")) return fail("no banner", banner);
    const std::string menu = terminal.press(returnKey);
    if (!shows(menu, "Exit To MS-DOS")) return fail("no main menu after Return", menu);

    const Idle atMenu = waitIdle(terminal);

    const std::string full = terminal.press(f3);
    if (!shows(full, "SECTOR MODE")) return fail("no sector mode after F3", full);
    const std::string pointerMove = terminal.press(right);
    if (pointerMove.empty()) return fail("nothing drawn for Right", pointerMove);
    const std::string page = terminal.press(pageDown);
    if (page.empty()) return fail("nothing drawn for PgDn", page);
    const Idle inSectorMode = waitIdle(terminal);
    const std::string repainted = terminal.repaint();
    if (!shows(repainted, "SECTOR MODE")) return fail("no repaint after SIGWINCH", repainted);
    terminal.press(f9);  // to the main menu
    terminal.press(f9);  // and out

    const auto share = [&](const std::string& part) { return 100.0 * double(part.size()) / double(full.size()); };
    std::printf("bytes the terminal receives (TERM=%s, 80x25, sector mode on the demo diskette):\n", term);
    std::printf("  full redraw (F3 from the menu)   %6zu\n", full.size());
    std::printf("  pointer move in a block (Right)  %6zu  %5.1f%% of a full redraw\n", pointerMove.size(),
                share(pointerMove));
    std::printf("  page key (PgDn)                  %6zu  %5.1f%% of a full redraw\n", page.size(), share(page));
    std::printf("  repaint after SIGWINCH           %6zu  %5.1f%% of a full redraw\n", repainted.size(),
                share(repainted));
    printIdle("at the main menu", atMenu);
    printIdle("in sector mode", inSectorMode);
    return 0;
}
