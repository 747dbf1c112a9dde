// File mode's chains on FAT32 volumes made by mkfs.fat and mtools: a chain of more than a
// million clusters and a fragmented one come into the ClusterList's runs as mshowfat lists
// them, a chain that loops ends after no more steps than the volume has clusters, and the
// chain field shows as many whole 8-digit cluster numbers as fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk_fixture.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "support/fat32_drive.h"
#include "support/fat_oracle.h"
#include "support/tools.h"
#include "support/wide_images.h"

namespace korve::test {
namespace {

class Fat32Chain : public DiskTest {
protected:
    Fat32Chain() { EXPECT_TRUE(machine.services().dos.resizeMemoryBlock(0x1000)); }

    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mshowfat", "fallocate", "truncate"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        image = (folder.path() / "fat32.img").string();
    }

    int quiet(const std::string& command) { return runCommand(command + " >/dev/null 2>&1").status; }

    void make(const std::string& mkfs, unsigned kilobytes) {
        ASSERT_EQ(quiet("mkfs.fat -F 32 " + mkfs + " -C '" + image + "' " + std::to_string(kilobytes)), 0);
        layout = parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
    }

    void copyZeros(const std::string& name, const std::string& size) {
        const std::string zeros = (folder.path() / "zeros").string();
        ASSERT_EQ(quiet("truncate -s " + size + " '" + zeros + "'"), 0);
        ASSERT_EQ(quiet("mcopy -o -i '" + image + "' '" + zeros + "' ::" + name), 0);
        ASSERT_EQ(quiet("fallocate --dig-holes '" + image + "'"), 0);
    }

    void load() {
        putFat32OnDrive(machine, 0, loadSparseImage(image));
        p.geometry.drive = 0;
        loadGeometry(p);
        ASSERT_TRUE(p.geometry.fat32);
    }

    std::vector<std::uint32_t> listed() const {
        std::vector<std::uint32_t> chain;
        for (std::size_t i = 0; i < p.clusterList.length(); ++i) chain.push_back(p.clusterList.at(i));
        return chain;
    }

    TempDir folder;
    std::string image;
    FsckLayout layout;
};

TEST_F(Fat32Chain, AChainOfMoreThanAMillionClustersIsTheOneMshowfatLists) {
    ASSERT_NO_FATAL_FAILURE(make("-s 1", 1048576));
    // 100 one-cluster files with every other one deleted leave 50 holes the large file
    // fills first: a chain of 51 runs.
    const std::string one = (folder.path() / "one").string();
    ASSERT_EQ(quiet("truncate -s 512 '" + one + "'"), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(quiet("mcopy -i '" + image + "' '" + one + "' ::F" + std::to_string(i)), 0);
    for (int i = 0; i < 100; i += 2) ASSERT_EQ(quiet("mdel -i '" + image + "' ::F" + std::to_string(i)), 0);
    ASSERT_NO_FATAL_FAILURE(copyZeros("BIG.DAT", "600M"));
    const std::vector<std::uint32_t> chain = mshowfatChain(image, "::BIG.DAT");
    ASSERT_GT(chain.size(), 1000000u);
    ASSERT_NO_FATAL_FAILURE(load());

    buildFileChain(p, chain.front());
    EXPECT_EQ(listed(), chain);
    EXPECT_TRUE(isEndOfChain(p, p.clusterList.at(chain.size())));
    EXPECT_EQ(p.clusterList.at(chain.size()), 0x0FFFFFFFu) << "the end value mkfs.fat's tools write";
}

// The last cluster's entry is made to point back at the file's first cluster: the walk goes
// round until it has taken as many steps as the volume has clusters, or until each lap's run
// has filled the block's 16384, and ends with the list's own end value.
TEST_F(Fat32Chain, ALoopingChainEndsAtTheStepGuardOrWhenTheRunsFillTheBlock) {
    ASSERT_NO_FATAL_FAILURE(make("-s 1", 65536));
    struct Case {
        const char* name;
        unsigned lap;  // clusters, of 512 bytes
        std::size_t length;
    };
    const Case cases[] = {
        {"16 clusters a lap: 8064 laps, the step guard", 16, static_cast<std::size_t>(layout.clusterCount)},
        {"4 clusters a lap: the runs fill the block", 4, 16384 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "LOOP" + std::to_string(c.lap) + ".DAT";
        ASSERT_NO_FATAL_FAILURE(copyZeros(name, std::to_string(c.lap * 512)));
        const std::vector<std::uint32_t> chain = mshowfatChain(image, "::" + name);
        ASSERT_EQ(chain.size(), c.lap);
        for (long copy = 0; copy < layout.fatCount; ++copy) {
            std::FILE* file = std::fopen(image.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            const long offset = (layout.firstFatSector + copy * layout.sectorsPerFat) * layout.bytesPerSector +
                                static_cast<long>(chain.back()) * 4;
            const std::uint8_t entry[4] = {static_cast<std::uint8_t>(chain.front()),
                                           static_cast<std::uint8_t>(chain.front() >> 8), 0, 0};
            std::fseek(file, offset, SEEK_SET);
            std::fwrite(entry, 1, 4, file);
            std::fclose(file);
        }
        ASSERT_NO_FATAL_FAILURE(load());
        buildFileChain(p, chain.front());
        EXPECT_EQ(p.clusterList.length(), c.length);
        for (std::size_t i = 0; i < 3 * c.lap; ++i) EXPECT_EQ(p.clusterList.at(i), chain[i % c.lap]) << i;
        EXPECT_EQ(p.clusterList.at(p.clusterList.length() - 1), chain[(c.length - 1) % c.lap]);
        EXPECT_EQ(p.clusterList.at(p.clusterList.length()), 0x0FFFFFFFu);
    }
}

// Past cluster 65535 the chain field shows each cluster with eight hex digits: the one shown
// and the four after it, which fill the field's 54 columns whole.
TEST_F(Fat32Chain, TheChainFieldShowsAsManyWholeClusterNumbersAsFit) {
    ASSERT_NO_FATAL_FAILURE(make("-s 1", 65536));
    ASSERT_NO_FATAL_FAILURE(copyZeros("ZEROS.DAT", "40M"));
    const std::string one = (folder.path() / "one").string();
    ASSERT_EQ(quiet("truncate -s 3072 '" + one + "'"), 0);
    ASSERT_EQ(quiet("mcopy -i '" + image + "' '" + one + "' ::FAR.DAT"), 0);
    const std::vector<std::uint32_t> chain = mshowfatChain(image, "::FAR.DAT");
    ASSERT_EQ(chain.size(), 6u);
    ASSERT_GT(chain.front(), 0xFFFFu);
    ASSERT_NO_FATAL_FAILURE(load());
    buildFileChain(p, chain.front());
    p.editor.editorMode = EditorMode::FileMode;
    auto hex = [](std::uint32_t cluster) {
        char text[16];
        std::snprintf(text, sizeof text, "%08Xh", cluster);
        return std::string(text);
    };
    p.position.chainIndex = 0;
    drawChainField(p);
    EXPECT_EQ(line(23).substr(21), hex(chain[0]) + " " + hex(chain[1]) + " " + hex(chain[2]) + " " + hex(chain[3]) +
                                       " " + hex(chain[4]));
    p.position.chainIndex = 3;
    drawChainField(p);
    EXPECT_EQ(line(23).substr(21), hex(chain[3]) + " " + hex(chain[4]) + " " + hex(chain[5]));
}

}  // namespace
}  // namespace korve::test
