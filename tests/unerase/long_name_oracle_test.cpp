// Long names brought back with their files, on FAT12, FAT16 and FAT32 volumes that mcopy
// filled and mdel and mdeltree emptied: typed with the first letter the long name's
// checksum gives, the file comes back under its long name, as mtools and sleuthkit read it;
// typed with another, it comes back under the short name typed and the long name stays
// erased. fsck.fat finds nothing wrong either way.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <utility>
#include <string>

#include "support/long_name_volume.h"
#include "support/program_run.h"
#include "support/recording_volume.h"
#include "support/wide_image.h"
#include "unerase/fat_image.h"

namespace korve::test {
namespace {

class LongNames : public ::testing::TestWithParam<LongNameShape> {
protected:
    void SetUp() override {
        volume = LongNameVolume::make(GetParam());
        if (!volume) GTEST_SKIP() << "mtools or dosfstools missing";
    }

    // Runs the un-erase on the image file; the status line.
    std::string recover(const ErasedLongFile& file, char letter) {
        ProgramRun run;
        auto opened = openImage(volume->image());
        if (!opened) {
            ADD_FAILURE() << "the image does not open";
            return {};
        }
        run.withOwnVolume(std::move(opened));
        const std::string alias = std::string(1, letter) + file.alias.substr(1);
        const std::string keys = uneraseKeys(file.dosPath(), alias, GetParam().choiceOfStart && !file.isDirectory);
        EXPECT_TRUE(run.run(keys)) << keys;
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << keys << "\n" << run.screenText();
        return run.row(24);
    }

    std::string mtools(const std::string& command) const {
        return runCommand(command + " -i " + volume->quoted() + " 2>/dev/null").output;
    }
    std::string directoryOf(const ErasedLongFile& file) const {
        std::string path = "::";
        for (const std::string& d : file.directories) path += "/" + d;
        return path + "/";
    }

