// The fields of the block view that outgrow the narrow screen's widths, on volumes made by
// mkfs.fat and filled by mtools and judged by xxd and the cluster arithmetic of fsck.fat's
// layout: block numbers of two digits in the sectors of 2048 and 4096 bytes, of three in
// clusters of 16, 32 and 64 KB, and the sectors after the last cluster, which lie in none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/screen_fields.h"
#include "support/wide_image.h"

namespace korve::test {
namespace {

struct Layout {
    const char* name;
    const char* mkfs;
    std::uint64_t kilobytes;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// An image of the layout holding DATA.BIN, patterned bytes of two clusters, with the layout
// fsck.fat reads.
class Formatted {
public:
    explicit Formatted(const Layout& l) : image_(WideImage::format(l.mkfs, l.kilobytes, 0)) {
        if (!image_ || !requireTool("xxd")) return;
        layout = parseFsckLayout(runCommand("fsck.fat -n -v " + image_->quoted() + " 2>&1").output);
        data = patterned(static_cast<std::size_t>(layout.bytesPerCluster) * 2, 0x5A);
        if (!image_->copyIn(data, "::DATA.BIN")) return;
        chain = image_->clustersOf("::DATA.BIN");
    }
    bool ready() const { return chain.size() == 2; }

    ProgramRun run(const std::string& keys) const {
        ProgramRun r;
        r.withOwnVolume(image_->open());
        EXPECT_TRUE(r.run("RET " + keys));
        return r;
    }
    std::uint32_t sectorsPerCluster() const {
        return static_cast<std::uint32_t>(layout.bytesPerCluster / layout.bytesPerSector);
    }
    std::uint32_t firstSectorOf(std::uint32_t cluster) const {
        return static_cast<std::uint32_t>(layout.firstDataSector) + (cluster - 2) * sectorsPerCluster();
    }
    // A cluster as the cluster field shows it: in hex of four digits, or on FAT32 eight.
    std::string clusterText(std::uint32_t cluster) const {
        if (layout.entryBits == 32) return numberWithHex(cluster);
        char text[24];
        std::snprintf(text, sizeof text, "%u (%04Xh)", cluster, cluster);
        return text;
    }
    // Block BLOCK (from 1) of the unit that begins at SECTOR, as xxd reads it.
    std::string xxdBlock(std::uint32_t sector, unsigned block) const {
        return image_->xxd(std::uint64_t{sector} * static_cast<std::uint64_t>(layout.bytesPerSector) +
                               (block - 1) * 128ull,
                           128);
    }

