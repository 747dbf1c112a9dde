// Number output in hexadecimal and decimal, number input from the line buffer, and the
// character tests they rest on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korve {

struct Program;
struct LineBuffer;

// The characters of a number as the put functions below write it, for a caller that
// compares them before writing.
struct NumberText {
    std::array<char, 10> chars{};
    std::uint8_t length = 0;
    std::string_view text() const { return {chars.data(), length}; }
};
NumberText hexWordText(std::uint16_t value);
NumberText decimalText(std::uint32_t value);
NumberText twoDigitsText(std::uint32_t value);

void putHexByte(Program& p, std::uint8_t value);
void putHexWord(Program& p, std::uint16_t value);
// Eight digits: a FAT32 cluster or a wide volume's sector.
void putHexDoubleWord(Program& p, std::uint32_t value);
void putDecimal(Program& p, std::uint32_t value);
void putTwoDigits(Program& p, std::uint32_t value);
void putPrintable(Program& p, std::uint8_t byte);

bool isDigit(std::uint8_t character);
bool isHexDigit(std::uint8_t character);
std::uint8_t hexDigitValue(std::uint8_t character);
std::uint8_t upperCase(std::uint8_t character);

std::optional<std::uint16_t> parseDecimal(const LineBuffer& line);
std::optional<std::uint16_t> parseHex(const LineBuffer& line);
// The typed number in full, as a wide volume's sector numbers are typed; nothing as well for
// a number past 32 bits.
std::optional<std::uint32_t> parseWideDecimal(const LineBuffer& line);
std::optional<std::uint32_t> parseWideHex(const LineBuffer& line);

}  // namespace korve
