#include "host/volumes/file_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <vector>

#include "host/journal/journal.h"
#include "host/volumes/partitions.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

class FileVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("korve-volume-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // An image whose byte i is (i * 7) mod 251, so that every offset reads back distinct.
    std::string image(const std::string& name, std::size_t size) {
        const std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7) % 251));
        return path;
    }

    static std::vector<std::uint8_t> fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

OpenedVolume opened(std::variant<OpenedVolume, std::string> result) {
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    return std::holds_alternative<OpenedVolume>(result) ? std::move(std::get<OpenedVolume>(result)) : OpenedVolume{};
}

TEST_F(FileVolumeTest, ReadsAndWritesByOffsetAndNeverGoesPastTheEnd) {
    const std::string path = image("disk.img", 4096);
    {
        OpenedVolume v = opened(openVolume(path, false));
        ASSERT_TRUE(v.volume);
        EXPECT_FALSE(v.writeProtected);
        EXPECT_EQ(v.volume->size(), 4096u);

        std::vector<std::uint8_t> sector(512);
        ASSERT_TRUE(v.volume->read(1024, sector));
        for (std::size_t i = 0; i < sector.size(); ++i) ASSERT_EQ(sector[i], ((1024 + i) * 7) % 251) << i;

        std::vector<std::uint8_t> written(512);
        for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(255 - i % 256);
        ASSERT_TRUE(v.volume->write(3584, written));  // the last sector
        std::vector<std::uint8_t> back(512);
        ASSERT_TRUE(v.volume->read(3584, back));
        EXPECT_EQ(back, written);

        // Past the end: refused, and the image does not grow.
        EXPECT_FALSE(v.volume->read(3585, back));
        EXPECT_FALSE(v.volume->write(3585, written));
        EXPECT_FALSE(v.volume->read(~0ULL - 10, back));
        EXPECT_TRUE(v.volume->read(4096, std::span<std::uint8_t>{}));
    }
    // The bytes are in the file itself, next to the untouched ones.
    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[3583], (3583 * 7) % 251);
    EXPECT_EQ(bytes[3584], 255);
    EXPECT_EQ(bytes[4095], 255 - 511 % 256);
}

TEST_F(FileVolumeTest, ReadOnlyRequestIsWriteProtectedAndSharesTheImageWithReadersOnly) {
    const std::string path = image("disk.img", 1024);
    {
        OpenedVolume reader = opened(openVolume(path, true));
        ASSERT_TRUE(reader.volume);
        EXPECT_TRUE(reader.writeProtected);
        std::vector<std::uint8_t> data(512, 0xAA);
        EXPECT_FALSE(reader.volume->write(0, data));
        EXPECT_EQ(fileBytes(path)[0], 0);
        EXPECT_TRUE(opened(openVolume(path, true)).volume) << "a second reader";
        EXPECT_EQ(std::get<std::string>(openVolume(path, false)), path + ": in use by another program (locked)");
    }
    OpenedVolume writer = opened(openVolume(path, false));
    ASSERT_TRUE(writer.volume);
    EXPECT_EQ(std::get<std::string>(openVolume(path, true)),
              path + ": open for writing in another program (locked)");
}

TEST_F(FileVolumeTest, SecondWriterIsRefusedWhileTheFirstHoldsTheImage) {
    const std::string path = image("disk.img", 1024);
    {
        OpenedVolume first = opened(openVolume(path, false));
        ASSERT_TRUE(first.volume);
        const auto second = openVolume(path, false);
        ASSERT_TRUE(std::holds_alternative<std::string>(second));
        EXPECT_EQ(std::get<std::string>(second), path + ": in use by another program (locked)");
    }
    // Closing the first gives the lock back.
    EXPECT_TRUE(opened(openVolume(path, false)).volume);
}

TEST_F(FileVolumeTest, UnusablePathsAreRefusedWithTheReason) {
    const std::string missing = (dir_ / "floppy.img").string();
    const std::string directory = (dir_ / "dir").string();
    fs::create_directory(directory);
    for (bool readOnly : {false, true}) {
        EXPECT_EQ(std::get<std::string>(openVolume(missing, readOnly)), missing + ": No such file or directory");
        EXPECT_EQ(std::get<std::string>(openVolume(directory, readOnly)), directory + ": is a directory");
        EXPECT_EQ(std::get<std::string>(openVolume("/dev/null", readOnly)),
                  "/dev/null: not an image file or a block device");
    }
    // A FIFO is refused without waiting for a writer.
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(std::get<std::string>(openVolume(fifo, true)), fifo + ": not an image file or a block device");
}

