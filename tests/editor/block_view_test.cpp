// The block view as the user sees it: frame, ruler, offsets, hex and character cells, the
// fields of both modes and the highlighted pointer, on both machine families.
#include <gtest/gtest.h>

#include "editor/editor.h"
#include "editor/editor_rig.h"
#include "host/frontend/headless_frontend.h"
#include "host/frontend/orvex_console.h"
#include "host/volumes/volume_builder.h"
#include "support/program_run.h"
#include "support/screen_rig.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// A frame line of code page 437 pieces, as the graphics letters draw them.
std::string frameLine(char left, char leftJoin, char rightJoin, char right, char fill) {
    // Letters without a case come back unchanged, so a wrong letter in a call shows up as itself
    // in the expected line and fails the comparison.
    auto piece = [](char letter) {
        switch (letter) {
        case 'f': return '\xDA';
        case 'c': return '\xBF';
        case 'e': return '\xC0';
        case 'd': return '\xD9';
        case 'a': return '\xC4';
        case '`': return '\xB3';
        case 's': return '\xC2';
        case 'u': return '\xC1';
        case 'v': return '\xC3';
        case 't': return '\xB4';
        case 'b': return '\xC5';
        default: return letter;
        }
    };
    // The pieces fix the columns the tests below index: the left corner at column 1, six fills, a
    // join at 8, 49 fills, a join at 58, 18 fills and the right corner at 77. dataRow() has to put
    // its bars at the same four columns, or frame and rows no longer line up.
    return " " + std::string(1, piece(left)) + std::string(6, piece(fill)) + piece(leftJoin) +
           std::string(49, piece(fill)) + piece(rightJoin) + std::string(18, piece(fill)) + piece(right);
}

// A std::string rather than a char, so that it joins with string literals by +; a char added to a
// literal would move the pointer instead.
const std::string bar = "\xB3";

