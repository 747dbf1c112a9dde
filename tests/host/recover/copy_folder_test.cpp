// The files --recover --to DIR makes: names from the volume made safe for the host, nothing
// outside DIR nor through a link planted in it, nothing replaced. And the run's other ends:
// the journal and its undo, --read-only, paths that name nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/recover/copy_folder.h"
#include "support/erased_tree.h"
#include "support/fat_oracle.h"
#include "support/korve_binary.h"

namespace korve::test {
namespace {

namespace fs = std::filesystem;

// A dot on its own line of a path names the folder itself and two dots its parent, so both are
// spelled out as \x2E. Three dots mean nothing to the host and stay, and an empty name becomes "_"
// because a file needs one.
TEST(HostName, KeepsANameWithinOneStepOfDirAndWithinTheHostsLength) {
    EXPECT_EQ(host::hostName("Holiday photos.jpg"), "Holiday photos.jpg");
    EXPECT_EQ(host::hostName("."), "\\x2E");
    EXPECT_EQ(host::hostName(".."), "\\x2E\\x2E");
    EXPECT_EQ(host::hostName("..."), "...");
    EXPECT_EQ(host::hostName(""), "_");
    // 300 bytes of two-byte characters: cut to 255 at a character's start, the extension kept.
    std::string wide;
    // 150 characters of two bytes make 300, and ".jpeg" adds 5. Keeping the extension leaves 255 -
    // 5 = 250 bytes, which is 125 whole characters, so the result is exactly 255.
    for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
    const std::string cut = host::hostName(wide + ".jpeg");
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with("\xC3\xA9.jpeg"));
    EXPECT_EQ(host::hostName(std::string(300, 'a')), std::string(255, 'a'));
    // The number goes before the extension, or at the end where there is none. The dot that begins
    // ".profile" starts no extension.
    EXPECT_EQ(host::withSuffix("photo.jpg", 1), "photo (1).jpg");
    EXPECT_EQ(host::withSuffix("README", 12), "README (12)");
    EXPECT_EQ(host::withSuffix(".profile", 2), ".profile (2)");
    // " (3)" takes 4 bytes, so a name already at the limit gives up its last 4: 251 + 4 = 255.
    EXPECT_EQ(host::withSuffix(std::string(255, 'b') + "", 3), std::string(251, 'b') + " (3)");
}

// Replaces every occurrence of FROM in the image by TO, of the same length.
void patch(const std::string& image, const std::string& from, const std::string& to) {
    std::vector<std::uint8_t> bytes = readWholeFile(image);
    unsigned found = 0;
    // The search goes on behind the bytes just replaced, so a replacement is not matched again.
    // The lengths must agree, since a longer TO would overwrite what follows the name.
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end(); at += from.size(), ++found)
        std::copy(to.begin(), to.end(), at);
    // A name that is not found fails here, before the image is written; otherwise the test would
    // go on with an ordinary name and prove nothing.
    ASSERT_GT(found, 0u) << from;
    writeWholeFile(image, bytes);
}

// Long names are stored as UTF-16, low byte first: "a" becomes 61 00. This holds for ASCII alone,
// where the high byte is zero.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
}

