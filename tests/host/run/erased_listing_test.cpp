// korve --list-erased on volumes that mcopy filled and mdel and mdeltree emptied: the same
// erased files, paths and long names as sleuthkit's fls finds, every line's verdict the
// un-erase's own when it is run with the alias the line gives, and the volume's names made
// safe for the terminal.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/volume_text.h"
#include "support/fat_oracle.h"
#include "support/korve_binary.h"
#include "support/long_name_volume.h"
#include "support/program_run.h"
#include "support/recording_volume.h"
#include "support/wide_image.h"

namespace korve::host {
namespace {

using test::ErasedLongFile;
using test::LongNameShape;
using test::LongNameVolume;
using test::runCommand;

TEST(VolumeText, NothingFromTheVolumeCanActOnTheTerminalOrSplitAField) {
    struct Case {
        std::u16string name;
        std::string shown;
    };
    for (const Case& c : {Case{u"Holiday photos 2019.txt", "Holiday photos 2019.txt"},
                          Case{u"Cr\u00e8me br\u00fbl\u00e9e", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"},
                          Case{u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
                          Case{u"\U0001F600", "\xF0\x9F\x98\x80"},
                          Case{u"a\x1B[2Jb\tc\nd\re\x7F", "a\\u001B[2Jb\\u0009c\\u000Ad\\u000De\\u007F"},
                          Case{u"\u0085\u009B31m", "\\u0085\\u009B31m"},
                          Case{u"abc\u202Etxt.exe", "abc\\u202Etxt.exe"},
                          Case{u"zero\u200Bwidth\u2028line", "zero\\u200Bwidth\\u2028line"},
                          Case{u"back\\slash/and", "back\\\\slash\\x2Fand"},
                          Case{std::u16string(1, char16_t(0xD800)) + u"x", "\\uD800x"},
                          Case{u"\uFFFF", "\\uFFFF"}}) {
        EXPECT_EQ(volumeText(c.name), c.shown);
    }
    // The view always spans 11 bytes, eight of name and three of extension without a dot, so a
    // literal must be padded with spaces to that length.
    const auto name = [](const char* eleven) {
        return std::span(reinterpret_cast<const std::uint8_t*>(eleven), 11);
    };
    EXPECT_EQ(shortNameText(name("HOLIDA~1TXT")), "HOLIDA~1.TXT");
    EXPECT_EQ(shortNameText(name("OLD        ")), "OLD");
    // A short name's bytes above ASCII are shown as the byte itself, \xD4, and not turned into a
    // character as a long name's are.
    EXPECT_EQ(shortNameText(name("CR\xD4MEB~1TXT")), "CR\\xD4MEB~1.TXT");
    EXPECT_EQ(shortNameText(name("A\x1B[2J\\  T\tT")), "A\\x1B[2J\\\\.T\\x09T");
}

// One line of the listing, by its fields.
struct Line {
    // The fields stand in the order of the listing's columns, and parse fills them by position: a
    // new column must go into both and into the header it expects.
    std::string path, longPath, alias, longName, size, date, time, cluster, type, verdict, clusters, starts;
};

std::vector<Line> parse(const std::string& listing) {
    std::vector<Line> lines;
    std::istringstream in(listing);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "path\tlong path\talias\tlong name\tsize\tdate\ttime\tcluster\ttype\tverdict\tclusters\tstarts");
    while (std::getline(in, text)) {
        std::vector<std::string> fields;
        std::istringstream row(text);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        // getline yields nothing after a final tab, so a row whose last column is empty would come
        // out one field short. Empty columns in the middle are kept as they are.
        if (text.ends_with('\t')) fields.emplace_back();
        EXPECT_EQ(fields.size(), 12u) << text;
        // The expectation above records the failure without stopping, so a short row must be left
        // out before fields[11] is read.
        if (fields.size() != 12) continue;
        lines.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7],
                         fields[8], fields[9], fields[10], fields[11]});
    }
    return lines;
}

