// The undo journal's file: what a record holds, how a cut or damaged file reads, how a
// journal is opened and appended to, and that a record is on disk before its write.
#include "host/journal/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "host/volumes/volume_builder.h"
#include "support/faulty_volume.h"
#include "support/korve_binary.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

JournalImage imageNamed(const std::string& path, std::uint64_t size, std::uint64_t volumeOffset,
                        std::uint32_t sectorSize = 512) {
    JournalImage image;
    image.path = path;
    image.imageSize = size;
    image.volumeOffset = volumeOffset;
    image.sectorSize = sectorSize;
    image.identity = FileIdentity{0x801, 4242};
    return image;
}

JournalRecord record(const std::string& path, std::uint64_t offset, std::size_t sectors, std::uint8_t before,
                     std::uint8_t after, std::uint32_t sectorSize = 512) {
    return {imageNamed(path, 1474560, 32256, sectorSize), offset, std::vector<std::uint8_t>(sectors * sectorSize, before),
            std::vector<std::uint8_t>(sectors * sectorSize, after)};
}

std::string describe(const JournalRecord& r) {
    const std::string identity =
        r.image.identity ? std::to_string(r.image.identity->device) + "/" + std::to_string(r.image.identity->inode) : "none";
    return r.image.path + " file=" + identity + " size=" + std::to_string(r.image.imageSize) +
           " at=" + std::to_string(r.image.volumeOffset) + " sector=" + std::to_string(r.image.sectorSize) +
           " offset=" + std::to_string(r.offset) + " before=" + std::string(r.before.begin(), r.before.end()) +
           " after=" + std::string(r.after.begin(), r.after.end());
}

std::string describe(const JournalContents& contents) {
    std::string text = "v" + std::to_string(contents.version) + (contents.lastCutShort ? " cut " : " whole ");
    if (contents.headerCutAt) text = "header cut at " + std::to_string(*contents.headerCutAt) + " ";
    for (const JournalRecord& r : contents.records) text += "[" + describe(r) + "]";
    return text;
}

JournalContents decoded(std::string_view bytes) {
    auto result = decodeJournal(bytes);
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    return std::holds_alternative<JournalContents>(result) ? std::get<JournalContents>(result) : JournalContents{};
}

// A record of two sectors of text, to tell before from after and one record from another.
JournalRecord textRecord(const std::string& path, std::uint64_t offset, char before, char after) {
    JournalRecord r = record(path, offset, 2, 0, 0);
    for (std::size_t i = 0; i < r.before.size(); ++i) {
        r.before[i] = static_cast<std::uint8_t>(before + i % 7);
        r.after[i] = static_cast<std::uint8_t>(after + i % 5);
    }
    return r;
}

const JournalRecord first = textRecord("/images/a.img", 1024, 'a', 'A');
const JournalRecord second = [] {
    JournalRecord r = record("/images/partitioned disk.img", 4096, 1, 'x', 'y', 1024);
    r.image.imageSize = 10 * 1024 * 1024;
    r.image.volumeOffset = 1048576;
    return r;
}();

std::string twoRecords() { return encodeJournalHeader() + encodeJournalRecord(first) + encodeJournalRecord(second); }

TEST(JournalFormat, RecordsReadBackAsWritten) {
    const std::string bytes = twoRecords();
    const JournalContents contents = decoded(bytes);
    EXPECT_EQ(describe(contents), "v2 whole [" + describe(first) + "][" + describe(second) + "]");
    EXPECT_EQ(contents.completeLength, bytes.size());
    EXPECT_EQ(describe(decoded(encodeJournalHeader())), "v2 whole ");
    // The header and the record as the manual page describes them: a body of 2111 bytes, the
    // device and inode after the path.
    EXPECT_EQ(encodeJournalHeader().substr(0, 12), std::string("KORVEJNL\x02\0\0\0", 12));
    const std::string encoded = encodeJournalRecord(first);
    EXPECT_EQ(encoded.substr(0, 8), std::string("KWRT\x3F\x08\0\0", 8));
    EXPECT_EQ(encoded.substr(12 + 2 + first.image.path.size(), 16),
              std::string("\x01\x08\0\0\0\0\0\0\x92\x10\0\0\0\0\0\0", 16));
}

