#include "host/run/output_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/volumes/volume_builder.h"
#include "platform/boot_record.h"

namespace korve::host {

namespace {

// Closes a file that failed, keeping the reason of the failure rather than the close's.
std::string closeFailed(int fd, const std::string& path, int error, const char* why = nullptr) {
    ::close(fd);
    return path + ": " + (why ? why : std::strerror(error));
}

// The lock an image open for writing holds; the reason when another program has it.
std::optional<std::string> lockAlone(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    return path + ": " + (errno == EWOULDBLOCK ? "in use by another program (locked)" : std::strerror(errno));
}

std::string openFailed(const std::string& path, int error) {
    if (error == EISDIR) return path + ": is a directory";
    if (error == ENXIO) return path + ": a named pipe that no program reads";
    return path + ": " + std::strerror(error);
}

}  // namespace

// Opens an output without waiting: O_NONBLOCK makes a named pipe with no reader fail at once
// instead of hanging, and is cleared again so that the writes themselves may wait.
int openOutput(const std::string& path, int flags, std::string& error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = openFailed(path, errno);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = closeFailed(fd, path, errno);
        return -1;
    }
    return fd;
}

// Text written on a block device would land on the disk's first sectors, its boot record
// and FAT; the check before the run says which output it was, this one guards the open.
int openTextOutput(const std::string& path, int flags, std::string& error) {
    const int fd = openOutput(path, flags, error);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = closeFailed(fd, path, errno);
        return -1;
    }
    if (S_ISBLK(status.st_mode)) {
        error = closeFailed(fd, path, 0, "is a block device (text would overwrite the disk's first sectors)");
        return -1;
    }
    // Appending takes no lock of its own, so that runs may share one printer file; it only
    // looks whether another KORVE holds the file as its image.
    if ((flags & O_APPEND) != 0 && S_ISREG(status.st_mode)) {
        if (auto locked = lockAlone(fd, path)) {
            ::close(fd);
            error = *locked;
            return -1;
        }
        ::flock(fd, LOCK_UN);
    }
    return fd;
}

int writeAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int writeAllAndSync(int fd, std::span<const std::uint8_t> bytes, std::size_t& written) {
    if (const int error = writeAll(fd, bytes, written); error != 0) return error;
    // EINVAL: a pipe or a terminal, with nothing to sync.
    while (::fdatasync(fd) != 0) {
        if (errno == EINVAL) break;
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

// Writes the bytes and puts them on stable storage, then closes the file; the reason when it fails.
std::optional<std::string> writeAndClose(int fd, const std::string& path, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    if (const int error = writeAllAndSync(fd, bytes, written); error != 0) return closeFailed(fd, path, error);
    if (::close(fd) != 0 && errno != EINTR) return path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

// Writes the bytes, replacing what a regular file held or appending to it; a pipe, a
// terminal or a character device just takes them. The reason when it fails. A file is cut only under
// the lock an image open for writing holds, so that nothing cuts an image another KORVE uses.
std::optional<std::string> writeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool append) {
    std::string error;
    const int fd = append ? openTextOutput(path, O_CREAT | O_APPEND, error) : openReplacing(path, error);
    if (fd < 0) return error;
    return writeAndClose(fd, path, bytes);
}

int openReplacing(const std::string& path, std::string& error) {
    const int fd = openTextOutput(path, O_CREAT, error);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = closeFailed(fd, path, errno);
        return -1;
    }
    if (S_ISREG(status.st_mode)) {
        if (auto locked = lockAlone(fd, path)) {
            ::close(fd);
            error = *locked;
            return -1;
        }
        if (::ftruncate(fd, 0) != 0) {
            error = closeFailed(fd, path, errno);
            return -1;
        }
    }
    return fd;
}

std::optional<std::string> writeText(const std::string& path, const std::string& text, bool append) {
    return writeFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, append);
}