class ErasedListing : public ::testing::TestWithParam<LongNameShape> {
protected:
    void SetUp() override {
        volume = LongNameVolume::make(GetParam());
        if (!volume) GTEST_SKIP() << "mtools or dosfstools missing";
    }
    std::vector<Line> listing() {
        const auto result = runKorve("--list-erased " + volume->quoted());
        EXPECT_EQ(result.status, 0) << result.output;
        return parse(result.output);
    }
    // The assertion leaves this helper alone and not the test that called it, hence the
    // ASSERT_NO_FATAL_FAILURE around the calls.
    void mtools(const std::string& command) const {
        const auto result = runCommand(command + " 2>&1");
        ASSERT_EQ(result.status, 0) << command << ": " << result.output;
    }

    std::unique_ptr<LongNameVolume> volume;
};

INSTANTIATE_TEST_SUITE_P(Volumes, ErasedListing, ::testing::ValuesIn(test::longNameShapes),
                         [](const auto& info) { return info.param.name; });

// fls shows an erased entry's first character as "_" and cuts a name after 208 characters.
std::string asFlsShowsIt(std::string path) { return path.substr(0, 200); }

TEST_P(ErasedListing, ListsWhatSleuthkitFindsErased) {
    if (!test::requireTool("fls")) GTEST_SKIP() << "sleuthkit missing";
    std::set<std::string> ours, theirs;
    for (const Line& line : listing()) {
        std::string name = line.longName.empty() ? line.alias : line.longName;
        // Without a long name the first letter is lost, and fls prints "_" in its place.
        if (line.longName.empty()) name[0] = '_';
        // fls gives paths without the leading slash: "/A/B" becomes "A/B/", and the root becomes
        // nothing at all.
        const std::string directory = line.longPath == "/" ? "" : line.longPath.substr(1) + "/";
        ours.insert((line.type == "file" ? "r " : "d ") + asFlsShowsIt(directory + name));
    }
    // The star marks an erased entry. A row "r/r * 5:" followed by a tab and "A/b.txt" gives "r
    // A/b.txt", the form built above; the optional "(realloc)" is passed over.
    const std::regex erased(R"(^([rd])/[rd-] \* [0-9]+(\(realloc\))?:\t(.*)$)");
    std::istringstream fls(runCommand("fls -r -d -p " + volume->quoted()).output);
    for (std::string text; std::getline(fls, text);) {
        std::smatch match;
        if (std::regex_match(text, match, erased)) theirs.insert(match[1].str() + " " + asFlsShowsIt(match[3].str()));
    }
    EXPECT_EQ(ours, theirs);
    // The two sets could agree and both miss a file, so their size is also held against what the
    // volume is known to have erased.
    EXPECT_EQ(ours.size(), volume->erased.size());
}