// Journals of the first version, as KORVE wrote them before records named the file's device
// and inode, still read: their records have no identity.
TEST(JournalFormat, AJournalOfVersion1ReadsWithoutIdentities) {
    const std::string bytes = encodeJournalHeader(1) + encodeJournalRecord(first, 1) + encodeJournalRecord(second, 1);
    EXPECT_EQ(encodeJournalRecord(first, 1).substr(0, 8), std::string("KWRT\x2F\x08\0\0", 8));
    JournalRecord firstAsRead = first, secondAsRead = second;
    firstAsRead.image.identity.reset();
    secondAsRead.image.identity.reset();
    EXPECT_EQ(describe(decoded(bytes)), "v1 whole [" + describe(firstAsRead) + "][" + describe(secondAsRead) + "]");
}

// A run killed while it made the journal leaves it empty or cut inside its header: no record
// ever followed, which is no damage.
TEST(JournalFormat, AFileEndingInsideItsHeaderHoldsNoRecord) {
    for (std::uint32_t version : {1u, 2u}) {
        const std::string header = encodeJournalHeader(version);
        for (std::size_t cut = 0; cut < header.size(); ++cut)
            EXPECT_EQ(describe(decoded(header.substr(0, cut))), "header cut at " + std::to_string(cut) + " ") << cut;
    }
}

// A run killed while appending leaves any part of its last record: the records before it stand.
TEST(JournalFormat, AFileEndingInsideItsLastRecordKeepsTheRecordsBeforeIt) {
    const std::string bytes = twoRecords();
    const std::size_t secondStart = encodeJournalHeader().size() + encodeJournalRecord(first).size();
    for (std::size_t cut = secondStart + 1; cut < bytes.size(); ++cut) {
        const JournalContents contents = decoded(std::string_view(bytes).substr(0, cut));
        ASSERT_EQ(describe(contents), "v2 cut [" + describe(first) + "]") << "cut at " << cut;
        ASSERT_EQ(contents.completeLength, secondStart);
    }
}

TEST(JournalFormat, DamageAndOtherFilesAreRefusedWithOneLine) {
    const std::string whole = twoRecords();
    const std::size_t secondAt = 16 + encodeJournalRecord(first).size();
    auto changed = [&](std::size_t at, char by) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ by);
        return bytes;
    };
    // A header of another version, with the checksum it needs.
    std::string version3("KORVEJNL\x03\0\0\0", 12);
    const auto sum = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(version3.data()), 12));
    for (int i = 0; i < 4; ++i) version3 += static_cast<char>(sum >> (8 * i));
    auto recordOf = [](JournalImage image) {
        return encodeJournalHeader() + encodeJournalRecord({std::move(image), 0, std::vector<std::uint8_t>(512, 1),
                                                            std::vector<std::uint8_t>(512, 2)});
    };
    struct Case {
        std::string bytes;
        std::string line;
    };
    for (const Case& c : {
             Case{"hello", "not a KORVE journal"},
             Case{"KORVEJNL\x01\x02", "its header is damaged (cut short, and not as KORVE writes it)"},
             Case{std::string(1474560, '\xF6'), "not a KORVE journal"},
             Case{changed(7, 1), "not a KORVE journal"},
             Case{changed(13, 1), "its header is damaged (bad checksum)"},
             Case{changed(8, 3), "its header is damaged (bad checksum)"},
             Case{version3 + whole.substr(16), "a journal of version 3 (this KORVE reads versions 1 and 2)"},
             Case{changed(16 + 100, 1), "record 1 at byte 16 is damaged (bad checksum)"},
             Case{changed(16 + 5, 1), "record 1 at byte 16 is damaged (bad checksum of its length)"},
             // The last record is whole: damage in it is no cut, nor is a length that grew.
             Case{changed(secondAt + 2, 1), "record 2 at byte " + std::to_string(secondAt) + " is damaged (bad magic)"},
             Case{changed(secondAt + 4, 0x40), "record 2 at byte " + std::to_string(secondAt) +
                                                   " is damaged (bad checksum of its length)"},
             Case{changed(whole.size() - 1, 1), "record 2 at byte " + std::to_string(secondAt) + " is damaged (bad checksum)"},
             Case{whole + "xy", "record 3 at byte " + std::to_string(whole.size()) + " is damaged (bad magic)"},
             // Whole and with good checksums, but a write that is no whole number of sectors.
             Case{encodeJournalHeader() + encodeJournalRecord(record("/a.img", 100, 1, 1, 2)),
                  "record 1 at byte 16 is damaged (its fields do not agree)"},
             Case{encodeJournalHeader() + encodeJournalRecord(record("", 0, 1, 1, 2)),
                  "record 1 at byte 16 is damaged (its fields do not agree)"},
             // Sectors and partitions begin on whole numbers of 128 bytes.
             Case{recordOf(imageNamed("/a.img", 1 << 20, 0, 100)), "record 1 at byte 16 is damaged (its fields do not agree)"},
             Case{recordOf(imageNamed("/a.img", 1 << 20, 64, 512)), "record 1 at byte 16 is damaged (its fields do not agree)"},
         }) {
        auto result = decodeJournal(c.bytes);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.line;
        EXPECT_EQ(std::get<std::string>(result), c.line);
    }
}

class JournalFileTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    std::unique_ptr<Journal> open(const std::string& path) {
        auto result = Journal::open(path);
        if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
        return std::holds_alternative<std::unique_ptr<Journal>>(result) ? std::move(std::get<0>(result)) : nullptr;
    }
    std::string refusal(const std::string& path) {
        auto result = Journal::open(path);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "opened";
    }

    // A file as a journal of the user's is: no one else may read or write it.
    void writePrivate(const std::string& path, const std::string& bytes) {
        writeAll(path, bytes);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }

    test::TempDir dir;
};

TEST_F(JournalFileTest, ANewJournalHoldsItsHeaderAndLaterRunsAppendToIt) {
    const std::string path = at("undo.log");
    {
        auto journal = open(path);
        ASSERT_TRUE(journal);
        EXPECT_EQ(readAll(path), encodeJournalHeader());
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // A second KORVE may not write into it at the same time.
        EXPECT_EQ(refusal(path), path + ": in use by another program (locked)");
        ASSERT_TRUE(journal->append(first));
    }
    {
        auto journal = open(path);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->append(second));
    }
    EXPECT_EQ(readAll(path), twoRecords());
}

TEST_F(JournalFileTest, ARecordCutShortIsDroppedBeforeTheNextIsAppended) {
    const std::string path = at("undo.log");
    const std::string cut = encodeJournalHeader() + encodeJournalRecord(first) + encodeJournalRecord(second).substr(0, 30);
    writePrivate(path, cut);
    {
        auto journal = open(path);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->append(second));
    }
    EXPECT_EQ(readAll(path), twoRecords());
}

TEST_F(JournalFileTest, AFileThatIsNoWholeJournalIsLeftAsItIs) {
    const std::string damaged = twoRecords().replace(40, 1, "!");
    const std::vector<std::uint8_t> demo = demoDiskette();
    fs::create_directory(at("folder"));
    struct Case {
        std::string name, contents, reason;
    };
    for (const Case& c : {
             Case{"floppy.img", std::string(demo.begin(), demo.end()), "not a KORVE journal"},
             Case{"notes.txt", "my notes\n", "not a KORVE journal"},
             Case{"damaged.log", damaged, "record 1 at byte 16 is damaged (bad checksum)"},
         }) {
        SCOPED_TRACE(c.name);
        writePrivate(at(c.name), c.contents);
        EXPECT_EQ(refusal(at(c.name)),
                  at(c.name) + ": " + c.reason + " (give --journal a new file, or a journal of KORVE's that is whole)");
        EXPECT_EQ(readAll(at(c.name)), c.contents);
    }
    EXPECT_EQ(refusal(at("folder")), at("folder") + ": is a directory");
    EXPECT_EQ(refusal("/dev/null"), "/dev/null: not a regular file (a journal is a file)");
    EXPECT_EQ(refusal(at("no/such/folder.log")), at("no/such/folder.log") + ": No such file or directory");

    // A journal of the first version is undone, not added to: its records name no files.
    const std::string older = encodeJournalHeader(1) + encodeJournalRecord(first, 1);
    writePrivate(at("older.log"), older);
    EXPECT_EQ(refusal(at("older.log")), at("older.log") + ": a journal of version 1, which this KORVE undoes but does "
                                                          "not add to (give --journal a new file)");
    EXPECT_EQ(readAll(at("older.log")), older);
}

