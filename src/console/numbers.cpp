// Number output in hexadecimal and decimal, number input from the line buffer, and the
// character tests they rest on.

#include "console/numbers.h"

#include <array>

#include "console/output.h"
#include "disk/records.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t carriageReturnAndLineFeed = 2;

char hexDigit(std::uint8_t nibble) { return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10); }

void putNibble(Program& p, std::uint8_t nibble) { putChar(p, static_cast<std::uint8_t>(hexDigit(nibble))); }

// The typed characters of a line read by readLine, or none when it is empty or was never
// completed (no CR LF behind the text).
bool typedLength(const LineBuffer& line, std::uint8_t& length) {
    if (line.count <= carriageReturnAndLineFeed || line.count > LineBuffer::capacity) return false;
    length = static_cast<std::uint8_t>(line.count - carriageReturnAndLineFeed);
    return true;
}

// The digits before the end of the typed text (before the suffix when there is one), in
// full width, or nothing for an empty or invalid entry or a value past 32 bits.
std::optional<std::uint32_t> parseInFull(const LineBuffer& line, std::uint8_t base, std::uint8_t suffixLength) {
    std::uint8_t length = 0;
    if (!typedLength(line, length) || length <= suffixLength) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t i = 0; i < length - suffixLength; ++i) {
        const std::uint8_t character = line.text[i];
        if (base == 16 ? !isHexDigit(character) : !isDigit(character)) return std::nullopt;
        value = value * base + hexDigitValue(character);
        if (value > 0xFFFFFFFF) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

NumberText hexWordText(std::uint16_t value) {
    NumberText number;
    for (int shift = 12; shift >= 0; shift -= 4)
        number.chars[number.length++] = hexDigit(static_cast<std::uint8_t>((value >> shift) & 0x0F));
    return number;
}

NumberText decimalText(std::uint32_t value) {
    // Repeated subtraction of the powers of ten: no division.
    static constexpr std::array<std::uint32_t, 9> powers{1000000000, 100000000, 10000000, 1000000, 100000,
                                                         10000,      1000,      100,      10};
    NumberText number;
    for (std::uint32_t power : powers) {
        std::uint8_t digit = 0;
        while (value >= power) {
            value -= power;
            ++digit;
        }
        if (digit != 0 || number.length != 0) number.chars[number.length++] = static_cast<char>('0' + digit);
    }
    number.chars[number.length++] = static_cast<char>('0' + value);
    return number;
}

NumberText twoDigitsText(std::uint32_t value) {
    if (value >= 10) return decimalText(value);
    return {.chars = {'0', static_cast<char>('0' + value)}, .length = 2};
}

void putHexByte(Program& p, std::uint8_t value) {
    putNibble(p, static_cast<std::uint8_t>(value >> 4));
    putNibble(p, static_cast<std::uint8_t>(value & 0x0F));
}

void putHexWord(Program& p, std::uint16_t value) { putText(p, hexWordText(value).text()); }

void putHexDoubleWord(Program& p, std::uint32_t value) {
    putHexWord(p, static_cast<std::uint16_t>(value >> 16));
    putHexWord(p, static_cast<std::uint16_t>(value & 0xFFFF));
}

void putDecimal(Program& p, std::uint32_t value) { putText(p, decimalText(value).text()); }

void putTwoDigits(Program& p, std::uint32_t value) { putText(p, twoDigitsText(value).text()); }

void putPrintable(Program& p, std::uint8_t byte) { putChar(p, byte >= 0x20 && byte <= 0x7E ? byte : '.'); }

bool isDigit(std::uint8_t character) { return character >= '0' && character <= '9'; }

bool isHexDigit(std::uint8_t character) {
    const std::uint8_t upper = upperCase(character);
    return isDigit(upper) || (upper >= 'A' && upper <= 'F');
}

std::uint8_t hexDigitValue(std::uint8_t character) {
    const std::uint8_t upper = upperCase(character);
    if (isDigit(upper)) return static_cast<std::uint8_t>(upper - '0');
    if (upper >= 'A' && upper <= 'F') return static_cast<std::uint8_t>(upper - 'A' + 10);
    return 0;
}

std::uint8_t upperCase(std::uint8_t character) {
    return character >= 'a' && character <= 'z' ? static_cast<std::uint8_t>(character & ~0x20) : character;
}

std::optional<std::uint16_t> parseDecimal(const LineBuffer& line) {
    std::uint8_t length = 0;
    if (!typedLength(line, length)) return std::nullopt;
    // Only the low 16 bits are kept: the result is the typed number modulo 65536.
    std::uint16_t value = 0;
    for (std::uint8_t i = 0; i < length; ++i) {
        const std::uint8_t character = line.text[i];
        if (!isDigit(character)) return std::nullopt;
        value = add16(mul16(value, 10), static_cast<std::uint16_t>(character - '0'));
    }
    return value;
}

std::optional<std::uint16_t> parseHex(const LineBuffer& line) {
    std::uint8_t length = 0;
    if (!typedLength(line, length)) return std::nullopt;
    // The last typed character is the "H" suffix; the caller has looked at it already.
    const std::uint8_t digits = static_cast<std::uint8_t>(length - 1);
    if (digits == 0) return std::nullopt;
    std::uint16_t value = 0;
    for (std::uint8_t i = 0; i < digits; ++i) {
        const std::uint8_t character = line.text[i];
        if (!isHexDigit(character)) return std::nullopt;
        value = add16(mul16(value, 16), hexDigitValue(character));
    }
    return value;
}

std::optional<std::uint32_t> parseWideDecimal(const LineBuffer& line) { return parseInFull(line, 10, 0); }

std::optional<std::uint32_t> parseWideHex(const LineBuffer& line) { return parseInFull(line, 16, 1); }

}  // namespace korve
