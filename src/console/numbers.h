// Number output in hexadecimal and decimal, number input from the line buffer, and the
// character tests they rest on.
#pragma once

#include <cstdint>
#include <optional>

namespace korve {

struct Program;
struct LineBuffer;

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
