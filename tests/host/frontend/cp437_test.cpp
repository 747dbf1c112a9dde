#include "host/frontend/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace korve::host {
namespace {

struct Glyph {
    std::uint8_t byte;
    char32_t unicode;
    const char* utf8;
};

// The glyphs the editor's frames, the graphics characters and the status line use.
TEST(Cp437, ShowsTheGraphicsCharacters) {
    const Glyph glyphs[] = {
        {0xB3, U'\u2502', "\u2502"}, {0xC4, U'\u2500', "\u2500"}, {0xC5, U'\u253C', "\u253C"},
        {0xBF, U'\u2510', "\u2510"}, {0xD9, U'\u2518', "\u2518"}, {0xC0, U'\u2514', "\u2514"},
        {0xDA, U'\u250C', "\u250C"}, {0xDB, U'\u2588', "\u2588"}, {0xB0, U'\u2591', "\u2591"},
        {0xF9, U'\u2219', "\u2219"}, {0x1A, U'\u2192', "\u2192"}, {0x19, U'\u2193', "\u2193"},
        {0x14, U'\u00B6', "\u00B6"}, {0xF1, U'\u00B1', "\u00B1"}, {0xF6, U'\u00F7', "\u00F7"},
        {0xDF, U'\u2580', "\u2580"}, {0xDC, U'\u2584', "\u2584"}, {0xDD, U'\u258C', "\u258C"},
        {0xDE, U'\u2590', "\u2590"}, {0xC2, U'\u252C', "\u252C"}, {0xB4, U'\u2524', "\u2524"},
        {0xC1, U'\u2534', "\u2534"}, {0xC3, U'\u251C', "\u251C"},
        {'A', U'A', "A"},            {'~', U'~', "~"},            {0x7F, U'\u2302', "\u2302"},
    };
    for (const Glyph& g : glyphs) {
        EXPECT_EQ(cp437ToUnicode(g.byte), g.unicode) << std::hex << int(g.byte);
        EXPECT_EQ(cp437ToUtf8(g.byte), g.utf8) << std::hex << int(g.byte);
    }
}

// Control codes draw the PC's pictures, never reach the terminal as controls.
TEST(Cp437, ShowsControlCodesAsTheirPcGlyphs) {
    const char32_t expected[32] = {
        U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
        U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
        U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
        U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    };
    for (int byte = 0; byte < 32; ++byte)
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(byte)), expected[byte]) << std::hex << byte;
    EXPECT_EQ(cp437ToUtf8(0x1B), "\u2190");
    EXPECT_EQ(cp437ToUtf8(0x00), " ");
}

// The C library's own IBM437 converter is an independent table for 20h-FEh (it keeps the
// control codes as controls, so they are checked above instead).
TEST(Cp437, AgreesWithTheSystemConverter) {
    iconv_t converter = iconv_open("UTF-8", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* inPointer = in;
        char* outPointer = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1));
        EXPECT_EQ(cp437ToUtf8(static_cast<std::uint8_t>(byte)), std::string(out, outPointer)) << std::hex << byte;
    }
    iconv_close(converter);
}

// Every byte looks different on the screen, except 00h and the space, which are both blank.
TEST(Cp437, GivesEveryByteItsOwnGlyph) {
    std::set<char32_t> seen;
    for (int byte = 1; byte <= 0xFF; ++byte) seen.insert(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
    EXPECT_EQ(seen.size(), 255u);
    EXPECT_EQ(cp437ToUnicode(0x00), cp437ToUnicode(0x20));
    EXPECT_EQ(cp437ToUnicode(0xFF), U'\u00A0');
}

}  // namespace
}  // namespace korve::host
