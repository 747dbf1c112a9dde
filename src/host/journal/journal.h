// The undo journal: before a write reaches an image, what it replaces is appended to the
// journal file and put on stable storage, so that `korve --undo` can put it back.
//
// The file: a header of 16 bytes ("KORVEJNL", the version 1 as 32 bits, the CRC-32 of those
// 12 bytes), then a record per write: "KWRT", the length of the body (32 bits), the CRC-32 of
// those 8 bytes, the body, the CRC-32 of the body. The body: the image's path (its length in
// 16 bits, then its bytes), the image's size and the volume's offset in it (64 bits each), the
// volume's sector size (32 bits), the write's offset in the volume (64 bits) and its length
// (32 bits), the bytes it replaced, the bytes it wrote. Numbers are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/volume.h"

namespace korve::host {

// What names the image a drive shows: the file's absolute path and size, and where in it the
// volume begins (a partition's first byte, 0 for a whole image).
struct JournalImage {
    std::string path;
    std::uint64_t imageSize = 0;
    std::uint64_t volumeOffset = 0;
    std::uint32_t sectorSize = 512;
};

struct JournalRecord {
    JournalImage image;
    std::uint64_t offset = 0;  // in the volume, a whole number of sectors
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;  // as long as before, a whole number of sectors
};

std::string encodeJournalHeader();
std::string encodeJournalRecord(const JournalRecord& record);

// The records of a journal file, oldest first. A last record that the file ends inside was
// being appended when the run ended: its write was never made, and it is left out.
struct JournalContents {
    std::vector<JournalRecord> records;
    bool lastCutShort = false;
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

    // A new journal, or one that holds records already (they stay; an undo puts back both
    // runs' writes). "PATH: reason" when it cannot be used.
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

// Puts back what the journal at PATH says its writes replaced, newest first: the lines that
// say what was restored, or the one line why nothing was. FORCE restores sectors that no
// longer hold what KORVE wrote there.
std::variant<std::vector<std::string>, std::string> undoJournal(const std::string& path, bool force);

}  // namespace korve::host
