// The DOS directory services on FAT16 volumes of more than 65535 sectors, made by mkfs.fat
// and filled by mtools so that their sub-directories lie past sector 65535, and judged by
// what mdir, mshowfat, mattrib and fsck.fat read there.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "support/directory_oracle.h"
#include "support/fat_oracle.h"
#include "support/scattered_directories.h"
#include "support/tools.h"
#include "support/wide_images.h"

namespace korve::platform {
namespace {

// How a volume is made: mkfs.fat's options and size in kilobytes; clusters from 2 on that it
// marks bad, so that whatever mtools puts on it next lies far out; a large file mtools copies
// first, for the same end; and how many empty files the sub-directory FAR holds, copied in
// batches with a one-byte file into the root after each, so that FAR's chain is scattered.
// FAR\DEEPER holds three files.
struct WideImage {
    const char* name;
    const char* mkfs;
    unsigned kilobytes;
    unsigned badClusters;
    unsigned largeFileMegabytes;
    unsigned filesInFar;
    unsigned batch;
};

void PrintTo(const WideImage& image, std::ostream* os) { *os << image.name; }

const std::array wideImages{
    // 131072 sectors of 1 KB clusters, 65263 of them: FAR begins past cluster 32768.
    WideImage{"SmallClusters", "-s 2", 65536, 0, 36, 150, 20},
    // 4194288 sectors of 64 KB clusters: FAR lies near the volume's end, past sector 3800000,
    // and holds more entries than one cluster of 2048.
    WideImage{"LargestClusters", "-s 128", 2097152, 30000, 0, 2100, 1000},
};

class WideDirectory : public ::testing::TestWithParam<WideImage> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mdir", "mshowfat", "fallocate"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        image = (folder.path() / "wide.img").string();
        ASSERT_NO_FATAL_FAILURE(makeImage(GetParam()));
        layout = test::parseFsckLayout(test::runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
        ASSERT_GT(layout.totalSectors, 0xFFFF);
        auto loaded = test::loadSparseImage(image);
        volume = loaded.get();
        ASSERT_EQ(machine.mount(0, std::move(loaded), "wide", false), std::nullopt);
        dos.setDiskTransferArea(dta);
    }