// What a forked child process said, and how it ended: what the body returns is sent back,
// and a body may end the child with a status of its own.
struct ChildOutcome {
    int status = -1;
    std::string text;
};

ChildOutcome inChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string text = body();
        const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

constexpr int cannotDropPrivileges = 3;

// Opens an image for writing that should not be written; returns what came of it as a short
// line: "write-protected: " and why, as the write that was tried says it.
std::string openUnwritable(const std::string& path) {
    auto result = openVolume(path, false);
    if (auto* error = std::get_if<std::string>(&result)) return "refused: " + *error;
    OpenedVolume& v = std::get<OpenedVolume>(result);
    std::vector<std::uint8_t> probe(512);
    if (!v.volume->read(0, probe)) return "unreadable";
    if (v.volume->write(0, probe)) return "writable";
    if (!v.writeProtected) return "not marked";
    if (v.volume->lastFault() != platform::TransferFault::WriteProtected) return "another fault";
    if (v.volume->lastFailure() != "writing bytes 0 to 511: write-protected: " + v.writeProtection)
        return "failure told as " + v.volume->lastFailure();
    return "write-protected: " + v.writeProtection;
}

TEST_F(FileVolumeTest, FileWithoutWritePermissionOpensWriteProtected) {
    const std::string path = image("locked.img", 1024);
    const std::string others = image("others.img", 1024);  // root's, and only root may write it
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Whoever runs it: root's open would write the file, but its bits say no one may.
    const std::string byMode = "write-protected: its mode 0444 allows no writing";
    EXPECT_EQ(openUnwritable(path), byMode);
    EXPECT_EQ(fileBytes(path), fileBytes(image("fresh.img", 1024)));
    if (::geteuid() != 0) return;
    // Root ignores file permissions; an unprivileged child process still sees them.
    const ChildOutcome child = inChild([&]() -> std::string {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(cannotDropPrivileges);
        return openUnwritable(path) + "\n" + openUnwritable(others);
    });
    if (child.status == cannotDropPrivileges) GTEST_SKIP() << "running as root, and cannot drop to an unprivileged user";
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.text, byMode + "\nwrite-protected: this user may not write it");
}

TEST_F(FileVolumeTest, ReadOnlyRequestSaysSoWhenAWriteIsTried) {
    const std::string path = image("disk.img", 1024);
    OpenedVolume v = opened(openVolume(path, true));
    ASSERT_TRUE(v.volume);
    EXPECT_EQ(v.writeProtection, "--read-only was given");
    const std::vector<std::uint8_t> sector(512, 0xE5);
    EXPECT_FALSE(v.volume->write(512, sector));
    EXPECT_EQ(v.volume->lastFault(), platform::TransferFault::WriteProtected);
    EXPECT_EQ(v.volume->lastFailure(), "writing bytes 512 to 1023: write-protected: --read-only was given");
}

// Stand-ins for the system calls, each one able to fail with a given error, and a log of
// the calls made.
struct ScriptedCalls {
    int preadError = 0, pwriteError = 0, syncError = 0;
    std::size_t preadsFailAbove = 0;  // a pread of more bytes than this fails with EIO; 0: none do
    std::size_t pwriteLimit = 0;  // the most one pwrite takes; 0: all it is given
    int interruptEvery = 0;       // every so many pwrite calls fail with EINTR
    int syncInterruptions = 0;    // fdatasync fails with EINTR this many times first
    int pwriteCalls = 0;
    std::vector<std::string> log;

