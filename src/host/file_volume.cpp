#include "host/file_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korve::host {

namespace {

class FileVolume final : public platform::Volume {
public:
    FileVolume(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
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
            if (n <= 0) return false;  // an error, or the file shrank under us
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        // A volume never grows: a write past its end is refused like a sector that is not there.
        if (!inside(offset, from.size())) return false;
        std::size_t done = 0;
        while (done < from.size()) {
            const ssize_t n = ::pwrite(fd_, from.data() + done, from.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        while (::fdatasync(fd_) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    int fd_;
    std::uint64_t size_;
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

    return OpenedVolume{std::make_unique<FileVolume>(fd, size), writeProtected};
}

}  // namespace korve::host
