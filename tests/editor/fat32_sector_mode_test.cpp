// Sector mode on FAT32 volumes made by mkfs.fat and filled by mtools, judged by xxd, cmp and
// mshowfat: the wide screen's line 23 with cluster numbers of 28 bits in full, go to cluster
// past cluster 65535 and up to the last one FAT32 numbers, and a written byte where cmp finds
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>

#include "support/fat32_drive.h"
#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/screen_fields.h"
#include "support/tools.h"
#include "support/wide_image.h"
#include "support/wide_images.h"

namespace korve::test {
namespace {

// The program works on a copy of the image held in memory, so what it writes reaches the file, and
// with it cmp, only after storeSparseImage.
class Fat32SectorMode : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mshowfat", "xxd", "cmp", "fallocate", "truncate"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        image = (folder.path() / "fat32.img").string();
        // 1 GB of 4 KB clusters; 300 MB of zeros first put FAR.DAT past cluster 65535.
        ASSERT_EQ(quiet("mkfs.fat -F 32 -s 8 -C '" + image + "' 1048576"), 0);
        const std::string zeros = (folder.path() / "zeros").string();
        const std::string data = (folder.path() / "far").string();
        // 300 MB in clusters of 4 KB take 76800 clusters, more than the 65535 that FAR.DAT has to
        // lie beyond. truncate makes the file without writing its zeros.
        ASSERT_EQ(quiet("truncate -s 300M '" + zeros + "'"), 0);
        // 64 KB fill 16 clusters. The write test calls patterned with the same arguments to learn
        // the byte it replaces, so the two calls must stay alike.
        writeWholeFile(data, patterned(64 * 1024, 0x42));
        ASSERT_EQ(quiet("mcopy -i '" + image + "' '" + zeros + "' ::ZEROS.DAT"), 0);
        ASSERT_EQ(quiet("mcopy -i '" + image + "' '" + data + "' ::FAR.DAT"), 0);
        // Blocks of zeros become holes; the contents read the same, but the image takes little
        // space and leaves little to load.
        ASSERT_EQ(quiet("fallocate --dig-holes '" + image + "'"), 0);
        layout = parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
        far = mshowfatChain(image, "::FAR.DAT");
        // front() of an empty vector is undefined, so this check must precede the next.
        ASSERT_FALSE(far.empty());
        ASSERT_GT(far.front(), 0xFFFFu);
    }

    int quiet(const std::string& command) { return runCommand(command + " >/dev/null 2>&1").status; }

    ProgramRun run(const std::string& keys) {
        ProgramRun r;
        auto loaded = loadSparseImage(image);
        // The pointer is taken before the move hands the volume to the machine. It owns nothing:
        // it holds good while the ProgramRun returned here lives, and the next run replaces it.
        volume = loaded.get();
        putFat32OnDrive(*r.machine, 0, std::move(loaded));
        EXPECT_TRUE(r.run("RET F3 " + keys));
        return r;
    }

    std::uint32_t sectorOf(std::uint32_t cluster) const {
        // Cluster 2 is the first of the data area, and mkfs.fat was told 8 sectors to a cluster:
        // cluster 5 starts 24 sectors after firstDataSector.
        return static_cast<std::uint32_t>(layout.firstDataSector + (cluster - 2) * 8);
    }
    std::string xxd(std::uint64_t offset) const {
        std::string hex = runCommand("xxd -p -s " + std::to_string(offset) + " -l 128 '" + image + "'").output;
        // xxd -p breaks its output after 30 bytes, so 128 bytes come in five lines that must be
        // joined into 256 digits.
        std::erase(hex, '\n');
        return hex;
    }

    TempDir folder;
    std::string image;
    FsckLayout layout;
    std::vector<std::uint32_t> far;
    SparseVolume* volume = nullptr;
};

TEST_F(Fat32SectorMode, GoToAClusterPast65535ShowsWhatXxdReadsWithItsNumberInFull) {
    ProgramRun shown = run("F4 \"" + std::to_string(far.front()) + "\" RET PGDN");
    const std::uint32_t sector = sectorOf(far.front());
    EXPECT_EQ(shownBlock(shown), xxd(std::uint64_t{sector} * 512 + 128));
    EXPECT_EQ(shown.row(22), widePositionLine(numberWithHex(far.front()), numberWithHex(sector)));
    EXPECT_EQ(shown.row(23), wideSizeLine(layout.totalSectors));
    EXPECT_EQ(shown.errorSounds(), 0u);
}

