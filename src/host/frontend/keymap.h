// The host's key vocabulary, and the key words the keyboard stand-in turns it into:
// BIOS key words of a US PC keyboard, or Orvex codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace korve::host {

struct HostKey {
    enum class Name {
        Character,  // a printable or control character, in `character`
        F1, F2, F3, F4, F5, F6, F7, F8, F9, F10,
        Home, End, Up, Down, Left, Right, PageUp, PageDown, Insert, Delete,
        KeypadMinus, KeypadPlus, KeypadEnter,
        Return, Backspace, Escape, Tab,
        // The keypad's digit keys as the application keypad sends them (Num Lock on):
        // digits on a PC, K0 to K9 on an Orvex.
        Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    };
    Name name = Name::Character;
    std::uint8_t character = 0;
    bool operator==(const HostKey&) const = default;
};

// The key word the keyboard delivers for a host key, or nothing for a key that machine lacks.
std::optional<std::uint16_t> keyWordFor(const HostKey& key, platform::MachineKind kind);

}  // namespace korve::host
