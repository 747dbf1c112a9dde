// An in-place --recover of a whole erased tree cut off at each of its writes in turn, as a
// kill, a disk that gives out or a power cut would cut it: whatever it leaves, fsck.fat finds
// no worse than clusters that no entry names, and once they are reclaimed the same --recover
// run again brings back the rest, long names included.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/recover/recover_run.h"
#include "support/erased_tree.h"
#include "support/fat_oracle.h"
#include "support/recording_volume.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

// A volume the test keeps, lent to a run, which owns the volumes on its drives.
class LentVolume final : public platform::Volume {
public:
    explicit LentVolume(platform::Volume& volume) : volume_(volume) {}
    std::uint64_t size() const override { return volume_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override { return volume_.read(offset, into); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override { return volume_.write(offset, from); }
    bool flush() override { return volume_.flush(); }

private:
    platform::Volume& volume_;
};

class RecoverCutOff : public ::testing::TestWithParam<TreeShape> {
protected:
    void SetUp() override {
        tree = ErasedTree::make(GetParam());
        if (!tree) GTEST_SKIP() << "mtools or dosfstools missing";
        erased = (tree->folder() / "erased.img").string();
        ASSERT_EQ(runCommand("cp --sparse=always " + tree->quoted() + " '" + erased + "'").status, 0);
    }

    // The tree's --recover on the image, cut off at write `failing` as CUT says: its status,
    // and the writes it tried.
    std::pair<int, std::size_t> recover(std::optional<std::size_t> failing,
                                        RecordingVolume::Cut cut = RecordingVolume::Cut::WriteFails) const {
        auto volume = tree->open();
        EXPECT_NE(volume, nullptr);
        if (!volume) return {-1, 0};
        RecordingVolume recording(std::move(volume), failing, cut);
        std::FILE* out = std::tmpfile();
        const int status = host::recoverOnVolume({tree->image(), {"/Trip 2019"}, 'S', nullptr},
                                                 std::make_unique<LentVolume>(recording), out);
        std::fclose(out);
        return {status, recording.writes.size()};
    }

    CommandResult fsck() const { return runCommand("fsck.fat -n " + tree->quoted() + " 2>&1"); }

    // mcopy's copy of the tree, file by file, with the long names it reads.
    void expectTheTreeWhole() const {
        const fs::path copy = tree->folder() / "copy";
        fs::remove_all(copy);
        fs::create_directory(copy);
        const auto copied =
            runCommand("mcopy -s -n -m -i " + tree->quoted() + " '::/Trip 2019' '" + copy.string() + "' 2>&1");
        ASSERT_EQ(copied.status, 0) << copied.output;
        for (const TreeFile& file : tree->files) {
            const fs::path path = copy / file.path;
            if (file.isDirectory)
                EXPECT_TRUE(fs::is_directory(path)) << file.path;
            else
                EXPECT_TRUE(readWholeFile(path.string()) == file.data) << file.path;
        }
    }

    std::unique_ptr<ErasedTree> tree;
    std::string erased;
};

INSTANTIATE_TEST_SUITE_P(Volumes, RecoverCutOff, ::testing::Values(treeShapes[1], treeShapes[3]),
                         [](const auto& info) { return info.param.name; });

// A kill keeps what the run wrote before it in the host's cache; a power cut loses what was
// not flushed yet, which is at most the step it cut.
TEST_P(RecoverCutOff, LeavesWhatFsckMendsAndTheSameRunBringsTheRestBack) {
    const auto [status, writes] = recover(std::nullopt);
    ASSERT_EQ(status, 0);
    ASSERT_GT(writes, tree->files.size() * 2) << "at least a FAT copy or the entry, and its long name";
    for (const auto kind : {RecordingVolume::Cut::WriteFails, RecordingVolume::Cut::PowerLost}) {
        for (std::size_t cut = 0; cut < writes; ++cut) {
            SCOPED_TRACE(std::string(kind == RecordingVolume::Cut::PowerLost ? "power lost" : "killed") +
                         " at write " + std::to_string(cut));
            ASSERT_EQ(runCommand("cp --sparse=always '" + erased + "' " + tree->quoted()).status, 0);
            const auto [cutStatus, tried] = recover(cut, kind);
            EXPECT_EQ(cutStatus, 1) << "the program's disk error";
            EXPECT_EQ(tried, cut + 1) << "nothing tried after the failure";

            const CommandResult judged = fsck();
            EXPECT_EQ(worseThanLostClusters(judged.output), std::vector<std::string>{}) << judged.output;
            if (judged.status != 0) {
                const std::string repair = reclaimLostClusters(tree->image());
                const CommandResult repaired = fsck();
                ASSERT_EQ(repaired.status, 0) << judged.output << repair << repaired.output;
            }
            EXPECT_EQ(recover(std::nullopt).first, 0);
            const CommandResult again = fsck();
            EXPECT_EQ(again.status, 0) << again.output;
            ASSERT_NO_FATAL_FAILURE(expectTheTreeWhole());
        }
    }
}

}  // namespace
}  // namespace korve::test
