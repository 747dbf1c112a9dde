#include "host/file_volume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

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
    if (::geteuid() != 0) {
        EXPECT_EQ(openUnwritable(path), "write-protected");
        return;
    }
    // Root ignores file permissions; an unprivileged child process still sees them.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const std::string outcome = openUnwritable(path);
        const bool sent = ::write(pipeFds[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "running as root, and cannot drop to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(outcome, "write-protected");
}

}  // namespace
}  // namespace korve::host