    std::unique_ptr<LongNameVolume> volume;
};

INSTANTIATE_TEST_SUITE_P(Volumes, LongNames, ::testing::ValuesIn(longNameShapes),
                         [](const auto& info) { return info.param.name; });

TEST_P(LongNames, TheSetsOfTheVolumeCrossASectorAndAClusterBoundary) {
    const auto& erased = volume->erased;
    EXPECT_TRUE(volume->setCrosses(erased[0], 512)) << erased[0].longName;
    const auto longest = std::ranges::find_if(erased, [](const ErasedLongFile& f) { return f.longName.size() > 200; });
    ASSERT_NE(longest, erased.end());
    EXPECT_TRUE(volume->setCrosses(*longest, static_cast<std::uint64_t>(volume->layout.bytesPerCluster)));
}

TEST_P(LongNames, ComeBackWithTheFileWhenItsFirstLetterIsTyped) {
    for (const ErasedLongFile& file : volume->erased) {
        SCOPED_TRACE(file.mtoolsPath() + " as " + file.alias);
        EXPECT_EQ(recover(file, file.alias[0]), "*** FILE RECOVERY COMPLETE ***");
    }
    expectFsckClean(volume->image());
    const std::string sleuthkit = requireTool("fls") ? runCommand("fls -r -p -u " + volume->quoted()).output : "";
    for (const ErasedLongFile& file : volume->erased) {
        SCOPED_TRACE(file.mtoolsPath());
        if (!file.isDirectory) {
            EXPECT_TRUE(mtype(volume->image(), file.mtoolsPath()) == asText(file.data));
        }
        // mtools keeps a one-letter name in the short entry alone: it has no long name.
        if (file.longName == "a") continue;
        EXPECT_NE(mtools("mdir '" + directoryOf(file) + "'").find(" " + file.longName + "\n"), std::string::npos);
        if (!sleuthkit.empty()) {
            // fls cuts a name after 208 characters.
            const std::string path = file.mtoolsPath().substr(3);
            const std::string shown = path.size() > 200 ? path.substr(0, 200) : path + "\n";
            EXPECT_NE(sleuthkit.find(":\t" + shown), std::string::npos) << sleuthkit;
        }
    }
}

TEST_P(LongNames, StayErasedWhenAnotherFirstLetterIsTypedAndTheMessageNamesTheRightOne) {
    for (const ErasedLongFile& file : volume->erased) {
        SCOPED_TRACE(file.mtoolsPath() + " as " + file.alias);
        if (file.isDirectory) {
            // Brought back as it was, so that what it held can be reached.
            EXPECT_EQ(recover(file, file.alias[0]), "*** FILE RECOVERY COMPLETE ***");
            continue;
        }
        const char other = file.alias[0] == 'Q' ? 'W' : 'Q';
        const std::string message = recover(file, other);
        if (file.longName == "a")
            EXPECT_EQ(message, "*** FILE RECOVERY COMPLETE ***");
        else
            EXPECT_EQ(message, "*** RECOVERED WITHOUT ITS LONG NAME: FIRST LETTER " + file.alias.substr(0, 1) +
                                   " WOULD RESTORE IT ***");
    }
    expectFsckClean(volume->image());
    for (const ErasedLongFile& file : volume->erased) {
        if (file.isDirectory) continue;
        SCOPED_TRACE(file.mtoolsPath());
        const std::string typed = std::string(1, file.alias[0] == 'Q' ? 'W' : 'Q') + file.alias.substr(1);
        EXPECT_TRUE(mtype(volume->image(), directoryOf(file) + typed) == asText(file.data));
        if (file.longName == "a") continue;
        EXPECT_EQ(mtype(volume->image(), file.mtoolsPath()), "") << "the long name names nothing";
        EXPECT_EQ(mtools("mdir '" + directoryOf(file) + "'").find(file.longName), std::string::npos);
    }
}

// A 1.44 MB diskette in DIR whose "Holiday photos 2019.txt", of DATA, mcopy wrote and mdel
// erased, with AFTER run on it then (a shell command, given the image quoted); the image.
std::string erasedHolidayDiskette(const TempDir& dir, const std::vector<std::uint8_t>& data, const std::string& after) {
    const std::string image = (dir.path() / "holiday.img").string(), quoted = "'" + image + "'";
    writeWholeFile((dir.path() / "data").string(), data);
    const CommandResult made = runCommand("mkfs.fat -C " + quoted + " 1440 >/dev/null && mcopy -i " + quoted + " '" +
                                          (dir.path() / "data").string() + "' '::Holiday photos 2019.txt' && mdel -i " +
                                          quoted + " '::Holiday photos 2019.txt'" + (after.empty() ? "" : " && ") + after);
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// mcopy puts a new file in the first erased entry: the far entry of the erased file's long
// name. What is left of the name is not brought back, and the message says why.
TEST(LongNameCutShort, ASetWhoseFarEntryANewFileTookStaysErasedAndTheFileComesBack) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype", "mdir"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const auto data = patterned(20000, 3);
    writeWholeFile((dir.path() / "empty").string(), {});
    const std::string image = erasedHolidayDiskette(
        dir, data, "mcopy -i '" + (dir.path() / "holiday.img").string() + "' '" + (dir.path() / "empty").string() + "' ::NEW.TXT");
    const std::string quoted = "'" + image + "'";
    const std::vector<std::uint8_t> bytes = readWholeFile(image);
    ASSERT_EQ(std::string(bytes.begin() + 19 * 512, bytes.begin() + 19 * 512 + 11), "NEW     TXT");

    ProgramRun run;
    auto opened = openImage(image);
    ASSERT_TRUE(opened);
    run.withOwnVolume(std::move(opened));
    ASSERT_TRUE(run.run("RET F5 \"y\" \"n\" \"HOLIDA~1.TXT\" RET"));
    EXPECT_EQ(run.row(24), "*** RECOVERED WITHOUT ITS LONG NAME: ITS ENTRIES ARE NOT WHOLE ***");
    expectFsckClean(image);
    EXPECT_TRUE(mtype(image, "::HOLIDA~1.TXT") == asText(data));
    EXPECT_EQ(runCommand("mdir -i " + quoted + " ::").output.find("Holiday"), std::string::npos);
}

// The long name is written last, after the entry, and each step is on the disk before the
// next: the FAT copies together, the entry, the long name. A power cut at the long name's
// write leaves the file back under its short name, which fsck.fat finds nothing wrong with.
TEST(LongNameWrites, TheLongNameIsWrittenLastEachStepOnTheDiskBeforeTheNext) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype", "mdir"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const auto data = patterned(20000, 5);
    const std::string image = erasedHolidayDiskette(dir, data, ""), quoted = "'" + image + "'";
    const std::vector<std::uint8_t> erased = readWholeFile(image);
    const auto recover = [&](std::optional<std::size_t> cut) {
        writeWholeFile(image, erased);
        ProgramRun run;
        auto opened = openImage(image);
        EXPECT_TRUE(opened);
        auto volume = std::make_unique<RecordingVolume>(std::move(opened), cut, RecordingVolume::Cut::PowerLost);
        const RecordingVolume& recorded = *volume;
        run.withOwnVolume(std::move(volume));
        EXPECT_TRUE(run.run("RET F5 \"y\" \"n\" \"HOLIDA~1.TXT\" RET"));
        return std::pair{recorded.writes, recorded.flushedAfter};
    };
    const auto [writes, flushedAfter] = recover(std::nullopt);
    ASSERT_EQ(writes.size(), 4u) << "two FAT copies, the root with the entry, the root with the long name";
    EXPECT_EQ(writes[2].offset, writes[3].offset);
    EXPECT_EQ(flushedAfter, (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_NE(runCommand("mdir -i " + quoted + " ::").output.find("Holiday photos 2019.txt"), std::string::npos);

    recover(3);  // the power goes at the long name's write
    expectFsckClean(image);
    EXPECT_EQ(runCommand("mdir -i " + quoted + " ::").output.find("Holiday"), std::string::npos);
    EXPECT_TRUE(mtype(image, "::HOLIDA~1.TXT") == asText(data));
}

// Two erased files whose aliases differ in their first letter alone: the listing shows each
// long name after its time, cut at the screen's edge, and the one chosen comes back.
TEST(LongNameListing, EachCandidateShowsItsLongNameCutToTheScreen) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mdir"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    const std::string image = (dir.path() / "two.img").string(), quoted = "'" + image + "'";
    const std::string longest = "Xeport two with a name much longer than the screen is wide, of ninety characters.txt";
    writeWholeFile((dir.path() / "data").string(), patterned(1234, 1));
    const std::string copy = "mcopy -i " + quoted + " '" + (dir.path() / "data").string() + "' ";
    ASSERT_EQ(runCommand("mkfs.fat -C " + quoted + " 1440 >/dev/null && " + copy + "'::Report one.txt' && " + copy +
                         "'::" + longest + "' && mdel -i " + quoted + " '::Report one.txt' '::" + longest + "'")
                  .status,
              0);
    auto opened = openImage(image);
    ASSERT_TRUE(opened);
    ProgramRun run;
    run.withOwnVolume(std::move(opened));
    ASSERT_TRUE(run.run("RET F5 \"y\" \"n\" \"xeport~1.txt\" RET \"l\""));
    const std::string screen = run.screenText();
    const auto header = screen.find(" #       FILENAME       SIZE      DATE        TIME    LONG NAME\n");
    ASSERT_NE(header, std::string::npos) << screen;
    const std::string rows = screen.substr(header);
    // Two blanks after the time, then the long name, up to the last column and no further.
    const std::regex line(R"(0([12])\.    \?EPORT~1\.TXT +1234 +[0-9-]+    [0-9:]{8}  ([^\n]*))");
    std::vector<std::string> names(3);
    for (std::sregex_iterator it(rows.begin(), rows.end(), line), end; it != end; ++it)
        names[std::stoul((*it)[1])] = (*it)[2];
    EXPECT_EQ(names[1], "Report one.txt") << rows;
    ASSERT_FALSE(names[2].empty()) << rows;
    EXPECT_EQ(longest.substr(0, names[2].size()), names[2]);
    const std::size_t second = rows.find("\n02.") + 1;
    EXPECT_EQ(rows.find('\n', second) - second, 80u) << "the row ends in column 80";
}

}  // namespace
}  // namespace korve::test
