// The 80x25 text screen of display page 0: what BIOS video memory and the video state hold,
// and what the frontends show.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korve::platform {

// One cell of the 80x25 text screen: a code page 437 character and a PC attribute.
struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
};

struct TextScreen {
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    std::array<Cell, rows * columns> cells{};
    std::uint8_t cursorRow = 0;
    std::uint8_t cursorColumn = 0;
    std::uint8_t cursorStart = 6;  // scan lines of the cursor shape; bit 5 of the start hides it
    std::uint8_t cursorEnd = 7;
    std::uint8_t activePage = 0;
    std::uint8_t borderColour = 0;  // low four bits of the colour-select register
    std::uint64_t version = 0;      // bumped on every visible change, so frontends draw only when needed

    Cell& at(int row, int column) { return cells[static_cast<std::size_t>(row * columns + column)]; }
    const Cell& at(int row, int column) const { return cells[static_cast<std::size_t>(row * columns + column)]; }
    bool cursorHidden() const { return (cursorStart & 0x20) != 0; }
    void touch() { ++version; }
    // The character bytes of one row (0-based), 80 of them.
    std::string rowText(int row) const;
};

}  // namespace korve::platform
