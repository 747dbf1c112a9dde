/*
 * Turns volume names into printable text, either copying a character or writing a hex escape for
 * it. Long names go through surrogate pairing, the escape test and UTF-8 encoding; 8.3 names go
 * byte by byte in two blank-padded parts. A literal backslash is doubled, so an escape cannot be
 * confused with the name's own characters.
 */
#include "host/run/volume_text.h"

#include <cstdio>

namespace korve::host {

namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

// What a terminal could act on or draw misleadingly.
bool mustEscape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFE ||
           c == 0xFFFF || isSurrogate(c);
}

// Expects a code point with lone surrogates already escaped. U+20AC takes the three-byte branch
// and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendEscaped(std::string& out, const char* format, unsigned value) {
    // Either format fills at most six characters and the terminator, because mustEscape picks
    // nothing above FFFFh.
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

std::string volumeText(std::u16string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000;
        // D83Dh DE00h gives 10000h + (3Dh << 10) + 200h = 1F600h; the ++i consumes the low half so
        // the loop does not meet it again as unpaired.
        if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        if (c == '\\')
            out += "\\\\";
        else if (c == '/')
            out += "\\x2F";
        else if (mustEscape(c))
            appendEscaped(out, "\\u%04X", static_cast<unsigned>(c));
        else
            appendUtf8(out, c);
    }
    return out;
}

std::string shortNameText(std::span<const std::uint8_t> name11) {
    // Needs all 11 bytes present, as the indexes are not checked. Only trailing blanks go: "README
    // TXT" becomes README.TXT, while a blank inside a part stays.
    auto part = [&](std::size_t from, std::size_t length) {
        std::size_t end = from + length;
        while (end > from && name11[end - 1] == ' ') --end;
        std::string out;
        for (std::size_t i = from; i < end; ++i) {
            const std::uint8_t byte = name11[i];
            if (byte == '\\')
                out += "\\\\";
            else if (byte >= 0x20 && byte <= 0x7E)
                out += static_cast<char>(byte);
            else
                appendEscaped(out, "\\x%02X", byte);
        }
        return out;
    };
    const std::string extension = part(8, 3);
    return part(0, 8) + (extension.empty() ? "" : "." + extension);
}

}  // namespace korve::host
