// What keeps --undo from being turned against the user: it shows what it will write and asks
// (or takes --yes), refuses a journal someone else could have written or that a link leads
// to, refuses an image that is no longer the file the journal's writes went to, and writes
// nothing when a sector changed while it waited for the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/journal/journal.h"
#include "support/korve_binary.h"
#include "support/pty.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t sector = 512;

class UndoSafety : public KorveBinaryTest {
protected:
    void SetUp() override {
        // A file of the user's that is no disk image, and a journal that would write into it
        // what another program chose: before-bytes of its choice, after-bytes the file holds.
        for (int line = 0; line < 40; ++line) startup += "export PATH=$HOME/bin:$PATH # line " + std::to_string(line) + "\n";
        startup.resize(4 * sector, '#');
        writeAll(at("profile"), startup);
        writeJournal("undo.log", "PWNED");
    }

    std::string path() const { return fs::canonical(at("profile")).string(); }

    // A journal of one record over sectors 1 and 2 of the profile, of the given version.
    void writeJournal(const std::string& name, const std::string& payload, std::uint32_t version = journalVersion) {
        const int fd = ::open(at("profile").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto image = journalImageOf(fd, at("profile"), startup.size(), 0);
        ::close(fd);
        ASSERT_TRUE(std::holds_alternative<JournalImage>(image));
        JournalRecord record{std::get<JournalImage>(image), sector, {}, {}};
        std::string before = payload;
        before.resize(2 * sector, '!');
        record.before.assign(before.begin(), before.end());
        record.after.assign(startup.begin() + sector, startup.begin() + 3 * sector);
        writeAll(at(name), encodeJournalHeader(version) + encodeJournalRecord(record, version));
        fs::permissions(at(name), fs::perms::owner_read | fs::perms::owner_write);
    }

    void expectRefused(const Outcome& o, const std::string& line) {
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "korve: " + line + "\n");
        EXPECT_TRUE(readAll(at("profile")) == startup) << "the profile was written";
    }

    // korve --undo in a terminal of its own, answering ANSWER to its question; what it showed.
    std::string answered(const std::string& answer) {
        const std::string folder = dir.path().string();
        return test::converse(
            [&] {
                if (::chdir(folder.c_str()) == 0) ::execl(KORVE_BINARY, "korve", "--undo", "undo.log", nullptr);
                ::_exit(127);
            },
            {{"(y or n)? ", answer + "\r"}}, "");
    }

    std::string startup;
};

// The line names the file, the sectors and what stands there; without a terminal to ask on
// and without --yes, nothing is written.
TEST_F(UndoSafety, TheUndoShowsWhatItWillWriteAndWritesNothingUnasked) {
    const Outcome o = korve("--undo undo.log");
    EXPECT_EQ(o.out, path() + ": 2 sectors to put back, where there is no FAT volume\n");
    expectRefused(o, "undo.log: nothing was restored: --undo asks before it writes, and its input is no terminal "
                     "(--yes answers for a script)");
}

TEST_F(UndoSafety, AtATerminalOnlyYesPutsTheSectorsBack) {
    for (const char* no : {"n", "", "yess", "q"}) {
        SCOPED_TRACE(std::string("answered ") + no);
        const std::string shown = answered(no);
        EXPECT_NE(shown.find(path() + ": 2 sectors to put back, where there is no FAT volume"), std::string::npos) << shown;
        EXPECT_NE(shown.find("korve: undo.log: nothing was restored (not confirmed)"), std::string::npos) << shown;
        EXPECT_TRUE(readAll(at("profile")) == startup);
    }
    const std::string shown = answered(" Y ");
    EXPECT_NE(shown.find(path() + ": restored 2 sectors (1 write undone)"), std::string::npos) << shown;
    EXPECT_EQ(readAll(at("profile")).substr(sector, 5), "PWNED");
}

TEST_F(UndoSafety, YesAnswersForAScript) {
    const Outcome o = korve("--yes --undo undo.log");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, path() + ": 2 sectors to put back, where there is no FAT volume\n" + path() +
                         ": restored 2 sectors (1 write undone)\n");
    EXPECT_EQ(readAll(at("profile")).substr(sector, 5), "PWNED");
}

