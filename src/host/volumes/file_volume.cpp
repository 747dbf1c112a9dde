#include "host/volumes/file_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace korve::host {

namespace {

using platform::TransferFault;

// Reads are widened to the 512-byte blocks of the disk that hold them; writes come from
// the drives as whole sectors of their volume, which are never smaller than this.
constexpr std::uint64_t blockSize = 512;
constexpr std::uint64_t smallestSector = 128;

// Reads that go on in order, as a search or a copy makes them sector by sector, are read
// ahead: after this many reads in a row, each beginning where the one before ended, the next
// one that does reads a window of readAheadBytes from where it begins, and those after it
// that go on in order are served from the window. A read anywhere else, and any write,
// drops it. Every drive showing a part of the image reads and writes through the one volume
// of the image, and no other program that keeps to the lock writes it meanwhile: the window
// holds what the disk holds.
constexpr unsigned readsInOrderBeforeReadingAhead = 2;
constexpr std::size_t readAheadBytes = std::size_t{1} << 20;
// A read in order of this much or more, as a search makes of a run of sectors, goes straight
// into its own buffer: one call each is cheap beside its bytes, and the bytes come to the
// reader once, not twice through the window.
constexpr std::size_t readsOfTheirOwnFrom = 32768;

// The DOS fault an error of the host stands for.
TransferFault faultOf(int error) {
    switch (error) {
        case EROFS:
        case EACCES:
        case EPERM: return TransferFault::WriteProtected;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case ENOTCONN:
        case ESHUTDOWN: return TransferFault::NotReady;
        default: return TransferFault::GeneralFailure;  // EIO, ENOSPC, EDQUOT, EFBIG and the rest
    }
}

class FileVolume final : public platform::Volume {
public:
    FileVolume(int fd, std::uint64_t size, bool regularFile, std::string writeProtection, VolumeCalls calls)
        : fd_(fd), size_(size), regularFile_(regularFile), writeProtection_(std::move(writeProtection)),
          calls_(std::move(calls)) {}
    FileVolume(const FileVolume&) = delete;
    FileVolume& operator=(const FileVolume&) = delete;
    // Writes the program left unflushed (a run ended by a failed transfer) are synced all the
    // same before the lock goes.
    ~FileVolume() override {
        flush();
        ::close(fd_);  // also drops the lock
    }

    std::uint64_t size() const override { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        if (!inside(offset, into.size()))
            return failed(TransferFault::SectorNotFound, "reading", offset, into.size(), "past the end of the volume");
        const bool inOrder = followOn(offset, into.size());
        if (inOrder && (windowHolds(offset, into.size()) || readAhead(offset, into.size()))) {
            const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(offset - windowStart_);
            std::copy_n(from, into.size(), into.begin());
            return true;
        }
        return readBlocks(offset, into);
    }

    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        forgetReadAhead();  // whatever the write does, the window may no longer hold the disk's bytes
        // A volume never grows: a write past its end is refused like a sector that is not there.
        if (!inside(offset, from.size()))
            return failed(TransferFault::SectorNotFound, "writing", offset, from.size(), "past the end of the volume");
        if (!writeProtection_.empty())
            return failed(TransferFault::WriteProtected, "writing", offset, from.size(),
                          "write-protected: " + writeProtection_);
        // Part of a sector would need the rest of it read first, and a crash between the two
        // would tear the sector.
        if (offset % smallestSector != 0 || from.size() % smallestSector != 0)
            return failed(TransferFault::GeneralFailure, "writing", offset, from.size(), "not whole sectors");
        if (!stillHolds(offset + from.size()))
            return failed(TransferFault::SectorNotFound, "writing", offset, from.size(), cutShort());
        std::size_t done = 0;
        while (done < from.size()) {
            const auto at = static_cast<off_t>(offset + done);
            const ssize_t n = calls_.pwrite(fd_, from.data() + done, from.size() - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                const std::string why = n < 0 ? std::strerror(error) : "nothing more could be written";
                if (done == 0) return failed(faultOf(error), "writing", offset, from.size(), why);
                return failed(faultOf(error), "writing", offset, from.size(),
                              why + " (only the first " + std::to_string(done) + " of them were written)");
            }
            done += static_cast<std::size_t>(n);
        }
        noteUnsynced(offset, from.size());
        return true;
    }

    // One fdatasync for every write since the last: the writes of one step of the program
    // (the copies of a FAT, say) reach the disk together, and the next step's only after them.
    bool flush() override {
        if (!unsynced_) return true;
        const std::uint64_t first = unsyncedFirst_;
        const std::uint64_t end = unsyncedEnd_;
        unsynced_ = false;  // a failed sync is told once: the kernel may have dropped the bytes
        while (calls_.fdatasync(fd_) != 0) {
            if (errno != EINTR)
                return failed(faultOf(errno), "writing", first, static_cast<std::size_t>(end - first),
                              std::string(std::strerror(errno)) + " (they may not be on the disk)");
        }
        return true;
    }