namespace {

// What --make-demo may overwrite without --force: a FAT volume of the demo diskette's size
// (an older demo, or another diskette image), or, on a device, a first sector that is blank
// or a FAT boot record.
enum class Replaceable { Yes, NoFatVolume, Fat32Volume };

// A FAT32 volume is a stick's or a card's, never a diskette's: it is kept unless --force.
Replaceable replaceableVolume(int fd, std::uint64_t size, bool device) {
    std::vector<std::uint8_t> first(512);
    if (::pread(fd, first.data(), first.size(), 0) != static_cast<ssize_t>(first.size()))
        return Replaceable::NoFatVolume;
    if (device && std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; })) return Replaceable::Yes;
    if (platform::isFat32BootRecord(first)) return Replaceable::Fat32Volume;
    return (device || size == demoDiskette().size()) && platform::bootRecordLayout(first).has_value()
               ? Replaceable::Yes
               : Replaceable::NoFatVolume;
}

const char* refusedWithoutForce(bool device, Replaceable why = Replaceable::NoFatVolume) {
    if (!device) return "not a 1.44 MB FAT image (use --force to replace it with the demo diskette)";
    return why == Replaceable::Fat32Volume
               ? "a device that holds a FAT32 volume (use --force to write the demo diskette onto it)"
               : "a device that holds no FAT volume (use --force to write the demo diskette onto it)";
}

// The demo diskette written straight onto a block device, which cannot be replaced.
std::optional<std::string> writeDemoOntoDevice(const std::string& path, std::span<const std::uint8_t> demo, bool force) {
    std::string error;
    // O_EXCL on a block device: refused while the system has it mounted.
    const int fd = openOutput(path, O_EXCL, error);
    if (fd < 0) return error;
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return closeFailed(fd, path, errno);
    if (size < demo.size()) return closeFailed(fd, path, 0, "smaller than the 1.44 MB demo diskette");
    if (auto locked = lockAlone(fd, path)) {
        ::close(fd);
        return locked;
    }
    if (!force) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const Replaceable replaceable = reader >= 0 ? replaceableVolume(reader, size, true) : Replaceable::NoFatVolume;
        if (reader >= 0) ::close(reader);
        if (replaceable != Replaceable::Yes) return closeFailed(fd, path, 0, refusedWithoutForce(true, replaceable));
    }
    return writeAndClose(fd, path, demo);
}

// The rename is on stable storage only with its directory: until then a crash could bring
// back the old file. A directory that cannot be synced still holds the new file.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The demo diskette as a regular file: written beside the target and renamed over it, so that
// a failed write leaves the old file whole.
std::optional<std::string> writeDemoFile(const std::string& path, std::span<const std::uint8_t> demo, bool force) {
    std::string target = path;
    mode_t mode = 0666;
    int held = -1;  // the old file, locked against another KORVE until it is replaced
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (held < 0) return openFailed(path, errno);
        if (auto locked = lockAlone(held, path)) {
            ::close(held);
            return locked;
        }
        if (!force && status.st_size > 0 &&
            replaceableVolume(held, static_cast<std::uint64_t>(status.st_size), false) != Replaceable::Yes)
            return closeFailed(held, path, 0, refusedWithoutForce(false));
        // A file that may not be written is a write-protected disk, which the rename would
        // replace all the same.
        if (!force && ((status.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
            return closeFailed(held, path, 0, "write-protected (use --force to replace it with the demo diskette)");
        // Through a symbolic link the file it names is replaced, not the link.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const auto slash = target.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".korve-demo-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    auto release = [&] {
        if (held >= 0) ::close(held);
    };
    if (fd < 0) {
        release();
        return openFailed(path, errno);
    }
    ::fchmod(fd, mode);
    auto error = writeAndClose(fd, path, demo);
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = openFailed(path, errno);
    if (error) {
        ::unlink(temporary.c_str());
    } else {
        syncDirectory(slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1));
    }
    release();
    return error;
}

}  // namespace

std::optional<std::string> makeDemo(const std::string& path, bool force) {
    const auto demo = demoDiskette();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) return openFailed(path, errno);
        return writeDemoFile(path, demo, force);
    }
    if (S_ISDIR(status.st_mode)) return path + ": is a directory";
    if (S_ISREG(status.st_mode)) return writeDemoFile(path, demo, force);
    if (S_ISBLK(status.st_mode)) return writeDemoOntoDevice(path, demo, force);
    return writeFile(path, demo, false);  // a pipe or a terminal takes it as it comes
}

}  // namespace korve::host
