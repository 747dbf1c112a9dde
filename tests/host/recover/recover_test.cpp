// korve --recover on trees of long-named files that mcopy wrote and mdeltree erased: in place
// judged by mtools and fsck.fat, copied out with --to judged by cmp and by sleuthkit's icat,
// which recovers an erased file by the same rule of free clusters in a row, with the image's
// bytes unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/erased_tree.h"
#include "support/fat_oracle.h"
#include "support/korve_binary.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;
using host::runKorve;

struct Line {
    std::string path, done, clusters, note;
};

// The lines of a run, and its summary last.
struct Output {
    std::vector<Line> lines;
    std::string summary;
};

Output parse(const std::string& text) {
    Output out;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> fields;
        std::istringstream split(row);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() == 4)
            out.lines.push_back({fields[0], fields[1], fields[2], fields[3]});
        else
            out.summary = row;
    }
    return out;
}

// The time the tree's files were given, as the host's clock counts it.
std::time_t treeTime() {
    std::tm parts{};
    std::istringstream(treeFileTime) >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// Every file of the tree that comes back under its long name; small.txt has none.
bool hasLongName(const TreeFile& file) { return !file.path.ends_with("small.txt"); }

class RecoverTree : public ::testing::TestWithParam<TreeShape> {
protected:
    void SetUp() override {
        tree = ErasedTree::make(GetParam());
        if (!tree) GTEST_SKIP() << "mtools or dosfstools missing";
    }
    std::unique_ptr<ErasedTree> tree;
};

INSTANTIATE_TEST_SUITE_P(Volumes, RecoverTree, ::testing::ValuesIn(treeShapes),
                         [](const auto& info) { return info.param.name; });

TEST_P(RecoverTree, BringsTheErasedTreeBackInPlaceWithItsLongNames) {
    // small.txt has no long name: the letter given brings it back as SMALL.TXT, in its case.
    const auto result = runKorve("--recover " + tree->quoted() + " '/Trip 2019' --first-letter S");
    EXPECT_EQ(result.status, 0) << result.output;
    const Output out = parse(result.output);
    ASSERT_EQ(out.lines.size(), tree->files.size()) << result.output;
    const long cluster = parseFsckLayout(runCommand("fsck.fat -n -v " + tree->quoted() + " 2>&1").output).bytesPerCluster;
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        const TreeFile& file = tree->files[i];
        EXPECT_EQ(out.lines[i].done, "recovered") << result.output;
        const std::string expected = hasLongName(file) ? file.path : "Trip 2019/Nested folder/SMALL.TXT";
        EXPECT_EQ(out.lines[i].path, "/" + expected);
        const std::size_t clusters = file.isDirectory ? 1 : (file.data.size() + cluster - 1) / cluster;
        EXPECT_EQ(out.lines[i].clusters, std::to_string(clusters)) << out.lines[i].path;
    }
    EXPECT_EQ(out.summary, std::to_string(tree->files.size()) + " recovered, 0 refused");

    const auto fsck = runCommand("fsck.fat -n " + tree->quoted() + " 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const std::string listing = runCommand("mdir -/ -i " + tree->quoted() + " '::/Trip 2019'").output;
    for (const TreeFile& file : tree->files) {
        const std::string name = file.path.substr(file.path.rfind('/') + 1);
        EXPECT_NE(listing.find(hasLongName(file) ? name : "small    txt"), std::string::npos) << name << "\n" << listing;
        if (file.isDirectory) continue;
        const auto typed = runCommand("mtype -i " + tree->quoted() + " '::/" + file.path + "'");
        EXPECT_TRUE(typed.output == std::string(file.data.begin(), file.data.end())) << file.path;
    }

    // Run again, the tree is a live directory with nothing erased under it.
    const auto again = runKorve("--recover " + tree->quoted() + " '/Trip 2019'");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output, "/Trip 2019\tnone\t0\tnothing erased under it\n0 recovered, 0 refused\n");
}