    VolumeCalls calls() {
        VolumeCalls c;
        c.pread = [this](int fd, void* into, std::size_t length, off_t offset) -> ssize_t {
            log.push_back("pread " + std::to_string(offset) + " " + std::to_string(length));
            if (preadError != 0) return errno = preadError, -1;
            if (preadsFailAbove != 0 && length > preadsFailAbove) return errno = EIO, -1;
            return ::pread(fd, into, length, offset);
        };
        c.pwrite = [this](int fd, const void* from, std::size_t length, off_t offset) -> ssize_t {
            log.push_back("pwrite " + std::to_string(offset) + " " + std::to_string(length));
            if (interruptEvery != 0 && ++pwriteCalls % interruptEvery == 0) return errno = EINTR, -1;
            if (pwriteError != 0) return errno = pwriteError, -1;
            return ::pwrite(fd, from, pwriteLimit != 0 ? std::min(length, pwriteLimit) : length, offset);
        };
        c.fdatasync = [this](int fd) {
            log.push_back("fdatasync");
            if (syncInterruptions > 0) return --syncInterruptions, errno = EINTR, -1;
            if (syncError != 0) return errno = syncError, -1;
            return ::fdatasync(fd);
        };
        return c;
    }
};

// Every error of the host becomes the fault a disk drive would report, with the host's
// own words beside it for the line at exit.
TEST_F(FileVolumeTest, EachErrorOfTheHostIsTheFaultDosReports) {
    using platform::TransferFault;
    enum class Failing { Read, Write, Sync };
    struct Case {
        Failing call;
        int error;
        TransferFault fault;
    };
    const std::string path = image("disk.img", 4096);
    for (const Case& c : {Case{Failing::Write, EIO, TransferFault::GeneralFailure},
                          Case{Failing::Write, ENOSPC, TransferFault::GeneralFailure},
                          Case{Failing::Write, EDQUOT, TransferFault::GeneralFailure},
                          Case{Failing::Write, EFBIG, TransferFault::GeneralFailure},
                          Case{Failing::Write, EROFS, TransferFault::WriteProtected},
                          Case{Failing::Write, EACCES, TransferFault::WriteProtected},
                          Case{Failing::Write, EPERM, TransferFault::WriteProtected},
                          Case{Failing::Write, ENXIO, TransferFault::NotReady},
                          Case{Failing::Write, ENODEV, TransferFault::NotReady},
                          Case{Failing::Write, ENOMEDIUM, TransferFault::NotReady},
                          Case{Failing::Sync, EIO, TransferFault::GeneralFailure},
                          Case{Failing::Sync, ENOSPC, TransferFault::GeneralFailure},
                          Case{Failing::Sync, ENODEV, TransferFault::NotReady},
                          Case{Failing::Read, EIO, TransferFault::GeneralFailure},
                          Case{Failing::Read, ENOMEDIUM, TransferFault::NotReady}}) {
        SCOPED_TRACE(std::strerror(c.error));
        ScriptedCalls calls;
        (c.call == Failing::Read ? calls.preadError : c.call == Failing::Write ? calls.pwriteError : calls.syncError) =
            c.error;
        OpenedVolume v = opened(openVolume(path, false, calls.calls()));
        ASSERT_TRUE(v.volume);
        std::vector<std::uint8_t> sector(512, 0xE5);
        const bool done = c.call == Failing::Read ? v.volume->read(1024, sector)
                                                  : v.volume->write(1024, sector) && v.volume->flush();
        EXPECT_FALSE(done);
        EXPECT_EQ(v.volume->lastFault(), c.fault);
        const std::string why = std::strerror(c.error);
        EXPECT_EQ(v.volume->lastFailure(), c.call == Failing::Read  ? "reading bytes 1024 to 1535: " + why
                                           : c.call == Failing::Write ? "writing bytes 1024 to 1535: " + why
                                                                      : "writing bytes 1024 to 1535: " + why +
                                                                            " (they may not be on the disk)");
    }
}

