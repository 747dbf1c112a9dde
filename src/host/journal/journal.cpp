#include "host/journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/journal/journal_file.h"
#include "platform/boot_record.h"

namespace korve::host {

namespace {

constexpr std::string_view headerMagic = "KORVEJNL";
constexpr std::size_t headerSize = 16;
constexpr std::string_view recordMagic = "KWRT";
constexpr std::size_t prefixSize = 12;  // magic, body length, their checksum
constexpr std::size_t checksumSize = 4;

std::uint32_t crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void put(std::string& out, std::span<const std::uint8_t> bytes) { out.append(bytes.begin(), bytes.end()); }

// Reads the fields of a body in turn; a read past the end leaves the reader failed.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t number(std::size_t size) {
        if (!take(size)) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint64_t{static_cast<std::uint8_t>(bytes_[at_ - size + i])} << (8 * i);
        return value;
    }
    std::string_view text(std::size_t size) { return take(size) ? bytes_.substr(at_ - size, size) : std::string_view{}; }
    std::vector<std::uint8_t> bytes(std::size_t size) {
        const std::string_view taken = text(size);
        return {taken.begin(), taken.end()};
    }
    // Every field was there and nothing follows them.
    bool whole() const { return ok_ && at_ == bytes_.size(); }

private:
    bool take(std::size_t size) {
        ok_ = ok_ && size <= bytes_.size() - at_;
        if (ok_) at_ += size;
        return ok_;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::uint32_t number32(std::string_view bytes) { return static_cast<std::uint32_t>(FieldReader(bytes).number(4)); }

std::optional<JournalRecord> decodeBody(std::string_view body, std::uint32_t version) {
    FieldReader fields(body);
    JournalRecord record;
    record.image.path = std::string(fields.text(fields.number(2)));
    if (version >= 2) {
        FileIdentity identity;
        identity.device = fields.number(8);
        identity.inode = fields.number(8);
        record.image.identity = identity;
    }
    record.image.imageSize = fields.number(8);
    record.image.volumeOffset = fields.number(8);
    record.image.sectorSize = static_cast<std::uint32_t>(fields.number(4));
    record.offset = fields.number(8);
    const auto length = static_cast<std::size_t>(fields.number(4));
    record.before = fields.bytes(length);
    record.after = fields.bytes(length);
    const std::uint32_t sector = record.image.sectorSize;
    // Sectors are whole numbers of 128 bytes, as every volume's are, and so is a partition's start.
    const bool sound = fields.whole() && !record.image.path.empty() && sector != 0 && sector % 128 == 0 &&
                       record.image.volumeOffset % 128 == 0 && length != 0 && length % sector == 0 &&
                       record.offset % sector == 0;
    if (!sound) return std::nullopt;
    return record;
}

// A file shorter than a header that is the start of one: what a run killed while making the
// journal leaves.
bool startOfAHeader(std::string_view bytes) {
    for (std::uint32_t version = firstJournalVersion; version <= journalVersion; ++version)
        if (encodeJournalHeader(version).starts_with(bytes)) return true;
    return false;
}

std::string recordDamage(std::size_t number, std::size_t at, const char* why) {
    return "record " + std::to_string(number) + " at byte " + std::to_string(at) + " is damaged (" + why + ")";
}

std::string reason(const std::string& path, const std::string& why) { return path + ": " + why; }

int openFile(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool syncData(int fd) {
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// A new file's name is on stable storage only once its folder is.
bool syncFolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const int fd = openFile(folder.string(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool synced;
    while (!(synced = ::fsync(fd) == 0) && errno == EINTR) {
    }
    // A file system that cannot sync a folder says EINVAL: it keeps names by other means.
    if (!synced && errno == EINVAL) synced = true;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace

FileIdentity identityOf(const struct ::stat& status) {
    if (S_ISBLK(status.st_mode)) return {static_cast<std::uint64_t>(status.st_rdev), 0};
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::string describeIdentity(const FileIdentity& identity) {
    const auto device = static_cast<dev_t>(identity.device);
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (identity.inode == 0) return "the block device " + numbers;
    return "inode " + std::to_string(identity.inode) + " of device " + numbers;
}

std::variant<JournalImage, std::string> journalImageOf(int descriptor, const std::string& name, std::uint64_t imageSize,
                                                       std::uint64_t volumeOffset) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return reason(name, std::strerror(errno));
    JournalImage image;
    image.imageSize = imageSize;
    image.volumeOffset = volumeOffset;
    image.identity = identityOf(status);
    // The kernel names the file the descriptor reaches: a link swapped in after the open
    // cannot make the journal name another file.
    std::error_code error;
    const auto named = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
    if (!error && named.is_absolute()) {
        image.path = named.string();
        return image;
    }
    // Without /proc the name resolved is taken if it is that very file.
    const auto resolved = std::filesystem::canonical(name, error);
    struct stat there {};
    if (error || ::stat(resolved.c_str(), &there) != 0 || !(identityOf(there) == *image.identity))
        return reason(name, "cannot tell the path of the file opened, which the journal must name");
    image.path = resolved.string();
    return image;
}

std::string encodeJournalHeader(std::uint32_t version) {
    std::string header(headerMagic);
    put(header, version, 4);
    put(header, crc(header), 4);
    return header;
}

std::string encodeJournalRecord(const JournalRecord& record, std::uint32_t version) {
    std::string body;
    put(body, record.image.path.size(), 2);
    body += record.image.path;
    if (version >= 2) {
        const FileIdentity identity = record.image.identity.value_or(FileIdentity{});
        put(body, identity.device, 8);
        put(body, identity.inode, 8);
    }
    put(body, record.image.imageSize, 8);
    put(body, record.image.volumeOffset, 8);
    put(body, record.image.sectorSize, 4);
    put(body, record.offset, 8);
    put(body, record.before.size(), 4);
    put(body, record.before);
    put(body, record.after);

    std::string out(recordMagic);
    put(out, body.size(), 4);
    put(out, crc(out), 4);
    out += body;
    put(out, crc(body), 4);
    return out;
}

std::variant<JournalContents, std::string> decodeJournal(std::string_view bytes) {
    JournalContents contents;
    if (bytes.size() < headerSize) {
        if (!startOfAHeader(bytes)) {
            if (!headerMagic.starts_with(bytes.substr(0, headerMagic.size()))) return "not a KORVE journal";
            return "its header is damaged (cut short, and not as KORVE writes it)";
        }
        contents.headerCutAt = bytes.size();
        return contents;
    }
    if (bytes.substr(0, headerMagic.size()) != headerMagic) return "not a KORVE journal";
    if (crc(bytes.substr(0, 12)) != number32(bytes.substr(12, 4))) return "its header is damaged (bad checksum)";
    contents.version = number32(bytes.substr(8, 4));
    if (contents.version < firstJournalVersion || contents.version > journalVersion)
        return "a journal of version " + std::to_string(contents.version) + " (this KORVE reads versions 1 and 2)";

    std::size_t at = headerSize;
    for (std::size_t number = 1; at < bytes.size(); ++number) {
        const std::string_view rest = bytes.substr(at);
        const std::string_view magic = rest.substr(0, recordMagic.size());
        if (!recordMagic.starts_with(magic)) return recordDamage(number, at, "bad magic");
        if (rest.size() < prefixSize) {
            contents.lastCutShort = true;
            break;
        }
        // The length has a checksum of its own, so that a damaged one is not taken for a record
        // that the file ends inside.
        if (crc(rest.substr(0, 8)) != number32(rest.substr(8, 4))) return recordDamage(number, at, "bad checksum of its length");
        const std::uint64_t bodySize = number32(rest.substr(4, 4));
        if (rest.size() < prefixSize + bodySize + checksumSize) {
            contents.lastCutShort = true;
            break;
        }
        const std::string_view body = rest.substr(prefixSize, bodySize);
        if (crc(body) != number32(rest.substr(prefixSize + bodySize, checksumSize)))
            return recordDamage(number, at, "bad checksum");
        auto record = decodeBody(body, contents.version);
        if (!record) return recordDamage(number, at, "its fields do not agree");
        contents.records.push_back(std::move(*record));
        at += prefixSize + bodySize + checksumSize;
    }
    contents.completeLength = at;
    return contents;
}

Journal::~Journal() { ::close(fd_); }  // also drops the lock

std::variant<std::unique_ptr<Journal>, std::string> Journal::open(const std::string& path) {
    // 0600: the journal holds sectors of the user's disks. A link at the path is never
    // followed: it could lead the sectors into a file another user reads.
    int fd = openFile(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = openFile(path, O_RDWR | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return reason(path, journalOpenFailure(errno));
    auto refuse = [&](const std::string& why) {
        ::close(fd);
        return reason(path, why);
    };

    struct stat status {};
    if (::fstat(fd, &status) != 0) return refuse(std::strerror(errno));
    if (auto refusal = journalFileRefusal(status, JournalUse::Append)) return refuse(*refusal);
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) return refuse(std::string("cannot lock it: ") + std::strerror(errno));
        return refuse("in use by another program (locked)");
    }

    // Records go on after those of earlier runs, so the journal must be whole to the end.
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return refuse(n < 0 ? std::strerror(errno) : "it shrank while being read");
        done += static_cast<std::size_t>(n);
    }
    auto decoded = decodeJournal(bytes);
    if (auto* error = std::get_if<std::string>(&decoded))
        return refuse(*error + " (give --journal a new file, or a journal of KORVE's that is whole)");
    const JournalContents& contents = std::get<JournalContents>(decoded);
    if (contents.headerCutAt) {
        // Empty, or cut inside its header by a run killed while making it: no record ever
        // followed, so the header is written afresh.
        if (::ftruncate(fd, 0) != 0 || !writeAll(fd, encodeJournalHeader()) || !syncData(fd))
            return refuse(std::strerror(errno));
        if (created && !syncFolderOf(path)) return refuse(std::string("cannot sync its folder: ") + std::strerror(errno));
        return std::make_unique<Journal>(fd, path, headerSize);
    }
    if (contents.version != journalVersion)
        return refuse("a journal of version " + std::to_string(contents.version) +
                      ", which this KORVE undoes but does not add to (give --journal a new file)");
    // A record the last run was appending when it ended was never followed by its write.
    const std::uint64_t end = contents.completeLength;
    if (end != bytes.size() && (::ftruncate(fd, static_cast<off_t>(end)) != 0 || !syncData(fd)))
        return refuse(std::string("cannot cut off its last record, which was cut short: ") + std::strerror(errno));
    return std::make_unique<Journal>(fd, path, end);
}

bool Journal::failed(const std::string& why) {
    failure_ = "the journal " + path_ + " could not take them: " + why;
    // No part of a record may stay: a record after it would then be taken for damage.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        failure_ += " (and part of the record is left in it: " + std::string(std::strerror(errno)) + ")";
        broken_ = true;
    }
    return false;
}

bool Journal::append(const JournalRecord& record) {
    if (broken_) return false;
    const std::string bytes = encodeJournalRecord(record);
    if (!writeAll(fd_, bytes)) return failed(std::strerror(errno));
    if (!syncData(fd_)) return failed(std::string(std::strerror(errno)) + " (they may not be on the disk)");
    end_ += bytes.size();
    return true;
}

namespace {

class JournalledVolume final : public platform::Volume {
public:
    JournalledVolume(std::unique_ptr<platform::Volume> volume, std::shared_ptr<Journal> journal, JournalImage image)
        : volume_(std::move(volume)), journal_(std::move(journal)), image_(std::move(image)) {}

    std::uint64_t size() const override { return volume_->size(); }

    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        return passed(volume_->read(offset, into));
    }

    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        JournalRecord record{image_, offset, std::vector<std::uint8_t>(from.size()), {from.begin(), from.end()}};
        if (!passed(volume_->read(offset, record.before))) return false;
        if (!journal_->append(record)) {
            // What the disk holds already needs no record: an attribute change put back
            // after its own write was refused by the journal is such a write.
            if (record.before == record.after) return true;
            const std::uint64_t first = image_.volumeOffset + offset;
            failure_ = "writing bytes " + std::to_string(first) + " to " + std::to_string(first + from.size() - 1) +
                       ": not done, since " + journal_->failure();
            journalFailedLast_ = true;
            return false;
        }
        return passed(volume_->write(offset, from));
    }

    // The journal's records are on the disk already, each before its write.
    bool flush() override { return passed(volume_->flush()); }

    std::string lastFailure() const override { return journalFailedLast_ ? failure_ : volume_->lastFailure(); }
    // A journal that cannot take the record is the host's failure, not the disk's.
    platform::TransferFault lastFault() const override {
        return journalFailedLast_ ? platform::TransferFault::GeneralFailure : volume_->lastFault();
    }

private:
    bool passed(bool done) {
        if (!done) journalFailedLast_ = false;
        return done;
    }

    std::unique_ptr<platform::Volume> volume_;
    std::shared_ptr<Journal> journal_;
    JournalImage image_;
    std::string failure_;
    bool journalFailedLast_ = false;
};

}  // namespace

std::unique_ptr<platform::Volume> journalledVolume(std::unique_ptr<platform::Volume> volume,
                                                   std::shared_ptr<Journal> journal, JournalImage image) {
    // The drive's sectors are the size its boot record gives, as the mount reads it.
    std::vector<std::uint8_t> bootRecord(static_cast<std::size_t>(std::min<std::uint64_t>(volume->size(), 512)));
    image.sectorSize = volume->read(0, bootRecord) ? platform::bootRecordSectorSize(bootRecord) : 512;
    return std::make_unique<JournalledVolume>(std::move(volume), std::move(journal), std::move(image));
}

}  // namespace korve::host
