#include "host/frontend/curses_screen.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/frontend/cp437.h"
#include "host/frontend/terminal_glyphs.h"

namespace korve::host {

namespace {

// PC colour numbers (blue is 1, red 4) in curses' order (red is 1, blue 4).
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How light each of the 16 PC colours looks (0 black to 255 white), for a terminal without colours.
constexpr std::array<int, 16> greyLevel = {0, 19, 100, 119, 51, 70, 101, 170, 85, 104, 185, 204, 136, 155, 235, 255};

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

// Straight to the terminal, between ncurses' updates: ncurses would hold a putp in its
// buffer until the next update that changes something on the screen.
void writeTerminal(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The locale the environment asks for, as setlocale reads it.
std::string requestedLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

bool namesUtf8(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// The words of TEXT in lines of at most WIDTH characters; a longer word is cut.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> lines(1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        std::string& line = lines.back();
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        start = end + 1;
    }
    return lines;
}

std::string unusableTerminal(const std::string& why = "") {
    const char* term = std::getenv("TERM");
    return std::string("cannot use the terminal (TERM=") + (term ? term : "") + ")" + why;
}

}  // namespace

CursesScreen::CursesScreen() = default;

CursesScreen::~CursesScreen() { close(); }

bool CursesScreen::open(std::string& error) {
    if (const char* current = std::setlocale(LC_CTYPE, nullptr)) savedLocale_ = current;
    takeUsersLocale();

    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        error = unusableTerminal();
        return false;
    }
    set_term(screen_);
    // Without cursor addressing (TERM=dumb) nothing could be shown where it belongs.
    if (!hasCapability("cup")) return refuse(error, unusableTerminal(": it cannot move the cursor"));
    // Too small a terminal at the start is refused; one made smaller during the run gets a
    // notice until it is large enough again.
    if (tooSmall())
        return refuse(error, "the terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                                 "; KORVE needs at least " + smallestSize());
    active_ = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);  // transmits the terminal's keypad mode
    switchKeypad();
    setUpColours();
    repaintAll();
    return true;
}

// The terminal shows what the user's locale says it does: in UTF-8 every glyph as itself;
// in any other character set what glyphsForLocale chooses, so that no glyph the terminal
// cannot show (its bytes could be controls there, 80h-9Fh on a Latin-1 terminal) goes out.
void CursesScreen::takeUsersLocale() {
    // A UTF-8 locale that is not installed (common in containers) still says what the
    // terminal takes.
    if (std::setlocale(LC_CTYPE, "") == nullptr && namesUtf8(requestedLocale())) std::setlocale(LC_CTYPE, "C.UTF-8");
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!unicode_) glyphs_ = glyphsForLocale(localeShows);
}

bool CursesScreen::refuse(std::string& error, const std::string& why) {
    error = why;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    return false;
}

// Where the terminfo entry does not switch the keypad to application mode (the Linux
// console's), do it ourselves, or the keypad's minus, plus and Enter look like the main keys.
void CursesScreen::switchKeypad() {
    const char* keypadTransmit = tigetstr(const_cast<char*>("smkx"));
    if (keypadTransmit != nullptr && keypadTransmit != reinterpret_cast<const char*>(-1) &&
        std::strstr(keypadTransmit, "\033=") != nullptr)
        return;
    ownKeypadMode_ = true;
    wrefresh(stdscr);  // the terminal in its full-screen state first
    writeTerminal("\033=");
}

void CursesScreen::close() {
    leave();
    if (screen_) {
        delscreen(screen_);
        screen_ = nullptr;
    }
    if (savedLocale_) {
        std::setlocale(LC_CTYPE, savedLocale_->c_str());
        savedLocale_.reset();
    }
}

bool CursesScreen::tooSmall() const { return LINES < fewestShownRows || COLS < columns; }

std::string CursesScreen::smallestSize() { return std::to_string(columns) + "x" + std::to_string(fewestShownRows); }

void CursesScreen::dropUnreadKeys() {
    if (active_) flushinp();
}

void CursesScreen::leave() {
    if (!active_) return;
    active_ = false;
    curs_set(1);
    endwin();
    if (ownKeypadMode_) writeTerminal("\033>");
}

