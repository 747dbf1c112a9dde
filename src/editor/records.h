// The editor's record: which walk the editor makes, how bytes are shown and typed, and the
// last search pattern.
#pragma once

#include <array>
#include <cstdint>

namespace korve {

enum class EditorMode : std::uint8_t { SectorMode = 0, FileMode = 0xFF };
enum class DisplayMode : std::uint8_t { Hex = 0x48, Ascii = 0x41 };

struct EditorState {
    static constexpr std::size_t patternCapacity = 24;
    EditorMode editorMode = EditorMode::SectorMode;
    DisplayMode displayMode = DisplayMode::Hex;
    bool highNibbleNext = true;
    std::array<std::uint8_t, patternCapacity> searchPattern{};
    std::uint8_t patternLength = 0;
    bool patternSet = false;
};

}  // namespace korve
