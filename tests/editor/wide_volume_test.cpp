// Sector and file mode on wide FAT16 volumes made by mkfs.fat and filled by mtools, judged
// by xxd, cmp and mshowfat: the views past sector 65535, the line 23 and 24 fields with
// sector numbers in full, go to and its refusals, a write that lands at the one byte, the
// printed header and file-mode chains past cluster 32768 with clusters of up to 64 KB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include "support/fat_oracle.h"
#include "support/printers.h"
#include "support/program_run.h"
#include "support/screen_fields.h"
#include "support/wide_image.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// 512 MB, 16 sectors of 512 bytes a cluster: 1048572 sectors, data from sector 560.
constexpr std::uint64_t halfGigabyte = 524288;
constexpr std::uint32_t firstDataSector = 560;

class WideSectorMode : public ::testing::TestWithParam<MachineKind> {
protected:
    void SetUp() override {
        image = WideImage::make(halfGigabyte, 0, 300);
        if (!image) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
        ASSERT_TRUE(image->copyIn(patterned(3 << 20, 0x31), "::FAR.TXT"));
        far = image->chainOf("::FAR.TXT");
        ASSERT_FALSE(far.empty());
        ASSERT_GT(far.front(), 32768);
    }
    std::string next() const { return GetParam() == MachineKind::Orvex ? "KPENTER" : "KP+"; }
    ProgramRun run(const std::string& keys) {
        ProgramRun r(GetParam());
        r.withOwnVolume(image->open());
        EXPECT_TRUE(r.run("RET F3 " + keys));
        return r;
    }
    static std::uint32_t sectorOf(std::uint16_t cluster) { return firstDataSector + (cluster - 2u) * 16; }

    std::unique_ptr<WideImage> image;
    std::vector<std::uint16_t> far;
};

INSTANTIATE_TEST_SUITE_P(Families, WideSectorMode, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         ::testing::PrintToStringParamName());

TEST_P(WideSectorMode, ASectorPastTheSixteenBitsShowsWhatXxdReadsWithItsNumberInFull) {
    // The sector after FAR.TXT's first: its second block, reached with PGDN.
    const std::uint32_t sector = sectorOf(far.front()) + 1;
    ProgramRun shown = run("F8 \"" + std::to_string(sector) + "\" RET PGDN");
    EXPECT_EQ(shownBlock(shown), image->xxd(std::uint64_t{sector} * 512 + 128, 128));
    char expected[80];
    std::snprintf(expected, sizeof expected, "%u (%04Xh)", far.front(), far.front());
    // The status lines stand apart from the key card, as on a narrow volume.
    EXPECT_EQ(shown.row(20), std::string(16, ' ') + "F5 = Search");
    EXPECT_EQ(shown.row(21), "");
    EXPECT_EQ(shown.row(22), widePositionLine(expected, numberWithHex(sector)));
    EXPECT_EQ(shown.row(23), wideSizeLine(1048572));
    EXPECT_EQ(shown.errorSounds(), 0u);
}

TEST_P(WideSectorMode, TheLastSectorIsReachedInDecimalOrHexAndEveryNumberPastItIsRefused) {
    {
        ProgramRun last = run("F8 \"1048571\" RET F8 \"1048572\" RET F8 \"4294967295\" RET F8 \"4294967296\" RET");
        EXPECT_EQ(last.errorSounds(), 3u);
        // The last sectors lie past the last whole cluster (65501), in none.
        EXPECT_EQ(last.row(22), widePositionLine("------------", "1048571 (000FFFFBh)"));
        EXPECT_EQ(shownBlock(last), image->xxd(1048571ull * 512, 128));
    }
    {
        ProgramRun hex = run("F8 \"FFFFBH\" RET " + next() + " F8 \"FFFFCH\" RET F8 \"100000000H\" RET");
        // From the last sector the ring goes on at sector 0, as on a narrow volume, whose
        // number form (two digits at least) it keeps.
        EXPECT_EQ(hex.errorSounds(), 2u);
        EXPECT_EQ(hex.row(22), widePositionLine("------------", "00 (00000000h)"));
    }
    {
        // The cluster numbers are the volume's: its last one, and those past it refused.
        ProgramRun cluster = run("F4 \"65501\" RET F4 \"65502\" RET F4 \"131073\" RET");
        EXPECT_EQ(cluster.errorSounds(), 2u);
        EXPECT_EQ(cluster.row(22), widePositionLine("65501 (FFDDh)", "1048544 (000FFFE0h)"));
    }
}

