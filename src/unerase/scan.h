// What the lookup and the recovery share: the directory entry's fields, reading the
// directory from its start, walking its entries with the same bounds both times, and the
// volume's cluster range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace korve {

struct Program;
struct UneraseSearch;

// Offsets within a 32-byte directory entry; multi-byte fields low byte first.
namespace direntry {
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

// Whether the directory searched is a chain of clusters read one at a time: a
// sub-directory, or the root of FAT32. Otherwise it is the root area, read whole.
bool directoryIsChain(const Program& p, const UneraseSearch& search);
// The bytes of directory data the SectorBuffer holds: a cluster of a chain, or the root area.
std::uint32_t directoryBytes(const Program& p, const UneraseSearch& search);

// Reads a line of at most `maximum` characters after a prompt; the text typed, empty for an
// empty line.
std::string_view readTypedLine(Program& p, std::uint8_t maximum);

// The whole root directory, or the first cluster of the directory's chain.
void readDirectoryStart(Program& p, const UneraseSearch& search);

// Calls onMatch with the SectorBuffer offset of each entry whose 11 name bytes equal the
// pattern, volume labels and long-name entries left out, in directory order, from the data
// just read. The root area ends at rootDirBytes, a
// directory chain at the end-of-chain value of its ClusterList. Returns true as soon as
// onMatch does, leaving the data that hold that entry in the SectorBuffer.
bool scanMatches(Program& p, const UneraseSearch& search, std::span<const std::uint8_t> pattern,
                 const std::function<bool(std::size_t offset)>& onMatch);

// The highest cluster number of the volume whose FAT entry the FAT copy holds.
std::uint32_t lastCluster(const Program& p);

}  // namespace korve