TEST_P(ErasedListing, GivesForEveryFileWhatTheUneraseDoesWithTheAliasItGives) {
    const std::string image = volume->image();
    // Later life on the volume: a file of the name one would come back under, and in a
    // directory of their own a file that takes the first free clusters and an erased
    // directory whose cluster a file took and gave back.
    const std::string source = (volume->folder() / "source").string();
    test::writeWholeFile(source, test::patterned(7000, 3));
    writeAll(volume->folder() / "empty", "");
    const std::string copy = "mcopy -i " + volume->quoted() + " ";
    // On FAT32 mtools allocates after FSInfo's next-free hint: from the volume's start, then.
    auto allocateFromTheStart = [&] {
        // Cluster 2 is the first of the data area, so the next file takes the lowest free
        // clusters, which erased files held before.
        if (GetParam().choiceOfStart) {
            ASSERT_TRUE(test::setNextFreeHint(image, 2));
        }
    };
    // An empty file takes a name but no cluster, so it brings about "name-taken" without touching
    // any erased file's data.
    ASSERT_NO_FATAL_FAILURE(mtools(copy + "'" + (volume->folder() / "empty").string() +
                                   "' '::Holiday photos 2019 with another ending.txt'"));
    allocateFromTheStart();
    ASSERT_NO_FATAL_FAILURE(mtools(copy + "'" + source + "' '::Later files/Newcomer data.bin'"));
    // The file that takes the erased directory's cluster has its entry elsewhere, so that the
    // erased directory's entry stays.
    ASSERT_NO_FATAL_FAILURE(mtools("mmd -i " + volume->quoted() + " '::Later files/Inner'"));
    ASSERT_NO_FATAL_FAILURE(mtools("mmd -i " + volume->quoted() + " '::Later files/Gone dir'"));
    // The directory must be erased before the file below is copied, so that its cluster is free to
    // be taken. Once that file is erased too, the cluster is free again but holds file data, which
    // makes the verdict "directory-gone".
    ASSERT_NO_FATAL_FAILURE(mtools("mdeltree -i " + volume->quoted() + " '::Later files/Gone dir'"));
    allocateFromTheStart();
    ASSERT_NO_FATAL_FAILURE(mtools(copy + "'" + source + "' '::Later files/Inner/Passing.bin'"));
    ASSERT_NO_FATAL_FAILURE(mtools("mdel -i " + volume->quoted() + " '::Later files/Inner/Passing.bin'"));

    // Each line is judged on the volume as it was listed: brought back alone, after the erased
    // directories it lies in.
    const std::string listed = image + ".listed";
    ASSERT_NO_FATAL_FAILURE(mtools("cp --sparse=always " + volume->quoted() + " '" + listed + "'"));
    std::map<std::string, std::string> erasedDirectories;  // \PATH\ALIAS, the keys that bring it back
    auto recover = [&](const std::string& keys, std::string* screen = nullptr) {
        test::ProgramRun run;
        auto recording = std::make_unique<test::RecordingVolume>(volume->open());
        // Moving the pointer does not move the volume, so this reference stays good as long as the
        // run that now owns it, which is until the lambda returns.
        const test::RecordingVolume& recorded = *recording;
        run.withOwnVolume(std::move(recording));
        EXPECT_TRUE(run.run(keys));
        // Keys left over mean that the program asked less than the verdict led the test to expect.
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << keys << "\n" << run.screenText();
        if (screen) *screen = run.screenText();
        return std::pair{run.row(24), recorded.writes.size()};
    };

    std::set<std::string> verdicts;
    for (const Line& line : listing()) {
        SCOPED_TRACE(line.path + " " + line.alias + " " + line.longName + ": " + line.verdict);
        verdicts.insert(line.verdict);
        ASSERT_NO_FATAL_FAILURE(mtools("cp --sparse=always '" + listed + "' " + volume->quoted()));
        // The loop looks up the path's beginnings from the top down: for "\A\B" first "\A", then
        // the whole. For the root it does not run. The break below must come before the step,
        // because npos + 1 is 0 and the search would start over.
        for (std::size_t at = line.path.find('\\', 1); at != std::string::npos || line.path != "\\";
             at = line.path.find('\\', at + 1)) {
            // Directories are entered in the map as their own lines are met, so this relies on the
            // listing naming a directory before what lies in it. One that is not in the map is
            // passed over.
            const auto directory = erasedDirectories.find(line.path.substr(0, at));
            if (directory != erasedDirectories.end()) {
                EXPECT_EQ(recover(directory->second).first.substr(0, 4), "*** ");
            }
            if (at == std::string::npos) break;
        }
        std::string alias = line.alias;
        // The question mark stands for the lost first letter, and the un-erase has to be given a
        // real one.
        if (alias[0] == '?') alias[0] = 'Q';
        const std::string keys = test::uneraseKeys(line.path, alias, line.verdict == "choice");
        // The root is already a backslash, so it is dropped before the alias is joined on: "\" and
        // "A" give "\A", not two backslashes.
        if (line.type == "directory") erasedDirectories[(line.path == "\\" ? "" : line.path) + "\\" + alias] = keys;
        std::string screen;
        const auto [status, writes] = recover(keys, &screen);
        if (line.verdict == "recoverable" || line.verdict == "choice") {
            EXPECT_EQ(status.substr(0, 4), "*** ") << screen;
            const std::string directory = line.longPath == "/" ? "::/" : "::" + line.longPath + "/";
            // mdir shows a short name in the case its entry records.
            auto upper = [](std::string text) {
                for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return text;
            };
            const std::string listed = runCommand("mdir -i " + volume->quoted() + " '" + directory + "'").output;
            if (line.longName.empty())
                EXPECT_NE(upper(listed).find(upper(alias)), std::string::npos) << listed;
            else
                EXPECT_NE(listed.find(line.longName), std::string::npos) << listed;
            // With -n fsck.fat changes nothing, and status 0 means that it found nothing to mend
            // after the recovery.
            const auto fsck = runCommand("fsck.fat -n " + volume->quoted() + " 2>&1");
            EXPECT_EQ(fsck.status, 0) << fsck.output;
        } else {
            EXPECT_EQ(status, "** CAN'T RECOVER THE FILE!!! **") << screen;
            // A refusal must leave the volume alone, and the recording shows that no write was
            // even tried.
            EXPECT_EQ(writes, 0u);
        }
    }
    // On FAT32 a first cluster in use still leaves the free ones of its low word to choose from.
    std::set<std::string> expected{"recoverable", "name-taken", "directory-gone"};
    expected.insert(GetParam().choiceOfStart ? "choice" : "in-use");
    // Equal sets mean that each expected verdict came up at least once and no other did, so no
    // branch above goes untested.
    EXPECT_EQ(verdicts, expected);
}

