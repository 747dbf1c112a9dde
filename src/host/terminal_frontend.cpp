#include "host/terminal_frontend.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/keymap.h"

// The wide-character API, without the macros that would shadow names such as move or clear.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace korve::host {

namespace {

using platform::Machine;
using platform::SoundEvent;
using platform::WaitingFor;
using Clock = std::chrono::steady_clock;
using Name = HostKey::Name;

constexpr int screenRows = platform::TextScreen::rows;
constexpr int screenColumns = platform::TextScreen::columns;

// Key codes of our own for the sequences decoded below, beyond every ncurses code:
// a named key is ownKeyBase + its name, a keypad key that types a plain character
// ownCharacterBase + the character.
constexpr int ownKeyBase = KEY_MAX + 1;
constexpr int ownCharacterBase = ownKeyBase + 64;
constexpr int own(Name name) { return ownKeyBase + static_cast<int>(name); }
constexpr int ownCharacter(char c) { return ownCharacterBase + c; }

struct Sequence {
    const char* text;
    int code;
};

// What terminals commonly send, whatever their terminfo entry says: the cursor and editing
// keys in both cursor modes and in the xterm, VT220, rxvt and Linux console variants, the
// function keys, and the whole application keypad (terminfo entries of tmux and screen
// do not describe it, and without it the keypad's minus, plus and Enter would be lost).
constexpr Sequence knownSequences[] = {
    {"\033OP", own(Name::F1)},      {"\033[11~", own(Name::F1)},    {"\033[[A", own(Name::F1)},
    {"\033OQ", own(Name::F2)},      {"\033[12~", own(Name::F2)},    {"\033[[B", own(Name::F2)},
    {"\033OR", own(Name::F3)},      {"\033[13~", own(Name::F3)},    {"\033[[C", own(Name::F3)},
    {"\033OS", own(Name::F4)},      {"\033[14~", own(Name::F4)},    {"\033[[D", own(Name::F4)},
    {"\033[15~", own(Name::F5)},    {"\033[[E", own(Name::F5)},     {"\033[17~", own(Name::F6)},
    {"\033[18~", own(Name::F7)},    {"\033[19~", own(Name::F8)},    {"\033[20~", own(Name::F9)},
    {"\033[21~", own(Name::F10)},
    {"\033[A", own(Name::Up)},      {"\033OA", own(Name::Up)},      {"\033[B", own(Name::Down)},
    {"\033OB", own(Name::Down)},    {"\033[C", own(Name::Right)},   {"\033OC", own(Name::Right)},
    {"\033[D", own(Name::Left)},    {"\033OD", own(Name::Left)},
    {"\033[1~", own(Name::Home)},   {"\033[7~", own(Name::Home)},   {"\033[H", own(Name::Home)},
    {"\033OH", own(Name::Home)},    {"\033[4~", own(Name::End)},    {"\033[8~", own(Name::End)},
    {"\033[F", own(Name::End)},     {"\033OF", own(Name::End)},
    {"\033[2~", own(Name::Insert)}, {"\033[3~", own(Name::Delete)},
    {"\033[5~", own(Name::PageUp)}, {"\033[6~", own(Name::PageDown)},
    {"\033OM", own(Name::KeypadEnter)}, {"\033Om", own(Name::KeypadMinus)},
    {"\033Ok", own(Name::KeypadPlus)},  {"\033Ol", own(Name::KeypadPlus)},  // VT220 and Linux keypad
    {"\033Op", own(Name::Keypad0)}, {"\033Oq", own(Name::Keypad1)}, {"\033Or", own(Name::Keypad2)},
    {"\033Os", own(Name::Keypad3)}, {"\033Ot", own(Name::Keypad4)}, {"\033Ou", own(Name::Keypad5)},
    {"\033Ov", own(Name::Keypad6)}, {"\033Ow", own(Name::Keypad7)}, {"\033Ox", own(Name::Keypad8)},
    {"\033Oy", own(Name::Keypad9)},
    {"\033Oj", ownCharacter('*')},  {"\033Oo", ownCharacter('/')},  {"\033On", ownCharacter('.')},
    {"\033OX", ownCharacter('=')},
};

// PC colour numbers (blue is 1, red 4) in curses' order (red is 1, blue 4).
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How light each of the 16 PC colours looks (0 black to 255 white), for a terminal without colours.
constexpr std::array<int, 16> greyLevel = {0, 19, 100, 119, 51, 70, 101, 170, 85, 104, 185, 204, 136, 155, 235, 255};

// The BIOS timer: 1,193,182 Hz divided by 65536.
constexpr double tickNanoseconds = 65536.0 * 1e9 / 1193182.0;
// Ticks owed after a long absence (a suspended process, a stopped debugger) are mostly
// dropped: running hundreds of timer interrupts at once would help nobody.
constexpr std::uint64_t maxTickBacklog = 20;
constexpr auto inputCheckInterval = std::chrono::milliseconds(10);
constexpr auto drawInterval = std::chrono::milliseconds(33);
constexpr auto keyWaitLimit = std::chrono::milliseconds(500);
constexpr std::size_t typeAheadCapacity = 256;

enum class ColourMode { None, Eight, Sixteen };

// What a handler of a fatal signal needs to give the terminal back. A handler may only use
// async-signal-safe calls and cannot reach the frontend, so this is prepared beforehand in
// the one place a handler can see; there is one terminal per process.
struct FatalSignalRestore {
    volatile sig_atomic_t armed = 0;  // the terminal is ours and needs restoring
    termios saved{};                  // the modes the terminal had before we took it
    std::array<char, 512> leave{};    // the sequences that leave the full-screen state
    std::size_t leaveLength = 0;
};
FatalSignalRestore fatalRestore;

constexpr std::array<int, 5> fatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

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

// A terminfo string without its padding ("$<5>"), which only tputs would understand.
void appendCapability(std::string& out, const char* name) {
    const char* text = tigetstr(const_cast<char*>(name));
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
    for (const char* c = text; *c != '\0'; ++c) {
        if (c[0] == '$' && c[1] == '<') {
            const char* end = std::strchr(c, '>');
            if (end != nullptr) {
                c = end;
                continue;
            }
        }
        out += *c;
    }
}

bool hasCapability(const char* name) {
    const char* text = tigetstr(const_cast<char*>(name));
    return text != nullptr && text != reinterpret_cast<const char*>(-1);
}

// How long an Escape waits for the rest of a key's sequence, in milliseconds: ESCDELAY as
// for every ncurses program, else long enough that a loaded machine or a terminal over ssh
// does not split a sequence into Escape and typed characters.
int escapeDelay() {
    constexpr int defaultDelay = 100;
    const char* text = std::getenv("ESCDELAY");
    if (text == nullptr || *text == '\0') return defaultDelay;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 60000) return defaultDelay;
    return static_cast<int>(value);
}

}  // namespace

