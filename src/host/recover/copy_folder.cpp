/*
 * Writes recovered files and folders below one host folder without following links there or
 * overwriting files. The root stays open as a descriptor, and deeper folders are reached from it
 * one step at a time. A taken name gets a numbered suffix, and the name actually used goes back to
 * the caller, who must use it in later parent lists. A file goes through create, then the caller's
 * writing, then finish, which closes both descriptors and removes the file if the copy did not
 * succeed.
 */
#include "host/recover/copy_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korve::host {

namespace {

constexpr std::size_t mostNameBytes = 255;
constexpr unsigned mostSuffixes = 9999;
constexpr std::size_t longestKeptExtension = 16;

// Where NAME may be cut to at most LIMIT bytes without splitting a UTF-8 character.
std::size_t cutPoint(const std::string& name, std::size_t limit) {
    // The byte at the cut is the first one dropped. If it continues a character, the cut moves
    // back to that character's start: "aé" is 61 C3 A9, so a limit of 2 gives 1.
    if (name.size() <= limit) return name.size();
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The part of a name from its last dot on, where it is an extension worth keeping.
std::size_t extensionStart(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension. Up to 16 bytes count, dot included; a
    // longer tail is treated as part of the base and may be cut.
    if (dot == std::string::npos || dot == 0 || name.size() - dot > longestKeptExtension) return name.size();
    return dot;
}

// BASE and TAIL as one name of at most 255 bytes, the base cut where it must be.
std::string joined(const std::string& base, const std::string& tail) {
    // The inner min keeps the unsigned subtraction from wrapping. Tails here have at most 23
    // bytes, " (9999)" plus an extension of 16, so a long base keeps at least 232.
    return base.substr(0, cutPoint(base, mostNameBytes - std::min(tail.size(), mostNameBytes))) + tail;
}

void closeKeepingErrno(int fd) {
    // close may change errno, and the caller still needs the error of the call before it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

std::string hostName(const std::string& listed) {
    if (listed.empty()) return "_";
    // "." and ".." would mean the folder itself and its parent, so their dots are written as
    // escapes.
    if (listed == ".") return "\\x2E";
    if (listed == "..") return "\\x2E\\x2E";
    if (listed.size() <= mostNameBytes) return listed;
    const std::size_t extension = extensionStart(listed);
    return joined(listed.substr(0, extension), listed.substr(extension));
}

std::string withSuffix(const std::string& name, unsigned number) {
    // The number goes before the extension: "A.TXT" with 2 becomes "A (2).TXT".
    const std::size_t extension = extensionStart(name);
    return joined(name.substr(0, extension), " (" + std::to_string(number) + ")" + name.substr(extension));
}

std::optional<std::time_t> fatTime(std::uint16_t date, std::uint16_t time) {
    // The date packs year, month and day in 7, 4 and 5 bits: 5821h is 44, 1 and 1, or 1 January
    // 2024. A zero month or day means no usable date.
    const int month = (date >> 5) & 0x0F, day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    std::tm parts{};
    // FAT years count from 1980 and tm_year from 1900.
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 0x3F;
    // FAT stores seconds in steps of two.
    parts.tm_sec = (time & 0x1F) * 2;
    // Lets mktime work out whether daylight saving applied, as the FAT fields do not say.
    parts.tm_isdst = -1;
    const std::time_t value = std::mktime(&parts);
    if (value == static_cast<std::time_t>(-1)) return std::nullopt;
    return value;
}

std::variant<CopyFolder, std::string> CopyFolder::open(const std::string& path) {
    // An existing entry is accepted here whatever it is; the open below then refuses one that is
    // not a folder.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return path + ": " + std::strerror(errno);
    // DIR is the user's own path, followed as given; below it nothing is followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return path + ": " + (errno == ENOTDIR ? std::string("not a directory") : std::strerror(errno));
    return CopyFolder(fd, path);
}

// The source gives up its descriptor, so the two destructors close it just once.
CopyFolder::CopyFolder(CopyFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

CopyFolder::~CopyFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::string CopyFolder::shown(const std::vector<std::string>& parent, const std::string& name) {
    std::string text;
    for (const std::string& step : parent) text += step + "/";
    return text + name;
}

// Takes the error as a number because callers often close a descriptor first, which could change
// errno.
std::string CopyFolder::failure(const std::vector<std::string>& parent, const std::string& name, int error) const {
    return path_ + "/" + shown(parent, name) + ": " + std::strerror(error);
}

int CopyFolder::openFolder(const std::vector<std::string>& steps) const {
    // Works on a duplicate so that the caller can close the result even with no steps, while fd_
    // stays open. On failure it returns -1 with errno set.
    int fd = ::dup(fd_);
    for (const std::string& step : steps) {
        if (fd < 0) return -1;
        // O_NOFOLLOW applies to the last part of a path only, so folders are opened one by one to
        // refuse a link at any level.
        const int inner = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        closeKeepingErrno(fd);
        fd = inner;
    }
    return fd;
}

std::variant<CopyFolder::Made, std::string> CopyFolder::folder(const std::vector<std::string>& parent,
                                                               const std::string& name, bool& fresh) {
    const int parentFd = openFolder(parent);
    if (parentFd < 0) return failure(parent, "", errno);
    // Number 0 tries the plain name, then " (1)" to " (9999)" follow. An existing folder ends the
    // search, so repeated copies merge into it; fresh tells the caller which case it was.
    for (unsigned number = 0; number <= mostSuffixes; ++number) {
        const std::string tried = number == 0 ? name : withSuffix(name, number);
        if (::mkdirat(parentFd, tried.c_str(), 0777) == 0) {
            fresh = true;
            ::close(parentFd);
            return Made{tried, number != 0};
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::close(parentFd);
            return failure(parent, tried, error);
        }
        // A folder of that name is taken as it is; a file or a link there is left alone.
        const int existing = ::openat(parentFd, tried.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (existing >= 0) {
            ::close(existing);
            ::close(parentFd);
            fresh = false;
            return Made{tried, number != 0};
        }
    }
    ::close(parentFd);
    return failure(parent, name, EEXIST);
}

std::variant<CopyFolder::Made, std::string> CopyFolder::create(const std::vector<std::string>& parent,
                                                               const std::string& name, int& folderFd, int& fd) {
    // On success the caller owns folderFd and fd and passes both to finish. On failure neither is
    // left open.
    folderFd = openFolder(parent);
    if (folderFd < 0) return failure(parent, "", errno);
    for (unsigned number = 0; number <= mostSuffixes; ++number) {
        const std::string tried = number == 0 ? name : withSuffix(name, number);
        // O_EXCL makes the check and the creation one step: an existing file or link gives EEXIST
        // and is not opened.
        fd = ::openat(folderFd, tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return Made{tried, number != 0};
        if (errno != EEXIST) {
            const int error = errno;
            ::close(folderFd);
            return failure(parent, tried, error);
        }
    }
    ::close(folderFd);
    return failure(parent, name, EEXIST);
}

std::variant<CopyFolder::Written, std::string> CopyFolder::finish(const std::vector<std::string>& parent,
                                                                  const Made& made, int folderFd, int fd, int wrote,
                                                                  std::optional<std::time_t> modified) {
    // wrote is 0 for a complete file, a positive errno for a failed one, and negative for a copy
    // given up without an error to report.
    int error = wrote > 0 ? wrote : 0;
    if (wrote == 0 && modified) {
        // Set after the data, since writing would change the time again, and before fsync.
        // UTIME_OMIT leaves the access time as it is.
        const timespec times[2] = {{0, UTIME_OMIT}, {*modified, 0}};
        if (::futimens(fd, times) != 0) error = errno;
    }
    if (wrote == 0 && error == 0 && ::fsync(fd) != 0) error = errno;
    // close can report a late write error, so it counts too, but it does not replace an earlier
    // one.
    if (::close(fd) != 0 && wrote == 0 && error == 0) error = errno;
    // The removal goes through folderFd, which must stay open until here. An incomplete file is
    // not left behind under a name that looks recovered.
    if (wrote != 0 || error != 0) ::unlinkat(folderFd, made.name.c_str(), 0);
    ::close(folderFd);
    if (error != 0) return failure(parent, made.name, error);
    return Written{made, wrote == 0};
}

// Adding entries to a folder changes its modification time, so this belongs after its contents are
// in place.
bool CopyFolder::setFolderTime(const std::vector<std::string>& steps, std::time_t modified) const {
    const int fd = openFolder(steps);
    if (fd < 0) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    const bool set = ::futimens(fd, times) == 0;
    ::close(fd);
    return set;
}

}  // namespace korve::host