    void makeImage(const WideImage& recipe) {
        const auto files = folder.path() / "files";
        std::filesystem::create_directory(files);
        const std::string mkfs = "mkfs.fat -F 16 " + std::string(recipe.mkfs) + " -C '" + image + "' " +
                                 std::to_string(recipe.kilobytes);
        ASSERT_EQ(test::runCommand(mkfs + " >/dev/null").status, 0);
        if (recipe.badClusters > 0) {
            ASSERT_NO_FATAL_FAILURE(remakeWithBadClusters(mkfs, recipe.badClusters));
        }
        std::string commands = "cd '" + files.string() + "'";
        if (recipe.largeFileMegabytes > 0)
            commands += " && " + test::largeFileCommand(image, files, recipe.largeFileMegabytes);
        commands += " && " + test::scatteredDirectoryCommands(image, files, recipe.filesInFar, recipe.batch);
        // The large file's clusters hold zeros: holes again, as they were before mcopy.
        commands += " && fallocate -d '" + image + "'";
        const auto made = test::runCommand(commands + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // mkfs.fat reads its list of bad blocks in kilobytes: the first block of each of the
    // clusters 2 to count + 1 of the layout it made the first time.
    void remakeWithBadClusters(const std::string& mkfs, unsigned count) {
        const auto made = test::parseFsckLayout(test::runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
        ASSERT_GT(made.bytesPerCluster, 0);
        const std::string list = (folder.path() / "bad.txt").string();
        std::ofstream blocks(list);
        for (unsigned k = 0; k < count; ++k)
            blocks << (made.firstDataSector * made.bytesPerSector + std::int64_t{k} * made.bytesPerCluster) / 1024
                   << '\n';
        blocks.close();
        std::filesystem::remove(image);
        ASSERT_EQ(test::runCommand(mkfs + " -l '" + list + "' >/dev/null").status, 0);
    }

    std::int64_t firstSectorOf(std::uint32_t cluster) const {
        return layout.firstDataSector + (std::int64_t{cluster} - 2) * (layout.bytesPerCluster / layout.bytesPerSector);
    }

    std::vector<std::string> listing() { return test::searchedNames(dos, dta); }

    test::TempDir folder;
    std::string image;
    test::FsckLayout layout;
    Machine machine{{.arenaParagraphs = 0x1000}};
    Dos& dos = machine.services().dos;
    std::array<std::uint8_t, 128> dta{};
    test::SparseVolume* volume = nullptr;
};

TEST_P(WideDirectory, ChangesIntoSubDirectoriesPastSector65535AndListsWhatMdirLists) {
    const std::vector<std::uint32_t> farChain = test::mshowfatChain(image, "::/FAR");
    const std::vector<std::uint32_t> deeperChain = test::mshowfatChain(image, "::/FAR/DEEPER");
    ASSERT_GE(farChain.size(), 2u);
    ASSERT_EQ(deeperChain.size(), 1u);
    const std::uint32_t far = farChain.front(), deeper = deeperChain.front();
    ASSERT_NE(farChain.back() - far + 1, farChain.size()) << "FAR's chain is scattered";
    ASSERT_GT(firstSectorOf(far), 0xFFFF);
    ASSERT_GT(deeper, farChain.back()) << "DEEPER comes after FAR";
    ASSERT_GT(far, GetParam().badClusters + 1) << "past the clusters marked bad";
    if (GetParam().badClusters == 0) {
        ASSERT_GT(far, 0x8000u) << "past the large file";
    }

    struct Step {
        const char* path;
        const char* mdirPath;
        std::vector<std::uint32_t> current;
    };
    const std::uint32_t f = far, d = deeper;
    for (const Step& step : {Step{"\\FAR\\DEEPER", "::/FAR/DEEPER", {f, d}}, Step{"..", "::/FAR", {f}},
                             Step{"\\", "::/", {}}, Step{"FAR", "::/FAR", {f}},
                             Step{"DEEPER\\..\\DEEPER", "::/FAR/DEEPER", {f, d}}}) {
        ASSERT_TRUE(dos.setCurrentDirectory(step.path)) << step.path;
        EXPECT_EQ(machine.drives[0].currentDirectory, step.current) << step.path;
        const std::vector<std::string> byMdir = test::mdirEntryNames(image, step.mdirPath);
        ASSERT_FALSE(byMdir.empty()) << step.mdirPath;
        EXPECT_EQ(listing(), byMdir) << step.path;
    }
}

TEST_P(WideDirectory, AttributeChangesPastSector65535AreWhatMattribReads) {
    const std::string lastFile = test::farFile(GetParam().filesInFar - 1);
    const std::map<std::uint64_t, std::uint8_t> before = volume->written();
    EXPECT_TRUE(dos.setAttributes("\\FAR\\DEEPER\\LOCKED.TXT", 0x20));
    EXPECT_TRUE(dos.setAttributes("A:\\FAR\\" + lastFile, 0x07));
    ASSERT_TRUE(dos.setCurrentDirectory("\\FAR\\DEEPER"));
    EXPECT_TRUE(dos.setAttributes("HIDDEN.SYS", 0x01));
    EXPECT_FALSE(dos.setAttributes(lastFile, 0x01)) << "not in FAR\\DEEPER";

    // Three bytes changed, each an entry's attribute byte in a sector past 65535.
    auto byteAt = [](const std::map<std::uint64_t, std::uint8_t>& bytes, std::uint64_t offset) {
        const auto found = bytes.find(offset);
        return found == bytes.end() ? std::uint8_t{0} : found->second;
    };
    std::vector<std::uint64_t> changed;
    for (const auto& [offset, value] : volume->written())
        if (value != byteAt(before, offset)) changed.push_back(offset);
    ASSERT_EQ(changed.size(), 3u);
    for (std::uint64_t offset : changed) {
        EXPECT_EQ(offset % 32, 11u) << offset;
        EXPECT_GT(offset / 512, 0xFFFFu) << offset;
    }

    test::storeSparseImage(*volume, image);
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/LOCKED.TXT"), "A");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/" + lastFile), "SHR");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/HIDDEN.SYS"), "R");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/PLAIN.TXT"), "A");
    const auto check = test::runCommand("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_P(WideDirectory, AllocationInformationGivesTheClustersFsckCounts) {
    const AllocationInfo info = dos.allocationInformation(1);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.bytesPerSector, layout.bytesPerSector);
    EXPECT_EQ(std::int64_t{info.sectorsPerCluster} * info.bytesPerSector, layout.bytesPerCluster);
    EXPECT_EQ(info.clusterCount, layout.clusterCount);
    EXPECT_EQ(info.mediaDescriptor, 0xF8);
}

INSTANTIATE_TEST_SUITE_P(Volumes, WideDirectory, ::testing::ValuesIn(wideImages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korve::platform
