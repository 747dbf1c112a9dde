// The machine's text screen in a real terminal through ncurses: takes the terminal over and
// gives it back, draws the cells that changed in the terminal's colours and in the characters
// of the user's locale, on 24 lines all rows but one, and shows a notice while the terminal
// is too small.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/frontend/curses_api.h"
#include "host/frontend/shown_rows.h"
#include "host/frontend/terminal_glyphs.h"
#include "platform/machine.h"

namespace korve::host {

class CursesScreen {
public:
    CursesScreen();
    ~CursesScreen();
    CursesScreen(const CursesScreen&) = delete;
    CursesScreen& operator=(const CursesScreen&) = delete;

    // Takes the terminal over: the full-screen state, raw keys, the keypad in application
    // mode. False (with a reason) when it cannot show the screen.
    bool open(std::string& error);
    // Gives the terminal back (if not yet done) and lets go of ncurses; safe to call twice.
    void close();

    bool isOpen() const { return screen_ != nullptr; }
    // ncurses owns the terminal (not before open, after leave or while stopped).
    bool active() const { return active_; }
    // Smaller than 80x24, where the notice shows instead of the screen.
    bool tooSmall() const;
    // Throws away what the terminal sent that nobody has read yet.
    void dropUnreadKeys();

    // Back to the terminal's own state, cursor shown, keypad in its own mode.
    void leave();
    // After a stop that leave preceded: the full-screen state again.
    void reenter();
    // After a stop that someone else caused: the shell may have reset the terminal's modes.
    void continued();
    // Takes the terminal's new size and draws everything anew.
    void resize();
    // Draws what changed since the last draw, or the notice when the terminal is too small. A
    // terminal of 24 lines shows all rows but one (ShownRows).
    void draw(const platform::TextScreen& screen);
    // Rings the terminal's bell.
    void ring();
    // What leaves the full-screen state, for a handler that cannot call ncurses: the normal
    // screen, the keypad back in its own mode, the cursor shown, plain attributes.
    std::string leaveSequences() const;

private:
    enum class ColourMode { None, Eight, Sixteen };
    static constexpr int rows = platform::TextScreen::rows;
    static constexpr int columns = platform::TextScreen::columns;

    void takeUsersLocale();
    bool refuse(std::string& error, const std::string& why);
    void switchKeypad();
    void sendKeypadTransmit();
    void repaintAll();
    void setUpColours();
    short pairFor(short foreground, short background);
    void style(std::uint8_t attribute, attr_t& attributes, short& pair);
    void putCell(int row, int column, const platform::Cell& cell);
    void setCursorVisibility(int visibility);
    void paintBorder(int border);
    void showNotice();
    static std::string smallestSize();

    SCREEN* screen_ = nullptr;
    bool active_ = false;
    bool ownKeypadMode_ = false;  // we switched the keypad to application mode ourselves
    std::optional<std::string> savedLocale_;
    bool unicode_ = true;                      // the locale is UTF-8: every glyph goes out as itself
    std::array<TerminalGlyph, 256> glyphs_{};  // otherwise each byte's glyph

    ColourMode colourMode_ = ColourMode::None;
    bool showsBold_ = true;           // the terminal has a bold attribute
    std::array<short, 256> pairs_{};  // curses foreground * 16 + background -> pair, 0 = not yet made
    short nextPair_ = 1;
    short pairLimit_ = 0;
    bool shownValid_ = false;  // `shown_` holds what the terminal shows
    std::array<platform::Cell, rows * columns> shown_{};
    ShownRows shownRows_;  // the rows the terminal shows, as last drawn
    std::uint64_t drawnVersion_ = 0;
    int drawnBorder_ = -1;
    int cursorVisibility_ = -1;
    bool noticeShown_ = false;
};

}  // namespace korve::host
