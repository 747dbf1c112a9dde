// Directory mode on FAT32 volumes made by mkfs.fat and filled by mtools: a root of several
// clusters and a sub-directory past cluster 65535 listed as mdir -a and mattrib report them,
// F3 into it and back, and bits set with F4 that mattrib reads back on a volume fsck.fat
// finds clean.
#include <gtest/gtest.h>

#include "support/directory_oracle.h"
#include "support/fat32_cells.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

// Each test and layout gets its own volume, so bits changed by one test cannot show up in
// another's listing.
class Fat32DirectoryMode : public ::testing::TestWithParam<Fat32Cell> {
protected:
    void SetUp() override {
        for (const char* tool : {"fsck.fat", "mmd", "mdel", "mdir", "mattrib", "mshowfat"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        volume = Fat32Volume::make(GetParam());
        ASSERT_TRUE(volume) << "mkfs.fat or mtools failed";
        const std::vector<std::uint32_t> sub = volume->image->clustersOf("::SUB");
        ASSERT_FALSE(sub.empty());
        // A start cluster above 0xFFFF needs both 16-bit halves of SUB's directory entry; with a
        // lower one, the tests would pass even if the high half were ignored.
        ASSERT_GT(sub.front(), 0xFFFFu);
    }

    ProgramRun run(const std::string& keys) {
        ProgramRun r;
        r.withOwnVolume(volume->image->open());
        EXPECT_TRUE(r.run("RET F2 " + keys));
        return r;
    }

    // Null until SetUp fills it; a skip or failed ASSERT there keeps the test body from running,
    // so run() uses it unchecked.
    std::unique_ptr<Fat32Volume> volume;
};

TEST_P(Fat32DirectoryMode, TheRootAndTheFarSubDirectoryAreListedAsMdirAndMattribDo) {
    const auto root = mtoolsEntries(volume->path(), "::");
    ASSERT_EQ(root.size(), 6u + GetParam().emptyFiles) << "FILLER.BIN, FAR.BIN, KEEP1, KEEP2, FRAG.BIN, SUB";
    if (GetParam().emptyFiles > 0) {
        // Entries take 32 bytes: a 512-byte cluster holds 16, so the 17th would start a second
        // cluster.
        ASSERT_GT(root.size() * 32, volume->clusterBytes()) << "the root spans several clusters";
    }
    EXPECT_EQ(listedEntries(run("F2")), root);
    const auto sub = mtoolsEntries(volume->path(), "::/SUB");
    ASSERT_EQ(sub.size(), 4u) << "., .., INNER.BIN, NOTE.TXT";
    EXPECT_EQ(listedEntries(run("F3 \"SUB\" RET F2")), sub);
    EXPECT_EQ(listedEntries(run("F3 \"SUB\" RET F3 \"\\\\\" RET F2")), root) << "back in the root";
    // On FAT32 the ".." entry of a directory directly under the root holds cluster 0, not the
    // root's real cluster number.
    EXPECT_EQ(listedEntries(run("F3 \"sub\" RET F3 \"..\" RET F2")), root) << "back to the parent";
}

TEST_P(Fat32DirectoryMode, BitsSetInTheRootAndTheFarSubDirectoryAreWhatMattribReads) {
    {
        // The letters typed replace the whole set: "-RH" leaves HR without A, and a bare "-"
        // clears everything. The block destroys the run before mattrib reads the image.
        ProgramRun changed = run("F3 \"SUB\" RET F4 \"INNER.BIN -RH\" RET F4 \"NOTE.TXT -\" RET F3 \"\\\\\" RET "
                                 "F4 \"FAR.BIN -S\" RET");
        EXPECT_EQ(changed.row(24), "** ATTRIBUTES MODIFIED **");
        EXPECT_EQ(changed.errorSounds(), 0u);
    }
    struct Case {
        const char* path;
        const char* letters;
    };
    // FRAG.BIN is never named in the keys, so its A must survive.
    for (const Case& c : {Case{"::/SUB/INNER.BIN", "HR"}, Case{"::/SUB/NOTE.TXT", ""}, Case{"::/FAR.BIN", "S"},
                          Case{"::/FRAG.BIN", "A"}})
        EXPECT_EQ(mattribLetters(volume->path(), c.path), c.letters) << c.path;
    const auto check = runCommand("fsck.fat -n " + volume->image->quoted() + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    // Searched separately, so reported differences fail the test even when the exit status is 0.
    EXPECT_EQ(check.output.find("differences"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32DirectoryMode, ::testing::Values(sparse64M, sparse32G, oneFat, unmirrored),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korve::test
