// The undo journal: before a write reaches an image, what it replaces is appended to the
// journal file and put on stable storage, so that `korve --undo` can put it back.
//
// The file: a header of 16 bytes ("KORVEJNL", the version 2 as 32 bits, the CRC-32 of those
// 12 bytes), then a record per write: "KWRT", the length of the body (32 bits), the CRC-32 of
// those 8 bytes, the body, the CRC-32 of the body. The body: the image's path (its length in
// 16 bits, then its bytes), the file's device and inode numbers (64 bits each), the image's
// size and the volume's offset in it (64 bits each), the volume's sector size (32 bits), the
// write's offset in the volume (64 bits) and its length (32 bits), the bytes it replaced, the
// bytes it wrote. Numbers are little-endian. Version 1, of older runs, has no device and inode.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/volume.h"

namespace korve::host {

// Which file an image is, whatever path leads to it: a regular file's device and inode
// numbers; a block device's own device number, with inode 0.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct ::stat& status);
// "inode 12 of device 8:1", "the block device 8:16".
std::string describeIdentity(const FileIdentity& identity);

// What names the image a drive shows: the file's absolute path, which file it is, its size,
// and where in it the volume begins (a partition's first byte, 0 for a whole image). A record
// of a version 1 journal has no identity.
struct JournalImage {
    std::string path;
    std::uint64_t imageSize = 0;
    std::uint64_t volumeOffset = 0;
    std::uint32_t sectorSize = 512;
    std::optional<FileIdentity> identity;
};

// The image open on DESCRIPTOR as a journal names it: its path read from the descriptor (the
// file the writes will reach, whatever links the name NAME went through), and its identity.
// The reason when neither the descriptor nor NAME tells its path.
std::variant<JournalImage, std::string> journalImageOf(int descriptor, const std::string& name, std::uint64_t imageSize,
                                                       std::uint64_t volumeOffset);

struct JournalRecord {
    JournalImage image;
    std::uint64_t offset = 0;  // in the volume, a whole number of sectors
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;  // as long as before, a whole number of sectors
};

// The version this KORVE writes, and the older one it reads too.
inline constexpr std::uint32_t journalVersion = 2;
inline constexpr std::uint32_t firstJournalVersion = 1;

std::string encodeJournalHeader(std::uint32_t version = journalVersion);
// A record of the version given: version 1 leaves the identity out.
std::string encodeJournalRecord(const JournalRecord& record, std::uint32_t version = journalVersion);

// The records of a journal file, oldest first. A last record that the file ends inside was
// being appended when the run ended: its write was never made, and it is left out. A file
// that ends inside its header (as a run killed while making it leaves it) holds no record.
struct JournalContents {
    std::vector<JournalRecord> records;
    std::uint32_t version = journalVersion;
    bool lastCutShort = false;
    std::optional<std::size_t> headerCutAt;  // the bytes of the header there are, when it is cut
    std::uint64_t completeLength = 0;  // the bytes up to the end of the last complete record
};

// The contents, or why the bytes are no journal or a damaged one.
std::variant<JournalContents, std::string> decodeJournal(std::string_view bytes);

// A journal open for appending, locked against a second KORVE.
class Journal {
public:
    Journal(int fd, std::string path, std::uint64_t end) : fd_(fd), path_(std::move(path)), end_(end) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // A new journal (mode 0600), or one that holds records already (they stay; an undo puts
    // back both runs' writes). The path is not followed through a symbolic link, and a journal
    // that exists must be a regular file of this user's that no one else may read or write.
    // "PATH: reason" when it cannot be used.
    static std::variant<std::unique_ptr<Journal>, std::string> open(const std::string& path);

    // Returns once the record is on stable storage; false, with the reason in failure(),
    // when it cannot be, and then the file holds no part of it.
    bool append(const JournalRecord& record);
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }

private:
    bool failed(const std::string& why);

    int fd_;
    std::string path_;
    std::uint64_t end_;  // the length of the complete records
    std::string failure_;
    bool broken_ = false;  // part of a record is stuck at the end: nothing more may follow
};

// The volume of IMAGE with every write journalled first; a write that cannot be journalled
// is not made. The volume's sector size is read from its boot record as the drive's is.
std::unique_ptr<platform::Volume> journalledVolume(std::unique_ptr<platform::Volume> volume,
                                                   std::shared_ptr<Journal> journal, JournalImage image);

// What `korve --undo` puts back, worked out before anything is written, with the journal and
// every image it names open under the locks a writing run takes (so that no KORVE changes
// them while the user is asked).
class PreparedUndo {
public:
    virtual ~PreparedUndo() = default;
    // One line per image (or partition) with sectors to put back: its path, how many, and
    // what stands at the volume's offset now. Empty when nothing is to be written.
    virtual std::vector<std::string> summary() const = 0;
    // Writes them, each sector with what it held before the journal's first write to it; the
    // lines that say what was restored, or the one line why the undo stopped.
    virtual std::variant<std::vector<std::string>, std::string> putBack() = 0;
};

// The undo of the journal at PATH, or the one line why nothing can be restored. The journal
// must be a regular file (not reached through a symbolic link) of this user's or root's that
// no one else may write; each image must be the very file the journal's writes went to, of
// the size it names, and each sector must hold what KORVE wrote there or what it held before
// one of the journal's writes. FORCE waives that last check alone.
std::variant<std::unique_ptr<PreparedUndo>, std::string> prepareUndo(const std::string& path, bool force);

}  // namespace korve::host