TEST(ErasedListingRun, RefusesWhatIsNoVolumeAndListsAPartition) {
    test::TempDir dir;
    const std::string missing = (dir.path() / "missing.img").string();
    auto result = runKorve("--list-erased '" + missing + "'");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("korve: " + missing + ": "), std::string::npos) << result.output;
    const std::string zeros = (dir.path() / "zeros.img").string();
    // The size of a 1.44 MB floppy, but with no boot sector: the image opens, so the status is 1
    // and not the 2 of a file that is missing.
    writeAll(zeros, std::string(1474560, '\0'));
    result = runKorve("--list-erased '" + zeros + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("UNKNOWN DISK FORMAT"), std::string::npos) << result.output;

    // A whole disk is no volume: the line says which partitions it holds, and IMAGE@N lists one.
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mdel"})
        if (!test::requireTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::string disk = "'" + (dir.path() / "disk.img").string() + "'";
    writeAll(dir.path() / "data", "some data");
    // The partition's place is given three ways that must agree: sfdisk's default start of sector
    // 2048, mkfs.fat's offset in sectors, and mtools' @@1M in bytes, 2048 * 512 = 1048576.
    ASSERT_EQ(runCommand("truncate -s 64M " + disk + " && printf 'label: dos\\n,32M,c\\n' | sfdisk -q " + disk +
                         " && mkfs.fat -F 16 --offset 2048 " + disk + " 32768 >/dev/null 2>&1 && mcopy -i " + disk +
                         "@@1M '" + (dir.path() / "data").string() + "' '::Part file.txt' && mdel -i " + disk +
                         "@@1M '::Part file.txt'")
                  .status,
              0);
    result = runKorve("--list-erased " + disk);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("@1"), std::string::npos) << result.output;
    // The closing quote is taken off and put back after "@1", so that the partition number is part
    // of the quoted name. Error output is dropped because parse takes the first line for the
    // header.
    result = runCommand("'" KORVE_BINARY "' --list-erased " + disk.substr(0, disk.size() - 1) + "@1' 2>/dev/null");
    EXPECT_EQ(result.status, 0);
    const std::vector<Line> lines = parse(result.output);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    // Erasing overwrote the "P" in the short entry, yet the alias shows it and not a question
    // mark, as the long name still has the letter.
    EXPECT_EQ(lines[0].alias, "PARTFI~1.TXT");
    EXPECT_EQ(lines[0].longName, "Part file.txt");
    EXPECT_EQ(lines[0].verdict, "recoverable");
}

}  // namespace
}  // namespace korve::host