TEST_P(WideSectorMode, AByteWrittenAtSector100000LandsAtByte51200000AndNowhereElse) {
    const auto before = image->snapshot("before.img");
    ProgramRun written = run("F8 \"100000\" RET \"4B\" F3 \"y\"");
    EXPECT_EQ(written.errorSounds(), 0u);
    // cmp counts bytes from 1 and prints their values in octal: 4Bh is 113.
    std::istringstream differences(runCommand("cmp -l '" + before.string() + "' " + image->quoted()).output);
    const std::vector<std::string> words{std::istream_iterator<std::string>(differences), {}};
    EXPECT_EQ(words, (std::vector<std::string>{"51200001", "0", "113"}));
}

TEST_P(WideSectorMode, APrintedSectorIsHeadedWithItsWideNumber) {
    ProgramRun printed = run("F8 \"1000000\" RET F6");
    EXPECT_NE(printed.frontend->printed.find("SECTOR  #1000000\r\n"), std::string::npos);
}

TEST_P(WideSectorMode, ASearchGoesOnPastSector65535) {
    // From sector 65000 into FAR.TXT's bytes, far beyond.
    const std::vector<std::uint8_t> data = patterned(3 << 20, 0x31);
    std::string digits;
    char pair[4];
    for (std::size_t i = 1000; i < 1008; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", data[i]);
        digits += pair;
    }
    ProgramRun found = run("F8 \"65000\" RET F5 \"" + digits + "\" RET");
    const std::uint32_t sector = sectorOf(far.front()) + 1000 / 512;
    EXPECT_EQ(found.row(22).substr(44), "Sector: " + numberWithHex(sector));
    EXPECT_EQ(found.errorSounds(), 0u);
}

// Sectors read many at a time and looked over at once for where an occurrence may begin:
// one that runs from one sector into the next, and one that only a partial match before it
// reveals ("ABABC" in "ABABABC"), are found where a search of one sector at a time finds them.
TEST_P(WideSectorMode, ASearchThroughSectorsReadTogetherFindsWhatOneSectorAtATimeFinds) {
    std::vector<std::uint8_t> data(8192, 0);
    const auto plantAt = [&](std::size_t at, const std::string& text) { std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at)); };
    plantAt(1000, "ABAB");
    plantAt(2042, "ABABABC");  // the occurrence of ABABC begins at 2044, in the file's fourth sector
    plantAt(5000, "XYZ");
    ASSERT_TRUE(image->copyIn(data, "::SPAN.TXT"));
    const std::vector<std::uint16_t> chain = image->chainOf("::SPAN.TXT");
    ASSERT_FALSE(chain.empty());
    const std::uint32_t start = sectorOf(chain.front());
    const struct {
        const char* hex;
        std::uint32_t sector;
    } cases[] = {{"41 42 41 42 43", start + 3}, {"41 42 41 42", start + 1}, {"58 59 5A", start + 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        ProgramRun found = run("F8 \"" + std::to_string(start) + "\" RET F5 \"" + c.hex + "\" RET");
        EXPECT_EQ(found.row(22).substr(44), "Sector: " + numberWithHex(c.sector));
        EXPECT_EQ(found.errorSounds(), 0u);
    }
}