    std::string lastFailure() const override { return lastFailure_; }
    TransferFault lastFault() const override { return lastFault_; }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Just what is asked for, widened to the blocks that hold it.
    bool readBlocks(std::uint64_t offset, std::span<std::uint8_t> into) {
        const std::uint64_t first = offset - offset % blockSize;
        const std::uint64_t end = std::min(size_, (offset + into.size() + blockSize - 1) / blockSize * blockSize);
        if (first == offset && end == offset + into.size()) return readExactly(offset, into);
        std::vector<std::uint8_t> blocks(end - first);
        if (!readExactly(first, blocks)) return false;
        std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - first), into.size(), into.begin());
        return true;
    }

    // Whether this read begins where the one before it ended, and counts it. A read that does
    // not is random access: the window goes, and it reads just its own bytes.
    bool followOn(std::uint64_t offset, std::size_t length) {
        const bool inOrder = readsInOrder_ > 0 && offset == nextInOrder_;
        if (!inOrder) forgetReadAhead();
        ++readsInOrder_;
        nextInOrder_ = offset + length;
        return inOrder;
    }

    bool windowHolds(std::uint64_t offset, std::size_t length) const {
        return offset >= windowStart_ && offset - windowStart_ + length <= windowLength_;
    }

    // The window from the block holding OFFSET on, in one pread, once enough reads came in
    // order; false when it is not read or does not reach the end of what is asked for (a
    // sector that cannot be read ahead, or a file cut short): that read is then made on its
    // own and tells its own failure, and no window is read again before the reads pass the
    // end of that one, so that a bad sector ahead is met once and not at every read.
    bool readAhead(std::uint64_t offset, std::size_t length) {
        if (readsInOrder_ <= readsInOrderBeforeReadingAhead || length >= readsOfTheirOwnFrom) return false;
        if (offset < noReadAheadBefore_) return false;
        const std::uint64_t start = offset - offset % blockSize;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(readAheadBytes, size_ - start));
        bytes_.resize(readAheadBytes);
        ssize_t n;
        do {
            n = calls_.pread(fd_, bytes_.data(), wanted, static_cast<off_t>(start));
        } while (n < 0 && errno == EINTR);
        windowStart_ = start;
        windowLength_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (windowHolds(offset, length)) return true;
        windowLength_ = 0;
        noReadAheadBefore_ = start + wanted;
        return false;
    }

    void forgetReadAhead() {
        windowLength_ = 0;
        readsInOrder_ = 0;
        noReadAheadBefore_ = 0;
    }

    bool readExactly(std::uint64_t offset, std::span<std::uint8_t> into) {
        std::size_t done = 0;
        while (done < into.size()) {
            const auto at = static_cast<off_t>(offset + done);
            const ssize_t n = calls_.pread(fd_, into.data() + done, into.size() - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(faultOf(errno), "reading", offset, into.size(), std::strerror(errno));
            if (n == 0) return failed(TransferFault::SectorNotFound, "reading", offset, into.size(), cutShort());
            done += static_cast<std::size_t>(n);
        }
        return true;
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

    // The bytes from OFFSET on wait for the next flush, with those written since the last.
    void noteUnsynced(std::uint64_t offset, std::size_t length) {
        unsyncedFirst_ = unsynced_ ? std::min(unsyncedFirst_, offset) : offset;
        unsyncedEnd_ = unsynced_ ? std::max(unsyncedEnd_, offset + length) : offset + length;
        unsynced_ = true;
    }

    bool failed(TransferFault fault, const char* doing, std::uint64_t offset, std::size_t length,
                const std::string& why) {
        lastFault_ = fault;
        lastFailure_ = std::string(doing) + " bytes " + std::to_string(offset) + " to " +
                       std::to_string(offset + length - 1) + ": " + why;
        return false;
    }

    int fd_;
    std::uint64_t size_;
    bool regularFile_;
    std::string writeProtection_;
    VolumeCalls calls_;
    // The read-ahead: the window's bytes, from windowStart_ on, and the reads so far in order.
    std::vector<std::uint8_t> bytes_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    std::uint64_t nextInOrder_ = 0;  // where the last read ended
    unsigned readsInOrder_ = 0;      // the last read and those in order before it
    std::uint64_t noReadAheadBefore_ = 0;
    // The writes since the last flush, from the lowest byte they wrote to the highest.
    bool unsynced_ = false;
    std::uint64_t unsyncedFirst_ = 0;
    std::uint64_t unsyncedEnd_ = 0;
    std::string lastFailure_;
    TransferFault lastFault_ = TransferFault::GeneralFailure;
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

// Why a file that may be read cannot be written, for the user: the words after
// "write-protected: ".
std::string whyNotWritable(const struct stat& status, int openError) {
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("its mode ") + mode + " allows no writing";
    }
    if (openError == EROFS) return "its file system is mounted read-only";
    return "this user may not write it";
}

}  // namespace

std::variant<OpenedVolume, std::string> openVolume(const std::string& path, bool readOnly, VolumeCalls calls) {
    std::string writeProtection = readOnly ? "--read-only was given" : "";
    int fd = openPath(path, readOnly ? O_RDONLY : O_RDWR);
    int writeError = 0;
    if (fd < 0 && !readOnly && permissionRefused(errno)) {
        // The image may be read but not written: use it as a write-protected disk.
        writeError = errno;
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
    if (writeError != 0) writeProtection = whyNotWritable(status, writeError);

    if (writeProtection.empty() && S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) {
        // No one may write the file, which root's open does not enforce: it is a disk with
        // its write-protect tab set.
        writeProtection = whyNotWritable(status, 0);
        const int reader = reopen(fd, O_RDONLY);
        if (reader < 0) return refuse(std::strerror(errno));
        ::close(fd);
        fd = reader;
    }
    if (writeProtection.empty() && S_ISBLK(status.st_mode)) {
        // A read-only device opens for writing all the same; only its writes would fail.
        int readOnlyDevice = 0;
        if (::ioctl(fd, BLKROGET, &readOnlyDevice) == 0 && readOnlyDevice != 0)
            writeProtection = "the device is read-only";
    }
    const bool writeProtected = !writeProtection.empty();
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

    auto volume = std::make_unique<FileVolume>(fd, size, S_ISREG(status.st_mode), writeProtection, std::move(calls));
    return OpenedVolume{std::move(volume), writeProtected, std::move(writeProtection), fd};
}

}  // namespace korve::host