void CursesScreen::reenter() {
    active_ = true;
    resize();
    wrefresh(stdscr);      // takes the terminal modes back at once, before the next key is read
    sendKeypadTransmit();  // ncurses does not send it again after endwin
}

void CursesScreen::continued() {
    if (!active_) return;
    reset_prog_mode();
    sendKeypadTransmit();
    repaintAll();
}

void CursesScreen::sendKeypadTransmit() {
    const char* transmit = tigetstr(const_cast<char*>("smkx"));
    if (transmit != nullptr && transmit != reinterpret_cast<const char*>(-1)) writeTerminal(transmit);
    if (ownKeypadMode_) writeTerminal("\033=");
}

void CursesScreen::resize() {
    if (!active_) return;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    repaintAll();
}

void CursesScreen::ring() {
    if (active_) beep();
}

std::string CursesScreen::leaveSequences() const {
    std::string leave;
    appendCapability(leave, "sgr0");
    appendCapability(leave, "cnorm");
    appendCapability(leave, "rmkx");
    if (ownKeypadMode_) leave += "\033>";
    appendCapability(leave, "rmcup");
    return leave;
}

void CursesScreen::repaintAll() {
    if (!active_) return;
    // Clear the terminal for real on the next update: after a resize or a stop neither
    // its contents nor its cursor are what ncurses remembers.
    wclear(stdscr);
    shownValid_ = false;
    drawnBorder_ = -1;
    cursorVisibility_ = -1;
    noticeShown_ = false;
}

void CursesScreen::setUpColours() {
    showsBold_ = hasCapability("bold");
    if (!has_colors() || start_color() == ERR) return;
    // Blank space that is not part of the machine's screen keeps the terminal's own
    // colours, and ncurses may clear it with the terminal's erase sequences.
    use_default_colors();
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        colourMode_ = ColourMode::Sixteen;
    } else if (COLORS >= 8) {
        colourMode_ = ColourMode::Eight;
    } else {
        return;
    }
    pairLimit_ = static_cast<short>(std::min(COLOR_PAIRS, 256));
}

short CursesScreen::pairFor(short foreground, short background) {
    short& pair = pairs_[static_cast<std::size_t>(foreground * 16 + background)];
    if (pair != 0) return pair;
    if (nextPair_ < pairLimit_ && init_pair(nextPair_, foreground, background) == OK) {
        pair = nextPair_++;
        return pair;
    }
    // Out of pairs (an eight-colour terminal has one too few for all 64): keep the
    // background and take any foreground already paired with it.
    for (short f = 0; f < 16; ++f) {
        if (short other = pairs_[static_cast<std::size_t>(f * 16 + background)]; other != 0) return other;
    }
    return 0;
}

void CursesScreen::style(std::uint8_t attribute, attr_t& attributes, short& pair) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    attributes = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (colourMode_ == ColourMode::None) {
        // As a monochrome monitor shows colours: dark text on a light ground in reverse
        // video, light text on a dark one plain, so that white on blue reads as plain text
        // and its highlight (blue on white on an Orvex) still stands out.
        if (greyLevel[static_cast<std::size_t>(background)] > greyLevel[static_cast<std::size_t>(foreground)])
            attributes |= A_REVERSE;
        // Intensity is bold, or where the terminal has none, the other video (the PC's
        // highlight would vanish otherwise).
        if (foreground & 0x08) attributes = showsBold_ ? attributes | A_BOLD : attributes ^ A_REVERSE;
        return;
    }
    short f = cursesColour[static_cast<std::size_t>(foreground & 0x07)];
    if (foreground & 0x08) {
        if (colourMode_ == ColourMode::Sixteen)
            f = static_cast<short>(f + 8);
        else
            attributes |= A_BOLD;
    }
    pair = pairFor(f, cursesColour[static_cast<std::size_t>(background)]);
}