    FsckLayout layout;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> chain;

private:
    std::unique_ptr<WideImage> image_;
};

std::string pageDowns(unsigned count) {
    std::string keys;
    for (unsigned i = 0; i < count; ++i) keys += " PGDN";
    return keys;
}

// Screen columns 3 to 8 of line 5 (0-based 2 to 7): the block field inside its cell.
std::string blockCell(const ProgramRun& r) { return r.row(4).substr(2, 6); }

// The block and the count as FORMAT puts them, blank up to WIDTH.
std::string field(const char* format, unsigned block, unsigned blocks, std::size_t width = 6) {
    char text[16];
    std::snprintf(text, sizeof text, format, block, blocks);
    std::string padded = text;
    padded.resize(std::max(width, padded.size()), ' ');
    return padded;
}

class SectorBlocks : public ::testing::TestWithParam<Layout> {};

// Sector mode's block number stands before the "/" at column 5: one digit at column 4, and
// from block 10 two from column 3, which block 9 leaves blank again.
TEST_P(SectorBlocks, BlocksPastNineAreNumberedInFullAndShowTheirBytes) {
    const Formatted volume(GetParam());
    if (!volume.ready()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or xxd missing";
    const auto blocks = static_cast<unsigned>(volume.layout.bytesPerSector / 128);
    ASSERT_GE(blocks, 16u);
    const std::uint32_t sector = volume.firstSectorOf(volume.chain[0]);
    const std::string goTo = "F3 F8 \"" + std::to_string(sector) + "\" RET";
    struct Case {
        std::string keys;
        unsigned block;
    };
    for (const Case& c : {Case{pageDowns(9), 10}, Case{pageDowns(9) + " PGUP", 9}, Case{" END", blocks}}) {
        SCOPED_TRACE(c.keys);
        const ProgramRun r = volume.run(goTo + c.keys);
        EXPECT_EQ(blockCell(r), field("%2u/%u", c.block, blocks));
        EXPECT_EQ(shownBlock(r), volume.xxdBlock(sector, c.block));
        EXPECT_EQ(r.errorSounds(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SectorBlocks,
                         ::testing::Values(Layout{"NarrowFat16Of2048ByteSectors", "-F 16 -S 2048", 65536},
                                           Layout{"Fat32Of4096ByteSectors", "-F 32 -S 4096 -s 1", 524288}),
                         [](const auto& info) { return info.param.name; });

class ClusterBlocks : public ::testing::TestWithParam<Layout> {};

// File mode's block number has at least two digits from column 3; in a cluster of 100 blocks
// or more the third stands at column 2, over the frame's left line, which comes back at
// block 99.
TEST_P(ClusterBlocks, BlocksFrom100AreNumberedInFullAndShowTheirBytes) {
    const Formatted volume(GetParam());
    if (!volume.ready()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or xxd missing";
    const auto blocks = static_cast<unsigned>(volume.layout.bytesPerCluster / 128);
    ASSERT_GE(blocks, 128u);
    const std::uint32_t second = volume.firstSectorOf(volume.chain[1]);
    const std::string keys = "F4 \"data.bin\" RET KP+";
    {
        const ProgramRun r = volume.run(keys + pageDowns(98));
        EXPECT_EQ(blockCell(r), field("%02u/%u", 99, blocks));
        EXPECT_EQ(r.cell(4, 1).character, r.cell(6, 1).character) << "the frame's left line";
        EXPECT_EQ(shownBlock(r), volume.xxdBlock(second, 99));
    }
    for (const auto& [more, block] : {std::pair{pageDowns(99), 100u}, std::pair{std::string(" END"), blocks}}) {
        const ProgramRun r = volume.run(keys + more);
        EXPECT_EQ(r.row(4).substr(1, 7), field("%3u/%u", block, blocks, 7)) << block;
        EXPECT_EQ(shownBlock(r), volume.xxdBlock(second, block)) << block;
        EXPECT_EQ(r.errorSounds(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClusterBlocks,
                         ::testing::Values(Layout{"NarrowFat16Of16KbClusters", "-F 16 -S 2048 -s 8", 65536},
                                           Layout{"Fat16Of32KbClusters", "-F 16 -s 64", 2000000},
                                           Layout{"Fat16Of64KbClusters", "-F 16 -s 128", 4190000}),
                         [](const auto& info) { return info.param.name; });

class SlackSectors : public ::testing::TestWithParam<Layout> {};

// The sectors after the last cluster, too few for another, lie in no cluster: the cluster
// field shows them as it shows the sectors before the data area. The last cluster's own
// last sector still shows it, and F4 with its number reaches its first sector.
TEST_P(SlackSectors, SectorsAfterTheLastClusterLieInNone) {
    const Formatted volume(GetParam());
    if (!volume.ready()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or xxd missing";
    const auto total = static_cast<std::uint32_t>(volume.layout.totalSectors);
    const auto last = static_cast<std::uint32_t>(volume.layout.clusterCount + 1);
    const std::uint32_t slackStart = volume.firstSectorOf(last) + volume.sectorsPerCluster();
    ASSERT_LT(slackStart, total) << "the layout leaves no sectors after its last cluster";
    struct Case {
        std::string keys;
        std::uint32_t sector;
        std::string cluster;
    };
    for (const Case& c : {Case{"KP-", total - 1, "------------"}, Case{"F8 \"" + std::to_string(slackStart) + "\" RET",
                                                                      slackStart, "------------"},
                          Case{"F8 \"" + std::to_string(slackStart - 1) + "\" RET", slackStart - 1, volume.clusterText(last)},
                          Case{"F4 \"" + std::to_string(last) + "\" RET", volume.firstSectorOf(last), volume.clusterText(last)}}) {
        SCOPED_TRACE(c.keys);
        const ProgramRun r = volume.run("F3 " + c.keys);
        EXPECT_EQ(r.row(22), widePositionLine(c.cluster, numberWithHex(c.sector)));
        EXPECT_EQ(r.errorSounds(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SlackSectors,
                         ::testing::Values(Layout{"Fat16Of32KbClusters", "-F 16 -s 64", 2000000},
                                           Layout{"Fat32Of4KbClusters", "-F 32 -s 8", 1000001}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korve::test