struct TerminalFrontend::Impl {
    SoundMode soundMode;

    // The terminal.
    SCREEN* screen = nullptr;
    bool active = false;          // ncurses owns the terminal (not after finish, not while stopped)
    bool ownKeypadMode = false;   // we switched the keypad to application mode ourselves
    std::optional<std::string> savedLocale;
    int signalFd = -1;
    sigset_t savedMask{};
    bool signalsBlocked = false;
    // ncurses installs handlers of its own for some of these; they go when it goes.
    static constexpr std::array<int, 7> watchedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                                          SIGTSTP, SIGCONT, SIGWINCH};
    std::array<struct sigaction, watchedSignals.size()> savedActions{};
    std::array<struct sigaction, fatalSignals.size()> savedFatalActions{};
    bool fatalHandlersInstalled = false;
    std::vector<char> alternateStack;
    stack_t savedAlternateStack{};
    bool alternateStackInstalled = false;
    int endingSignal = 0;

    // Drawing.
    ColourMode colourMode = ColourMode::None;
    bool showsBold = true;  // the terminal has a bold attribute
    std::array<short, 256> pairs{};  // curses foreground * 16 + background -> pair, 0 = not yet made
    short nextPair = 1;
    short pairLimit = 0;
    bool shownValid = false;  // `shown` holds what the terminal shows
    std::array<platform::Cell, screenRows * screenColumns> shown{};
    std::uint64_t drawnVersion = 0;
    int drawnBorder = -1;
    int cursorVisibility = -1;
    bool noticeShown = false;
    Clock::time_point nextDraw{};
    Clock::time_point nextInputCheck{};

    // The timer.
    Clock::time_point clockStart{};
    std::uint64_t ticksDelivered = 0;

    std::deque<std::uint16_t> typeAhead;

    explicit Impl(SoundMode sound) : soundMode(sound) {}

    // --- signals ---

    bool blockSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
            sigaddset(&set, watchedSignals[i]);
            sigaction(watchedSignals[i], nullptr, &savedActions[i]);
        }
        if (pthread_sigmask(SIG_BLOCK, &set, &savedMask) != 0) return false;
        signalsBlocked = true;
        // Signals arrive as readable data beside the keys, so that waiting for either is one
        // poll and no handler has to reach into this object.
        signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        return signalFd >= 0;
    }

    void unblockSignals() {
        if (signalFd >= 0) {
            drainSignals();  // so that unblocking does not deliver one with its default action
            close(signalFd);
            signalFd = -1;
        }
        if (!signalsBlocked) return;
        for (std::size_t i = 0; i < watchedSignals.size(); ++i) sigaction(watchedSignals[i], &savedActions[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
        signalsBlocked = false;
    }

    static bool endsTheRun(int s) { return s == SIGINT || s == SIGTERM || s == SIGHUP || s == SIGQUIT; }

    // A crash (or someone's kill -SEGV) must not leave the terminal raw and on the alternate
    // screen: the handlers restore it and then let the signal do what it does.
    void installFatalHandlers() {
        // A stack of its own, so that the handler still runs when the crash is a stack overflow.
        alternateStack.resize(64 * 1024);
        stack_t stack{};
        stack.ss_sp = alternateStack.data();
        stack.ss_size = alternateStack.size();
        alternateStackInstalled = sigaltstack(&stack, &savedAlternateStack) == 0;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndDie;
        action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &action, &savedFatalActions[i]);
        fatalHandlersInstalled = true;
    }

    void removeFatalHandlers() {
        fatalRestore.armed = 0;
        if (!fatalHandlersInstalled) return;
        for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &savedFatalActions[i], nullptr);
        fatalHandlersInstalled = false;
        if (alternateStackInstalled) sigaltstack(&savedAlternateStack, nullptr);
        alternateStackInstalled = false;
    }

    // What leaves the full-screen state, for the handlers: the normal screen, the keypad
    // back in its own mode, the cursor shown, plain attributes.
    void prepareFatalRestore() {
        std::string leave;
        appendCapability(leave, "sgr0");
        appendCapability(leave, "cnorm");
        appendCapability(leave, "rmkx");
        if (ownKeypadMode) leave += "\033>";
        appendCapability(leave, "rmcup");
        fatalRestore.leaveLength = std::min(leave.size(), fatalRestore.leave.size());
        std::memcpy(fatalRestore.leave.data(), leave.data(), fatalRestore.leaveLength);
    }

    void drainSignals() {
        signalfd_siginfo info;
        while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int s = static_cast<int>(info.ssi_signo);
            if (endsTheRun(s) && endingSignal == 0) endingSignal = s;
        }
    }

    // Acts on the signals that came; throws Terminated once one of them ends the run.
    void handleSignals() {
        signalfd_siginfo info;
        while (signalFd >= 0 && read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (static_cast<int>(info.ssi_signo)) {
                case SIGINT: case SIGTERM: case SIGHUP: case SIGQUIT:
                    if (endingSignal == 0) endingSignal = static_cast<int>(info.ssi_signo);
                    break;
                case SIGTSTP: suspend(); break;
                case SIGCONT: continued(); break;
                case SIGWINCH: resize(); break;
                default: break;
            }
        }
        endIfSignalled();
    }

    void endIfSignalled() {
        if (endingSignal == 0) return;
        leaveTerminal();
        throw platform::Terminated{};
    }

    // --- the terminal ---

    void leaveTerminal() {
        if (!active) return;
        active = false;
        fatalRestore.armed = 0;
        curs_set(1);
        endwin();
        if (ownKeypadMode) writeTerminal("\033>");
    }

    // Straight to the terminal, between ncurses' updates: ncurses would hold a putp in its
    // buffer until the next update that changes something on the screen.
    static void writeTerminal(const char* text) {
        for (std::size_t left = std::strlen(text); left > 0;) {
            const ssize_t n = write(STDOUT_FILENO, text, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void suspend() {
        if (!active) return;
        leaveTerminal();
        // The stop itself cannot be caught or blocked; we go on here after SIGCONT.
        raise(SIGSTOP);
        reenterTerminal();
    }

    void reenterTerminal() {
        active = true;
        fatalRestore.armed = 1;
        resize();
        wrefresh(stdscr);  // takes the terminal modes back at once, before the next key is read
        sendKeypadTransmit();  // ncurses does not send it again after endwin
    }

    // Stopped and continued by someone else: the shell may have reset the terminal's modes.
    void continued() {
        if (!active) return;
        reset_prog_mode();
        sendKeypadTransmit();
        repaintAll();
    }

    void sendKeypadTransmit() {
        const char* transmit = tigetstr(const_cast<char*>("smkx"));
        if (transmit != nullptr && transmit != reinterpret_cast<const char*>(-1)) writeTerminal(transmit);
        if (ownKeypadMode) writeTerminal("\033=");
    }

    void resize() {
        if (!active) return;
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            resize_term(size.ws_row, size.ws_col);
        repaintAll();
    }

    void repaintAll() {
        if (!active) return;
        // Clear the terminal for real on the next update: after a resize or a stop neither
        // its contents nor its cursor are what ncurses remembers.
        wclear(stdscr);
        shownValid = false;
        drawnBorder = -1;
        cursorVisibility = -1;
        noticeShown = false;
    }

    void setUpColours() {
        showsBold = hasCapability("bold");
        if (!has_colors() || start_color() == ERR) return;
        // Blank space that is not part of the machine's screen keeps the terminal's own
        // colours, and ncurses may clear it with the terminal's erase sequences.
        use_default_colors();
        if (COLORS >= 16 && COLOR_PAIRS >= 129) {
            colourMode = ColourMode::Sixteen;
        } else if (COLORS >= 8) {
            colourMode = ColourMode::Eight;
        } else {
            return;
        }
        pairLimit = static_cast<short>(std::min(COLOR_PAIRS, 256));
    }

    short pairFor(short foreground, short background) {
        short& pair = pairs[static_cast<std::size_t>(foreground * 16 + background)];
        if (pair != 0) return pair;
        if (nextPair < pairLimit && init_pair(nextPair, foreground, background) == OK) {
            pair = nextPair++;
            return pair;
        }
        // Out of pairs (an eight-colour terminal has one too few for all 64): keep the
        // background and take any foreground already paired with it.
        for (short f = 0; f < 16; ++f) {
            if (short other = pairs[static_cast<std::size_t>(f * 16 + background)]; other != 0) return other;
        }
        return 0;
    }

    void style(std::uint8_t attribute, attr_t& attributes, short& pair) {
        const int foreground = attribute & 0x0F;
        const int background = (attribute >> 4) & 0x07;
        attributes = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        pair = 0;
        if (colourMode == ColourMode::None) {
            // As a monochrome monitor shows colours: dark text on a light ground in reverse
            // video, light text on a dark one plain, so that white on blue reads as plain text
            // and its highlight (blue on white on an Orvex) still stands out.
            if (greyLevel[static_cast<std::size_t>(background)] > greyLevel[static_cast<std::size_t>(foreground)])
                attributes |= A_REVERSE;
            // Intensity is bold, or where the terminal has none, the other video (the PC's
            // highlight would vanish otherwise).
            if (foreground & 0x08) attributes = showsBold ? attributes | A_BOLD : attributes ^ A_REVERSE;
            return;
        }
        short f = cursesColour[static_cast<std::size_t>(foreground & 0x07)];
        if (foreground & 0x08) {
            if (colourMode == ColourMode::Sixteen)
                f = static_cast<short>(f + 8);
            else
                attributes |= A_BOLD;
        }
        pair = pairFor(f, cursesColour[static_cast<std::size_t>(background)]);
    }

    void putCell(int row, int column, const platform::Cell& cell) {
        attr_t attributes;
        short pair;
        style(cell.attribute, attributes, pair);
        const wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.character)), L'\0'};
        cchar_t c;
        setcchar(&c, text, attributes, pair, nullptr);
        // The last cell of a terminal of exactly 80x25 reports an error (the cursor cannot
        // move past it) but is written all the same.
        mvwadd_wch(stdscr, row, column, &c);
    }

    void setCursorVisibility(int visibility) {
        if (visibility == cursorVisibility) return;
        cursorVisibility = visibility;
        curs_set(visibility);
    }

    // The area beyond the 80x25 screen in the border colour, as a PC monitor shows its overscan.
    void paintBorder(int border) {
        attr_t attributes = A_NORMAL;
        short pair = 0;
        if (border != 0 && colourMode != ColourMode::None) {
            const std::size_t colour = static_cast<std::size_t>(border & 0x07);
            short b = cursesColour[colour];
            if ((border & 0x08) && colourMode == ColourMode::Sixteen) b = static_cast<short>(b + 8);
            pair = pairFor(COLOR_WHITE, b);
        }
        cchar_t blank;
        setcchar(&blank, L" ", attributes, pair, nullptr);
        for (int row = 0; row < LINES; ++row) {
            for (int column = row < screenRows ? screenColumns : 0; column < COLS; ++column)
                mvwadd_wch(stdscr, row, column, &blank);
        }
    }

    void showNotice() {
        if (noticeShown) return;
        noticeShown = true;
        shownValid = false;
        drawnBorder = -1;
        werase(stdscr);
        const std::string notice = "KORVE needs a terminal of at least 80x25; this one is " + std::to_string(COLS) +
                                   "x" + std::to_string(LINES) + ".";
        mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
        setCursorVisibility(0);
        wrefresh(stdscr);
    }

    void draw(const platform::TextScreen& screen) {
        if (!active) return;
        if (tooSmall()) {
            showNotice();
            return;
        }
        if (shownValid && screen.version == drawnVersion && drawnBorder == (screen.borderColour & 0x0F)) return;
        if (noticeShown) {
            noticeShown = false;
            werase(stdscr);
        }
        for (int row = 0; row < screenRows; ++row) {
            for (int column = 0; column < screenColumns; ++column) {
                const std::size_t index = static_cast<std::size_t>(row * screenColumns + column);
                const platform::Cell& cell = screen.cells[index];
                if (shownValid && shown[index] == cell) continue;
                shown[index] = cell;
                putCell(row, column, cell);
            }
        }
        shownValid = true;
        const int border = screen.borderColour & 0x0F;
        if (border != drawnBorder) {
            drawnBorder = border;
            paintBorder(border);
        }
        drawnVersion = screen.version;
        const bool onScreen = screen.cursorRow < screenRows && screen.cursorColumn < screenColumns;
        if (screen.cursorHidden() || !onScreen || screen.activePage != 0) {
            setCursorVisibility(0);
        } else {
            // A cursor of four or more scan lines is the block the BIOS draws for insert modes.
            const int height = screen.cursorEnd >= screen.cursorStart ? screen.cursorEnd - screen.cursorStart + 1 : 8;
            setCursorVisibility(height >= 4 ? 2 : 1);
            wmove(stdscr, screen.cursorRow, screen.cursorColumn);
        }
        wrefresh(stdscr);
    }

    // --- keys ---

    void queue(Machine& machine, const HostKey& key) {
        if (auto word = keyWordFor(key, machine.kind())) typeAhead.push_back(*word);
    }

    bool tooSmall() const { return LINES < screenRows || COLS < screenColumns; }

    // While the terminal is too small to show the screen, keys wait for it to grow: acted on
    // unseen, they could write to the disk.
    void deliverKeys(Machine& machine) {
        if (active && tooSmall()) return;
        while (!typeAhead.empty() && !machine.keyboardFull()) {
            machine.pushKey(typeAhead.front());
            typeAhead.pop_front();
        }
    }

    void keyCode(Machine& machine, int code) {
        auto named = [&](Name name) { queue(machine, HostKey{name, 0}); };
        if (code >= ownCharacterBase && code < ownCharacterBase + 128) {
            queue(machine, HostKey{Name::Character, static_cast<std::uint8_t>(code - ownCharacterBase)});
            return;
        }
        if (code >= ownKeyBase && code < ownCharacterBase) {
            named(static_cast<Name>(code - ownKeyBase));
            return;
        }
        if (code >= KEY_F(1) && code <= KEY_F(10)) {
            named(static_cast<Name>(static_cast<int>(Name::F1) + code - KEY_F(1)));
            return;
        }
        switch (code) {
            case KEY_UP: named(Name::Up); break;
            case KEY_DOWN: named(Name::Down); break;
            case KEY_LEFT: named(Name::Left); break;
            case KEY_RIGHT: named(Name::Right); break;
            case KEY_HOME: named(Name::Home); break;
            case KEY_END: named(Name::End); break;
            case KEY_PPAGE: named(Name::PageUp); break;
            case KEY_NPAGE: named(Name::PageDown); break;
            case KEY_IC: named(Name::Insert); break;
            case KEY_DC: named(Name::Delete); break;
            case KEY_BACKSPACE: named(Name::Backspace); break;
            case KEY_ENTER: named(Name::KeypadEnter); break;
            case KEY_A1: named(Name::Keypad7); break;
            case KEY_A3: named(Name::Keypad9); break;
            case KEY_B2: named(Name::Keypad5); break;
            case KEY_C1: named(Name::Keypad1); break;
            case KEY_C3: named(Name::Keypad3); break;
            case KEY_RESIZE: resize(); break;
            default: break;  // keys the machines do not have
        }
    }

    void character(Machine& machine, wint_t c) {
        switch (c) {
            case 0x0D: queue(machine, HostKey{Name::Return, 0}); return;
            case 0x09: queue(machine, HostKey{Name::Tab, 0}); return;
            // A terminal's Backspace sends one of these; Ctrl-H cannot be told from it.
            case 0x08: case 0x7F: queue(machine, HostKey{Name::Backspace, 0}); return;
            default: break;
        }
        if (c < 0x80) {
            queue(machine, HostKey{Name::Character, static_cast<std::uint8_t>(c)});
            return;
        }
        // A character the terminal typed that the code page has: its byte.
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            if (cp437ToUnicode(static_cast<std::uint8_t>(byte)) == static_cast<char32_t>(c)) {
                queue(machine, HostKey{Name::Character, static_cast<std::uint8_t>(byte)});
                return;
            }
        }
    }

    // After an ESC that ncurses did not decode. Escape alone is the Escape key; an escape
    // sequence that no table knows (a key with a modifier, say) is dropped whole, so that its
    // tail does not arrive as typed characters. Leaves in kind and c the key that followed a
    // lone Escape (ERR for none).
    void escape(Machine& machine, int& kind, wint_t& c) {
        kind = wget_wch(stdscr, &c);
        if (kind == OK && c == '[') {
            // Parameters and intermediates up to the final byte.
            for (int n = 0; n < 32; ++n) {
                if (wget_wch(stdscr, &c) != OK || (c >= 0x40 && c <= 0x7E)) break;
            }
            kind = ERR;
            return;
        }
        if (kind == OK && c == 'O') {
            wget_wch(stdscr, &c);
            kind = ERR;
            return;
        }
        // Escape and a digit together (Alt and the digit, in most terminals) is a function key:
        // 1 to 9 are F1 to F9 and 0 is F10, for terminals that keep some function keys to
        // themselves, as many do with F1 and F10.
        if (kind == OK && c >= '0' && c <= '9') {
            const int number = c == '0' ? 10 : static_cast<int>(c - '0');
            queue(machine, HostKey{static_cast<Name>(static_cast<int>(Name::F1) + number - 1), 0});
            kind = ERR;
            return;
        }
        queue(machine, HostKey{Name::Escape, 0});
    }

    // Keys beyond the type-ahead's room stay unread in the terminal until the program has
    // taken some, so a paste of any length arrives whole.
    void readKeys(Machine& machine) {
        if (!active) return;
        wint_t c;
        int kind;
        for (int n = 0; n < 4096 && typeAhead.size() < typeAheadCapacity && (kind = wget_wch(stdscr, &c)) != ERR; ++n) {
            while (kind == OK && c == 0x1B) escape(machine, kind, c);
            if (kind == KEY_CODE_YES)
                keyCode(machine, static_cast<int>(c));
            else if (kind == OK)
                character(machine, c);
        }
    }

    // --- the clock ---

    std::uint64_t ticksDue(Clock::time_point now) const {
        const double elapsed = std::chrono::duration<double, std::nano>(now - clockStart).count();
        return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed / tickNanoseconds);
    }

    Clock::time_point tickTime(std::uint64_t tick) const {
        return clockStart + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(tick) * tickNanoseconds) + 1);
    }

    // Every tick that came due since the last delivery; true when there was one.
    bool deliverTicks(Machine& machine, Clock::time_point now) {
        const std::uint64_t due = ticksDue(now);
        if (due <= ticksDelivered) return false;
        if (due - ticksDelivered > maxTickBacklog) ticksDelivered = due - maxTickBacklog;
        while (ticksDelivered < due) {
            ++ticksDelivered;
            machine.timerTick();
        }
        return true;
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
        const int keysFd = typeAhead.size() < typeAheadCapacity ? STDIN_FILENO : -1;
        pollfd fds[2] = {{keysFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (ppoll(fds, 2, &limit, nullptr) <= 0) return {};
        return {(fds[0].revents & POLLIN) != 0, (fds[1].revents & POLLIN) != 0,
                (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0};
    }

    // One round of looking after the outside: signals, keys, timer ticks. True when a
    // timer tick came.
    bool service(Machine& machine, Clock::time_point now) {
        const Readiness ready = waitForInput(Clock::duration::zero());
        if (ready.hungUp && endingSignal == 0) endingSignal = SIGHUP;  // the terminal is gone
        if (ready.signals) handleSignals();
        endIfSignalled();
        if (ready.keys) readKeys(machine);
        deliverKeys(machine);
        return deliverTicks(machine, now);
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

TerminalFrontend::TerminalFrontend(SoundMode sound) : impl_(std::make_unique<Impl>(sound)) {}

TerminalFrontend::~TerminalFrontend() { finish(); }

bool TerminalFrontend::start(std::string& error) {
    Impl& t = *impl_;
    if (t.screen) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the standard input and output must be a terminal (--script runs without one)";
        return false;
    }
    // The glyphs go out as UTF-8. A locale that is not UTF-8 (often just an unset LANG) would
    // make ncurses drop them, and terminals today take UTF-8, so use it there as well.
    if (const char* current = std::setlocale(LC_CTYPE, nullptr)) t.savedLocale = current;
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    if (tcgetattr(STDIN_FILENO, &fatalRestore.saved) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    if (!t.blockSignals()) {
        error = std::string("cannot watch for signals: ") + std::strerror(errno);
        t.unblockSignals();
        return false;
    }
    t.screen = newterm(nullptr, stdout, stdin);
    if (!t.screen) {
        const char* term = std::getenv("TERM");
        error = std::string("cannot use the terminal (TERM=") + (term ? term : "") + ")";
        t.unblockSignals();
        return false;
    }
    set_term(t.screen);
    const auto refuse = [&](const std::string& why) {
        error = why;
        endwin();
        delscreen(t.screen);
        t.screen = nullptr;
        t.unblockSignals();
        return false;
    };
    // Without cursor addressing (TERM=dumb) nothing could be shown where it belongs.
    if (!hasCapability("cup")) {
        const char* term = std::getenv("TERM");
        return refuse(std::string("cannot use the terminal (TERM=") + (term ? term : "") + "): it cannot move the cursor");
    }
    // Too small a terminal at the start is refused; one made smaller during the run gets a
    // notice until it is large enough again, so that nothing typed so far is lost.
    if (t.tooSmall())
        return refuse("the terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES) + "; KORVE needs at least " +
                      std::to_string(screenColumns) + "x" + std::to_string(screenRows));
    t.active = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);  // transmits the terminal's keypad mode
    set_escdelay(escapeDelay());
    // Where the terminfo entry does not switch the keypad to application mode (the Linux
    // console's), do it ourselves, or the keypad's minus, plus and Enter look like the main keys.
    const char* keypadTransmit = tigetstr(const_cast<char*>("smkx"));
    if (keypadTransmit == nullptr || keypadTransmit == reinterpret_cast<const char*>(-1) ||
        std::strstr(keypadTransmit, "\033=") == nullptr) {
        t.ownKeypadMode = true;
        wrefresh(stdscr);  // the terminal in its full-screen state first
        Impl::writeTerminal("\033=");
    }
    for (const Sequence& s : knownSequences) define_key(s.text, s.code);
    t.prepareFatalRestore();
    t.installFatalHandlers();
    fatalRestore.armed = 1;
    t.setUpColours();
    t.repaintAll();
    const auto now = Clock::now();
    t.clockStart = now;
    t.nextDraw = now;
    t.nextInputCheck = now;
    return true;
}

void TerminalFrontend::finish() {
    Impl& t = *impl_;
    t.leaveTerminal();
    t.removeFatalHandlers();
    if (t.screen) {
        delscreen(t.screen);
        t.screen = nullptr;
    }
    t.unblockSignals();
    if (t.savedLocale) {
        std::setlocale(LC_CTYPE, t.savedLocale->c_str());
        t.savedLocale.reset();
    }
}

void TerminalFrontend::poll(Machine& machine) {
    Impl& t = *impl_;
    t.endIfSignalled();
    t.deliverKeys(machine);
    // Long work polls for every sector: look at the terminal only every few milliseconds,
    // and draw at a bounded rate, so that neither slows the work down.
    const auto now = Clock::now();
    if (now < t.nextInputCheck || !t.active) return;
    t.nextInputCheck = now + inputCheckInterval;
    t.service(machine, now);
    if (now >= t.nextDraw) {
        t.nextDraw = now + drawInterval;
        t.draw(machine.screen);
    }
}

void TerminalFrontend::idle(Machine& machine, WaitingFor reason) {
    Impl& t = *impl_;
    t.endIfSignalled();
    if (!t.active) {
        // No terminal any more (it was handed back): nothing can come.
        if (reason == WaitingFor::Key) throw platform::Terminated{};
        machine.timerTick();
        return;
    }
    auto now = Clock::now();
    bool ticked = t.service(machine, now);
    t.draw(machine.screen);
    t.nextDraw = now + drawInterval;
    const auto ready = [&] { return reason == WaitingFor::Key ? !machine.keyboard.empty() : ticked; };
    if (ready()) return;
    const Clock::duration wait =
        reason == WaitingFor::Tick ? t.tickTime(t.ticksDelivered + 1) - now : Clock::duration(keyWaitLimit);
    t.waitForInput(std::max(wait, Clock::duration::zero()));
    now = Clock::now();
    t.service(machine, now);
    t.nextInputCheck = now + inputCheckInterval;
}

void TerminalFrontend::flushTypeAhead(Machine& machine) {
    // Keys the terminal has sent but nobody has read yet were typed ahead as well.
    for (bool more = true; more;) {
        impl_->readKeys(machine);
        more = impl_->typeAhead.size() >= typeAheadCapacity;
        impl_->typeAhead.clear();
    }
}

void TerminalFrontend::sound(Machine& machine, const SoundEvent& event) {
    if (impl_->active && ringsTerminalBell(impl_->soundMode, machine.kind(), event)) beep();
}

int TerminalFrontend::signalExitStatus() const { return impl_->endingSignal ? 128 + impl_->endingSignal : 0; }

}  // namespace korve::host