// A journal holds sectors of the user's disks: one that others may read or write, one of
// another user's, and a symbolic link (which could lead them into another user's file) are
// refused, and left as they are.
TEST_F(JournalFileTest, AnExistingJournalMustBeAPrivateFileOfTheUsers) {
    const std::string journal = encodeJournalHeader() + encodeJournalRecord(first);
    struct Case {
        const char* name;
        fs::perms mode;
        std::string contents;
        std::string reason;
    };
    const std::string readable = "others may read or write it (mode ";
    const std::string advice = "; a journal holds sectors of your disks: chmod 600 it, or give --journal a new file)";
    for (const Case& c : {
             Case{"shared.log", fs::perms(0666), "", readable + "0666" + advice},
             Case{"readable.log", fs::perms(0644), journal, readable + "0644" + advice},
             Case{"group.log", fs::perms(0620), journal, readable + "0620" + advice},
         }) {
        SCOPED_TRACE(c.name);
        writeAll(at(c.name), c.contents);
        fs::permissions(at(c.name), c.mode);
        EXPECT_EQ(refusal(at(c.name)), at(c.name) + ": " + c.reason);
        EXPECT_EQ(readAll(at(c.name)), c.contents);
        EXPECT_EQ(fs::status(at(c.name)).permissions(), c.mode);
    }

    const std::string link = ": is a symbolic link (a journal is never reached through one: name the file itself)";
    fs::create_symlink(at("nowhere.log"), at("dangling.log"));
    EXPECT_EQ(refusal(at("dangling.log")), at("dangling.log") + link);
    EXPECT_FALSE(fs::exists(at("nowhere.log"))) << "the link was followed";
    writePrivate(at("real.log"), journal);
    fs::create_symlink(at("real.log"), at("link.log"));
    EXPECT_EQ(refusal(at("link.log")), at("link.log") + link);
    EXPECT_EQ(readAll(at("real.log")), journal);

    // Only root can give a file to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "not root: no journal of another user's to try";
    writePrivate(at("theirs.log"), journal);
    ASSERT_EQ(::chown(at("theirs.log").c_str(), 65534, 65534), 0);
    const std::string refused = refusal(at("theirs.log"));
    EXPECT_TRUE(refused.starts_with(at("theirs.log") + ": belongs to ")) << refused;
    EXPECT_TRUE(refused.ends_with(", not to you (--journal adds only to a journal of yours)")) << refused;
    EXPECT_EQ(readAll(at("theirs.log")), journal);
}

// A run killed while it made the journal left it empty or cut inside its header: the next
// run writes the header again and goes on.
TEST_F(JournalFileTest, AJournalCutInsideItsHeaderIsBegunAgain) {
    for (std::size_t cut : {0u, 5u, 15u}) {
        SCOPED_TRACE(cut);
        const std::string path = at("cut" + std::to_string(cut) + ".log");
        writePrivate(path, encodeJournalHeader().substr(0, cut));
        {
            auto journal = open(path);
            ASSERT_TRUE(journal);
            ASSERT_TRUE(journal->append(first));
        }
        EXPECT_EQ(readAll(path), encodeJournalHeader() + encodeJournalRecord(first));
    }
}