TEST(CopyFolder, WritesNamesFromTheVolumeSafelyAndReplacesNothing) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
        if (!requireTool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir work;
    const std::string image = (work.path() / "v.img").string(), quoted = "'" + image + "'";
    const std::string data = (work.path() / "data").string();
    writeWholeFile(data, {'o', 'n', 'e'});
    auto run = [&](const std::string& command) { ASSERT_EQ(runCommand(command + " 2>&1").status, 0) << command; };
    // Clusters of one sector let the 8 MB volume have some 16000 of them, well within FAT16's
    // range, and make a three-byte file one cluster long.
    run("mkfs.fat -F 16 -s 1 -C " + quoted + " 8192");
    run("mmd -i " + quoted + " ::/Folder ::/Qz");
    // inside.txt and x.txt fit a short name and get no long one, so erasing costs them their first
    // letter: they come back as _nside.txt and _.txt.
    for (const char* path : {"Slash aXb.txt", "Escape cYd.txt", "Holiday.txt", "Folder/inside.txt", "Qz/x.txt"})
        run("mcopy -i " + quoted + " '" + data + "' '::/" + path + "'");
    run("mdel -i " + quoted + " '::/Slash aXb.txt' '::/Escape cYd.txt' ::/Holiday.txt");
    run("mdeltree -i " + quoted + " ::/Folder ::/Qz");
    // The erased long names then spell "Slash a/b.txt", "Escape c<ESC>d.txt" and "..".
    patch(image, utf16("aXb"), utf16("a/b"));
    // A long-name entry holds its characters in runs of 5, 6 and 2. In both file names the three
    // patched letters fall within the run of 6, so their bytes lie side by side and the search can
    // find them. The short names are left alone, and with them the checksum that ties a long name
    // to its entry.
    patch(image, utf16("cYd"), utf16("c") + std::string{'\x1B', '\0'} + utf16("d"));
    // The zero that ends the name is part of the pattern, so that this matches a name of just
    // these two letters and not a longer one.
    patch(image, utf16("Qz") + std::string(2, '\0'), utf16("..") + std::string(2, '\0'));

    // DIR lies one level below "out", so a file that got out through ".." would still land where
    // the listing below looks.
    const fs::path into = work.path() / "out" / "rescued";
    const fs::path outside = work.path() / "out" / "elsewhere";
    fs::create_directories(into);
    fs::create_directories(outside);
    writeWholeFile((into / "Holiday.txt").string(), {'m', 'i', 'n', 'e'});
    // Following this link would put _nside.txt into "elsewhere", which must stay empty.
    fs::create_directory_symlink(outside, into / "Folder");

    const auto result = host::runKorve("--recover " + quoted + " / --to '" + into.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    std::set<std::string> made;
    // The iterator does not enter linked directories, so the link shows up as the single entry
    // "rescued/Folder", and anything written through it would show under "elsewhere".
    for (const auto& entry : fs::recursive_directory_iterator(work.path() / "out"))
        made.insert(entry.path().lexically_relative(work.path() / "out").string());
    EXPECT_EQ(made, (std::set<std::string>{"elsewhere", "rescued", "rescued/Holiday.txt", "rescued/Holiday (1).txt",
                                           "rescued/Folder", "rescued/Folder (1)", "rescued/Folder (1)/_nside.txt",
                                           "rescued/Slash a\\x2Fb.txt", "rescued/Escape c\\u001Bd.txt",
                                           "rescued/\\x2E\\x2E", "rescued/\\x2E\\x2E/_.txt"}))
        << result.output;
    EXPECT_TRUE(readWholeFile((into / "Holiday.txt").string()) == (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(readWholeFile((into / "Holiday (1).txt").string()) == (std::vector<std::uint8_t>{'o', 'n', 'e'}));
    EXPECT_NE(result.output.find("/Holiday.txt\tcopied\t1\tto Holiday (1).txt; a file of its name was in DIR\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("/Folder\tcopied\t1\tas the folder Folder (1)/; DIR held something else of its name\n"),
              std::string::npos)
        << result.output;
    // The volume's names as the lines show them: nothing that acts on a terminal.
    EXPECT_NE(result.output.find("/Escape c\\u001Bd.txt\tcopied"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x1B'), std::string::npos);
}

class RecoverRun : public ::testing::Test {
protected:
    void SetUp() override {
        tree = ErasedTree::make(treeShapes[1]);
        // A skip in SetUp keeps the test's body from running, which is why the tests use the tree
        // without checking it.
        if (!tree) GTEST_SKIP() << "mtools or dosfstools missing";
    }
    // The second argument is a shell command run first, so relative names such as j.jnl and
    // missing.img are looked up in the tree's own folder.
    CommandResult korve(const std::string& arguments) const {
        return host::runKorve(arguments, "cd '" + tree->folder().string() + "'");
    }
    std::string sha256() const { return sha256Of(tree->image()); }
    std::unique_ptr<ErasedTree> tree;
};

TEST_F(RecoverRun, KeepsAJournalThatUndoesTheRecoveryWhole) {
    const std::string before = sha256();
    const auto recovered = korve("--journal j.jnl --recover " + tree->quoted() + " '/Trip 2019'");
    EXPECT_EQ(recovered.status, 0) << recovered.output;
    // Without this, a recovery that changed nothing would pass the comparison after the undo.
    EXPECT_NE(sha256(), before);
    EXPECT_EQ(runCommand("mtype -i " + tree->quoted() + " '::/Trip 2019/Thirteen char'").output.size(), 5000u);
    const auto undone = korve("--undo j.jnl --yes");
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(sha256(), before);
}

TEST_F(RecoverRun, RefusesWhatItCannotDoAndSaysSo) {
    const std::string before = sha256();
    struct Case {
        std::string arguments;
        int status;
        std::string output;  // its beginning
    };
    // Output is compared up to the length of the expected text, so the host's own wording after
    // "korve: missing.img: " is left open. Status 1 stands for paths refused in a run that went
    // ahead, 2 for a run that could not.
    for (const Case& c : std::vector<Case>{
             {"--read-only --recover " + tree->quoted() + " /", 2,
              "korve: " + tree->image() + ": write-protected (--read-only was given): --recover brings files back in "
                                          "place; --to DIR copies them out instead\n"},
             {"--recover " + tree->quoted() + " /Nowhere '/Trip 2019/Nothing here'", 1,
              "/Nowhere\trefused\t0\tnot-found: no erased file or directory, nor any directory, of that name\n"
              "/Trip 2019/Nothing here\trefused\t0\tnot-found"},
             {"--recover missing.img /", 2, "korve: missing.img: "},
             {"--recover " + tree->quoted() + " / --to /dev/null/x", 2, "korve: /dev/null/x: Not a directory"},
         }) {
        const auto result = korve(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
        EXPECT_EQ(result.output.substr(0, c.output.size()), c.output) << c.arguments;
        EXPECT_EQ(sha256(), before) << c.arguments;
    }

    // A folder that cannot take a file ends the run with the host's one line, the file
    // removed again: here a size limit of 4 KB that the first photo passes.
    const fs::path into = tree->folder() / "limited";
    // Passing the limit also raises SIGXFSZ, which by default kills a process. Status 2 and the
    // line below hold only if the run gets the failed write back and can clean up.
    const auto limited = host::runKorve("--recover " + tree->quoted() + " '/Trip 2019' --to '" + into.string() + "'",
                                        "ulimit -f 4");
    EXPECT_EQ(limited.status, 2) << limited.output;
    EXPECT_NE(limited.output.find("korve: " + into.string() + "/Trip 2019/Holiday photos day one.jpg: File too large\n"),
              std::string::npos)
        << limited.output;
    // The folder made on the way stays; just the file that was cut short is removed.
    EXPECT_TRUE(fs::is_directory(into / "Trip 2019"));
    EXPECT_FALSE(fs::exists(into / "Trip 2019" / "Holiday photos day one.jpg"));
    EXPECT_EQ(sha256(), before);
}

}  // namespace
}  // namespace korve::test