// A data row as the view draws it, from the offset of its first byte and its 16 bytes.
std::string dataRow(const std::string& offset, const std::vector<std::uint8_t>& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string pairs, characters;
    for (std::uint8_t b : bytes) {
        // High nibble first, then a blank: EBh gives "EB ". Sixteen bytes make 48 characters,
        // which fill columns 10 to 57, so the pair of byte n begins at column 10 + 3n.
        pairs += std::string{hex[b >> 4], hex[b & 15], ' '};
        // Both ends of the range are shown as themselves: 20h as a blank and 7Eh as a tilde. Byte
        // n's character stands at column 60 + n.
        characters += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    return " " + bar + " " + offset + " " + bar + " " + pairs + bar + " " + characters + " " + bar;
}

std::vector<std::uint8_t> bytesFrom(std::uint8_t first) {
    std::vector<std::uint8_t> bytes(16);
    // The cast wraps past FFh, so a start of F8h would go on with 00h after FFh.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

class BlockView : public ::testing::TestWithParam<MachineKind> {
protected:
    // The key that shows the next unit: Enter on an Orvex's keypad, plus on a PC's.
    std::string next() const { return GetParam() == MachineKind::Orvex ? "KPENTER" : "KP+"; }
    // The blank after each key separates it from the next one in the script. A count of 0 gives an
    // empty script, which leaves the view as it opens.
    std::string times(int count, const std::string& key) const {
        std::string keys;
        for (int i = 0; i < count; ++i) keys += key + " ";
        return keys;
    }
};

INSTANTIATE_TEST_SUITE_P(Families, BlockView, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(BlockView, SectorModeOpensOnTheBootSectorInAFramedHexView) {
    EditorRun run(GetParam());
    ASSERT_TRUE(run.runSectorMode());
    // The expected data rows come from the volume's own bytes, so the test doesn't depend on what
    // the boot sector holds.
    const auto& boot = run.volume->bytes();

    EXPECT_EQ(run.row(1), std::string(32, ' ') + "SECTOR MODE");
    // Columns 32 and 42 are the first and last letters of the eleven in the title.
    EXPECT_EQ(run.cell(1, 32).attribute, run.highlight());
    EXPECT_EQ(run.cell(1, 42).attribute, run.highlight());
    EXPECT_EQ(run.row(3), frameLine('f', 's', 's', 'c', 'a'));
    // The block cell is six columns wide, 2 to 7. A sector of 512 bytes in blocks of 128 gives the
    // count of 4.
    EXPECT_EQ(run.row(4), " " + bar + " 1/4  " + bar + " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + bar +
                              "    Sector Data   " + bar);
    EXPECT_EQ(run.row(5), frameLine('v', 'b', 'b', 't', 'a'));
    static const char* offsets[] = {"0000", "0010", "0020", "0030", "0040", "0050", "0060", "0070"};
    for (int r = 0; r < 8; ++r) {
        // Eight rows of 16 bytes are the 128 bytes of one block; row r begins at byte 16r.
        const std::vector<std::uint8_t> bytes(boot.begin() + 16 * r, boot.begin() + 16 * r + 16);
        EXPECT_EQ(run.row(6 + r), dataRow(offsets[r], bytes)) << "row " << r;
    }
    EXPECT_EQ(run.row(14), frameLine('e', 'u', 'u', 'd', 'a'));

    const std::string legendAt(16, ' ');
    EXPECT_EQ(run.row(16), legendAt + "F1 = Help               F6 = Print Sector");
    EXPECT_EQ(run.row(17), legendAt + "F2 = HEX/ASCII          F7 = Search Again");
    EXPECT_EQ(run.row(18), legendAt + "F3 = Write              F8 = Go To Sector");
    EXPECT_EQ(run.row(19), legendAt + "F4 = Go To Cluster      F9 = Quit");
    EXPECT_EQ(run.row(20), legendAt + "F5 = Search");
    EXPECT_EQ(run.row(22), " Drive: A  Max Sectors: 400     Cluster: ------------   Sector: 00 (0000h)");
    EXPECT_EQ(run.row(24), " Enter Command Or Data:");

    // HEX highlighted in the indicator; the pointed byte's pair highlighted, its character not.
    for (int c = 21; c <= 23; ++c) EXPECT_EQ(run.cell(17, c).attribute, run.highlight()) << c;
    for (int c = 24; c <= 29; ++c) EXPECT_EQ(run.cell(17, c).attribute, 0x07) << c;
    // Columns 10 and 11 are the two digits of byte 0. Column 12, the blank after them, and column
    // 13, the next pair, must stay plain, as must the byte's character at column 60.
    EXPECT_EQ(run.cell(6, 10).attribute, run.highlight());
    EXPECT_EQ(run.cell(6, 11).attribute, run.highlight());
    EXPECT_EQ(run.cell(6, 12).attribute, 0x07);
    EXPECT_EQ(run.cell(6, 13).attribute, 0x07);
    EXPECT_EQ(run.cell(6, 60).attribute, 0x07);
    EXPECT_EQ(run.machine->screen.cursorRow, 6);
    EXPECT_EQ(run.machine->screen.cursorColumn, 10);
    EXPECT_FALSE(run.machine->screen.cursorHidden());
}

TEST_P(BlockView, CharacterCellShowsADotBelow20hAndFrom7Fh) {
    // Cluster 2, the first data sector (7), holds the bytes 00h to FFh twice.
    EditorRun run(GetParam());
    // The view opens on sector 0, so seven steps forward reach sector 7.
    run.keys(times(7, next()));
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.row(6), dataRow("0000", bytesFrom(0x00)));
    EXPECT_EQ(run.row(7), dataRow("0010", bytesFrom(0x10)));
    // Row 8 begins at offset 20h, the first byte shown as itself, here a blank. Row 13 ends with
    // 7Fh, which is a dot in the character cell but still 7F in the hex cell.
    EXPECT_EQ(run.row(8).substr(60, 16), " !\"#$%&'()*+,-./");
    EXPECT_EQ(run.row(13).substr(60, 16), "pqrstuvwxyz{|}~.");
    EXPECT_EQ(run.row(13).substr(10, 48), "70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F ");
    EXPECT_EQ(run.row(22), " Drive: A  Max Sectors: 400     Cluster: 2 (0002h)      Sector: 07 (0007h)");
}

// The expected cluster is (sector - 7) / 4 + 2, rounded down: sector 10 gives 2, sector 11 gives
// 3, and 398 gives 391 / 4 = 97, plus 2 = 99. Sector 399 would give 100, past the last cluster, so
// dashes stand there.
TEST_P(BlockView, ClusterFieldFromTheFirstDataSectorOn) {
    struct Case {
        int sector;
        const char* cluster;
        const char* sectorField;
    };
    // Data from sector 7, four sectors a cluster: 98 clusters, 2 to 99, in sectors 7 to 398,
    // and sector 399 after them, too short for another.
    for (const Case& c : {Case{6, "------------", "06 (0006h)"}, Case{7, "2 (0002h)", "07 (0007h)"},
                          Case{10, "2 (0002h)", "10 (000Ah)"}, Case{11, "3 (0003h)", "11 (000Bh)"},
                          Case{398, "99 (0063h)", "398 (018Eh)"}, Case{399, "------------", "399 (018Fh)"}}) {
        EditorRun run(GetParam());
        // Sectors near the end are reached backwards: from sector 0 one step back wraps to 399,
        // the last of 400, and a second reaches 398.
        run.keys(c.sector < 200 ? times(c.sector, next()) : c.sector == 399 ? "KP-" : "KP- KP-");
        ASSERT_TRUE(run.runSectorMode());
        // The field is compared over its full 15 columns, so characters left over after a short
        // number fail too. The padding is an unsigned subtraction, so a case's text must not be
        // longer than 15 characters.
        EXPECT_EQ(run.row(22).substr(41, 15), std::string(c.cluster).append(15 - std::string(c.cluster).size(), ' '))
            << c.sector;
        EXPECT_EQ(run.row(22).substr(64), c.sectorField) << c.sector;
    }
}

// Sectors of 16384 bytes, the largest, have 128 blocks: the block number takes as many digits
// as the count, right before the slash, a third one over the frame's left line.
TEST_P(BlockView, TheBlockNumberOfAHundredBlockSectorStandsWholeBeforeTheSlash) {
    host::VolumeLayout layout = host::VolumeLayout::diskette1440k();
    layout.bytesPerSector = 16384;
    layout.totalSectors = 100;
    // 512 directory entries of 32 bytes fill exactly one sector of 16384 bytes.
    layout.rootEntries = 512;
    struct Case {
        unsigned pageDowns;
        const char* field;  // columns 2 to 8, the frame's line as `
    };
    // n page downs from block 1 land on block n + 1, so 98 and 99 stand on the two sides of the
    // step from two digits to three.
    for (const Case& c : {Case{0, "` 1/128"}, Case{8, "` 9/128"}, Case{98, "`99/128"}, Case{99, "100/128"},
                          Case{127, "128/128"}}) {
        EditorRun run(GetParam(), host::VolumeBuilder(layout).image());
        run.keys(times(static_cast<int>(c.pageDowns), "PGDN"));
        ASSERT_TRUE(run.runSectorMode());
        std::string field = run.row(4).substr(1, 7);
        // Row 6 has the frame's line at column 1 whatever the block number is, so it serves as the
        // sample. A third digit differs from it and stays in the field as drawn.
        if (field[0] == static_cast<char>(run.cell(6, 1).character)) field[0] = '`';  // the frame's line
        EXPECT_EQ(field, c.field) << c.pageDowns;
        // The pointer counts bytes from the start of the sector and moves by whole blocks: 99 page
        // downs give 12672.
        EXPECT_EQ(run.pointer(), 128 * c.pageDowns);
    }
}

TEST_P(BlockView, SecondBlockOfASectorShowsItsNumberAndOffsets) {
    EditorRun run(GetParam());
    run.keys("PGDN");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.row(4).substr(2, 6), " 2/4  ");
    for (int r = 0; r < 8; ++r) {
        char offset[5];
        // The second block begins at byte 80h, so the rows run from 0080 to 00F0.
        std::snprintf(offset, sizeof offset, "%04X", 0x80 + 16 * r);
        EXPECT_EQ(run.row(6 + r).substr(3, 4), offset);
    }
    EXPECT_EQ(run.cell(6, 10).attribute, run.highlight()) << "same place in the new block";
}

TEST_P(BlockView, FileModeShowsClusterDataTheBlockOfSixteenAndTheChain) {
    EditorRun run(GetParam());
    run.keys("PGDN PGDN");
    // Two page downs reach block 3 of 16, a cluster being four sectors of 512 bytes. It begins at
    // 2 * 128 = 256, hence offset 0100, where the bytes of cluster 2 start again from 00h.
    ASSERT_TRUE(run.runFileMode({2, 3, 4}));
    EXPECT_EQ(run.row(1), std::string(32, ' ') + "FILE MODE");
    EXPECT_EQ(run.row(4), " " + bar + "03/16 " + bar + " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + bar +
                              "   Cluster Data   " + bar);
    EXPECT_EQ(run.row(6).substr(3, 4), "0100");
    EXPECT_EQ(run.row(6).substr(10, 6), "00 01 ");
    const std::string legendAt(16, ' ');
    EXPECT_EQ(run.row(16), legendAt + "F1 = Help               F5 = Search");
    EXPECT_EQ(run.row(17), legendAt + "F2 = HEX/ASCII          F6 = Print Cluster");
    EXPECT_EQ(run.row(18), legendAt + "F3 = Write              F7 = Search Again");
    EXPECT_EQ(run.row(19), legendAt + "F4 = Go To Cluster      F9 = Quit");
    EXPECT_EQ(run.row(20), "");
    EXPECT_EQ(run.row(22), " Drive: A   Cluster: 0002h 0003h 0004h");
    // The chain begins at column 21 with the cluster on view, and only its five characters are
    // highlighted; the gap at 26 and the follower from 27 are plain.
    for (int c = 21; c <= 25; ++c) EXPECT_EQ(run.cell(22, c).attribute, run.highlight()) << c;
    EXPECT_EQ(run.cell(22, 26).attribute, 0x07);
    EXPECT_EQ(run.cell(22, 27).attribute, 0x07);
}

TEST_P(BlockView, ChainFieldShowsAtMostEightFollowersAndStopsAtTheEnd) {
    // Eleven clusters, 0014h to 001Eh: from the first, the current one and eight followers fill
    // the field, and 001Dh and 001Eh are left out.
    const std::vector<std::uint16_t> chain = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    EditorRun first(GetParam());
    ASSERT_TRUE(first.runFileMode(chain));
    EXPECT_EQ(first.row(22), " Drive: A   Cluster: 0014h 0015h 0016h 0017h 0018h 0019h 001Ah 001Bh 001Ch");

    EditorRun nearEnd(GetParam());
    // Eight steps forward reach the ninth cluster, 28 or 001Ch, which has just two followers left.
    nearEnd.keys(times(8, next()));
    ASSERT_TRUE(nearEnd.runFileMode(chain));
    EXPECT_EQ(nearEnd.row(22), " Drive: A   Cluster: 001Ch 001Dh 001Eh");

    EditorRun last(GetParam());
    // END goes to the end of the whole chain, not of the current cluster: the last cluster and its
    // last block are both expected.
    last.keys("END");
    ASSERT_TRUE(last.runFileMode(chain));
    EXPECT_EQ(last.row(22), " Drive: A   Cluster: 001Eh");
    EXPECT_EQ(last.row(4).substr(2, 6), "16/16 ");
}

TEST_P(BlockView, F2MovesTheHighlightToTheCharacterAndBackLeavingNothingBehind) {
    EditorRun ascii(GetParam());
    // RIGHT first moves to byte 1, whose pair is at columns 13 and 14 and whose character is at
    // 61, so a highlight stuck on byte 0 would be noticed.
    ascii.keys("RIGHT F2");
    ASSERT_TRUE(ascii.runSectorMode());
    EXPECT_EQ(ascii.cell(6, 13).attribute, 0x07);
    EXPECT_EQ(ascii.cell(6, 14).attribute, 0x07);
    EXPECT_EQ(ascii.cell(6, 61).attribute, ascii.highlight());
    EXPECT_EQ(ascii.machine->screen.cursorColumn, 61);
    for (int c = 21; c <= 24; ++c) EXPECT_EQ(ascii.cell(17, c).attribute, 0x07) << c;
    for (int c = 25; c <= 29; ++c) EXPECT_EQ(ascii.cell(17, c).attribute, ascii.highlight()) << c;

    EditorRun plain(GetParam());
    plain.keys("RIGHT");
    ASSERT_TRUE(plain.runSectorMode());
    EditorRun twice(GetParam());
    // Pressing F2 twice must leave the same cells as never pressing it, and the whole screen is
    // compared to catch a stray highlight anywhere.
    twice.keys("RIGHT F2 F2");
    ASSERT_TRUE(twice.runSectorMode());
    EXPECT_EQ(firstDifference(twice.machine->screen.cells, plain.machine->screen.cells), "");
}

TEST_P(BlockView, WithTheLowNibbleNextTheCursorStandsOnTheSecondDigit) {
    EditorRun run(GetParam());
    // The quotes make the script type the character 4. One digit replaces just the high nibble,
    // EBh becoming 4Bh, and the pointer stays on the byte until the second digit.
    run.keys("\"4\"");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.row(6).substr(10, 2), "4B") << "EBh with its high nibble replaced";
    EXPECT_EQ(run.cell(6, 10).attribute, run.highlight());
    EXPECT_EQ(run.cell(6, 11).attribute, run.highlight());
    EXPECT_EQ(run.machine->screen.cursorRow, 6);
    EXPECT_EQ(run.machine->screen.cursorColumn, 11);
}

