#include "host/file_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <vector>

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

// Opens a 0444 image for writing; returns what came of it as a short word.
std::string openUnwritable(const std::string& path) {
    auto result = openVolume(path, false);
    if (auto* error = std::get_if<std::string>(&result)) return "refused: " + *error;
    OpenedVolume& v = std::get<OpenedVolume>(result);
    std::vector<std::uint8_t> probe(16);
    if (!v.volume->read(0, probe)) return "unreadable";
    if (v.volume->write(0, probe)) return "writable";
    return v.writeProtected ? "write-protected" : "not marked";
}

TEST_F(FileVolumeTest, FileWithoutWritePermissionOpensWriteProtected) {
    const std::string path = image("locked.img", 1024);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Whoever runs it: root's open would write the file, but its bits say no one may.
    EXPECT_EQ(openUnwritable(path), "write-protected");
    EXPECT_EQ(fileBytes(path), fileBytes(image("fresh.img", 1024)));
    if (::geteuid() != 0) return;
    // Root ignores file permissions; an unprivileged child process still sees them.
    const ChildOutcome child = inChild([&]() -> std::string {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(cannotDropPrivileges);
        return openUnwritable(path);
    });
    if (child.status == cannotDropPrivileges) GTEST_SKIP() << "running as root, and cannot drop to an unprivileged user";
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "write-protected");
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
    EXPECT_EQ(outcome, "write-protected");
}

}  // namespace
}  // namespace korve::host
