#include "host/frontend/terminal_glyphs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>

#include "support/locales.h"

namespace korve::host {
namespace {

// What a locale of plain ASCII (C, POSIX) has, and what a Latin-1 one has.
bool asciiHas(char32_t c) { return c >= 0x20 && c < 0x7F; }
// Leaves out 7Fh-9Fh, which are controls, but takes in A0h, so the no-break space counts as a
// character the locale has.
bool latin1Has(char32_t c) { return asciiHas(c) || (c >= 0xA0 && c <= 0xFF); }

// The letters ncurses knows in a terminal's line-drawing set.
const std::string lineDrawingSet = "`afgjklmnopqrstuvwxyz{|}~+,-.0hi";

std::string describe(const TerminalGlyph& g) {
    // The longest text is the line-drawing one, 16 characters and the terminating zero.
    char text[32];
    if (g.lineDrawing != 0)
        std::snprintf(text, sizeof text, "line drawing '%c'", g.lineDrawing);
    else
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(g.character));
    return text;
}

// An entry with both fields 0 fails as well, because asciiHas begins at 20h.
TEST(GlyphsForLocale, InPlainAsciiEveryByteIsLineDrawingOrAPrintableAsciiCharacter) {
    const auto glyphs = glyphsForLocale(asciiHas);
    for (int byte = 0; byte < 256; ++byte) {
        const TerminalGlyph& g = glyphs[static_cast<std::size_t>(byte)];
        if (g.lineDrawing != 0)
            EXPECT_NE(lineDrawingSet.find(g.lineDrawing), std::string::npos) << std::hex << byte << ": " << describe(g);
        else
            EXPECT_TRUE(asciiHas(g.character)) << std::hex << byte << ": " << describe(g);
    }
}

// Each row looks up one byte in both tables. The degree sign is U+00B0, which latin1Has accepts
// and asciiHas does not, so it stays itself in Latin-1 and becomes the letter 'f' in ASCII.
TEST(GlyphsForLocale, TheFrameIsLineDrawingInAnyLocaleAndOtherGlyphsThemselvesWhereTheLocaleHasThem) {
    struct Case {
        const char* label;
        std::uint8_t byte;
        TerminalGlyph ascii;   // in C or POSIX
        TerminalGlyph latin1;  // in a Latin-1 locale
    };
    // A 0 in lineDrawing is what marks a glyph as a character, so these two helpers fill one field
    // and leave the other 0.
    const auto line = [](char letter) { return TerminalGlyph{letter, 0}; };
    const auto character = [](char32_t c) { return TerminalGlyph{0, c}; };
    const Case cases[] = {
        // Single and double lines alike: the terminal's set has single lines only.
        {"upper left corner", 0xDA, line('l'), line('l')},
        {"double upper left corner", 0xC9, line('l'), line('l')},
        {"horizontal line", 0xC4, line('q'), line('q')},
        {"double horizontal line", 0xCD, line('q'), line('q')},
        {"vertical line", 0xB3, line('x'), line('x')},
        {"double vertical line", 0xBA, line('x'), line('x')},
        {"tee down", 0xC2, line('w'), line('w')},
        {"tee up", 0xC1, line('v'), line('v')},
        {"tee right", 0xC3, line('t'), line('t')},
        {"tee left", 0xB4, line('u'), line('u')},
        {"cross", 0xC5, line('n'), line('n')},
        {"upper right corner", 0xBF, line('k'), line('k')},
        {"lower left corner", 0xC0, line('m'), line('m')},
        {"lower right corner", 0xD9, line('j'), line('j')},
        {"medium shade", 0xB1, line('a'), line('a')},
        {"full block", 0xDB, line('0'), line('0')},
        // Symbols the line-drawing set has, where the locale lacks them.
        {"degree sign", 0xF8, line('f'), character(U'\u00B0')},
        {"plus-minus", 0xF1, line('g'), character(U'\u00B1')},
        {"pound sign", 0x9C, line('}'), character(U'\u00A3')},
        {"right arrow", 0x1A, line('+'), line('+')},
        {"greater or equal", 0xF2, line('z'), line('z')},
        // Letters and signs as themselves, else as the letter they are made from.
        {"e acute", 0x82, character(U'e'), character(U'\u00E9')},
        {"A umlaut", 0x8E, character(U'A'), character(U'\u00C4')},
        {"sharp s", 0xE1, character(U'B'), character(U'\u00DF')},
        {"delta", 0xEB, character(U'd'), character(U'd')},
        {"pilcrow", 0x14, character(U'P'), character(U'\u00B6')},
        {"smiling face", 0x01, character(U'o'), character(U'o')},
        {"house", 0x7F, character(U'^'), character(U'^')},
        {"no-break space", 0xFF, character(U' '), character(U'\u00A0')},
        {"byte 00h", 0x00, character(U' '), character(U' ')},
        {"plain letter", 'K', character(U'K'), character(U'K')},
    };
    const auto ascii = glyphsForLocale(asciiHas);
    const auto latin1 = glyphsForLocale(latin1Has);
    for (const Case& c : cases) {
        EXPECT_EQ(describe(ascii[c.byte]), describe(c.ascii)) << c.label << " in ASCII";
        EXPECT_EQ(describe(latin1[c.byte]), describe(c.latin1)) << c.label << " in Latin-1";
    }
}

// Sets LC_CTYPE for the scope, if this system has the locale.
class CtypeLocale {
public:
    explicit CtypeLocale(const char* name) {
        // A null name asks for the current locale without changing it. The answer is copied at
        // once, since the next setlocale call may overwrite the string it points to.
        if (const char* current = std::setlocale(LC_CTYPE, nullptr)) saved_ = current;
        // When the call fails, the locale stays as it was and ok() returns false.
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests get the earlier locale
    // back.
    ~CtypeLocale() {
        if (saved_) std::setlocale(LC_CTYPE, saved_->c_str());
    }
    bool ok() const { return ok_; }

private:
    std::optional<std::string> saved_;
    bool ok_ = false;
};

TEST(LocaleShows, OnlyCharactersOfTheLocalesSetThatGoOutAsNoControl) {
    {
        CtypeLocale locale("C");
        ASSERT_TRUE(locale.ok());
        EXPECT_TRUE(localeShows(U'A'));
        EXPECT_FALSE(localeShows(U'\u00E9'));
        EXPECT_FALSE(localeShows(U'\u2500'));
        // ESC is within ASCII, yet a terminal would take it as the start of a control sequence.
        EXPECT_FALSE(localeShows(U'\x1B'));
    }
    // The checks in the C locale have already run when this skips.
    const test::MadeLocale* latin1 = test::latin1Locale();
    if (latin1 == nullptr) GTEST_SKIP() << "no Latin-1 locale can be made here (localedef, Debian's locales)";
    ::setenv("LOCPATH", latin1->folder.c_str(), 1);
    {
        // LOCPATH has to be set before this, as setlocale looks there for the locale. The inner
        // block ends before the variable is removed, so the guard restores the old locale first.
        CtypeLocale locale(latin1->name.c_str());
        ASSERT_TRUE(locale.ok());
        EXPECT_TRUE(localeShows(U'\u00E9'));
        EXPECT_TRUE(localeShows(U'\u00A0'));
        EXPECT_FALSE(localeShows(U'\u2500'));
        // Latin-1 has the C1 controls too, as the bytes 80h-9Fh.
        EXPECT_FALSE(localeShows(U'\u0085'));
    }
    ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace korve::host