void CursesScreen::putCell(int row, int column, const platform::Cell& cell) {
    attr_t attributes;
    short pair;
    style(cell.attribute, attributes, pair);
    wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.character)), L'\0'};
    if (!unicode_) {
        const TerminalGlyph& glyph = glyphs_[cell.character];
        if (glyph.lineDrawing != 0) {
            // The terminal's own character for it (with the attribute that selects its line
            // drawing), or ncurses' ASCII stand-in where the terminal has none.
            const chtype drawn = NCURSES_ACS(glyph.lineDrawing);
            text[0] = static_cast<wchar_t>(drawn & A_CHARTEXT);
            attributes |= drawn & A_ATTRIBUTES;
        } else {
            text[0] = static_cast<wchar_t>(glyph.character);
        }
    }
    cchar_t c;
    setcchar(&c, text, attributes, pair, nullptr);
    // The last cell of a terminal of exactly 80x25 or 80x24 reports an error (the cursor
    // cannot move past it) but is written all the same.
    mvwadd_wch(stdscr, row, column, &c);
}

void CursesScreen::setCursorVisibility(int visibility) {
    if (visibility == cursorVisibility_) return;
    cursorVisibility_ = visibility;
    curs_set(visibility);
}

// The area beyond the 80x25 screen in the border colour, as a PC monitor shows its overscan.
void CursesScreen::paintBorder(int border) {
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (border != 0 && colourMode_ != ColourMode::None) {
        const std::size_t colour = static_cast<std::size_t>(border & 0x07);
        short b = cursesColour[colour];
        if ((border & 0x08) && colourMode_ == ColourMode::Sixteen) b = static_cast<short>(b + 8);
        pair = pairFor(COLOR_WHITE, b);
    }
    cchar_t blank;
    setcchar(&blank, L" ", attributes, pair, nullptr);
    for (int line = 0; line < LINES; ++line) {
        for (int column = line < shownRows_.count() ? columns : 0; column < COLS; ++column)
            mvwadd_wch(stdscr, line, column, &blank);
    }
}

void CursesScreen::showNotice() {
    if (noticeShown_) return;
    noticeShown_ = true;
    shownValid_ = false;
    drawnBorder_ = -1;
    werase(stdscr);
    const std::string notice = "KORVE needs a terminal of at least " + smallestSize() + "; this one is " +
                               std::to_string(COLS) + "x" + std::to_string(LINES) +
                               ". Keys typed while it is this small are thrown away.";
    int line = 0;
    for (const std::string& text : wrapped(notice, static_cast<std::size_t>(std::max(COLS, 1))))
        mvwaddnstr(stdscr, line++, 0, text.c_str(), COLS);
    setCursorVisibility(0);
    wrefresh(stdscr);
}

void CursesScreen::draw(const platform::TextScreen& screen) {
    if (!active_) return;
    if (tooSmall()) {
        showNotice();
        return;
    }
    if (shownValid_ && screen.version == drawnVersion_ && drawnBorder_ == (screen.borderColour & 0x0F)) return;
    if (noticeShown_) {
        noticeShown_ = false;
        werase(stdscr);
    }
    // A row left out moves the rows below it up: each line then shows another row.
    const ShownRows shown = ShownRows::of(screen, LINES);
    if (shown != shownRows_) {
        shownRows_ = shown;
        shownValid_ = false;
        drawnBorder_ = -1;
    }
    for (int row = 0; row < rows; ++row) {
        const std::optional<int> line = shown.lineOf(row);
        if (!line) continue;
        for (int column = 0; column < columns; ++column) {
            const std::size_t index = static_cast<std::size_t>(row * columns + column);
            const platform::Cell& cell = screen.cells[index];
            if (shownValid_ && shown_[index] == cell) continue;
            shown_[index] = cell;
            putCell(*line, column, cell);
        }
    }
    shownValid_ = true;
    const int border = screen.borderColour & 0x0F;
    if (border != drawnBorder_) {
        drawnBorder_ = border;
        paintBorder(border);
    }
    drawnVersion_ = screen.version;
    const std::optional<int> cursorLine = screen.cursorRow < rows ? shown.lineOf(screen.cursorRow) : std::nullopt;
    const bool onScreen = cursorLine && screen.cursorColumn < columns;
    if (screen.cursorHidden() || !onScreen || screen.activePage != 0) {
        setCursorVisibility(0);
    } else {
        // A cursor of four or more scan lines is the block the BIOS draws for insert modes.
        const int height = screen.cursorEnd >= screen.cursorStart ? screen.cursorEnd - screen.cursorStart + 1 : 8;
        setCursorVisibility(height >= 4 ? 2 : 1);
        wmove(stdscr, *cursorLine, screen.cursorColumn);
    }
    wrefresh(stdscr);
}

}  // namespace korve::host