// The kernel may take a write in pieces and a signal may interrupt any call: the write goes
// on until every byte is in, and the flush until they are synced.
TEST_F(FileVolumeTest, AWriteTakenInPiecesIsFinishedAndSyncedByTheFlush) {
    const std::string path = image("disk.img", 4096);
    ScriptedCalls calls;
    calls.pwriteLimit = 200;
    calls.interruptEvery = 2;
    calls.syncInterruptions = 1;
    {
        OpenedVolume v = opened(openVolume(path, false, calls.calls()));
        ASSERT_TRUE(v.volume);
        const std::vector<std::uint8_t> sectors(1024, 0xE5);
        EXPECT_TRUE(v.volume->write(2048, sectors)) << v.volume->lastFailure();
        EXPECT_TRUE(v.volume->flush()) << v.volume->lastFailure();
        EXPECT_EQ(calls.log.back(), "fdatasync");
    }
    const std::vector<std::string> expected = {"pwrite 2048 1024", "pwrite 2248 824", "pwrite 2248 824",
                                               "pwrite 2448 624",  "pwrite 2448 624", "pwrite 2648 424",
                                               "pwrite 2648 424",  "pwrite 2848 224", "pwrite 2848 224",
                                               "pwrite 3048 24",   "pwrite 3048 24",  "fdatasync",
                                               "fdatasync"};
    EXPECT_EQ(calls.log, expected);
    const auto bytes = fileBytes(path);
    EXPECT_EQ(std::count(bytes.begin() + 2048, bytes.begin() + 3072, 0xE5), 1024);
    EXPECT_EQ(bytes[2047], (2047 * 7) % 251);
    EXPECT_EQ(bytes[3072], (3072 * 7) % 251);

}

// A read of part of a block reads the whole blocks around it; a write of part of a sector
// is refused, as no drive sends one.
TEST_F(FileVolumeTest, ReadsMoveWholeBlocksAndWritesWholeSectors) {
    const std::string path = image("odd.img", 4000);  // 7 blocks and 416 bytes
    ScriptedCalls calls;
    OpenedVolume v = opened(openVolume(path, false, calls.calls()));
    ASSERT_TRUE(v.volume);
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        const char* call;
    };
    for (const Case& c : {Case{1000, 32, "pread 512 1024"}, Case{3900, 100, "pread 3584 416"},
                          Case{1024, 512, "pread 1024 512"}, Case{0, 1, "pread 0 512"}}) {
        SCOPED_TRACE(c.offset);
        calls.log.clear();
        std::vector<std::uint8_t> into(c.length);
        ASSERT_TRUE(v.volume->read(c.offset, into));
        EXPECT_EQ(calls.log, std::vector<std::string>{c.call});
        for (std::size_t i = 0; i < into.size(); ++i) ASSERT_EQ(into[i], ((c.offset + i) * 7) % 251) << i;
    }
    calls.log.clear();
    const std::vector<std::uint8_t> bytes(512, 0xE5);
    EXPECT_FALSE(v.volume->write(100, bytes));
    EXPECT_EQ(v.volume->lastFailure(), "writing bytes 100 to 611: not whole sectors");
    EXPECT_FALSE(v.volume->write(1024, std::span(bytes).first(100)));
    EXPECT_EQ(calls.log, std::vector<std::string>{});
    EXPECT_TRUE(v.volume->write(384, std::span(bytes).first(128))) << "a sector of 128 bytes";
    EXPECT_EQ(calls.log, (std::vector<std::string>{"pwrite 384 128"}));
}


