// Code page 437 glyphs as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace korve::host {

// The glyph a text-screen character byte shows (control codes show their PC glyphs).
char32_t cp437ToUnicode(std::uint8_t byte);
std::string cp437ToUtf8(std::uint8_t byte);

}  // namespace korve::host
