// The text screen's characters on a terminal whose locale is not UTF-8 (a Latin-1 terminal,
// a serial console, LANG=C): the frame in the terminal's own line drawing, a character the
// locale has as itself, and a plain ASCII stand-in for the rest, so that no byte of the
// screen reaches the terminal as a control.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace korve::host {

struct TerminalGlyph {
    // The letter of the terminal's line-drawing set, as terminfo's acsc names them ('l' the
    // upper left corner, 'q' a horizontal line, 'a' a checkerboard), or 0: the character.
    char lineDrawing = 0;
    char32_t character = U' ';
    bool operator==(const TerminalGlyph&) const = default;
};

// Whether the current locale's character set, where it is not UTF-8, has the character as one
// cell and in bytes of which none is a control (00h-1Fh, 7Fh, 80h-9Fh).
bool localeShows(char32_t c);

// How each code page 437 byte is shown: the box drawing and block characters always in line
// drawing (double lines as single ones); any other glyph as itself where `shows` says the
// locale has it, else as a line-drawing symbol where there is one (arrows, the degree sign,
// plus-minus), else as a printable ASCII character that looks like it.
std::array<TerminalGlyph, 256> glyphsForLocale(const std::function<bool(char32_t)>& shows);

}  // namespace korve::host
