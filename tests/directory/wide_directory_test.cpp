// Directory mode on a wide FAT16 volume made by mkfs.fat and filled by mtools: a
// sub-directory whose clusters lie past cluster 32768 and sector 65535 is listed as mdir -a
// and mattrib report it, and the bits set in it are what mattrib reads back, on a volume
// fsck.fat finds nothing wrong with.
#include <gtest/gtest.h>

#include "support/directory_oracle.h"
#include "support/program_run.h"
#include "support/wide_image.h"

namespace korve::test {
namespace {

class WideDirectoryMode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!requireTool("mmd") || !requireTool("mattrib") || !requireTool("mdir") || !requireTool("fsck.fat"))
            GTEST_SKIP() << "FAT tools not installed";
        image = WideImage::make(524288, 0, 300);
        if (!image) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
        const std::string i = " -i " + image->quoted() + " ";
        ASSERT_EQ(runCommand("mmd" + i + "::/FAR").status, 0);
        ASSERT_TRUE(image->copyIn(patterned(100, 1), "::/FAR/ONE.TXT"));
        ASSERT_TRUE(image->copyIn(patterned(70000, 2), "::/FAR/TWO.DAT"));
        ASSERT_TRUE(image->copyIn(patterned(10, 3), "::/NEAR.TXT"));
        ASSERT_EQ(runCommand("mattrib" + i + "+h +s ::/FAR/ONE.TXT && mattrib" + i + "+r -a ::/NEAR.TXT").status, 0);
        ASSERT_GT(image->chainOf("::/FAR").front(), 32768);
    }

    ProgramRun run(const std::string& keys) {
        ProgramRun r;
        r.withOwnVolume(image->open());
        EXPECT_TRUE(r.run("RET F2 " + keys));
        return r;
    }

    std::unique_ptr<WideImage> image;
};

TEST_F(WideDirectoryMode, ListsTheRootAndAFarSubDirectoryAsMdirAndMattribDo) {
    const auto root = mtoolsEntries(image->path().string(), "::");
    ASSERT_EQ(root.size(), 3u) << "FILLER.BIN, FAR, NEAR.TXT";
    EXPECT_EQ(listedEntries(run("F2")), root);
    const auto far = mtoolsEntries(image->path().string(), "::/FAR");
    ASSERT_EQ(far.size(), 4u);
    EXPECT_EQ(listedEntries(run("F3 \"far\" RET F2")), far);
}

TEST_F(WideDirectoryMode, BitsSetInAFarSubDirectoryAreWhatMattribReads) {
    {
        ProgramRun changed = run("F3 \"FAR\" RET F4 \"ONE.TXT -R\" RET F4 \"TWO.DAT -HS\" RET");
        EXPECT_EQ(changed.row(24), "** ATTRIBUTES MODIFIED **");
    }
    const std::string path = image->path().string();
    EXPECT_EQ(mattribLetters(path, "::/FAR/ONE.TXT"), "R");
    EXPECT_EQ(mattribLetters(path, "::/FAR/TWO.DAT"), "SH");
    EXPECT_EQ(mattribLetters(path, "::/NEAR.TXT"), "R") << "what was not named stays";
    const auto check = runCommand("fsck.fat -n " + image->quoted() + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
}  // namespace korve::test