// Whether the file holds exactly BYTES at OFFSET, read past the volume on a descriptor of its own.
bool fileHolds(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> held(bytes.size());
    in.read(held.data(), static_cast<std::streamsize>(held.size()));
    return in && std::equal(bytes.begin(), bytes.end(), held.begin(),
                            [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

constexpr std::size_t megabyte = std::size_t{1} << 20;

// Writes wait for the flush, which syncs all of them with one call and tells a failure of
// it once, for all the bytes they wrote; a flush with nothing written since makes no call.
// Left unflushed, they are synced before the image is closed.
TEST_F(FileVolumeTest, OneFlushSyncsTheWritesBeforeIt) {
    const std::string path = image("disk.img", 8192);
    ScriptedCalls calls;
    {
        OpenedVolume v = opened(openVolume(path, false, calls.calls()));
        ASSERT_TRUE(v.volume);
        const std::vector<std::uint8_t> sector(512, 0xE5);
        ASSERT_TRUE(v.volume->write(4096, sector));
        ASSERT_TRUE(v.volume->write(1024, sector));
        EXPECT_TRUE(fileHolds(path, 1024, sector)) << "read back at once";
        EXPECT_TRUE(v.volume->flush());
        EXPECT_TRUE(v.volume->flush());
        EXPECT_EQ(calls.log, (std::vector<std::string>{"pwrite 4096 512", "pwrite 1024 512", "fdatasync"}));

        calls.syncError = EIO;
        ASSERT_TRUE(v.volume->write(2048, sector));
        ASSERT_TRUE(v.volume->write(6144, sector));
        EXPECT_FALSE(v.volume->flush());
        EXPECT_EQ(v.volume->lastFault(), platform::TransferFault::GeneralFailure);
        EXPECT_EQ(v.volume->lastFailure(),
                  "writing bytes 2048 to 6655: " + std::string(std::strerror(EIO)) + " (they may not be on the disk)");
        EXPECT_TRUE(v.volume->flush()) << "told once";

        calls.syncError = 0;
        calls.log.clear();
        ASSERT_TRUE(v.volume->write(512, sector));
    }
    EXPECT_EQ(calls.log, (std::vector<std::string>{"pwrite 512 512", "fdatasync"}));
}

// Reads that go on in order, as a whole-volume search makes them sector by sector, come from
// one pread of a megabyte at a time: the third read in order begins the first one, and a
// read that runs past a megabyte's end begins the next. Every byte is the image's, across
// those ends and at the volume's end.
TEST_F(FileVolumeTest, ReadsInOrderComeAMegabyteAtATime) {
    const std::size_t size = 3 * megabyte + 3 * 512;  // 6147 sectors; reads of 1 or 3 sectors end at its end
    const std::string path = image("disk.img", size);
    struct Case {
        std::size_t length;
        std::vector<std::string> calls;
    };
    for (const Case& c : {Case{512,
                               {"pread 0 512", "pread 512 512", "pread 1024 1048576", "pread 1049600 1048576",
                                "pread 2098176 1048576", "pread 3146752 512"}},
                          Case{1536,
                               {"pread 0 1536", "pread 1536 1536", "pread 3072 1048576", "pread 1050624 1048576",
                                "pread 2098176 1048576", "pread 3145728 1536"}}}) {
        SCOPED_TRACE(c.length);
        ScriptedCalls calls;
        OpenedVolume v = opened(openVolume(path, true, calls.calls()));
        ASSERT_TRUE(v.volume);
        std::vector<std::uint8_t> into(c.length);
        for (std::uint64_t offset = 0; offset < size; offset += c.length) {
            ASSERT_TRUE(v.volume->read(offset, into)) << v.volume->lastFailure();
            for (std::size_t i = 0; i < into.size(); ++i) ASSERT_EQ(into[i], ((offset + i) * 7) % 251) << offset + i;
        }
        EXPECT_EQ(calls.log, c.calls);
    }

    // Every sector the program can address, in order: 34 calls, not 65535.
    const std::string large = (dir_ / "large.img").string();
    std::ofstream(large).close();
    fs::resize_file(large, 65535 * 512);
    ScriptedCalls calls;
    OpenedVolume v = opened(openVolume(large, true, calls.calls()));
    ASSERT_TRUE(v.volume);
    std::vector<std::uint8_t> sector(512);
    for (std::uint64_t s = 0; s < 65535; ++s) ASSERT_TRUE(v.volume->read(s * 512, sector)) << s;
    EXPECT_EQ(calls.log.size(), 2 + (65535 - 2 + 2047) / 2048);
}

// Runs of sectors read in order, 32 KB or more at a time, each read their own bytes with one
// call and no window; single sectors in order after them are read ahead again.
TEST_F(FileVolumeTest, LargeReadsInOrderReadJustTheirOwnBytes) {
    constexpr std::size_t run = 32768;
    const std::string path = image("disk.img", 4 * megabyte);
    ScriptedCalls calls;
    OpenedVolume v = opened(openVolume(path, true, calls.calls()));
    ASSERT_TRUE(v.volume);
    std::vector<std::string> expected;
    std::uint64_t offset = 0;
    const auto readAt = [&](std::size_t length) {
        std::vector<std::uint8_t> into(length);
        ASSERT_TRUE(v.volume->read(offset, into)) << v.volume->lastFailure();
        for (std::size_t i = 0; i < into.size(); ++i) ASSERT_EQ(into[i], ((offset + i) * 7) % 251) << offset + i;
        offset += length;
    };
    for (int i = 0; i < 6; ++i) {
        expected.push_back("pread " + std::to_string(offset) + " " + std::to_string(run));
        readAt(run);
    }
    expected.push_back("pread " + std::to_string(offset) + " " + std::to_string(megabyte));
    readAt(512);
    readAt(512);  // from the window
    EXPECT_EQ(calls.log, expected);
}

// A read that does not begin where the one before ended reads just its own blocks, as it
// always did, and drops what was read ahead: a read back inside it reads the disk again.
TEST_F(FileVolumeTest, ReadsOutOfOrderReadJustTheirOwnBlocks) {
    const std::string path = image("disk.img", 4 * megabyte);
    ScriptedCalls calls;
    OpenedVolume v = opened(openVolume(path, true, calls.calls()));
    ASSERT_TRUE(v.volume);
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        const char* call;  // empty: served from what was read ahead
    };
    for (const Case& c : {Case{0, 512, "pread 0 512"}, Case{512, 512, "pread 512 512"},
                          Case{1024, 512, "pread 1024 1048576"}, Case{1536, 512, ""},
                          Case{8192, 512, "pread 8192 512"},  // a jump ahead
                          Case{2048, 512, "pread 2048 512"},  // back inside the dropped window
                          Case{2560, 512, "pread 2560 512"},  // the second in order again
                          Case{0, 512, "pread 0 512"}, Case{0, 512, "pread 0 512"},  // the boot sector twice
                          Case{3000, 100, "pread 2560 1024"},
                          Case{3100, 2 * megabyte, "pread 3072 2097664"},  // in order, but larger than a window
                          Case{3100 + 2 * megabyte, 512, "pread 2100224 1048576"}}) {
        SCOPED_TRACE(c.offset);
        calls.log.clear();
        std::vector<std::uint8_t> into(c.length);
        ASSERT_TRUE(v.volume->read(c.offset, into));
        EXPECT_EQ(calls.log, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        for (std::size_t i = 0; i < into.size(); ++i) ASSERT_EQ(into[i], ((c.offset + i) * 7) % 251) << i;
    }
}

// A read ahead that fails (a bad sector further on) or comes back short (the file was cut)
// leaves each read to itself: it reads its own blocks and fails only for its own bytes, as it
// always did, and the window is not tried again at every read.
TEST_F(FileVolumeTest, AReadAheadThatFailsLeavesEachReadToItsOwnBlocks) {
    {
        const std::string path = image("bad.img", 64 * 512);
        ScriptedCalls calls;
        calls.preadsFailAbove = 512;
        OpenedVolume v = opened(openVolume(path, true, calls.calls()));
        ASSERT_TRUE(v.volume);
        std::vector<std::uint8_t> sector(512);
        std::vector<std::string> expected;
        for (std::uint64_t s = 0; s < 10; ++s) {
            ASSERT_TRUE(v.volume->read(s * 512, sector)) << v.volume->lastFailure();
            for (std::size_t i = 0; i < sector.size(); ++i) ASSERT_EQ(sector[i], ((s * 512 + i) * 7) % 251) << i;
            if (s == 2) expected.push_back("pread 1024 31744");
            expected.push_back("pread " + std::to_string(s * 512) + " 512");
        }
        EXPECT_EQ(calls.log, expected);
    }
    // Cut inside the window: what it holds up to the cut is served; a cut inside the block
    // asked for fails that read, as before.
    struct Cut {
        std::uint64_t length;
        std::uint64_t firstUnreadable;
        std::vector<std::string> calls;
    };
    for (const Cut& cut :
         {Cut{2048, 2048, {"pread 0 512", "pread 512 512", "pread 1024 7168", "pread 2048 6144", "pread 2048 512"}},
          Cut{1280, 1024, {"pread 0 512", "pread 512 512", "pread 1024 7168", "pread 1024 512", "pread 1280 256"}}}) {
        SCOPED_TRACE(cut.length);
        const std::string path = image("cut.img", 16 * 512);
        ScriptedCalls calls;
        OpenedVolume v = opened(openVolume(path, true, calls.calls()));
        ASSERT_TRUE(v.volume);
        fs::resize_file(path, cut.length);
        std::vector<std::uint8_t> sector(512);
        for (std::uint64_t offset = 0; offset < cut.firstUnreadable; offset += 512) {
            ASSERT_TRUE(v.volume->read(offset, sector)) << offset << ": " << v.volume->lastFailure();
            for (std::size_t i = 0; i < sector.size(); ++i) ASSERT_EQ(sector[i], ((offset + i) * 7) % 251) << i;
        }
        EXPECT_FALSE(v.volume->read(cut.firstUnreadable, sector));
        EXPECT_EQ(v.volume->lastFault(), platform::TransferFault::SectorNotFound);
        EXPECT_EQ(v.volume->lastFailure(), "reading bytes " + std::to_string(cut.firstUnreadable) + " to " +
                                               std::to_string(cut.firstUnreadable + 511) + ": the file was cut to " +
                                               std::to_string(cut.length) + " bytes while in use");
        EXPECT_EQ(calls.log, cut.calls);
    }
}

// Drives of one image read and write through its one volume, whatever lies between: a write
// through the drive that read ahead, through another partition of the image, or through a
// drive whose writes are journalled, lands inside what was read ahead, and the reads in order
// after it return the new bytes.
TEST_F(FileVolumeTest, AWriteThroughAnyDriveOfTheImageDropsWhatWasReadAhead) {
    constexpr std::uint64_t half = 2 * megabyte;  // partition C, then partition D
    const std::string path = image("disk.img", 2 * half);
    enum Drive { C, D, Journalled };
    struct Read {
        Drive drive;
        std::uint64_t offset;  // in the drive's volume
    };
    struct Case {
        const char* writer;
        std::vector<Read> before;  // the third of them reads ahead over the written sector
        Read written;
        std::vector<Read> after;  // in order on the image, up to the written sector
    };
    const std::vector<Case> cases = {
        {"the same drive", {{C, 0}, {C, 512}, {C, 1024}}, {C, 5120}, {{C, 1536}, {C, 2048}, {C, 2560}, {C, 3072},
                                                                       {C, 3584}, {C, 4096}, {C, 4608}, {C, 5120}}},
        {"another partition of the image",
         {{C, half - 1536}, {C, half - 1024}, {C, half - 512}},  // read ahead past C's end into D
         {D, 1024},
         {{D, 0}, {D, 512}, {D, 1024}}},
        {"a journalled drive", {{Journalled, 0}, {Journalled, 512}, {Journalled, 1024}}, {Journalled, 2048},
         {{Journalled, 1536}, {Journalled, 2048}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        ScriptedCalls calls;
        std::shared_ptr<platform::Volume> disk = opened(openVolume(path, false, calls.calls())).volume;
        ASSERT_TRUE(disk);
        auto journal = Journal::open((dir_ / ("undo" + std::to_string(++run) + ".log")).string());
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Journal>>(journal));
        JournalImage image;
        image.path = path;
        image.imageSize = 2 * half;
        std::unique_ptr<platform::Volume> drives[] = {
            extentVolume(disk, {0, half}), extentVolume(disk, {half, half}),
            journalledVolume(extentVolume(disk, {0, half}), std::move(std::get<std::unique_ptr<Journal>>(journal)),
                             image)};
        const auto imageOffset = [&](const Read& r) { return r.offset + (r.drive == D ? half : 0); };
        std::vector<std::uint8_t> sector(512);
        const auto readsTheImage = [&](const Read& r) {
            ASSERT_TRUE(drives[r.drive]->read(r.offset, sector)) << drives[r.drive]->lastFailure();
            EXPECT_TRUE(fileHolds(path, imageOffset(r), sector)) << "byte " << imageOffset(r);
        };
        for (const Read& r : c.before) readsTheImage(r);
        ASSERT_EQ(calls.log.back(), "pread " + std::to_string(imageOffset(c.before.back())) + " 1048576")
            << "the sector to be written was read ahead";

        const std::vector<std::uint8_t> written(512, static_cast<std::uint8_t>(0xE0 + run));
        ASSERT_TRUE(drives[c.written.drive]->write(c.written.offset, written)) << drives[c.written.drive]->lastFailure();
        for (const Read& r : c.after) readsTheImage(r);
        EXPECT_EQ(sector, written) << "the last read is of the written sector";
    }
}

// Another program cuts the image while it is open: a write past the new end would grow the
// file again around a hole and pass for a success; it fails, saying why.
TEST_F(FileVolumeTest, WriteBeyondAnImageCutShortFailsAndLeavesItShort) {
    const std::string path = image("disk.img", 4096);
    OpenedVolume v = opened(openVolume(path, false));
    ASSERT_TRUE(v.volume);
    fs::resize_file(path, 2048);
    const std::vector<std::uint8_t> sector(512, 0xE5);
    std::vector<std::uint8_t> back(512);
    EXPECT_TRUE(v.volume->write(1536, sector)) << "inside what is left";
    EXPECT_EQ(v.volume->lastFailure(), "");
    EXPECT_FALSE(v.volume->write(3072, sector));
    EXPECT_EQ(v.volume->lastFailure(), "writing bytes 3072 to 3583: the file was cut to 2048 bytes while in use");
    EXPECT_FALSE(v.volume->read(2048, back));
    EXPECT_EQ(v.volume->lastFailure(), "reading bytes 2048 to 2559: the file was cut to 2048 bytes while in use");
    EXPECT_EQ(fs::file_size(path), 2048u);
}

// A write that stops part of the way tells how much of it reached the file. A file-size
// limit stands in for a full disk: the kernel writes up to it, then refuses.
TEST_F(FileVolumeTest, WriteStoppedPartWayTellsHowMuchWasWritten) {
    const std::string path = image("disk.img", 4096);
    const ChildOutcome child = inChild([&]() -> std::string {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 1024 + 200, .rlim_max = RLIM_INFINITY};
        auto result = openVolume(path, false);
        auto* v = std::get_if<OpenedVolume>(&result);
        if (!v || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "not opened";
        const std::vector<std::uint8_t> sector(512, 0xE5);
        return v->volume->write(1024, sector) ? "written" : v->volume->lastFailure();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "writing bytes 1024 to 1535: File too large (only the first 200 of them were written)");
    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[1223], 0xE5);
    EXPECT_EQ(bytes[1224], (1224 * 7) % 251);
}

// A loop device attached to the file (with losetup's extra options), or "" when none could be.
std::string loopDevice(const std::string& backing, const std::string& options) {
    const auto attached = test::runCommand("losetup " + options + " -f --show '" + backing + "'");
    if (attached.status != 0) return "";
    return attached.output.substr(0, attached.output.find('\n'));
}

// A device the system has mounted is claimed by its file system; writing beside it would
// change sectors under the mounted volume. A claim of this process stands in for the mount.
TEST_F(FileVolumeTest, ClaimedBlockDeviceIsRefusedForWritingAndSharedForReading) {
    if (test::runCommand("losetup -f >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no loop device to use (needs root)";
    const std::string backing = image("backing.img", 64 * 1024);
    const std::string device = loopDevice(backing, "");
    ASSERT_NE(device, "");
    {
        const int claim = ::open(device.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        ASSERT_GE(claim, 0) << device;
        EXPECT_EQ(std::get<std::string>(openVolume(device, false)),
                  device + ": busy (mounted, or claimed by another program); --read-only shows it without writing");
        OpenedVolume reader = opened(openVolume(device, true));
        EXPECT_TRUE(reader.volume && reader.writeProtected);
        ::close(claim);
    }
    {
        OpenedVolume writer = opened(openVolume(device, false));
        ASSERT_TRUE(writer.volume);
        const std::vector<std::uint8_t> sector(512, 0xE5);
        EXPECT_TRUE(writer.volume->write(512, sector));
    }
    test::runCommand("losetup -d " + device);
    EXPECT_EQ(fileBytes(backing)[512], 0xE5);
}

// A read-only device opens for writing all the same, and only its writes fail: it is a
// write-protected disk from the start, as a file no one may write is.
TEST_F(FileVolumeTest, ReadOnlyBlockDeviceOpensWriteProtected) {
    if (test::runCommand("losetup -f >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no loop device to use (needs root)";
    const std::string device = loopDevice(image("backing.img", 64 * 1024), "-r");
    ASSERT_NE(device, "");
    const std::string outcome = openUnwritable(device);
    test::runCommand("losetup -d " + device);
    EXPECT_EQ(outcome, "write-protected: the device is read-only");
}

}  // namespace
}  // namespace korve::host
