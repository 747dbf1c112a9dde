#include "unerase/long_names.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace korve {

namespace {

using direntry::wordAt;

// Where an entry's 13 characters lie.
constexpr std::array<std::size_t, longname::charactersPerEntry> characterOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20,
                                                                                 22, 24, 28, 30};
constexpr char16_t nameEnd = 0x0000;
constexpr char16_t padding = 0xFFFF;

// The first byte a short name may have: a letter, a digit, one of DOS's special characters
// or a byte of the code page's upper half. 05h stands for E5h, which no one types.
bool canBeginShortName(std::uint8_t byte) {
    constexpr std::string_view specials = "!#$%&'()-@^_`{}~";
    if (byte >= 0x80) return byte != direntry::erasedMark;
    return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || specials.find(char(byte)) != specials.npos;
}

// The first byte that, with the other ten bytes of the name, gives the checksum. The first
// byte is the checksum's start and each later step is a rotation plus a constant, so there
// is exactly one.
std::uint8_t firstByteGiving(std::span<const std::uint8_t> shortName, std::uint8_t sum) {
    ShortName name{};
    std::copy_n(shortName.begin(), direntry::nameLength, name.begin());
    for (unsigned byte = 0;; ++byte) {
        name[0] = static_cast<std::uint8_t>(byte);
        if (longname::checksum(name) == sum) return name[0];
    }
}

bool endsName(const DirectorySlot& entry) {
    return std::ranges::any_of(characterOffsets, [&](std::size_t at) { return wordAt(entry.bytes, at) == nameEnd; });
}

// The characters of the entries in their order; false when they cannot be a name as written:
// an end or padding before the farthest entry, something but padding after the end, an end
// in the first place of the farthest entry (which would then hold nothing), or no character.
bool spell(std::span<const DirectorySlot> entries, std::u16string& text) {
    text.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool farthest = i + 1 == entries.size();
        bool ended = false;
        for (std::size_t k = 0; k < characterOffsets.size(); ++k) {
            const char16_t c = wordAt(entries[i].bytes, characterOffsets[k]);
            if (ended) {
                if (c != padding) return false;
            } else if (c == nameEnd) {
                if (!farthest || k == 0) return false;
                ended = true;
            } else if (c == padding) {
                return false;
            } else {
                text += c;
            }
        }
    }
    return !text.empty();
}

// Whether the long name can be the one the short name was made from: a short name's
// extension is the long name's last one, in capitals as far as its letters and digits go.
// A long name cut short, its far entries taken by other files, has lost it.
bool extensionAgrees(const std::u16string& text, std::span<const std::uint8_t> shortName) {
    std::size_t length = 3;
    while (length > 0 && shortName[8 + length - 1] == ' ') --length;
    if (length == 0) return true;
    const std::size_t dot = text.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    const std::u16string extension = text.substr(dot + 1);
    for (std::size_t i = 0; i < length && i < extension.size(); ++i) {
        char16_t c = extension[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) return true;
        if (c != shortName[8 + i]) return false;
    }
    return extension.size() >= length;
}

}  // namespace

namespace longname {

std::uint8_t checksum(std::span<const std::uint8_t> shortName) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < direntry::nameLength; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

bool isLongNameEntry(std::span<const std::uint8_t> entry) {
    return entry[direntry::attributeOffset] == attribute && entry[12] == 0 &&
           wordAt(entry, direntry::firstClusterOffset) == 0;
}

}  // namespace longname

std::optional<ErasedLongName> erasedLongNameBefore(std::span<const DirectorySlot> recent,
                                                   std::span<const std::uint8_t> shortEntry) {
    ErasedLongName found;
    LongName& name = found.name;
    bool ended = false;
    for (auto it = recent.rbegin(); it != recent.rend() && !ended; ++it) {
        if (it->bytes[0] != direntry::erasedMark || !longname::isLongNameEntry(it->bytes)) break;
        const std::uint8_t sum = it->bytes[longname::checksumOffset];
        if (!name.entries.empty() && sum != name.checksum) break;
        name.checksum = sum;
        name.entries.push_back(*it);
        ended = endsName(*it);
    }
    if (name.entries.empty()) return std::nullopt;
    found.firstLetter = firstByteGiving(shortEntry, name.checksum);
    if (!canBeginShortName(found.firstLetter)) return std::nullopt;
    // A name of exactly 13, 26, ... characters has no end: its farthest entry is the last one
    // found. More entries than a name can take are no name.
    found.whole = name.entries.size() <= longname::mostEntries && spell(name.entries, name.text) &&
                  extensionAgrees(name.text, shortEntry);
    return found;
}

std::optional<std::u16string> liveLongNameBefore(std::span<const DirectorySlot> recent,
                                                 std::span<const std::uint8_t> shortEntry) {
    const std::uint8_t sum = longname::checksum(shortEntry);
    std::vector<DirectorySlot> entries;
    for (auto it = recent.rbegin(); it != recent.rend() && entries.size() < longname::mostEntries; ++it) {
        const std::uint8_t sequence = it->bytes[0];
        if (!longname::isLongNameEntry(it->bytes) || it->bytes[longname::checksumOffset] != sum ||
            (sequence & longname::sequenceMask) != entries.size() + 1)
            return std::nullopt;
        entries.push_back(*it);
        if ((sequence & longname::lastFlag) == 0) continue;
        std::u16string text;
        if (!spell(entries, text)) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

bool namesShortName(const LongName& name, std::span<const std::uint8_t> shortName) {
    return longname::checksum(shortName) == name.checksum;
}

void putSequenceNumbers(const LongName& name, std::uint32_t unit, std::span<std::uint8_t> data) {
    for (std::size_t i = 0; i < name.entries.size(); ++i) {
        const EntryPlace& place = name.entries[i].place;
        if (place.cluster != unit) continue;
        auto sequence = static_cast<std::uint8_t>(i + 1);
        if (i + 1 == name.entries.size()) sequence |= longname::lastFlag;
        data[place.offset] = sequence;
    }
}

}  // namespace korve
