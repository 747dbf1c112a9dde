// The real binary in a real terminal: a tmux server of its own runs a command in an 80x25
// window, keys go in with send-keys and the screen comes back with capture-pane.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace korve::test {

class Tmux {
public:
    // A server of its own for each session: a server just killed may still hold its socket
    // while the next session of the same test starts.
    Tmux() : socket_("korve-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(sessions()++)) {}
    // The server leaves its socket behind when it is killed: thousands of runs would leave
    // as many files in the user's tmux folder.
    ~Tmux() {
        shell("kill-server");
        std::remove(socketPath().c_str());
    }

    bool start(const std::string& command, int columns = 80, int rows = 25) {
        return shell("new-session -d -s korve -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                     quoted(command)) == 0;
    }
    void keys(const std::string& keys) { shell("send-keys -t korve " + keys); }
    void resize(int columns, int rows) {
        shell("resize-window -t korve -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    std::string screen() { return output("capture-pane -p -t korve"); }
    // The screen with its colours and attributes as the escape sequences that set them.
    std::string screenWithColours() { return output("capture-pane -p -e -t korve"); }
    // A tmux format of the pane, such as "#{alternate_on}".
    std::string pane(const std::string& format) {
        std::string text = output("display-message -p -t korve " + quoted(format));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Polls the screen until it shows the text; false after the time allowed.
    bool waitFor(const std::string& text, std::chrono::seconds allowed = std::chrono::seconds(15)) {
        const auto until = std::chrono::steady_clock::now() + allowed;
        while (std::chrono::steady_clock::now() < until) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static int& sessions() {
        static int count = 0;
        return count;
    }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    // Where tmux puts a socket named with -L: TMUX_TMPDIR (or /tmp), tmux-UID.
    std::string socketPath() const {
        const char* folder = std::getenv("TMUX_TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tmux-" +
               std::to_string(::getuid()) + "/" + socket_;
    }
    int shell(const std::string& arguments) {
        return std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& arguments) {
        std::string result;
        if (FILE* pipe = ::popen(("tmux -L " + socket_ + " " + arguments + " 2>/dev/null").c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.append(buffer, n);
            ::pclose(pipe);
        }
        return result;
    }
    std::string socket_;
};

}  // namespace korve::test
