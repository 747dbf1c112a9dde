// The long names in front of short entries, read from entries laid out as a writer lays them
// out and then damaged as the volume's later life can damage them: which sets are whole,
// which first letter the checksum gives, which live sets are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unerase/long_names.h"

namespace korve::test {
namespace {

ShortName shortName(const std::string& name11) {
    ShortName name{};
    std::copy_n(name11.begin(), 11, name.begin());
    return name;
}

// The entries of a long name in directory order, the farthest first, as a writer makes them
// for the short name: sequence numbers, the last one marked, the end and its padding.
std::vector<DirectorySlot> longNameEntries(const std::u16string& name, const ShortName& alias) {
    static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::size_t count = (name.size() + 12) / 13;
    std::vector<DirectorySlot> entries(count);
    for (std::size_t n = 0; n < count; ++n) {
        DirectorySlot& slot = entries[count - 1 - n];
        slot.bytes[0] = static_cast<std::uint8_t>((n + 1) | (n + 1 == count ? 0x40 : 0));
        slot.bytes[11] = 0x0F;
        slot.bytes[13] = longname::checksum(alias);
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t at = n * 13 + k;
            const char16_t c = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
            slot.bytes[offsets[k]] = static_cast<std::uint8_t>(c & 0xFF);
            slot.bytes[offsets[k] + 1] = static_cast<std::uint8_t>(c >> 8);
        }
    }
    return entries;
}

std::vector<DirectorySlot> erasedAll(std::vector<DirectorySlot> entries) {
    for (DirectorySlot& slot : entries) slot.bytes[0] = 0xE5;
    return entries;
}

ShortName erased(ShortName name) {
    name[0] = 0xE5;
    return name;
}

const ShortName holiday = shortName("HOLIDA~1TXT");
const std::u16string holidayName = u"Holiday photos 2019.txt";

TEST(LongNames, TheChecksumOfAnErasedSetGivesTheLostFirstLetter) {
    struct Case {
        std::u16string name;
        std::string alias;
    };
    for (const Case& c : {Case{holidayName, "HOLIDA~1TXT"}, Case{u"x", "_          "}, Case{u"Thirteen char", "THIRTE~1   "},
                          Case{u"abcdefghijklmnopqrstuvwxyz", "ABCDEF~1   "}, Case{std::u16string(255, u'n'), "NNNNNN~1   "},
                          Case{u"\u65e5\u672c.txt", "__~1    TXT"}, Case{u"9 lives.doc", "9LIVES~1DOC"}}) {
        SCOPED_TRACE(c.alias);
        const ShortName alias = shortName(c.alias);
        const auto found = erasedLongNameBefore(erasedAll(longNameEntries(c.name, alias)), erased(alias));
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->whole);
        EXPECT_EQ(found->firstLetter, alias[0]);
        EXPECT_TRUE(found->name.text == c.name);
        EXPECT_EQ(found->name.entries.size(), (c.name.size() + 12) / 13);
        EXPECT_TRUE(namesShortName(found->name, alias));
        ShortName other = alias;
        other[0] = 'Q';
        EXPECT_FALSE(namesShortName(found->name, other));
    }
}

TEST(LongNames, AnErasedSetThatCannotBeAWholeNameIsKnownAsSuch) {
    using Entries = std::vector<DirectorySlot>;
    struct Case {
        const char* what;
        void (*damage)(Entries&);
    };
    const Case cases[] = {
        {"a character after the end", [](Entries& e) { e.front().bytes[30] = 'x'; }},
        {"an end before the farthest entry", [](Entries& e) { e.back().bytes[1] = 0, e.back().bytes[2] = 0; }},
        {"padding before the farthest entry", [](Entries& e) { e.back().bytes[3] = 0xFF, e.back().bytes[4] = 0xFF; }},
        // Another file took the far entry: what is left reads as a name of 13 characters,
        // without the extension the short name took from it.
        {"the far entry taken", [](Entries& e) { e.erase(e.begin()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entries entries = erasedAll(longNameEntries(holidayName, holiday));
        c.damage(entries);
        const auto found = erasedLongNameBefore(entries, erased(holiday));
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->whole);
        EXPECT_EQ(found->firstLetter, 'H');
    }
    // 21 entries without an end: more than the 255 characters a name may have.
    const ShortName many = shortName("NNNNNN~1   ");
    const auto found = erasedLongNameBefore(erasedAll(longNameEntries(std::u16string(21 * 13, u'n'), many)), erased(many));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->whole);
}

TEST(LongNames, OnlyTheErasedEntriesOfOneChecksumJustBeforeTheShortEntryAreItsSet) {
    const ShortName other = shortName("OTHERF~1TXT");
    // Another erased file's set in front of this one's: the walk stops at its checksum.
    std::vector<DirectorySlot> entries = erasedAll(longNameEntries(u"Other file name.txt", other));
    const auto own = erasedAll(longNameEntries(holidayName, holiday));
    entries.insert(entries.end(), own.begin(), own.end());
    auto found = erasedLongNameBefore(entries, erased(holiday));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->whole);
    EXPECT_TRUE(found->name.text == holidayName);

    EXPECT_FALSE(erasedLongNameBefore({}, erased(holiday)));
    EXPECT_FALSE(erasedLongNameBefore(longNameEntries(holidayName, holiday), erased(holiday))) << "live entries";
    // A checksum whose first letter no short name begins with is no one's set.
    ShortName lower = holiday;
    lower[0] = 'h';
    EXPECT_FALSE(erasedLongNameBefore(erasedAll(longNameEntries(holidayName, lower)), erased(holiday)));
}

TEST(LongNames, ALiveSetIsReadInTheOrderOfItsSequenceNumbers) {
    EXPECT_TRUE(liveLongNameBefore(longNameEntries(holidayName, holiday), holiday) == holidayName);
    EXPECT_FALSE(liveLongNameBefore(longNameEntries(holidayName, holiday), shortName("HOLIDA~2TXT")));
    auto swapped = longNameEntries(holidayName, holiday);
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(liveLongNameBefore(swapped, holiday));
    auto unmarked = longNameEntries(holidayName, holiday);
    unmarked.front().bytes[0] = 2;
    EXPECT_FALSE(liveLongNameBefore(unmarked, holiday));
}

TEST(LongNames, TheSequenceNumbersGoBackToTheEntriesInTheirUnit) {
    auto entries = erasedAll(longNameEntries(u"abcdefghijklmnopqrstuvwxyz0", shortName("ABCDEF~1   ")));
    // The farthest entry in cluster 7, the other two in cluster 8.
    entries[0].place = {7, 480};
    entries[1].place = {8, 0};
    entries[2].place = {8, 32};
    const auto found = erasedLongNameBefore(entries, erased(shortName("ABCDEF~1   ")));
    ASSERT_TRUE(found && found->whole);
    std::vector<std::uint8_t> seven(512, 0xE5), eight(512, 0xE5);
    putSequenceNumbers(found->name, 7, seven);
    putSequenceNumbers(found->name, 8, eight);
    EXPECT_EQ(seven[480], 0x43);
    EXPECT_EQ(eight[0], 2);
    EXPECT_EQ(eight[32], 1);
    EXPECT_EQ(std::count(seven.begin(), seven.end(), 0xE5) + std::count(eight.begin(), eight.end(), 0xE5), 1021);
}

}  // namespace
}  // namespace korve::test
