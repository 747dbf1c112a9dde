// The extended file control block of the directory searches, as DOS functions 11h and 12h
// take it: the flag 0FFh, the attribute mask, the drive and the 11-character name pattern,
// and the rest of the block where DOS keeps its search state between the two calls.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korve {

struct ExtendedFcb {
    static constexpr std::size_t size = 44;
    static constexpr std::size_t attributeMaskOffset = 6;
    static constexpr std::size_t driveOffset = 7;  // the unopened block that function 29h fills starts here
    static constexpr std::size_t nameOffset = 8;   // 8 name and 3 extension characters
    static constexpr std::uint8_t searchMask = 0x37;  // read-only, hidden, system, directory, archive

    std::array<std::uint8_t, size> bytes{};

    // A block as the program loads it: flag 0FFh, mask 37h, drive 0, the given name pattern.
    static ExtendedFcb withPattern(std::string_view pattern11) {
        ExtendedFcb fcb;
        fcb.bytes[0] = 0xFF;
        fcb.bytes[attributeMaskOffset] = searchMask;
        std::fill_n(fcb.bytes.begin() + nameOffset, 11, std::uint8_t{' '});
        std::copy_n(pattern11.begin(), std::min<std::size_t>(pattern11.size(), 11), fcb.bytes.begin() + nameOffset);
        return fcb;
    }
    std::span<std::uint8_t> all() { return bytes; }
    std::span<std::uint8_t> unopenedBlock() { return std::span(bytes).subspan(driveOffset); }
    std::uint8_t& drive() { return bytes[driveOffset]; }
};

// Where a search result stands in the disk transfer area: a 7-byte header, then from offset
// 8 the 32 bytes of the directory entry found.
namespace searchresult {
inline constexpr std::size_t entryOffset = 8;
inline constexpr std::size_t attributeOffset = 19;
}  // namespace searchresult

// What directory mode keeps between its prompts and while it lists.
struct DirectoryModeState {
    static constexpr std::size_t pathCapacity = 60;
    std::array<std::uint8_t, pathCapacity + 1> pathText{};  // the last path typed, ended by NUL
    std::uint8_t newAttributes = 0;
    std::uint8_t entriesOnLine = 0;  // entries already on the listing's current line, 0 to 2
    std::uint8_t linesOnPage = 0;    // full listing lines since the listing began or last paused
};

}  // namespace korve