// The journal names the file the descriptor reaches, by the kernel's path of it: a link
// that now leads elsewhere, or a name that moved, cannot make it name another file.
TEST_F(JournalFileTest, TheImageIsNamedByTheFileItsDescriptorReaches) {
    writeAll(at("a.img"), std::string(4096, 'a'));
    writeAll(at("b.img"), std::string(4096, 'b'));
    fs::create_symlink(at("a.img"), at("link.img"));
    const int fd = ::open(at("link.img").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    fs::remove(at("link.img"));
    fs::create_symlink(at("b.img"), at("link.img"));
    fs::rename(at("a.img"), at("moved.img"));

    auto named = journalImageOf(fd, at("link.img"), 4096, 512);
    ASSERT_TRUE(std::holds_alternative<JournalImage>(named)) << std::get<std::string>(named);
    const JournalImage& image = std::get<JournalImage>(named);
    EXPECT_EQ(image.path, fs::canonical(at("moved.img")).string());
    struct stat status {};
    ASSERT_EQ(::stat(at("moved.img").c_str(), &status), 0);
    EXPECT_EQ(image.identity, identityOf(status));
    EXPECT_EQ(image.identity->inode, status.st_ino);
    EXPECT_EQ(image.imageSize, 4096u);
    EXPECT_EQ(image.volumeOffset, 512u);
    ::close(fd);
}

// A volume double that, at each write, reads the journal file as a crash would leave it: the
// record of this very write must be its last.
class WatchingVolume final : public platform::Volume {
public:
    WatchingVolume(std::vector<std::uint8_t> bytes, std::string journalPath)
        : memory_(std::move(bytes)), journalPath_(std::move(journalPath)) {}
    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override { return memory_.read(offset, into); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        const JournalContents onDisk = decoded(readAll(journalPath_));
        const bool recorded = !onDisk.lastCutShort && !onDisk.records.empty() && onDisk.records.back().offset == offset &&
                              onDisk.records.back().after == std::vector<std::uint8_t>(from.begin(), from.end()) &&
                              std::equal(onDisk.records.back().before.begin(), onDisk.records.back().before.end(),
                                         memory_.bytes().begin() + static_cast<std::ptrdiff_t>(offset));
        seen.push_back(recorded ? onDisk.records.size() : 0);
        return memory_.write(offset, from);
    }
    std::vector<std::size_t> seen;  // per write: how many records the journal held, 0 if not its own last

private:
    platform::MemoryVolume memory_;
    std::string journalPath_;
};

TEST_F(JournalFileTest, EachRecordIsOnDiskBeforeItsWriteReachesTheVolume) {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.bytesPerSector = 1024;
    layout.totalSectors = 1440;
    const std::vector<std::uint8_t> bytes = VolumeBuilder(layout).image();
    const std::string path = at("undo.log");
    std::shared_ptr<Journal> journal = open(path);
    ASSERT_TRUE(journal);
    auto watching = std::make_unique<WatchingVolume>(bytes, path);
    WatchingVolume& inner = *watching;
    auto volume = journalledVolume(std::move(watching), journal, imageNamed("/images/disk.img", 5 << 20, 65536));

    const std::vector<std::uint8_t> ones(1024, 1), twos(3072, 2);
    EXPECT_TRUE(volume->write(5 * 1024, ones));
    EXPECT_TRUE(volume->write(4 * 1024, twos));  // over the first write
    EXPECT_TRUE(volume->write(0, ones));
    EXPECT_EQ(inner.seen, (std::vector<std::size_t>{1, 2, 3}));

    // What the journal holds: the image as named, the sector size from the boot record, and
    // each write's old and new bytes.
    const JournalContents contents = decoded(readAll(path));
    ASSERT_EQ(contents.records.size(), 3u);
    const JournalRecord& over = contents.records[1];
    EXPECT_EQ(over.image.path, "/images/disk.img");
    EXPECT_EQ(over.image.imageSize, 5u << 20);
    EXPECT_EQ(over.image.volumeOffset, 65536u);
    EXPECT_EQ(over.image.sectorSize, 1024u);
    EXPECT_EQ(over.offset, 4096u);
    EXPECT_EQ(over.after, twos);
    std::vector<std::uint8_t> before(bytes.begin() + 4096, bytes.begin() + 7168);
    std::fill(before.begin() + 1024, before.begin() + 2048, 1);
    EXPECT_EQ(over.before, before);
    EXPECT_EQ(contents.records[2].before, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1024));

    // A write the volume cannot take (past its end) journals nothing.
    EXPECT_FALSE(volume->write(bytes.size() - 512, ones));
    EXPECT_EQ(decoded(readAll(path)).records.size(), 3u);
    EXPECT_EQ(inner.seen.size(), 3u);
}

// The program reports a failed write by the disk's own fault (write-protected, not ready),
// so the journal passes the volume's fault on.
TEST_F(JournalFileTest, AFailedWriteKeepsTheVolumesFault) {
    std::shared_ptr<Journal> journal = open(at("undo.log"));
    ASSERT_TRUE(journal);
    auto faulty = std::make_unique<test::FaultyVolume>(VolumeBuilder(VolumeLayout::diskette1440k()).image());
    test::FaultyVolume& inner = *faulty;
    inner.writes = {test::FaultyVolume::Write::FailsUntouched};
    inner.fault = platform::TransferFault::NotReady;
    auto volume = journalledVolume(std::move(faulty), journal, imageNamed("/images/disk.img", 1474560, 0));
    EXPECT_FALSE(volume->write(512, std::vector<std::uint8_t>(512, 7)));
    EXPECT_EQ(volume->lastFault(), platform::TransferFault::NotReady);
}

}  // namespace
}  // namespace korve::host