TEST_P(RecoverTree, CopiesTheTreeOutLeavingTheImageAsItWas) {
    const std::string before = sha256Of(tree->image());
    const fs::path into = tree->folder() / "rescued";
    const auto result = runKorve("--recover " + tree->quoted() + " / --to '" + into.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(sha256Of(tree->image()), before);
    const Output out = parse(result.output);
    EXPECT_EQ(out.lines.size(), tree->files.size()) << result.output;
    EXPECT_EQ(out.summary, std::to_string(tree->files.size()) + " copied, 0 refused");
    for (const Line& line : out.lines) EXPECT_EQ(line.done, "copied") << line.path;

    // Every file under its long name, small.txt under its alias with the default letter.
    std::set<std::string> expected, found;
    for (const TreeFile& file : tree->files) {
        const std::string path = hasLongName(file) ? file.path : "Trip 2019/Nested folder/_mall.txt";
        expected.insert(path);
        const fs::path copy = into / path;
        if (file.isDirectory) {
            EXPECT_TRUE(fs::is_directory(copy)) << path;
            continue;
        }
        EXPECT_TRUE(readWholeFile(copy.string()) == file.data) << path;
        struct stat status {};
        ASSERT_EQ(::stat(copy.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mtime, treeTime()) << path;
    }
    for (const auto& entry : fs::recursive_directory_iterator(into))
        found.insert(entry.path().lexically_relative(into).string());
    EXPECT_EQ(found, expected);

    // Sleuthkit's own recovery of each erased file gives the same bytes.
    if (!requireTool("fls") || !requireTool("icat")) GTEST_SKIP() << "sleuthkit missing";
    const std::regex erasedFile(R"(^r/r \* ([0-9]+)(\(realloc\))?:\t(.*)$)");
    std::istringstream fls(runCommand("fls -r -p " + tree->quoted()).output);
    unsigned judged = 0;
    for (std::string row; std::getline(fls, row);) {
        std::smatch match;
        if (!std::regex_match(row, match, erasedFile)) continue;
        std::string path = match[3].str();
        if (path.ends_with("MALL.TXT") || path.ends_with("mall.txt")) path = "Trip 2019/Nested folder/_mall.txt";
        const std::string theirs = (tree->folder() / "icat.out").string();
        ASSERT_EQ(runCommand("icat " + tree->quoted() + " " + match[1].str() + " > '" + theirs + "'").status, 0);
        EXPECT_TRUE(readWholeFile(theirs) == readWholeFile((into / path).string())) << path;
        ++judged;
    }
    EXPECT_EQ(judged, tree->files.size() - 3) << "every file but the three folders";
}

// Paths name entries by long name or alias in either case; the erased directories they go
// through come back first; a letter typed in an alias is the one it comes back with.
TEST(RecoverPaths, NameEntriesByLongNameOrAliasAndTakeTheDirectoriesOnTheWay) {
    auto tree = ErasedTree::make(treeShapes[1]);
    if (!tree) GTEST_SKIP() << "mtools or dosfstools missing";
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> paths;  // of the lines, and what each did
    };
    const std::string deeper = "/Trip 2019/Nested folder/Deeper";
    for (const Case& c : std::vector<Case>{
             {"'/TRIP 2019/nested FOLDER/deeper'", 0,
              {"/Trip 2019 copied", "/Trip 2019/Nested folder copied", deeper + " copied",
               deeper + "/Deepest file.bin copied"}},
             {"'\\TRIP20~1\\NESTED~1\\small.txt'", 0,
              {"/Trip 2019 copied", "/Trip 2019/Nested folder copied", "/Trip 2019/Nested folder/SMALL.TXT copied"}},
             {"'/Trip 2019/Nested folder/?MALL.TXT' --first-letter q", 0,
              {"/Trip 2019 copied", "/Trip 2019/Nested folder copied", "/Trip 2019/Nested folder/QMALL.TXT copied"}},
             // Two paths of one tree: each entry once, directories first.
             {"'/Trip 2019/Thirteen char' '/Trip 2019/Thirteen char' /Nowhere/x", 1,
              {"/Nowhere/x refused", "/Trip 2019 copied", "/Trip 2019/Thirteen char copied"}},
         }) {
        SCOPED_TRACE(c.arguments);
        TempDir into;
        const auto result =
            runKorve("--recover " + tree->quoted() + " " + c.arguments + " --to '" + into.path().string() + "'");
        EXPECT_EQ(result.status, c.status) << result.output;
        std::vector<std::string> paths;
        for (const Line& line : parse(result.output).lines) paths.push_back(line.path + " " + line.done);
        EXPECT_EQ(paths, c.paths) << result.output;
    }
}

// On a FAT32 volume of more than 65535 clusters every file in the first 65536 has a first
// cluster of high word 0, which a deleter may have cleared: several free clusters may be
// where it begins. In place it is refused, naming them, unless --take-likeliest asks for the
// likeliest, which a copy always takes.
TEST(RecoverChoice, RefusesAChoiceInPlaceAndCopiesTheLikeliest) {
    auto tree = ErasedTree::make({"Fat32Of1Gb", "-F 32", 1048576});
    if (!tree) GTEST_SKIP() << "mtools or dosfstools missing";
    const fs::path into = tree->folder() / "rescued";
    const std::string before = sha256Of(tree->image());
    const auto copied = runKorve("--recover " + tree->quoted() + " '/Trip 2019' --to '" + into.string() + "'");
    EXPECT_EQ(copied.status, 0) << copied.output;
    EXPECT_EQ(sha256Of(tree->image()), before);
    for (const Line& line : parse(copied.output).lines) {
        EXPECT_EQ(line.done, "copied") << line.path;
        const bool data = line.clusters != "0" && line.note.find("as the folder") == std::string::npos;
        EXPECT_EQ(line.note.find("; the likeliest of 4 free clusters where it may begin") != std::string::npos, data)
            << line.note;
    }
    for (const TreeFile& file : tree->files)
        if (!file.isDirectory && hasLongName(file)) {
            EXPECT_TRUE(readWholeFile((into / file.path).string()) == file.data) << file.path;
        }

    const auto inPlace = runKorve("--recover " + tree->quoted() + " '/Trip 2019'");
    EXPECT_EQ(inPlace.status, 1) << inPlace.output;
    const Output out = parse(inPlace.output);
    unsigned refused = 0;
    for (const Line& line : out.lines) {
        const bool data = line.note.find("a directory") == std::string::npos && line.note != "an empty file";
        EXPECT_EQ(line.done, data ? "refused" : "recovered") << line.path << ": " << line.note;
        if (!data) continue;
        ++refused;
        EXPECT_TRUE(std::regex_search(line.note, std::regex("^choice: 4 free clusters may be where it begins, the "
                                                            "likeliest first; the un-erase asks which: [0-9A-F]{8}h "
                                                            "([0-9A-F]{8}h \\(zeros\\) ?){3}$")))
            << line.note;
    }
    EXPECT_EQ(out.summary, std::to_string(out.lines.size() - refused) + " recovered, " + std::to_string(refused) +
                               " refused");
    const auto fsck = runCommand("fsck.fat -n " + tree->quoted() + " 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // The refused files, in place, from the candidate the copy took.
    const auto taken = runKorve("--recover " + tree->quoted() + " '/Trip 2019' --take-likeliest");
    EXPECT_EQ(taken.status, 0) << taken.output;
    const Output takenOut = parse(taken.output);
    EXPECT_EQ(takenOut.summary, std::to_string(refused) + " recovered, 0 refused") << taken.output;
    for (const Line& line : takenOut.lines) {
        EXPECT_EQ(line.done, "recovered") << line.path;
        EXPECT_NE(line.note.find("; the likeliest of 4 free clusters where it may begin"), std::string::npos) << line.note;
    }
    for (const TreeFile& file : tree->files)
        if (!file.isDirectory && hasLongName(file)) {
            const auto typed = runCommand("mtype -i " + tree->quoted() + " '::/" + file.path + "'");
            EXPECT_TRUE(typed.output == std::string(file.data.begin(), file.data.end())) << file.path;
        }
    const auto fsckAfter = runCommand("fsck.fat -n " + tree->quoted() + " 2>&1");
    EXPECT_EQ(fsckAfter.status, 0) << fsckAfter.output;
}

}  // namespace
}  // namespace korve::test
