// Number output and input, and the character tests under them.

#include "console/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "console_rig.h"

namespace korve {
namespace {

using test::ConsoleRig;

// What an output operation sends through putChar, byte for byte (taken from the printer).
template <typename Value>
std::string output(void (*operation)(Program&, Value), Value value) {
    // Each call builds its own rig, so printed holds the bytes of this one operation and nothing
    // from an earlier case.
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.program.outputRoute = OutputRoute::Printer;
    operation(rig.program, value);
    return rig.host.printed;
}

// A line as readLine leaves it: the typed text, then CR LF, counted.
LineBuffer typedLine(std::string_view typed) {
    // The count includes the line ending: typing "12" gives a count of 4, and an empty line still
    // counts 2.
    LineBuffer line;
    line.maximum = 60;
    for (char c : typed) line.text[line.count++] = static_cast<std::uint8_t>(c);
    line.text[line.count++] = '\r';
    line.text[line.count++] = '\n';
    return line;
}

// Zeros inside and at the end of a number must survive while leading ones are dropped: 101 must
// not shrink to 11. The last case is the largest 32-bit value.
TEST(NumberOutputTest, PutDecimal) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0"},           {7, "7"},
        {10, "10"},         {100, "100"},
        {101, "101"},       {65536, "65536"},
        {999999999, "999999999"},
        {1000000000, "1000000000"},
        {1000000001, "1000000001"},
        {4294967295u, "4294967295"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(output(putDecimal, value), text) << value;
}

// Two digits is a minimum width, not a limit: 5 is padded to "05", but 123 keeps all three digits.
// 65536 would come out as "00" if the value were cut to 16 bits.
TEST(NumberOutputTest, PutTwoDigits) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {59, "59"}, {100, "100"}, {123, "123"}, {65535, "65535"},
        {65536, "65536"}, {4294967295u, "4294967295"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(output(putTwoDigits, value), text) << value;
}

TEST(NumberOutputTest, PutHex) {
    const std::pair<std::uint8_t, const char*> bytes[] = {
        {0x00, "00"}, {0x0F, "0F"}, {0xFF, "FF"}, {0xA5, "A5"}, {0x5A, "5A"}, {0x10, "10"},
    };
    // The value is widened to int for the failure message, since a stream would write a uint8_t as
    // a character.
    for (auto [value, text] : bytes) EXPECT_EQ(output(putHexByte, value), text) << int{value};
    const std::pair<std::uint16_t, const char*> words[] = {
        {0x0000, "0000"}, {0x1234, "1234"}, {0xBEEF, "BEEF"}, {0xFFFF, "FFFF"}, {0x00A0, "00A0"},
    };
    for (auto [value, text] : words) EXPECT_EQ(output(putHexWord, value), text) << value;
}

TEST(NumberOutputTest, PutPrintable) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        const bool shown = byte >= 0x20 && byte <= 0x7E;
        const std::string expected = shown ? std::string(1, static_cast<char>(byte)) : ".";
        EXPECT_EQ(output(putPrintable, static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

TEST(NumberOutputTest, ReachesTheScreen) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    putHexWord(rig.program, 0x0C3F);
    putDecimal(rig.program, 2048);
    putTwoDigits(rig.program, 3);
    // The three results stand side by side with no separator: "0C3F", "2048", then "03".
    EXPECT_EQ(rig.row(0), "0C3F204803");
}

TEST(CharacterTest, DigitsAndCase) {
    for (int value = 0; value < 256; ++value) {
        const auto c = static_cast<std::uint8_t>(value);
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z';
        const bool hexLetter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        EXPECT_EQ(isDigit(c), digit) << value;
        EXPECT_EQ(isHexDigit(c), digit || hexLetter) << value;
        // Only a to z change: 'a' is 0x61 and becomes 0x41. Bytes from 0x80 up come back as they
        // are.
        EXPECT_EQ(upperCase(c), lower ? c - 0x20 : c) << value;
    }
}

TEST(CharacterTest, HexDigitValue) {
    const std::pair<char, int> cases[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'F', 15}, {'f', 15}, {'c', 12}, {'D', 13},
    };
    for (auto [c, value] : cases) EXPECT_EQ(hexDigitValue(static_cast<std::uint8_t>(c)), value) << c;
}

// An empty value means the line is rejected, which differs from a line that parses to 0.
struct ParseCase {
    const char* typed;
    std::optional<std::uint16_t> value;
};

// The result keeps the low 16 bits: 70000 - 65536 = 4464, and 999999 - 15 * 65536 = 16959. A sign,
// a blank or a letter anywhere rejects the whole line.
TEST(ParseTest, Decimal) {
    const ParseCase cases[] = {
        {"", std::nullopt},
        {"0", 0},
        {"7", 7},
        {"123", 123},
        {"007", 7},
        {"65535", 65535},
        {"65536", 0},       // modulo 2^16, no overflow reported
        {"70000", 4464},
        {"999999", 16959},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1a2", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"12H", std::nullopt},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parseDecimal(typedLine(c.typed)), c.value) << '"' << c.typed << '"';
}

// The last typed character is dropped unread, and what remains must be at least one hex digit and
// nothing else. So "12X" gives 0x12, while "h" leaves no digits and fails.
TEST(ParseTest, Hex) {
    const ParseCase cases[] = {
        {"", std::nullopt},
        {"h", std::nullopt},      // the suffix alone
        {"H", std::nullopt},
        {"0h", 0},
        {"1fh", 0x1F},
        {"1FH", 0x1F},
        {"aBcDh", 0xABCD},
        {"FFFFH", 0xFFFF},
        {"12345h", 0x2345},       // only the last four digits count
        {"10000H", 0x0000},
        {"1gh", std::nullopt},
        {" 1h", std::nullopt},
        {"1 h", std::nullopt},
        {"12X", 0x12},            // the suffix is the caller's to check
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parseHex(typedLine(c.typed)), c.value) << '"' << c.typed << '"';
}

TEST(ParseTest, ReadsTheLineAsReadLineLeftIt) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    // The backspace takes back the x, so the line holds "41" when the carriage return ends it.
    rig.type("4x\b1\r");
    rig.program.lineBuffer.maximum = 6;
    readLine(rig.program);
    EXPECT_EQ(parseDecimal(rig.program.lineBuffer), 41);
    rig.type("7fH\r");
    // The second read reuses the same buffer, so the count and text of the first line must not
    // leak into this one.
    readLine(rig.program);
    EXPECT_EQ(parseHex(rig.program.lineBuffer), 0x7F);
}

// A completed line counts at least 2 for its CR LF. With a smaller count there is no text length
// to work out, so both parsers must fail, even when the one stored character is a valid digit.
TEST(ParseTest, LineNeverCompletedFails) {
    LineBuffer line;
    line.count = 0;
    EXPECT_EQ(parseDecimal(line), std::nullopt);
    EXPECT_EQ(parseHex(line), std::nullopt);
    line.count = 1;
    line.text[0] = '5';
    EXPECT_EQ(parseDecimal(line), std::nullopt);
    EXPECT_EQ(parseHex(line), std::nullopt);
}

}  // namespace
}  // namespace korve