TEST_P(BlockView, TheMainMenusF3OpensSectorModeAndF9ComesBack) {
    ProgramRun editor(GetParam());
    editor.withVolume({});
    ASSERT_TRUE(editor.run("RET F3"));
    EXPECT_EQ(editor.row(1), std::string(32, ' ') + "SECTOR MODE");
    // Only the text before the sector count is compared, so the test holds for a volume of any
    // size.
    EXPECT_EQ(editor.row(22).substr(0, 24), " Drive: A  Max Sectors: ");
    EXPECT_EQ(editor.row(22).substr(56), "Sector: 00 (0000h)");

    ProgramRun back(GetParam());
    back.withVolume({});
    ASSERT_TRUE(back.run("RET F3 DOWN F9"));
    // Back in the menu the program is still running when the script ends, and no key may be left
    // over.
    EXPECT_FALSE(back.exitedByItself());
    EXPECT_EQ(back.row(0), std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here");
    EXPECT_EQ(back.row(24), "") << "the menu comes back from a reset screen";
    EXPECT_EQ(back.frontend->keysLeft(), 0u);
}

// A search draws line 23's position fields by what changed since it last drew them. After
// every sector, whether the next one or a jump (a PC draws only the sectors it shows), the
// screen, its attributes and the cursor are what drawing them whole gives: across the end of
// the area before the data and into the sectors after the last cluster, clusters, decimal
// numbers growing a digit, hex digits carrying, on narrow, wide and FAT32 screens.
TEST_P(BlockView, Line23DrawnByWhatChangedIsWhatDrawingItWholeGives) {
    struct Layout {
        const char* name;
        bool wide, fat32;
        std::uint32_t firstDataSector;
        std::uint8_t sectorsPerCluster;
        std::uint32_t clusterCount;                    // the sectors after the last are in none
        std::vector<std::vector<std::uint32_t>> runs;  // each a first sector, then the sectors after it
    };
    // Both ends are included.
    const auto counting = [](std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> sectors;
        for (std::uint32_t s = from; s <= to; ++s) sectors.push_back(s);
        return sectors;
    };
    // Each layout has a run across its last cluster's end: narrow clusters end at sector 33 +
    // 32750 * 2 - 1 = 65532, wide ones at 4194135 and FAT32 ones at 67108831. The lists in braces
    // jump, also backwards, so that a shorter number has to wipe out a longer one, as 10 after
    // 2001.
    const Layout layouts[] = {
        {"narrow", false, false, 33, 2, 32750,
         {counting(0, 40), counting(95, 104), counting(250, 260), counting(995, 1004), counting(4090, 4100),
          counting(9995, 10004), counting(65530, 65535), {300, 302, 301, 40, 2000, 2001, 10, 11}}},
        {"wide", true, false, 600, 64, 65524,
         {counting(590, 610), counting(65530, 65540), counting(999995, 1000004), counting(4194290, 4194303),
          counting(4194130, 4194140), {70000, 70064, 70063, 5, 9999999, 10000000}}},
        {"FAT32", true, true, 32768, 8, 8384508,
         {counting(32760, 32780), counting(9999995, 10000004), counting(67108828, 67108836), counting(67108850, 67108863),
          {524290, 524289, 99999999, 100000000}}},
    };
    for (const Layout& layout : layouts) {
        for (const auto& sectors : layout.runs) {
            SCOPED_TRACE(std::string(layout.name) + " from sector " + std::to_string(sectors.front()));
            // The machine is declared first so that it is destroyed last: the program is built on
            // its services.
            struct Drawing {
                std::unique_ptr<platform::Machine> machine;
                std::unique_ptr<Program> program;
            };
            const auto drawing = [&](bool byChanges) {
                Drawing d{host::makeMachine({.kind = GetParam()}), nullptr};
                d.program = std::make_unique<Program>(d.machine->services());
                Program& p = *d.program;
                p.machineFamily = GetParam() == MachineKind::Orvex ? MachineFamily::Orvex : MachineFamily::PcCompatible;
                p.geometry.wide = layout.wide;
                p.geometry.fat32 = layout.fat32;
                p.geometry.firstDataSector = layout.firstDataSector;
                p.geometry.sectorsPerCluster = layout.sectorsPerCluster;
                p.geometry.clusterCount = layout.clusterCount;
                // Larger than every sector in the runs, so none of them lies past the volume's
                // end.
                p.geometry.totalSectors = 0xFFFFFFFF;
                p.editor.shownFields.tracking = byChanges;
                return d;
            };
            // Both drawings are new for each run and then live through all its sectors, so the one
            // drawn by changes builds on what the sector before left on its screen.
            Drawing changes = drawing(true), whole = drawing(false);
            for (const std::uint32_t sector : sectors) {
                SCOPED_TRACE(sector);
                for (Drawing* d : {&changes, &whole}) {
                    d->program->position.currentSector = sector;
                    drawPositionFields(*d->program);
                }
                // Compared after each sector and stopped at the first difference, since a later
                // sector could draw over a wrong digit and hide it.
                ASSERT_EQ(host::screenDump(changes.machine->screen), host::screenDump(whole.machine->screen));
                ASSERT_EQ(changes.machine->screen.cursorColumn, whole.machine->screen.cursorColumn);
            }
        }
    }
}

}  // namespace
}  // namespace korve::test
