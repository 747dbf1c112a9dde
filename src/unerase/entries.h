// The 32-byte entries of a FAT directory as the un-erase reads them: their fields, where
// one lies on the volume, and a copy of one taken with its place.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korve {

// Offsets within a 32-byte directory entry; multi-byte fields low byte first.
namespace direntry {
inline constexpr std::size_t size = 32;
inline constexpr std::size_t nameLength = 11;
inline constexpr std::size_t attributeOffset = 11;
inline constexpr std::size_t timeOffset = 22;
inline constexpr std::size_t firstClusterHighOffset = 20;  // FAT32 only; reserved before it
inline constexpr std::size_t dateOffset = 24;
inline constexpr std::size_t firstClusterOffset = 26;
inline constexpr std::size_t sizeOffset = 28;
inline constexpr std::uint8_t volumeLabelBit = 0x08;  // also set in every long-name entry
inline constexpr std::uint8_t directoryBit = 0x10;
inline constexpr std::uint8_t erasedMark = 0xE5;
inline constexpr std::uint8_t endMark = 0x00;  // never used, nor any entry after it

inline std::uint16_t wordAt(std::span<const std::uint8_t> entry, std::size_t offset) {
    return static_cast<std::uint16_t>(entry[offset] | (entry[offset + 1] << 8));
}
inline std::uint32_t longAt(std::span<const std::uint8_t> entry, std::size_t offset) {
    return std::uint32_t{wordAt(entry, offset)} | (std::uint32_t{wordAt(entry, offset + 2)} << 16);
}
inline void putWordAt(std::span<std::uint8_t> entry, std::size_t offset, std::uint16_t value) {
    entry[offset] = static_cast<std::uint8_t>(value & 0xFF);
    entry[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void putLongAt(std::span<std::uint8_t> entry, std::size_t offset, std::uint32_t value) {
    putWordAt(entry, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    putWordAt(entry, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
}  // namespace direntry

using ShortName = std::array<std::uint8_t, direntry::nameLength>;

// Where an entry lies: the directory cluster that holds it, 0 in the root area of FAT12 and
// FAT16, and its offset from the start of that cluster or area.
struct EntryPlace {
    std::uint32_t cluster = 0;
    std::uint32_t offset = 0;
    friend bool operator==(const EntryPlace&, const EntryPlace&) = default;
};

// An entry as it was read, with its place.
struct DirectorySlot {
    EntryPlace place;
    std::size_t index = 0;  // its position in the directory, 0 for the first entry
    std::array<std::uint8_t, direntry::size> bytes{};

    ShortName name() const {
        ShortName name{};
        std::copy_n(bytes.begin(), direntry::nameLength, name.begin());
        return name;
    }
    std::uint8_t attributes() const { return bytes[direntry::attributeOffset]; }
};

}  // namespace korve