TEST_F(Fat32SectorMode, TheVolumesClustersAreReachedAndThosePastItRefused) {
    // Numbering starts at 2, so the last cluster is the count plus 1: 100 clusters would be 2 to
    // 101.
    const auto last = static_cast<std::uint32_t>(layout.clusterCount + 1);
    // The three numbers after the valid one are refused, one sound apiece, and the view stays on
    // the last cluster.
    ProgramRun cluster = run("F4 \"" + std::to_string(last) + "\" RET F4 \"" + std::to_string(last + 1) +
                             "\" RET F4 \"1\" RET F4 \"FFFFFFFH\" RET");
    EXPECT_EQ(cluster.errorSounds(), 3u);
    EXPECT_EQ(cluster.row(22), widePositionLine(numberWithHex(last), numberWithHex(sectorOf(last))));
    EXPECT_EQ(shownBlock(cluster), xxd(std::uint64_t{sectorOf(last)} * 512));
}

TEST_F(Fat32SectorMode, AByteWrittenInFarDatLandsThereAndNowhereElse) {
    const std::string before = (folder.path() / "before.img").string();
    ASSERT_EQ(quiet("cp --sparse=always '" + image + "' '" + before + "'"), 0);
    // The fourth sector of the first cluster, which holds the file's bytes from 3 * 512 = 1536 on;
    // the old value is looked up there below.
    const std::uint32_t sector = sectorOf(far.front()) + 3;
    ProgramRun written = run("F8 \"" + std::to_string(sector) + "\" RET \"4B\" F3 \"y\"");
    EXPECT_EQ(written.errorSounds(), 0u);
    // This has to happen while the run above is alive, as its machine owns the volume.
    storeSparseImage(*volume, image);
    std::istringstream differences(runCommand("cmp -l '" + before + "' '" + image + "'").output);
    const std::vector<std::string> words{std::istream_iterator<std::string>(differences), {}};
    const std::vector<std::uint8_t> data = patterned(64 * 1024, 0x42);
    char oldByte[8];
    std::snprintf(oldByte, sizeof oldByte, "%o", data[3 * 512]);
    EXPECT_EQ(words, (std::vector<std::string>{std::to_string(std::uint64_t{sector} * 512 + 1), oldByte, "113"}));
}

// The cluster field holds the largest cluster number 28 bits give: a boot record that counts
// 0FFFFFFEh data sectors of one-sector clusters, on a disk of that size (sparse), numbers its
// clusters up to 0FFFFFF6h, as 0FFFFFF7h on are the FAT's marks; the sectors after that
// cluster lie in none.
TEST(Fat32ClusterField, TheLargestVolumeShowsCluster0FFFFFF6hAndNoneAfterIt) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "truncate"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
    TempDir folder;
    const std::string image = (folder.path() / "fat32.img").string();
    ASSERT_EQ(runCommand("mkfs.fat -F 32 -s 1 -C '" + image + "' 65536 >/dev/null 2>&1").status, 0);
    const FsckLayout layout = parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
    const std::uint32_t total = static_cast<std::uint32_t>(layout.firstDataSector) + 0x0FFFFFFE;
    // About 137 GB, which is why the product is made in 64 bits. The file grows by a hole and
    // takes hardly any space.
    ASSERT_EQ(runCommand("truncate -s " + std::to_string(std::uint64_t{total} * 512) + " '" + image + "'").status, 0);
    std::FILE* file = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // The boot record keeps its 32-bit sector count at byte 20h, low byte first; the shifts give
    // that order on any host.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
                                   static_cast<std::uint8_t>(total >> 16), static_cast<std::uint8_t>(total >> 24)};
    std::fseek(file, 0x20, SEEK_SET);
    std::fwrite(bytes, 1, 4, file);
    std::fclose(file);

    // Cluster 2 is the first, so cluster 0FFFFFF6h lies 0FFFFFF4h clusters, here also sectors,
    // into the data area.
    const std::uint32_t lastClusterSector = static_cast<std::uint32_t>(layout.firstDataSector) + 0x0FFFFFF4;
    struct Case {
        std::uint32_t sector;
        const char* cluster;
    };
    // The sectors are the last with a cluster, the one right after it and the last of the disk.
    // The latter two can still be shown, without an error sound, but with dashes for the cluster.
    for (const Case& c : {Case{lastClusterSector, "268435446 (0FFFFFF6h)"}, Case{lastClusterSector + 1, "------------"},
                          Case{total - 1, "------------"}}) {
        ProgramRun r;
        putFat32OnDrive(*r.machine, 0, loadSparseImage(image));
        ASSERT_TRUE(r.run("RET F3 F8 \"" + std::to_string(c.sector) + "\" RET"));
        EXPECT_EQ(r.row(22), widePositionLine(c.cluster, numberWithHex(c.sector)));
        // Clusters 2 to 0FFFFFF6h are 0FFFFFF5h in number, fewer than the 0FFFFFFEh data sectors
        // the boot record counts.
        EXPECT_EQ(r.program->geometry.clusterCount, 0x0FFFFFF5u) << "0FFFFFF7h on are the FAT's marks";
        EXPECT_EQ(r.errorSounds(), 0u);
    }
}

}  // namespace
}  // namespace korve::test
