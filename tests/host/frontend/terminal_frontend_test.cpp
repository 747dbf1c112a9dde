// The terminal frontend in a pseudo-terminal of its own: what it sends the terminal while
// the program is busy, and before the program waits for a key.
#include "host/frontend/terminal_frontend.h"
#include "host/frontend/keymap.h"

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

#include "support/locales.h"
#include "support/pty.h"

namespace korve::host {
namespace {

void putText(platform::TextScreen& screen, int row, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) screen.at(row, static_cast<int>(i)).character = static_cast<std::uint8_t>(text[i]);
    screen.touch();
}

// A child in the terminal: BUSY works on a fresh machine, then the text it gives is put on
// line 2 and the child waits for a key.
template <typename Busy>
[[noreturn]] void busyThenWaitForKey(Busy busy) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("ESCDELAY", "100", 1);
    platform::Machine machine;
    TerminalFrontend frontend(SoundMode::Off);
    std::string error;
    if (!frontend.start(error)) ::_exit(3);
    machine.attachHost(&frontend);
    putText(machine.screen, 1, busy(machine, frontend));
    try {
        while (machine.keyboard.empty()) frontend.idle(machine, platform::WaitingFor::Key);
    } catch (...) {
        ::_exit(4);
    }
    frontend.finish();
    ::_exit(0);
}

// The child: busy work that changes the screen at every step and polls, as a search redraws
// its sector field once per sector, then a last change and a wait for a key.
[[noreturn]] void busyThenWait(int updates) {
    busyThenWaitForKey([updates](platform::Machine& machine, TerminalFrontend& frontend) {
        for (int i = 0; i < updates; ++i) {
            putText(machine.screen, 0, "SECTOR " + std::to_string(10000 + i));
            frontend.poll(machine);
        }
        return std::string("NOT FOUND");
    });
}

using test::converse;
using test::startInTerminal;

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

// The child: busy work that changes the screen only while the vertical retrace is up, as a
// search draws line 23, for three frames, then DONE and a wait for a key. A frame not drawn at
// the poll after its retrace is told on the screen.
[[noreturn]] void drawAtRetraceOnly() {
    busyThenWaitForKey([](platform::Machine& machine, TerminalFrontend& frontend) {
        // Each word differs from the one before in every letter, so each shows whole once drawn.
        const char* const words[] = {"ONE", "TWO", "SIX"};
        std::size_t framesWanted = 0;
        bool late = false;
        putText(machine.screen, 0, "FRAME ---");
        for (bool retrace = false; framesWanted < std::size(words) || retrace;) {
            frontend.poll(machine);
            late = late || (retrace && machine.verticalRetrace);
            retrace = machine.verticalRetrace;
            if (retrace && framesWanted < std::size(words))
                putText(machine.screen, 0, std::string("FRAME ") + words[framesWanted++]);
        }
        return std::string(late ? "LATE" : "DONE");
    });
}

TEST(TerminalFrontend, AFrameDueDuringBusyWorkRaisesTheRetraceAndIsDrawnAtTheNextPoll) {
    const std::string output = converse([] { drawAtRetraceOnly(); }, {{"DONE", "x"}}, "");
    ASSERT_NE(output.find("DONE"), std::string::npos) << output.substr(0, 2000);
    // What the child drew at the first two retraces was overwritten at the next: only a frame
    // drawn in between shows it.
    EXPECT_NE(output.find("ONE"), std::string::npos);
    EXPECT_NE(output.find("TWO"), std::string::npos);
    EXPECT_NE(output.find("SIX"), std::string::npos);
}

// A child's frontend on a fresh machine, in its own terminal: READY on the screen once the
// terminal is taken, and the key words taken from the BIOS buffer as a program reads them.
struct ChildTerminal {
    platform::Machine machine;
    TerminalFrontend frontend{SoundMode::Off};

