// The console's records: which machine the program runs on, where output goes, the
// edited input line and the timer hook's state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/services.h"

namespace korve {

struct Program;

enum class MachineFamily : std::uint8_t { Orvex = 0, PcCompatible = 0xFF };

enum class OutputRoute : std::uint8_t { Console = 0, Printer = 0xFF };

// One key as the keyboard gave it: a BIOS key word on a PC-compatible (scan code high,
// character low), the firmware's code in the low byte on an Orvex.
using KeyCode = std::uint16_t;

inline std::uint8_t characterOf(KeyCode key) { return static_cast<std::uint8_t>(key & 0xFF); }

struct LineBuffer {
    static constexpr std::size_t capacity = 80;
    std::uint8_t count = 0;    // typed characters, plus the CR LF that Return appends
    std::uint8_t maximum = 0;  // characters the user may type; the caller sets it before each read
    std::array<std::uint8_t, capacity> text{};

    // What was typed, without the CR LF.
    std::string_view typed() const {
        return {reinterpret_cast<const char*>(text.data()), count < 2 ? 0u : count - 2u};
    }
};

struct TimerHook {
    // Advanced by the timer interrupt, reset and read by the main line: each access is one
    // indivisible 16-bit operation, and the count wraps from 65535 to 0.
    std::atomic<std::uint16_t> tickCount{0};
    platform::FarAddress savedVector{};
    bool installed = false;
};

// Fields of the screen that long work leaves undrawn until someone can look at them: what
// draws them, or nothing when the screen is up to date.
struct HeldBackDrawing {
    void (*draw)(Program&) = nullptr;
};

}  // namespace korve