// The image with one bad sector: a read that reaches it fails as a worn disk's does, and each
// read asked for is kept (its first sector and how many).
class OneBadSector final : public platform::Volume {
public:
    OneBadSector(std::unique_ptr<platform::Volume> disk, std::uint32_t bad) : disk_(std::move(disk)), bad_(bad) {}
    std::uint64_t size() const override { return disk_->size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        reads.emplace_back(offset / 512, into.size() / 512);
        const std::uint64_t badOffset = std::uint64_t{bad_} * 512;
        if (offset < badOffset + 512 && offset + into.size() > badOffset) return false;
        return disk_->read(offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override { return disk_->write(offset, from); }
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;

private:
    std::unique_ptr<platform::Volume> disk_;
    std::uint32_t bad_;
};

// A search reads many sectors at once, yet meets a bad sector just where reading the sectors
// one at a time would: the search ends there with line 23 at the sector before it, and an
// occurrence before it is found as if the bad sector were not there.
TEST_P(WideSectorMode, ABadSectorEndsASearchWhereItLiesAndNotBefore) {
    // From the filler's zeros 30 sectors before FAR.TXT; the bad sector is its eleventh.
    const std::vector<std::uint8_t> data = patterned(3 << 20, 0x31);
    const std::uint32_t start = sectorOf(far.front());
    const std::uint32_t from = start - 30;
    const std::uint32_t bad = start + 10;
    std::string firstBytes;
    char pair[4];
    for (std::size_t i = 100; i < 108; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", data[i]);
        firstBytes += pair;
    }
    const auto sectorField = [](std::uint32_t sector) { return "Sector: " + numberWithHex(sector); };
    struct Case {
        std::string pattern;
        std::uint32_t shown;  // on line 23
        bool fatal;
    };
    for (const Case& c : {Case{firstBytes, start, false}, Case{"FE ED FA CE 0B AD F0 0D", bad - 1, true}}) {
        SCOPED_TRACE(c.pattern);
        auto volume = std::make_unique<OneBadSector>(image->open(), bad);
        OneBadSector& disk = *volume;
        ProgramRun r(GetParam());
        r.withOwnVolume(std::move(volume));
        r.run("RET F3 F8 \"" + std::to_string(from) + "\" RET F5 \"" + c.pattern + "\" RET");
        if (!c.fatal) {
            EXPECT_EQ(r.row(22).substr(44), sectorField(c.shown));
            EXPECT_EQ(r.screenText().find("FATAL"), std::string::npos);
            continue;
        }
        // The report scrolled the screen up by three lines; it took line 24 whole, where the
        // volume's size stood.
        EXPECT_EQ(r.row(19).substr(44), sectorField(c.shown));
        EXPECT_EQ(r.row(20), "FATAL ERROR #12") << r.screenText();
        // The last reads: each sector alone from the one after the start up to the bad one.
        std::vector<std::pair<std::uint64_t, std::size_t>> singly;
        for (std::uint32_t sector = from + 1; sector <= bad; ++sector) singly.emplace_back(sector, 1);
        ASSERT_GE(disk.reads.size(), singly.size());
        EXPECT_EQ(std::vector(disk.reads.end() - static_cast<std::ptrdiff_t>(singly.size()), disk.reads.end()), singly);
    }
}

// File mode walks FAR.TXT's chain past cluster 32768, as mshowfat lists it, and shows what
// mtype reads of it.
class WideFileMode : public ::testing::TestWithParam<MachineKind> {};

INSTANTIATE_TEST_SUITE_P(Families, WideFileMode, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         ::testing::PrintToStringParamName());

std::vector<std::uint16_t> chainIn(const ProgramRun& run) {
    std::vector<std::uint16_t> clusters;
    for (std::size_t i = 0; i < run.program->clusterList.capacity(); ++i) {
        if (run.program->clusterList.at(i) >= 0xFFF8) break;
        clusters.push_back(run.program->clusterList.at(i));
    }
    return clusters;
}

TEST_P(WideFileMode, AChainPastCluster32768IsTheOneOfTheFatAndItsClustersHoldTheFile) {
    struct Case {
        std::uint64_t kilobytes;
        unsigned sectorsPerCluster;
        unsigned fillerMegabytes;
        std::size_t fileBytes;
    };
    // 8 KB clusters past cluster 32768; 64 KB clusters (4 GB less a little, as mkfs.fat
    // takes no more for FAT16) past sector 65535.
    for (const Case c : {Case{halfGigabyte, 0, 300, 1 << 20}, Case{4190000, 128, 40, 3 << 20}}) {
        SCOPED_TRACE(c.kilobytes);
        auto image = WideImage::make(c.kilobytes, c.sectorsPerCluster, c.fillerMegabytes);
        if (!image) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
        const std::vector<std::uint8_t> data = patterned(c.fileBytes, 0x52);
        ASSERT_TRUE(image->copyIn(data, "::FAR.TXT"));
        const std::vector<std::uint16_t> fat = image->chainOf("::FAR.TXT");
        const std::size_t clusterBytes = c.fileBytes / fat.size();

        {
            ProgramRun walk(GetParam());
            walk.withOwnVolume(image->open());
            const std::string next = GetParam() == MachineKind::Orvex ? "KPENTER" : "KP+";
            ASSERT_TRUE(walk.run("RET F4 \"far.txt\" RET " + next + " PGDN"));
            EXPECT_EQ(chainIn(walk), fat);
            char shownCluster[8];
            std::snprintf(shownCluster, sizeof shownCluster, "%04Xh", fat[1]);
            EXPECT_EQ(walk.row(22).substr(21, 5), shownCluster);
            // The second cluster's second block.
            std::string expected;
            char pair[3];
            for (std::size_t i = clusterBytes + 128; i < clusterBytes + 256; ++i) {
                std::snprintf(pair, sizeof pair, "%02x", data[i]);
                expected += pair;
            }
            EXPECT_EQ(shownBlock(walk), expected);
            EXPECT_EQ(walk.program->geometry.bytesPerCluster, clusterBytes);
            EXPECT_EQ(walk.errorSounds(), 0u);
        }
        // END reaches the file's last cluster and its last block.
        ProgramRun end(GetParam());
        end.withOwnVolume(image->open());
        ASSERT_TRUE(end.run("RET F4 \"far.txt\" RET END"));
        EXPECT_EQ(end.program->position.currentCluster, fat.back());
        EXPECT_EQ(shownBlock(end), image->xxd(std::uint64_t{end.program->position.currentSector} * 512 +
                                                  clusterBytes - 128, 128));
    }
}

}  // namespace
}  // namespace korve::test
