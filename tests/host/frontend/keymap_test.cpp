#include "host/frontend/keymap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace korve::host {
namespace {

using platform::MachineKind;
using Name = HostKey::Name;

HostKey named(Name name) { return HostKey{name, 0}; }
HostKey ch(std::uint8_t c) { return HostKey{Name::Character, c}; }

struct Case {
    const char* label;
    HostKey key;
    std::optional<std::uint16_t> pc;
    std::optional<std::uint16_t> orvex;
};

std::string hex(std::optional<std::uint16_t> word) {
    if (!word) return "nothing";
    char text[8];
    std::snprintf(text, sizeof text, "%04X", *word);
    return text;
}

const std::vector<Case> cases = {
    // Function keys: the Orvex has nine.
    {"F1", named(Name::F1), 0x3B00, 0x97},
    {"F2", named(Name::F2), 0x3C00, 0x98},
    {"F5", named(Name::F5), 0x3F00, 0x9B},
    {"F8", named(Name::F8), 0x4200, 0x9E},
    {"F9", named(Name::F9), 0x4300, 0x9F},
    {"F10", named(Name::F10), 0x4400, std::nullopt},
    // Cursor and page keys; on the Orvex END and the page keys are keypad digits.
    {"HOME", named(Name::Home), 0x4700, 0xA9},
    {"UP", named(Name::Up), 0x4800, 0xA5},
    {"PGUP", named(Name::PageUp), 0x4900, 0xB9},
    {"LEFT", named(Name::Left), 0x4B00, 0xA8},
    {"RIGHT", named(Name::Right), 0x4D00, 0xA7},
    {"END", named(Name::End), 0x4F00, 0xB1},
    {"DOWN", named(Name::Down), 0x5000, 0xA6},
    {"PGDN", named(Name::PageDown), 0x5100, 0xB3},
    {"INS", named(Name::Insert), 0x5200, std::nullopt},
    {"DEL", named(Name::Delete), 0x5300, std::nullopt},
    // The keypad: its minus, plus and Enter differ from the main keyboard's keys.
    {"KP-", named(Name::KeypadMinus), 0x4A2D, 0xAD},
    {"KP+", named(Name::KeypadPlus), 0x4E2B, 0xAB},
    {"KP Enter", named(Name::KeypadEnter), 0xE00D, 0x8D},
    {"KP0", named(Name::Keypad0), 0x5230, 0xB0},
    {"KP1", named(Name::Keypad1), 0x4F31, 0xB1},
    {"KP5", named(Name::Keypad5), 0x4C35, 0xB5},
    {"KP7", named(Name::Keypad7), 0x4737, 0xB7},
    {"KP9", named(Name::Keypad9), 0x4939, 0xB9},
    {"main -", ch('-'), 0x0C2D, 0x2D},
    {"main +", ch('+'), 0x0D2B, 0x2B},
    // Editing keys.
    {"Return", named(Name::Return), 0x1C0D, 0x0D},
    {"Backspace", named(Name::Backspace), 0x0E08, 0x08},
    {"DEL byte from a terminal", ch(0x7F), 0x0E08, 0x08},
    {"Escape", named(Name::Escape), 0x011B, 0x1B},
    {"Tab", named(Name::Tab), 0x0F09, 0x09},
    // Control characters come with their letter's key.
    {"Ctrl-C", ch(0x03), 0x2E03, 0x03},
    {"Ctrl-Q", ch(0x11), 0x1011, 0x11},
    {"Ctrl-R", ch(0x12), 0x1312, 0x12},
    {"Ctrl-S", ch(0x13), 0x1F13, 0x13},
    {"Ctrl-X", ch(0x18), 0x2D18, 0x18},
    {"Ctrl-A", ch(0x01), 0x1E01, 0x01},
    {"Ctrl-Z", ch(0x1A), 0x2C1A, 0x1A},
    {"Ctrl-M", ch(0x0D), 0x320D, 0x0D},
    {"Ctrl-J", ch(0x0A), 0x240A, 0x0A},
    {"Ctrl-@", ch(0x00), 0x0300, 0x00},
    {"Ctrl-[", ch(0x1B), 0x1A1B, 0x1B},
    {"Ctrl-_", ch(0x1F), 0x0C1F, 0x1F},
    // Printable characters, both cases and the shifted symbols share their key.
    {"space", ch(' '), 0x3920, 0x20},
    {"y", ch('y'), 0x1579, 0x79},
    {"Y", ch('Y'), 0x1559, 0x59},
    {"n", ch('n'), 0x316E, 0x6E},
    {"L", ch('L'), 0x264C, 0x4C},
    {"0", ch('0'), 0x0B30, 0x30},
    {")", ch(')'), 0x0B29, 0x29},
    {"9", ch('9'), 0x0A39, 0x39},
    {"@", ch('@'), 0x0340, 0x40},
    {"\\", ch('\\'), 0x2B5C, 0x5C},
    {"|", ch('|'), 0x2B7C, 0x7C},
    {"`", ch('`'), 0x2960, 0x60},
    {"~", ch('~'), 0x297E, 0x7E},
    {"?", ch('?'), 0x353F, 0x3F},
    {"\"", ch('"'), 0x2822, 0x22},
    {":", ch(':'), 0x273A, 0x3A},
    {"}", ch('}'), 0x1B7D, 0x7D},
    // A code page character without a key of its own.
    {"byte 82h", ch(0x82), 0x0082, 0x82},
};

TEST(KeyWordFor, GivesTheKeyWordOfBothFamilies) {
    for (const Case& c : cases) {
        EXPECT_EQ(hex(keyWordFor(c.key, MachineKind::PcCompatible)), hex(c.pc)) << c.label << " on a PC";
        EXPECT_EQ(hex(keyWordFor(c.key, MachineKind::Orvex)), hex(c.orvex)) << c.label << " on an Orvex";
    }
}

// Every letter and digit key of the US keyboard sends its own scan code; a wrong row in the
// table would give two characters one key or a letter the scan code of a digit.
TEST(KeyWordFor, GivesEachLetterAndDigitItsOwnKey) {
    std::set<int> scans;
    for (char c = 'a'; c <= 'z'; ++c) {
        const auto lower = keyWordFor(ch(static_cast<std::uint8_t>(c)), MachineKind::PcCompatible);
        const auto upper = keyWordFor(ch(static_cast<std::uint8_t>(c - 'a' + 'A')), MachineKind::PcCompatible);
        const auto control = keyWordFor(ch(static_cast<std::uint8_t>(c - 'a' + 1)), MachineKind::PcCompatible);
        ASSERT_TRUE(lower && upper && control);
        EXPECT_EQ(*lower & 0xFF, c);
        EXPECT_EQ(*lower >> 8, *upper >> 8) << c;
        EXPECT_EQ(*lower >> 8, *control >> 8) << c;
        scans.insert(*lower >> 8);
    }
    for (char c = '0'; c <= '9'; ++c) {
        const auto word = keyWordFor(ch(static_cast<std::uint8_t>(c)), MachineKind::PcCompatible);
        ASSERT_TRUE(word);
        EXPECT_EQ(*word >> 8, c == '0' ? 0x0B : c - '0' + 1) << c;
        scans.insert(*word >> 8);
    }
    EXPECT_EQ(scans.size(), 36u);
    // The letters lie in their keyboard rows.
    EXPECT_EQ(*keyWordFor(ch('q'), MachineKind::PcCompatible) >> 8, 0x10);
    EXPECT_EQ(*keyWordFor(ch('p'), MachineKind::PcCompatible) >> 8, 0x19);
    EXPECT_EQ(*keyWordFor(ch('a'), MachineKind::PcCompatible) >> 8, 0x1E);
    EXPECT_EQ(*keyWordFor(ch('l'), MachineKind::PcCompatible) >> 8, 0x26);
    EXPECT_EQ(*keyWordFor(ch('z'), MachineKind::PcCompatible) >> 8, 0x2C);
    EXPECT_EQ(*keyWordFor(ch('m'), MachineKind::PcCompatible) >> 8, 0x32);
}

// Keys without a character byte carry 0 in the low byte, so the program never echoes them.
TEST(KeyWordFor, GivesCursorAndFunctionKeysNoCharacterOnAPc) {
    for (Name n : {Name::F1, Name::F3, Name::F4, Name::F6, Name::F7, Name::F10, Name::Home, Name::End, Name::Up,
                   Name::Down, Name::Left, Name::Right, Name::PageUp, Name::PageDown, Name::Insert, Name::Delete}) {
        const auto word = keyWordFor(named(n), MachineKind::PcCompatible);
        ASSERT_TRUE(word);
        EXPECT_EQ(*word & 0xFF, 0) << hex(word);
        EXPECT_NE(*word >> 8, 0) << hex(word);
    }
}

}  // namespace
}  // namespace korve::host
