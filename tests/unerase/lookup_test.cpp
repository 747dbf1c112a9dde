// The lookup of erased entries with a similar name, its listing, and the sub-directory's chain.
#include <gtest/gtest.h>

#include "unerase/unerase_fixture.h"

namespace korve::test {
namespace {

// The raw eleven bytes of an entry's name field: no dot, blanks kept as padding, and 0xE5 in front
// while the entry is erased.
std::string nameOf(std::span<const std::uint8_t> entry) { return std::string(entry.begin(), entry.begin() + 11); }

// Each TEST_P runs once for every FatKind listed below; a test that needs one particular volume
// uses UneraseTest directly through TEST_F.
class Lookup : public UneraseTest, public ::testing::WithParamInterface<FatKind> {};

INSTANTIATE_TEST_SUITE_P(Widths, Lookup, ::testing::Values(fat12, fat16), [](const auto& info) { return info.param.name; });

TEST_P(Lookup, FindsErasedEntriesThatMatchAllButTheFirstCharacterInDirectoryOrder) {
    host::VolumeBuilder builder(GetParam().layout);
    builder.addTextFile("", "ZOO.TXT", "alive");           // not erased: never a candidate
    builder.addTextFile("", "NEVER.TXT", "x");             // made a never-used entry below
    builder.addErasedTextFile("", "FOO.TXT", "foo");
    builder.addErasedTextFile("", "FOOD.TXT", "food");     // another name
    builder.addErasedTextFile("", "OO.TXT", "oo");         // the second character differs
    builder.addErasedTextFile("", "BOO.TXT", "boo");
    builder.addErasedTextFile("", "BOO.TX", "boo");        // the extension differs
    std::vector<std::uint8_t> image = builder.image();
    // Only the first byte changes, so the other ten still match XEVER.TXT below, and the mark
    // alone has to keep this entry out. The entries added after it must still be found.
    image[rootEntry(builder, image, "NEVER   TXT")] = 0x00;
    load(image);

    // The ten characters compared are "OO     TXT", which FOO.TXT and BOO.TXT share; the typed C
    // is kept as the letter to put back.
    const UneraseSearch search = lookInRoot("COO.TXT");
    EXPECT_EQ(search.restoreChar, 'C');
    ASSERT_EQ(search.candidateCount, 2);
    // The hex escape takes in every hex digit that follows, so it ends here only because O is not
    // one. A second letter from A to F would need the literal split in two.
    EXPECT_EQ(nameOf(search.candidateTable[0].entry.bytes), "\xE5OO     TXT");
    EXPECT_EQ(search.candidateTable[0].entry.bytes[28], 3) << "FOO.TXT comes first, its size copied with it";
    EXPECT_EQ(nameOf(search.candidateTable[1].entry.bytes), "\xE5OO     TXT");
    EXPECT_EQ(search.candidateTable[1].entry.bytes[28], 3);
    // Both files are three bytes long, so the size cannot tell them apart; byte 26, the low byte
    // of the first cluster, can.
    EXPECT_NE(search.candidateTable[0].entry.bytes[26], search.candidateTable[1].entry.bytes[26]) << "two entries, not one twice";

    EXPECT_EQ(lookInRoot("ZOO.TXT").candidateCount, 2) << "the live ZOO.TXT does not match itself";
    EXPECT_EQ(lookInRoot("XOOD.TXT").candidateCount, 1);
    EXPECT_EQ(lookInRoot("XEVER.TXT").candidateCount, 0);
}

TEST_P(Lookup, ScansEveryClusterOfASubdirectoryChain) {
    host::VolumeBuilder builder(GetParam().layout);
    const std::uint16_t sub = builder.addDirectory("", "SUB");
    const std::size_t entriesPerCluster = builder.bytesPerCluster() / 32;
    // As many live entries as one cluster holds come before the erased one, which therefore lies
    // in the second cluster. A scan that stopped after the first would miss it.
    for (std::size_t i = 0; i < entriesPerCluster; ++i)
        builder.addTextFile("SUB", "F" + std::to_string(i) + ".TXT", "filler");
    builder.addErasedTextFile("SUB", "DRAFT.TXT", "draft");
    // This name matches in all but the first letter too, but its size is 10 where DRAFT.TXT has 5,
    // so byte 28 shows which directory was searched.
    builder.addErasedTextFile("", "CRAFT.TXT", "not in SUB");
    load(builder.image());

    const UneraseSearch search = lookInSubdirectory(sub, "DRAFT.TXT");
    ASSERT_EQ(search.candidateCount, 1);
    EXPECT_EQ(search.candidateTable[0].entry.bytes[28], 5) << "the entry in the sub-directory, not the root's";
    EXPECT_EQ(clusterListUpTo(2)[0], sub);
    EXPECT_TRUE(isEndOfChain(p, p.clusterList.at(2))) << "two clusters, then the end of the chain";
}

TEST_P(Lookup, ListsEachCandidateWithItsNumberNameSizeDateAndTime) {
    host::VolumeBuilder builder(GetParam().layout);
    builder.setTimestamp({1986, 5, 7, 9, 5, 30});
    builder.addErasedFile("", "REPORT.TXT", std::vector<std::uint8_t>(1234, 'r'));
    builder.setTimestamp({2000, 12, 31, 23, 59, 58});
    // 70000 does not fit in 16 bits, so the listing must use the upper half of the size field as
    // well.
    builder.addErasedFile("", "AEPORT.TXT", std::vector<std::uint8_t>(70000, 'a'));
    builder.addTextFile("", "PORT.TXT", "");
    // Added without a new timestamp, so it shows the same date and time as the entry before it,
    // and a size of 0.
    builder.addErasedTextFile("", "SEPORT.TXT", "");
    // Years from 2000 on show in two digits as well, up to the field's last, 2107.
    builder.setTimestamp({2027, 1, 4, 8, 0, 0});
    builder.addErasedTextFile("", "BEPORT.TXT", "b");
    builder.setTimestamp({2107, 6, 30, 0, 0, 2});
    builder.addErasedTextFile("", "CEPORT.TXT", "c");
    load(builder.image());
    const UneraseSearch search = lookInRoot("XEPORT.TXT");
    ASSERT_EQ(search.candidateCount, 5);

    // Starting from the top left corner makes the screen's row numbers equal the indexes of the
    // expected lines.
    p.sys.video.setCursorPosition(0, 0);
    listCandidates(p, search);
    const std::vector<std::string> expected = {
        "",
        "",
        " #       FILENAME       SIZE      DATE        TIME",
        std::string(52, '-'),
        "01.    ?EPORT  .TXT     1234    05-07-86    09:05:30",
        "02.    ?EPORT  .TXT     70000   12-31-00    23:59:58",
        "03.    ?EPORT  .TXT     0       12-31-00    23:59:58",
        "04.    ?EPORT  .TXT     1       01-04-27    08:00:00",
        "05.    ?EPORT  .TXT     1       06-30-07    00:00:02",
    };
    for (std::size_t r = 0; r < expected.size(); ++r) {
        std::string row = machine.screen.rowText(static_cast<int>(r));
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased and compares equal to "".
        row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(row, expected[r]) << "row " << r;
    }
    // Two blank rows, the heading, the rule and five candidates fill rows 0 to 8, which leaves the
    // cursor at the start of row 9.
    EXPECT_EQ(machine.screen.cursorRow, 9);
    EXPECT_EQ(machine.screen.cursorColumn, 0);
}

TEST_F(UneraseTest, KeepsNinetyNineCandidatesAndListsNoMore) {
    host::VolumeBuilder builder(host::VolumeLayout::fat16Volume(20000));
    builder.addErasedTextFile("", "MANY.TXT", "many");
    std::vector<std::uint8_t> image = builder.image();
    const std::size_t root = std::size_t{builder.firstRootSector()} * 512;
    // Copies the one erased entry into the 119 slots after it, giving 120 matches, more than the
    // table keeps.
    for (std::size_t i = 1; i < 120; ++i)
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(root), 32,
                    image.begin() + static_cast<std::ptrdiff_t>(root + 32 * i));
    // Slot 98 counted from 0, so it must end up at index 98 of the table. The other copies keep
    // the size 4 of "many", and finding 99 there shows that the first 99 in directory order were
    // kept.
    image[root + 32 * 98 + 28] = 99;  // the 99th candidate's size tells it apart
    load(image);
    const UneraseSearch search = lookInRoot("MANY.TXT");
    EXPECT_EQ(search.candidateCount, 99);
    EXPECT_EQ(search.candidateTable[98].entry.bytes[28], 99);
}

TEST_P(Lookup, ASubdirectoryChainThatLoopsIsCutWhereItComesBack) {
    host::VolumeBuilder builder(GetParam().layout);
    const std::uint16_t sub = builder.addDirectory("", "SUB");
    // Two clusters' worth of live entries push the erased one into the third cluster, inside the
    // loop made below.
    for (std::size_t i = 0; i < 2 * builder.bytesPerCluster() / 32; ++i)
        builder.addTextFile("SUB", "F" + std::to_string(i) + ".TXT", "x");
    builder.addErasedTextFile("SUB", "LOST.TXT", "lost");
    // SUB's clusters, then back to its second one.
    std::vector<std::uint16_t> chain{sub};
    // End marks start at 0xFFF8 in a 16-bit FAT and at 0x0FF8 in a 12-bit one; a smaller value is
    // taken as the next cluster.
    while (!(builder.fatEntry(chain.back()) >= (GetParam().layout.fat16 ? 0xFFF8 : 0x0FF8)))
        chain.push_back(builder.fatEntry(chain.back()));
    ASSERT_EQ(chain.size(), 3u);
    // The chain A, B, C becomes A, B, C, B and so on. LOST.TXT is in C, so a scan that went round
    // again would count it more than once.
    builder.setFatEntry(chain.back(), chain[1]);
    load(builder.image());

    const UneraseSearch search = lookInSubdirectory(sub, "LOST.TXT");
    EXPECT_EQ(search.candidateCount, 1) << "each cluster scanned once";
    EXPECT_EQ(clusterListUpTo(chain.size()), chain);
    // The list holds the three clusters once each, and index 3 has an end mark of the FAT's own
    // width in place of the link back to the second cluster.
    EXPECT_EQ(p.clusterList.at(chain.size()), GetParam().layout.fat16 ? 0xFFFF : 0x0FFF);
}

TEST_P(Lookup, ASubdirectoryChainThatLeavesTheDataAreaEndsWhereItLeaves) {
    // Cluster 0 would be read from the root's sectors and a number past the volume from
    // past the disk; the scan and a recovery would use them as SUB's.
    host::VolumeBuilder probe(GetParam().layout);
    // Data clusters are numbered from 2, so the last is clusterCount() + 1 and this is the first
    // number beyond it: with 100 clusters, 2 to 101 are valid and 102 is not.
    const auto pastTheVolume = static_cast<std::uint16_t>(probe.clusterCount() + 2);
    for (const std::uint16_t link : {std::uint16_t{0}, std::uint16_t{1}, pastTheVolume}) {
        host::VolumeBuilder builder(GetParam().layout);
        const std::uint16_t sub = builder.addDirectory("", "SUB");
        builder.addErasedTextFile("SUB", "LOST.TXT", "lost");
        // The same name with a size of 11 instead of 4, so a scan that strayed into the root's
        // sectors would show up in the count or in the size.
        builder.addErasedTextFile("", "LOST.TXT", "in the root");
        // Replaces the link of SUB's only cluster, so the bad number is met right after the first
        // cluster has been scanned.
        builder.setFatEntry(sub, link);
        load(builder.image());

        const UneraseSearch search = lookInSubdirectory(sub, "LOST.TXT");
        EXPECT_EQ(search.candidateCount, 1) << link;
        EXPECT_EQ(search.candidateTable[0].entry.bytes[28], 4) << link << ": the one in SUB";
        EXPECT_EQ(p.clusterList.at(0), sub) << link;
        EXPECT_TRUE(isEndOfChain(p, p.clusterList.at(1))) << link;
        // The bad link ends the chain quietly: what was read before it stays usable and the
        // program does not terminate.
        EXPECT_EQ(machine.terminateCount, 0u) << link;
    }
}

}  // namespace
}  // namespace korve::test