// The journal decides what is written and where: it must be the user's (or root's), and no
// one else may write it; a link to it is not followed. --force waives none of that.
TEST_F(UndoSafety, AJournalOthersMayWriteOrALinkToOneIsRefused) {
    for (const fs::perms mode : {fs::perms(0664), fs::perms(0646), fs::perms(0622)}) {
        fs::permissions(at("undo.log"), mode);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        expectRefused(korve("--undo undo.log --yes --force"),
                      std::string("undo.log: others may write it (mode ") + octal +
                          "; anyone who may write it could choose what --undo writes: chmod go-w it); nothing was "
                          "restored");
    }
    fs::permissions(at("undo.log"), fs::perms(0644));  // read by others: harmless
    EXPECT_EQ(korve("--undo undo.log").out, path() + ": 2 sectors to put back, where there is no FAT volume\n");

    fs::create_symlink(at("undo.log"), at("link.log"));
    expectRefused(korve("--undo link.log --yes"), "link.log: is a symbolic link (a journal is never reached through "
                                                  "one: name the file itself); nothing was restored");

    if (::geteuid() != 0) GTEST_SKIP() << "not root: no journal of another user's to try";
    ASSERT_EQ(::chown(at("undo.log").c_str(), 65534, 65534), 0);
    const Outcome theirs = korve("--undo undo.log --yes --force");
    EXPECT_EQ(theirs.status, 2);
    EXPECT_TRUE(theirs.err.starts_with("korve: undo.log: belongs to ")) << theirs.err;
    EXPECT_TRUE(theirs.err.ends_with(", not to you (--undo writes what a journal holds into the files it names, so it "
                                     "takes only a journal of yours); nothing was restored\n"))
        << theirs.err;
    EXPECT_TRUE(readAll(at("profile")) == startup);
}

// The journal names the file its writes went to by device and inode: another file put in its
// place (a copy moved over it, a link) is refused by name, --force or not.
TEST_F(UndoSafety, AFileThatIsNoLongerTheOneWrittenIsRefused) {
    struct stat before {};
    ASSERT_EQ(::stat(at("profile").c_str(), &before), 0);
    writeAll(at("copy"), startup);
    fs::rename(at("copy"), at("profile"));
    struct stat after {};
    ASSERT_EQ(::stat(at("profile").c_str(), &after), 0);
    expectRefused(korve("--undo undo.log --yes --force"),
                  path() + ": not the file the journal's writes went to (they went to " +
                      describeIdentity(identityOf(before)) + ", this is " + describeIdentity(identityOf(after)) +
                      "); nothing was restored");
    EXPECT_NE(describeIdentity(identityOf(before)), describeIdentity(identityOf(after)));
}

// A journal of the first version names its images by path alone, and is undone all the same.
TEST_F(UndoSafety, AJournalOfVersion1IsUndoneByPath) {
    writeJournal("old.log", "OLDER", 1);
    const Outcome o = korve("--undo old.log --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, path() + ": 2 sectors to put back, where there is no FAT volume\n"
                              "old.log: a journal of version 1, which names its images by their paths alone\n" +
                         path() + ": restored 2 sectors (1 write undone)\n");
    EXPECT_EQ(readAll(at("profile")).substr(sector, 5), "OLDER");
}

// Between the question and the answer another program wrote a sector: nothing is written.
TEST_F(UndoSafety, ASectorThatChangesWhileTheUndoWaitsStopsIt) {
    auto prepared = prepareUndo(at("undo.log"), false);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PreparedUndo>>(prepared)) << std::get<std::string>(prepared);
    std::string changed = startup;
    changed[2 * sector + 7] ^= 1;
    {
        std::fstream out(at("profile"), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(2 * sector + 7);
        out.put(changed[2 * sector + 7]);
    }
    auto done = std::get<std::unique_ptr<PreparedUndo>>(prepared)->putBack();
    ASSERT_TRUE(std::holds_alternative<std::string>(done));
    EXPECT_EQ(std::get<std::string>(done),
              path() + ": sector 2 changed while the undo waited for its answer; nothing was restored");
    EXPECT_TRUE(readAll(at("profile")) == changed);
}

}  // namespace
}  // namespace korve::host
