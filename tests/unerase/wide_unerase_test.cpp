// Un-erase on a wide FAT16 volume made by mkfs.fat, filled by mcopy and emptied by mdel:
// files of megabytes whose clusters lie past cluster 32768 and sector 65535 come back whole
// (mtype reads what was copied in) on a volume fsck.fat finds nothing wrong with, and a
// file whose first cluster a later one took is refused with the image left as it was.
#include <gtest/gtest.h>

#include "support/fat_oracle.h"
#include "support/program_run.h"
#include "support/wide_image.h"
#include "unerase/fat_image.h"

namespace korve::test {
namespace {

class WideUnerase : public ::testing::Test {
protected:
    void SetUp() override {
        if (!requireTool("mdel") || !requireTool("mmd") || !requireTool("mtype") || !requireTool("fsck.fat"))
            GTEST_SKIP() << "FAT tools not installed";
        image = WideImage::make(524288, 0, 300);
        if (!image) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
    }
    void tool(const std::string& command) {
        ASSERT_EQ(runCommand(command + " -i " + image->quoted() + " 2>&1").status, 0) << command;
    }
    // The status line after the keys.
    std::string korve(const std::string& keys) {
        ProgramRun run;
        run.withOwnVolume(image->open());
        EXPECT_TRUE(run.run(keys));
        EXPECT_EQ(run.frontend->keysLeft(), 0u);
        return run.row(24);
    }

    std::unique_ptr<WideImage> image;
};

TEST_F(WideUnerase, FilesOfMegabytesPastCluster32768ComeBackWholeInTheRootAndInASubDirectory) {
    const auto report = patterned(5 << 20, 7), deep = patterned((3 << 20) + 1234, 9);
    tool("mmd ::SUB");
    ASSERT_TRUE(image->copyIn(patterned(100, 1), "::KEEP.TXT"));
    ASSERT_TRUE(image->copyIn(report, "::REPORT.TXT"));
    ASSERT_TRUE(image->copyIn(deep, "::SUB/DEEP.TXT"));
    ASSERT_GT(image->chainOf("::REPORT.TXT").front(), 32768);
    ASSERT_GT(image->chainOf("::SUB/DEEP.TXT").front(), 32768);
    tool("mdel ::REPORT.TXT ::SUB/DEEP.TXT");
    ASSERT_EQ(mtype(image->path(), "::REPORT.TXT"), "");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"xeport.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"sub\" RET \"DEEP.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");

    expectFsckClean(image->path());
    EXPECT_TRUE(mtype(image->path(), "::XEPORT.TXT") == asText(report));
    EXPECT_TRUE(mtype(image->path(), "::SUB/DEEP.TXT") == asText(deep));
    EXPECT_TRUE(mtype(image->path(), "::KEEP.TXT") == asText(patterned(100, 1)));
}

TEST_F(WideUnerase, AFileWhoseFirstClusterALaterFileTookIsRefusedAndTheImageStaysAsItWas) {
    tool("mmd ::SUB");
    ASSERT_TRUE(image->copyIn(patterned(2 << 20, 3), "::OLD.TXT"));
    tool("mdel ::OLD.TXT");
    ASSERT_TRUE(image->copyIn(patterned(1000, 4), "::SUB/NEW.TXT"));
    const auto before = image->snapshot("before.img");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD.TXT\" RET"), "** CAN'T RECOVER THE FILE!!! **");
    EXPECT_EQ(runCommand("cmp '" + before.string() + "' " + image->quoted() + " && echo same").output, "same\n");
    expectFsckClean(image->path());
}

}  // namespace
}  // namespace korve::test
