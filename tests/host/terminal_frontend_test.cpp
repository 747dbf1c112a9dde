// The terminal frontend in a pseudo-terminal of its own: what it sends the terminal while
// the program is busy, and before the program waits for a key.
#include "host/terminal_frontend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    TerminalFrontend frontend(SoundMode::Off);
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

// A child's frontend on a fresh machine, in its own terminal: READY on the screen once the
// terminal is taken, and the key words taken from the BIOS buffer as a program reads them.
struct ChildTerminal {
    platform::Machine machine;
    TerminalFrontend frontend{SoundMode::Off};

    explicit ChildTerminal(const char* term) {
        ::setenv("TERM", term, 1);
        std::string error;
        if (!frontend.start(error)) ::_exit(3);
        machine.attachHost(&frontend);
        putText(machine.screen, 0, "READY");
    }
    std::uint16_t nextKey() {
        while (machine.keyboard.empty()) frontend.idle(machine, platform::WaitingFor::Key);
        const std::uint16_t word = machine.keyboard.front();
        machine.keyboard.pop_front();
        return word;
    }
};

// The child: ends when it has the number of keys given, each of them an "a".
[[noreturn]] void takeKeys(std::size_t wanted) {
    ChildTerminal child("xterm");
    try {
        for (std::size_t taken = 0; taken < wanted; ++taken) {
            if ((child.nextKey() & 0xFF) != 'a') ::_exit(5);
        }
    } catch (...) {
        ::_exit(4);
    }
    child.frontend.finish();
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


// The child: under the terminal type given, takes the key words the frontend delivers until a
// "q" comes, then prints them in hex after the terminal is given back.
[[noreturn]] void reportKeyWords(const char* term) {
    ::setenv("ESCDELAY", "1000", 1);  // a loaded machine must not split a sequence
    ChildTerminal child(term);
    std::string words;
    try {
        for (std::uint16_t word; (word = child.nextKey()) != 0x1071;) {  // q ends
            char text[8];
            std::snprintf(text, sizeof text, "%04X ", word);
            words += text;
        }
    } catch (...) {
        ::_exit(4);
    }
    child.frontend.finish();
    std::printf("WORDS %sEND\n", words.c_str());
    std::fflush(stdout);
    ::_exit(0);
}

// Runs reportKeyWords under the terminal type, types the keys once it has the terminal and
// gives back what it printed between WORDS and END.
std::string keyWordsUnder(const char* term, const std::string& keys) {
    int master = -1;
    const pid_t child = startInTerminal(master, [&] { reportKeyWords(term); });
    if (child < 0) return "no child";
    std::string output;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && output.find("END") == std::string::npos) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (!sent && output.find("READY") != std::string::npos) {
            const std::string all = keys + "q";
            sent = ::write(master, all.data(), all.size()) == static_cast<ssize_t>(all.size());
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    const auto begin = output.find("WORDS ");
    const auto end = output.find("END", begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos) return "no report: " + output.substr(0, 500);
    return output.substr(begin + 6, end - begin - 6);
}

TEST(TerminalFrontend, EachTerminalsFunctionCursorAndKeypadKeysGiveThePcKeys) {
    // What each kind of terminal really sends, with the cursor keys and the keypad in the
    // application modes the frontend switches on. Terminfo entries disagree with some of it
    // (vt100's calls its keypad F5 to F10 and ESC O q its upper left key), and the keys win.
    const std::string e = "\033";
    struct Key {
        std::string sequence;
        const char* word;
    };
    const auto keypad = [&](const std::string& plus) {
        return std::vector<Key>{{e + "Om", "4A2D"}, {plus, "4E2B"},  {e + "OM", "E00D"}, {e + "Op", "5230"},
                                {e + "Oq", "4F31"}, {e + "Or", "5032"}, {e + "Os", "5133"}, {e + "Ot", "4B34"},
                                {e + "Ou", "4C35"}, {e + "Ov", "4D36"}, {e + "Ow", "4737"}, {e + "Ox", "4838"},
                                {e + "Oy", "4939"}};
    };
    const std::vector<Key> pf = {{e + "OP", "3B00"}, {e + "OQ", "3C00"}, {e + "OR", "3D00"}, {e + "OS", "3E00"}};
    const std::vector<Key> f5to10 = {{e + "[15~", "3F00"}, {e + "[17~", "4000"}, {e + "[18~", "4100"},
                                     {e + "[19~", "4200"}, {e + "[20~", "4300"}, {e + "[21~", "4400"}};
    const std::vector<Key> f6to10(f5to10.begin() + 1, f5to10.end());
    const std::vector<Key> applicationCursor = {{e + "OA", "4800"}, {e + "OB", "5000"}, {e + "OC", "4D00"},
                                                {e + "OD", "4B00"}};
    const std::vector<Key> normalCursor = {{e + "[A", "4800"}, {e + "[B", "5000"}, {e + "[C", "4D00"},
                                           {e + "[D", "4B00"}};
    const std::vector<Key> editing = {{e + "[2~", "5200"}, {e + "[3~", "5300"}, {e + "[5~", "4900"},
                                      {e + "[6~", "5100"}};
    const std::vector<Key> vt220HomeEnd = {{e + "[1~", "4700"}, {e + "[4~", "4F00"}};
    const std::vector<Key> xtermHomeEnd = {{e + "OH", "4700"}, {e + "OF", "4F00"}, {e + "[H", "4700"},
                                           {e + "[F", "4F00"}};
    const std::vector<Key> rxvt = {{e + "[11~", "3B00"}, {e + "[12~", "3C00"}, {e + "[13~", "3D00"},
                                   {e + "[14~", "3E00"}, {e + "[7~", "4700"},  {e + "[8~", "4F00"}};
    const std::vector<Key> linux = {{e + "[[A", "3B00"}, {e + "[[B", "3C00"}, {e + "[[C", "3D00"},
                                    {e + "[[D", "3E00"}, {e + "[[E", "3F00"}};
    const auto join = [](std::initializer_list<std::vector<Key>> parts) {
        std::vector<Key> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Terminal {
        const char* term;
        std::vector<Key> keys;
    };
    const std::vector<Terminal> terminals = {
        {"xterm", join({pf, f5to10, applicationCursor, normalCursor, xtermHomeEnd, editing, keypad(e + "Ok")})},
        {"xterm-256color", join({pf, f5to10, applicationCursor, xtermHomeEnd, editing, keypad(e + "Ok")})},
        {"screen", join({pf, f5to10, applicationCursor, vt220HomeEnd, editing, keypad(e + "Ok")})},
        {"screen-256color", join({pf, f5to10, applicationCursor, vt220HomeEnd, editing, keypad(e + "Ok")})},
        {"tmux-256color", join({pf, f5to10, applicationCursor, vt220HomeEnd, editing, keypad(e + "Ok")})},
        {"linux", join({linux, f6to10, normalCursor, applicationCursor, vt220HomeEnd, editing, keypad(e + "Ol")})},
        {"vt100", join({pf, applicationCursor, normalCursor, keypad(e + "Ol")})},
        {"vt220", join({pf, f6to10, applicationCursor, normalCursor, vt220HomeEnd, editing, keypad(e + "Ol")})},
        {"rxvt-unicode", join({rxvt, f5to10, applicationCursor, normalCursor, editing, keypad(e + "Ok")})},
    };
    for (const Terminal& t : terminals) {
        SCOPED_TRACE(t.term);
        if (std::system(("infocmp " + std::string(t.term) + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("no terminfo entry for %s here\n", t.term);
            continue;
        }
        std::string keys, expected;
        for (const Key& k : t.keys) {
            keys += k.sequence;
            expected += std::string(k.word) + " ";
        }
        EXPECT_EQ(keyWordsUnder(t.term, keys), expected);
    }
}

}  // namespace
}  // namespace korve::host