    explicit ChildTerminal(const char* term, platform::MachineKind kind = platform::MachineKind::PcCompatible)
        : machine(platform::MachineConfig{kind}) {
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


// The child: a tone that nothing plays, so long (a quarter of an hour) that waiting it out
// could not pass unseen, then TONE OVER and a wait for a key.
[[noreturn]] void playUnheardTone(std::uint64_t ticks) {
    ChildTerminal child("xterm");
    platform::Ports& ports = child.machine.services().ports;
    ports.out(0x61, 0x03);  // the gate on: timer channel 2 drives the speaker
    const std::uint64_t end = child.machine.biosTicks + ticks;
    try {
        while (child.machine.biosTicks < end) child.frontend.idle(child.machine, platform::WaitingFor::Tick);
        ports.out(0x61, 0x00);
        if (child.machine.speaker.tones.back().ticks != ticks) ::_exit(5);
        putText(child.machine.screen, 1, "TONE OVER");
        child.nextKey();
    } catch (...) {
        ::_exit(4);
    }
    child.frontend.finish();
    ::_exit(0);
}

TEST(TerminalFrontend, AToneThatNothingPlaysEndsAtOnceHoweverLongTheProgramMeantItToLast) {
    constexpr std::uint64_t quarterOfAnHour = 16384;
    const std::string sent = converse([&] { playUnheardTone(quarterOfAnHour); }, {{"TONE OVER", "x"}}, "");
    EXPECT_NE(sent.find("TONE OVER"), std::string::npos) << "the tone's ticks were waited for";
}

// The child: under the terminal type given, takes the key words the frontend delivers until a
// "q" comes, then prints them in hex after the terminal is given back.
[[noreturn]] void reportKeyWords(const char* term, platform::MachineKind kind) {
    ::setenv("ESCDELAY", "1000", 1);  // a loaded machine must not split a sequence
    ChildTerminal child(term, kind);
    const std::uint16_t q = *keyWordFor(HostKey{HostKey::Name::Character, 'q'}, kind);
    std::string words;
    try {
        for (std::uint16_t word; (word = child.nextKey()) != q;) {  // q ends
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
std::string keyWordsUnder(const char* term, const std::string& keys,
                          platform::MachineKind kind = platform::MachineKind::PcCompatible) {
    const std::string output = converse([&] { reportKeyWords(term, kind); }, {{"READY", keys + "q"}}, "END");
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

TEST(TerminalFrontend, EscapeWithADigitPlusOrMinusIsAKeyTheKeyboardMayLack) {
    // Alt and a key sends ESC and the key in most terminals: Alt and a digit is a function key
    // (0 is F10), Alt and plus or minus the keypad's plus or minus, for a terminal that keeps
    // the function keys or has no keypad. The main keyboard's plus and minus stay apart.
    struct Family {
        platform::MachineKind kind;
        const char* words;
    };
    for (const Family& f : {Family{platform::MachineKind::PcCompatible, "3B00 4300 4400 4E2B 4A2D 0D2B 0C2D "},
                            Family{platform::MachineKind::Orvex, "0097 009F 00AB 00AD 002B 002D "}}) {
        SCOPED_TRACE(f.kind == platform::MachineKind::Orvex ? "Orvex" : "PC");
        EXPECT_EQ(keyWordsUnder("xterm", "\0331\0339\0330\033+\033-+-", f.kind), f.words);
    }
}

// The child: under TERM=vt100 and the locale given, shows the glyphs on a line of their own
// and DRAWN after them, and ends at a key.
[[noreturn]] void showGlyphs(const std::string& glyphs, const char* lang, const std::string& locpath) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", lang, 1);
    if (!locpath.empty()) ::setenv("LOCPATH", locpath.c_str(), 1);
    ChildTerminal child("vt100");
    putText(child.machine.screen, 1, glyphs + "DRAWN");
    try {
        child.nextKey();
    } catch (...) {
        ::_exit(4);
    }
    child.frontend.finish();
    ::_exit(0);
}

// What a VT100 shows of the bytes, character by character in the order they came: escape
// sequences and other controls left out, and each character of the line-drawing set (between
// SO and SI) marked by an SO before it.
std::string shownText(const std::string& sent) {
    std::string shown;
    bool lineDrawing = false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto c = static_cast<unsigned char>(sent[i]);
        if (c == 0x0E || c == 0x0F) {
            lineDrawing = c == 0x0E;
        } else if (c == 0x1B && i + 1 < sent.size()) {
            if (sent[++i] == '[') {
                while (i + 1 < sent.size() && !(sent[i + 1] >= 0x40 && sent[i + 1] <= 0x7E)) ++i;
                ++i;
            } else if (sent[i] == '(' || sent[i] == ')') {
                ++i;  // a character set chosen for G0 or G1
            }
        } else if (c >= 0x20 && c != 0x7F) {
            if (lineDrawing) shown += '\x0E';
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

TEST(TerminalFrontend, ShowsTheFrameInLineDrawingAndOnlyWhatTheLocaleHasWhereItIsNotUtf8) {
    // Corners and a line of the frame, e acute, the degree and pound signs, delta and the
    // smiling face: a terminal of the locale's character set shows what it has, its own line
    // drawing for the frame and the signs it has there, and ASCII for the rest.
    const std::string glyphs = "\xDA\xC4\xBF\x82\xF8\x9C\xEB\x01";
    const std::string so = "\x0E";
    struct Case {
        const char* lang;
        std::string locpath;
        std::string shown;
        bool utf8;
    };
    std::vector<Case> cases = {
        {"C", "", so + "l" + so + "q" + so + "k" + "e" + so + "f" + so + "}" + "do", false},
        {"POSIX", "", so + "l" + so + "q" + so + "k" + "e" + so + "f" + so + "}" + "do", false},
        {"C.UTF-8", "", "\u250C\u2500\u2510\u00E9\u00B0\u00A3\u03B4\u263A", true},
        // A UTF-8 locale this system lacks still says what the terminal takes.
        {"xx_XX.UTF-8", "", "\u250C\u2500\u2510\u00E9\u00B0\u00A3\u03B4\u263A", true},
    };
    if (const test::MadeLocale* latin1 = test::latin1Locale())
        cases.push_back({latin1->name.c_str(), latin1->folder, so + "l" + so + "q" + so + "k" + "\xE9\xB0\xA3" + "do", false});
    else
        std::printf("no Latin-1 locale can be made here (localedef, Debian's locales): that case is left out\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const std::string sent = converse([&] { showGlyphs(glyphs, c.lang, c.locpath); }, {{"DRAWN", "x"}}, "");
        const std::string shown = shownText(sent);
        EXPECT_NE(shown.find(c.shown + "DRAWN"), std::string::npos) << shown;
        if (c.utf8) continue;
        for (const char byte : sent) {
            const auto b = static_cast<unsigned char>(byte);
            ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "a C1 control byte went out: " << std::hex << int{b};
        }
    }
}

}  // namespace
}  // namespace korve::host
