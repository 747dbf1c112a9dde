// The editor's record: which walk the editor makes, how bytes are shown and typed, and the
// last search pattern.
#pragma once

#include <array>
#include <cstdint>

namespace korve {

enum class EditorMode : std::uint8_t { SectorMode = 0, FileMode = 0xFF };
enum class DisplayMode : std::uint8_t { Hex = 0x48, Ascii = 0x41 };

// Line 23's position fields as a search last drew them, so that it draws only what changed
// (see drawPositionFields).
struct ShownPositionFields {
    static constexpr std::size_t widest = 24;
    struct Field {
        std::uint64_t value = 0;  // the number shown
        std::array<char, widest> drawn{};  // the field as on the screen: its text, then blanks
        std::uint8_t length = 0;  // of the text
        std::uint8_t digits = 0;  // of the decimal number it begins with
    };
    bool tracking = false;  // a search is on, and keeps here what it draws
    bool known = false;     // it has drawn the fields, and line 23 holds what is below
    Field cluster;
    Field sector;
    // The sectors the cluster field stands for, from the first up to the one after the last.
    std::uint64_t clusterFrom = 0;
    std::uint64_t clusterTo = 0;
};

struct EditorState {
    static constexpr std::size_t patternCapacity = 24;
    EditorMode editorMode = EditorMode::SectorMode;
    DisplayMode displayMode = DisplayMode::Hex;
    bool highNibbleNext = true;
    std::array<std::uint8_t, patternCapacity> searchPattern{};
    std::uint8_t patternLength = 0;
    bool patternSet = false;
    ShownPositionFields shownFields;
};

}  // namespace korve
