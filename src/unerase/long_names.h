// Long names: the entries of attribute 0Fh in front of a short entry that spell its long
// name in 13 UCS-2 characters each, the one nearest the short entry first. They are read
// here for live and erased entries alike, and given back their sequence numbers here when
// an erased entry comes back: one place for the un-erase's screens, the catalogue of erased
// files and the batch run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unerase/entries.h"

namespace korve {

namespace longname {
inline constexpr std::uint8_t attribute = 0x0F;
inline constexpr std::uint8_t lastFlag = 0x40;       // in the sequence number of the farthest entry
inline constexpr std::uint8_t sequenceMask = 0x1F;
inline constexpr std::size_t checksumOffset = 13;
inline constexpr std::size_t charactersPerEntry = 13;
inline constexpr std::size_t mostEntries = 20;       // 255 characters and their end

// The checksum each long-name entry carries of the 11 bytes of the short name it belongs to.
std::uint8_t checksum(std::span<const std::uint8_t> shortName);

// An entry of a long name's form: attribute 0Fh, type 0 and first cluster 0.
bool isLongNameEntry(std::span<const std::uint8_t> entry);
}  // namespace longname

struct LongName {
    std::u16string text;
    std::uint8_t checksum = 0;
    // Its entries as read, the one just before the short entry (sequence number 1) first.
    std::vector<DirectorySlot> entries;
};

// What stands in front of an erased short entry: erased long-name entries whose checksum is
// that of its name with some first letter, the one DOS wrote over with E5h. Since each
// first byte gives another checksum, the checksum tells that letter.
struct ErasedLongName {
    LongName name;
    std::uint8_t firstLetter = 0;
    // False when the entries cannot be a long name as written (a character after the end
    // of the name, an end before the farthest entry, more entries than a name takes, or a
    // name without the extension its short name took from it, as when other files took its
    // far entries): the name then stays erased, since what it spells is not the file's.
    bool whole = false;
};

// RECENT: the entries just before the short entry, nearest last; at most mostEntries + 1 of
// them are looked at. Nothing where none of them is an erased long-name entry, or where the
// letter the checksum gives cannot begin a short name.
std::optional<ErasedLongName> erasedLongNameBefore(std::span<const DirectorySlot> recent,
                                                   std::span<const std::uint8_t> shortEntry);
// The live long name in front of a live short entry: entries numbered 1 upwards from it to
// the one marked last, each with the checksum of its name.
std::optional<std::u16string> liveLongNameBefore(std::span<const DirectorySlot> recent,
                                                 std::span<const std::uint8_t> shortEntry);

// Whether the long name belongs to the short name the entry comes back under.
bool namesShortName(const LongName& name, std::span<const std::uint8_t> shortName);

// Gives the long name's entries that lie in the directory data of UNIT (a directory cluster,
// or 0 for the root area) their sequence numbers, the farthest marked last.
void putSequenceNumbers(const LongName& name, std::uint32_t unit, std::span<std::uint8_t> data);

}  // namespace korve
