#include "host/frontend/keymap.h"

#include <array>

namespace korve::host {

namespace {

using Name = HostKey::Name;

// Scan codes of the US keyboard's keys for the characters 20h-7Eh, shifted or not.
constexpr std::array<std::uint8_t, 0x5F> printableScanCodes = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

constexpr std::uint16_t word(std::uint8_t scan, std::uint8_t character) {
    return static_cast<std::uint16_t>(scan << 8 | character);
}

constexpr std::uint16_t pcBackspace = word(0x0E, 0x08);

// A character typed on the PC keyboard: control characters come from Ctrl with the key
// whose character they are (Ctrl-C is the C key), 7Fh is what a terminal's Backspace
// sends, and bytes above 7Fh have no key (as when typed with Alt and the keypad).
std::uint16_t pcCharacter(std::uint8_t c) {
    if (c == 0x7F) return pcBackspace;
    if (c >= 0x80) return c;
    if (c >= 0x20) return word(printableScanCodes[c - 0x20], c);
    if (c == 0x00) return word(0x03, 0x00);  // Ctrl-2
    if (c <= 0x1A) return word(printableScanCodes['a' - 0x20 + c - 1], c);
    constexpr std::array<std::uint8_t, 5> ctrlPunctuation = {0x1A, 0x2B, 0x1B, 0x07, 0x0C};  // [ \ ] ^ _
    return word(ctrlPunctuation[c - 0x1B], c);
}

std::optional<std::uint16_t> pcKeyWord(const HostKey& key) {
    switch (key.name) {
        case Name::Character: return pcCharacter(key.character);
        case Name::F1: return 0x3B00;
        case Name::F2: return 0x3C00;
        case Name::F3: return 0x3D00;
        case Name::F4: return 0x3E00;
        case Name::F5: return 0x3F00;
        case Name::F6: return 0x4000;
        case Name::F7: return 0x4100;
        case Name::F8: return 0x4200;
        case Name::F9: return 0x4300;
        case Name::F10: return 0x4400;
        case Name::Home: return 0x4700;
        case Name::Up: return 0x4800;
        case Name::PageUp: return 0x4900;
        case Name::KeypadMinus: return 0x4A2D;
        case Name::Left: return 0x4B00;
        case Name::Right: return 0x4D00;
        case Name::KeypadPlus: return 0x4E2B;
        case Name::End: return 0x4F00;
        case Name::Down: return 0x5000;
        case Name::PageDown: return 0x5100;
        case Name::Insert: return 0x5200;
        case Name::Delete: return 0x5300;
        case Name::KeypadEnter: return 0xE00D;
        case Name::Return: return 0x1C0D;
        case Name::Backspace: return pcBackspace;
        case Name::Escape: return 0x011B;
        case Name::Tab: return 0x0F09;
        // With Num Lock on the keypad keys keep their scan codes and deliver digits.
        case Name::Keypad0: return 0x5230;
        case Name::Keypad1: return 0x4F31;
        case Name::Keypad2: return 0x5032;
        case Name::Keypad3: return 0x5133;
        case Name::Keypad4: return 0x4B34;
        case Name::Keypad5: return 0x4C35;
        case Name::Keypad6: return 0x4D36;
        case Name::Keypad7: return 0x4737;
        case Name::Keypad8: return 0x4838;
        case Name::Keypad9: return 0x4939;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> orvexCode(const HostKey& key) {
    switch (key.name) {
        case Name::Character: return key.character == 0x7F ? 0x08 : key.character;
        case Name::F1: return 0x97;
        case Name::F2: return 0x98;
        case Name::F3: return 0x99;
        case Name::F4: return 0x9A;
        case Name::F5: return 0x9B;
        case Name::F6: return 0x9C;
        case Name::F7: return 0x9D;
        case Name::F8: return 0x9E;
        case Name::F9: return 0x9F;
        case Name::Up: return 0xA5;
        case Name::Down: return 0xA6;
        case Name::Right: return 0xA7;
        case Name::Left: return 0xA8;
        case Name::Home: return 0xA9;
        // The Orvex has no End or page keys: their places on the keypad are K1, K9 and K3.
        case Name::End: return 0xB1;
        case Name::PageUp: return 0xB9;
        case Name::PageDown: return 0xB3;
        // Keypad keys give their character with the top bit set.
        case Name::KeypadMinus: return 0xAD;
        case Name::KeypadPlus: return 0xAB;
        case Name::KeypadEnter: return 0x8D;
        case Name::Keypad0: case Name::Keypad1: case Name::Keypad2: case Name::Keypad3:
        case Name::Keypad4: case Name::Keypad5: case Name::Keypad6: case Name::Keypad7:
        case Name::Keypad8: case Name::Keypad9:
            return 0xB0 + (static_cast<int>(key.name) - static_cast<int>(Name::Keypad0));
        case Name::Return: return 0x0D;
        case Name::Backspace: return 0x08;
        case Name::Escape: return 0x1B;
        case Name::Tab: return 0x09;
        case Name::F10: case Name::Insert: case Name::Delete:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> keyWordFor(const HostKey& key, platform::MachineKind kind) {
    return kind == platform::MachineKind::Orvex ? orvexCode(key) : pcKeyWord(key);
}

}  // namespace korve::host
