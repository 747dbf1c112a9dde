#include "host/file_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korve::host {

namespace {

class FileVolume final : public platform::Volume {
public:
    FileVolume(int fd, std::uint64_t size, bool regularFile)
        : fd_(fd), size_(size), regularFile_(regularFile) {}
    FileVolume(const FileVolume&) = delete;
    FileVolume& operator=(const FileVolume&) = delete;
    ~FileVolume() override { ::close(fd_); }  // also drops the lock

    std::uint64_t size() const override { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        if (!inside(offset, into.size())) return false;
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed("reading", offset, into.size(), std::strerror(errno));
            if (n == 0) return failed("reading", offset, into.size(), cutShort());
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        // A volume never grows: a write past its end is refused like a sector that is not there.
        if (!inside(offset, from.size())) return false;
        if (!stillHolds(offset + from.size())) return failed("writing", offset, from.size(), cutShort());
        std::size_t done = 0;
        while (done < from.size()) {
            const ssize_t n = ::pwrite(fd_, from.data() + done, from.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = n < 0 ? std::strerror(errno) : "nothing more could be written";
                if (done == 0) return failed("writing", offset, from.size(), why);
                return failed("writing", offset, from.size(),
                              why + " (only the first " + std::to_string(done) + " of them were written)");
            }
            done += static_cast<std::size_t>(n);
        }
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR)
                return failed("writing", offset, from.size(),
                              std::string(std::strerror(errno)) + " (they may not be on the disk)");
        }
        return true;
    }

    std::string lastFailure() const override { return lastFailure_; }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Another program may cut the image file while it is open; a write past its new end would
    // grow it again, with a hole where the cut-off sectors were, and look like a success.
    bool stillHolds(std::uint64_t end) const {
        if (!regularFile_) return true;
        struct stat status {};
        return ::fstat(fd_, &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= end;
    }

    std::string cutShort() const {
        if (!regularFile_) return "the device ended before them";
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return std::strerror(errno);
        return "the file was cut to " + std::to_string(status.st_size) + " bytes while in use";
    }

    bool failed(const char* doing, std::uint64_t offset, std::size_t length, const std::string& why) {
        lastFailure_ = std::string(doing) + " bytes " + std::to_string(offset) + " to " +
                       std::to_string(offset + length - 1) + ": " + why;
        return false;
    }

    int fd_;
    std::uint64_t size_;
    bool regularFile_;
    std::string lastFailure_;
};

std::string reason(const std::string& path, const std::string& why) { return path + ": " + why; }

std::string reason(const std::string& path, int error) {
    if (error == EISDIR) return reason(path, "is a directory");
    return reason(path, std::strerror(error));
}

bool permissionRefused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// O_NONBLOCK keeps the open from hanging on a FIFO; it is cleared once the path is known to be
// a file or a block device.
int openPath(const std::string& path, int access) {
    int fd;
    do {
        fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file behind an open descriptor opened again with other flags; the path itself may
// name another file by now.
int reopen(int fd, int access) { return openPath("/proc/self/fd/" + std::to_string(fd), access); }

}  // namespace

std::variant<OpenedVolume, std::string> openVolume(const std::string& path, bool readOnly) {
    bool writeProtected = readOnly;
    int fd = openPath(path, readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0 && !readOnly && permissionRefused(errno)) {
        // The image may be read but not written: use it as a write-protected disk.
        writeProtected = true;
        fd = openPath(path, O_RDONLY);
    }
    if (fd < 0) return reason(path, errno);

    auto refuse = [&](const std::string& why) {
        ::close(fd);
        return reason(path, why);
    };

    struct stat status {};
    if (::fstat(fd, &status) != 0) return refuse(std::strerror(errno));
    std::uint64_t size = 0;
    if (S_ISDIR(status.st_mode)) {
        return refuse("is a directory");
    } else if (S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return refuse(std::string("cannot get its size: ") + std::strerror(errno));
    } else {
        return refuse("not an image file or a block device");
    }

    if (!writeProtected && S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) {
        // No one may write the file, which root's open does not enforce: it is a disk with
        // its write-protect tab set.
        writeProtected = true;
        const int reader = reopen(fd, O_RDONLY);
        if (reader < 0) return refuse(std::strerror(errno));
        ::close(fd);
        fd = reader;
    }
    if (!writeProtected && S_ISBLK(status.st_mode)) {
        // A read-only device opens for writing all the same; only its writes would fail.
        int readOnlyDevice = 0;
        if (::ioctl(fd, BLKROGET, &readOnlyDevice) == 0 && readOnlyDevice != 0) writeProtected = true;
    }
    if (!writeProtected && S_ISBLK(status.st_mode)) {
        // A device the system has mounted changes under its file system's feet when written
        // beside it: open for writing, it is claimed alone, which fails while it is mounted.
        const int claimed = reopen(fd, O_RDWR | O_EXCL);
        if (claimed < 0) {
            if (errno != EBUSY) return refuse(std::strerror(errno));
            return refuse("busy (mounted, or claimed by another program); --read-only shows it without writing");
        }
        ::close(fd);
        fd = claimed;
    }

    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(std::strerror(errno));

    // Two writers on one image would each overwrite the other's FAT, and a reader beside a
    // writer would show sectors that change under it: a writer holds the image alone, readers
    // share it.
    int locked;
    do {
        locked = ::flock(fd, (writeProtected ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) return refuse(std::string("cannot lock it: ") + std::strerror(errno));
        return refuse(writeProtected ? "open for writing in another program (locked)"
                                     : "in use by another program (locked)");
    }

    return OpenedVolume{std::make_unique<FileVolume>(fd, size, S_ISREG(status.st_mode)), writeProtected, fd};
}

}  // namespace korve::host
