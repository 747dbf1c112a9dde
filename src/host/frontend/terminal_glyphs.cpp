#include "host/frontend/terminal_glyphs.h"

#include <climits>
#include <cwchar>
#include <string_view>

#include "host/frontend/cp437.h"

namespace korve::host {

namespace {

// The letter of the line-drawing set for each code page byte that has one; a blank for none.
// B0h-DFh (shades, box drawing, blocks) always have one: the frame keeps its shape there.
constexpr std::string_view lineDrawingLetters =
    //        0123456789ABCDEF
    /* 00h */ "    `  ~        "
    /* 10h */ "+,      -.+,  -."
    /* 20h */ "                "
    /* 30h */ "                "
    /* 40h */ "                "
    /* 50h */ "                "
    /* 60h */ "                "
    /* 70h */ "                "
    /* 80h */ "                "
    /* 90h */ "            }   "
    /* A0h */ "                "
    /* B0h */ "haaxuuukkuxkjjjk"
    /* C0h */ "mvwtqnttmlvwtqnv"
    /* D0h */ "vwwmmllnnjl00000"
    /* E0h */ "   {            "
    /* F0h */ " gzy    f~~     ";

// A printable ASCII look-alike for each code page byte; 20h-7Eh are themselves.
constexpr std::string_view asciiStandIns =
    //        0123456789ABCDEF
    /* 00h */ " oov+++*#o#mfdd*"
    /* 10h */ "><|!PS_|^v><L-^v"
    /* 20h */ " !\"#$%&'()*+,-./"
    /* 30h */ "0123456789:;<=>?"
    /* 40h */ "@ABCDEFGHIJKLMNO"
    /* 50h */ "PQRSTUVWXYZ[\\]^_"
    /* 60h */ "`abcdefghijklmno"
    /* 70h */ "pqrstuvwxyz{|}~^"
    /* 80h */ "CueaaaaceeeiiiAA"
    /* 90h */ "EaAooouuyOUcLYPf"
    /* A0h */ "aiounNao?--%%!<>"
    /* B0h */ "###||||++||++++-"
    /* C0h */ "+++++-+||++++=++"
    /* D0h */ "+++++++++++#####"
    /* E0h */ "aBGpSsutFOOd8fen"
    /* F0h */ "=+><()/~o..vn2# ";

static_assert(lineDrawingLetters.size() == 256 && asciiStandIns.size() == 256);

bool isControlByte(unsigned char b) { return b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F); }

}  // namespace

bool localeShows(char32_t c) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
    if (length == static_cast<std::size_t>(-1) || length == 0) return false;
    if (std::mbsinit(&state) == 0 || ::wcwidth(static_cast<wchar_t>(c)) != 1) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (isControlByte(static_cast<unsigned char>(bytes[i]))) return false;
    return true;
}

std::array<TerminalGlyph, 256> glyphsForLocale(const std::function<bool(char32_t)>& shows) {
    std::array<TerminalGlyph, 256> glyphs{};
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        const char letter = lineDrawingLetters[b] == ' ' ? 0 : lineDrawingLetters[b];
        const char32_t glyph = cp437ToUnicode(b);
        const bool frame = b >= 0xB0 && b <= 0xDF;
        if (!frame && shows(glyph))
            glyphs[b] = {0, glyph};
        else if (letter != 0)
            glyphs[b] = {letter, 0};
        else
            glyphs[b] = {0, static_cast<char32_t>(asciiStandIns[b])};
    }
    return glyphs;
}

}  // namespace korve::host
