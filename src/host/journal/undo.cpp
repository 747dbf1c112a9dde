// korve --undo: the journal's records put back, newest first, once every one of them has been
// checked against the images as they are now.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "host/volumes/file_volume.h"
#include "host/journal/journal.h"

namespace korve::host {

namespace {

constexpr const char* nothingRestored = "; nothing was restored";

// The journal's bytes, read under the lock a writing run holds on it while the undo runs.
class LockedJournal {
public:
    LockedJournal() = default;
    LockedJournal(const LockedJournal&) = delete;
    LockedJournal& operator=(const LockedJournal&) = delete;
    ~LockedJournal() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The bytes, or why they cannot be read.
    std::optional<std::string> read(const std::string& path, std::string& bytes) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return std::strerror(errno);
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return std::strerror(errno);
        if (S_ISDIR(status.st_mode)) return "is a directory";
        if (!S_ISREG(status.st_mode)) return "not a regular file (a journal is a file)";
        int locked;
        do {
            locked = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return errno == EWOULDBLOCK ? "in use by another program (locked)"
                                        : std::string("cannot lock it: ") + std::strerror(errno);
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::strerror(errno);
            if (n == 0) return std::nullopt;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

// One volume the journal names: a whole image, or a partition of one.
struct VolumeTally {
    std::string path;
    std::uint64_t volumeOffset = 0;
    std::size_t writes = 0;          // records put back
    std::size_t sectors = 0;         // sectors whose contents the undo changed
    std::size_t overwritten = 0;     // of them, sectors that had changed since KORVE wrote them (--force)

    std::string name() const {
        return volumeOffset == 0 ? path : path + ", the volume at byte " + std::to_string(volumeOffset);
    }
    std::string line() const {
        if (sectors == 0) return name() + ": nothing to restore (each sector holds what it held before KORVE wrote it)";
        std::string text = name() + ": restored " + std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                           " (" + std::to_string(writes) + (writes == 1 ? " write" : " writes") + " undone";
        if (overwritten != 0)
            text += "; " + std::to_string(overwritten) +
                    (overwritten == 1 ? " sector that had changed since was" : " sectors that had changed since were") +
                    " overwritten";
        return text + ")";
    }
};

std::span<const std::uint8_t> sectorOf(const std::vector<std::uint8_t>& bytes, std::size_t index, std::size_t size) {
    return std::span(bytes).subspan(index * size, size);
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

class Undo {
public:
    Undo(std::string journalPath, bool force) : journalPath_(std::move(journalPath)), force_(force) {}

    // Opens every image the records name, with the lock a writing run takes, and checks it is
    // the one the journal names.
    std::optional<std::string> openImages(const std::vector<JournalRecord>& records) {
        for (const JournalRecord& record : records) {
            const JournalImage& image = record.image;
            if (!images_.contains(image.path)) {
                auto opened = openVolume(image.path, false);
                if (auto* error = std::get_if<std::string>(&opened)) return *error;
                OpenedVolume& volume = std::get<OpenedVolume>(opened);
                if (volume.writeProtected) return image.path + ": write-protected, so the undo cannot write it";
                images_.emplace(image.path, std::move(volume.volume));
            }
            const std::uint64_t size = images_.at(image.path)->size();
            if (size != image.imageSize)
                return image.path + ": " + std::to_string(size) + " bytes, but the journal names an image of " +
                       std::to_string(image.imageSize) + " bytes there";
            if (record.offset > image.imageSize || image.volumeOffset > image.imageSize - record.offset ||
                record.before.size() > image.imageSize - image.volumeOffset - record.offset)
                return journalPath_ + ": a record writes past the end of " + image.path;
        }
        return std::nullopt;
    }

    // Works out, newest record first, what each sector held before the writes after it; the
    // records that change something are put back later in that order. A sector must hold what
    // the record wrote, or what it held before this write or an earlier one of the journal's:
    // then that write was never made, or an earlier undo put it back already.
    std::optional<std::string> plan(const std::vector<JournalRecord>& records) {
        for (std::size_t n = 0; n < records.size(); ++n) {
            tallyOf(records[n].image);  // the volumes are told in the order the journal names them
            eachSector(records[n], [&](const SectorKey& key, Bytes before, Bytes) { history_[key].push_back({n, before}); });
        }
        for (std::size_t n = records.size(); n-- > 0;) {
            const JournalRecord& record = records[n];
            const std::size_t tally = tallyOf(record.image);
            bool changes = false;
            std::optional<std::string> error;
            eachSector(record, [&](const SectorKey& key, Bytes before, Bytes after) {
                if (error) return;
                auto holds = contents(key, before.size(), tally);
                if (!holds) {
                    error = holds.error;
                    return;
                }
                std::vector<std::uint8_t>& now = *holds.bytes;
                if (same(now, before) || heldBefore(key, n, now)) return;
                if (!same(now, after)) {
                    if (!force_) {
                        error = differs(record, key.second, n + 1);
                        return;
                    }
                    ++tallies_[tally].overwritten;
                }
                now.assign(before.begin(), before.end());
                changes = true;
            });
            if (error) return error;
            if (changes) {
                planned_.push_back(&record);
                ++tallies_[tally].writes;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> putBack() {
        for (std::size_t done = 0; done < planned_.size(); ++done) {
            const JournalRecord& record = *planned_[done];
            platform::Volume& image = *images_.at(record.image.path);
            // Each on the disk before the next, older one: cut off, the undo goes on from there.
            if (!image.write(record.image.volumeOffset + record.offset, record.before) || !image.flush())
                return record.image.path + ": " + image.lastFailure() + "; " + std::to_string(done) + " of " +
                       std::to_string(planned_.size()) +
                       " writes were put back (korve --undo again puts back the rest)";
        }
        return std::nullopt;
    }

    std::vector<std::string> lines() {
        for (const auto& [key, sector] : state_) {
            if (!same(sector.now, sector.first)) ++tallies_[sector.tally].sectors;
        }
        std::vector<std::string> lines;
        for (const VolumeTally& tally : tallies_) lines.push_back(tally.line());
        return lines;
    }

private:
    using Bytes = std::span<const std::uint8_t>;
    using SectorKey = std::pair<std::string, std::uint64_t>;  // the image, the sector's offset in it

    // Calls visit(key, before, after) for each sector the record wrote.
    template <typename Visit>
    static void eachSector(const JournalRecord& record, Visit visit) {
        const std::size_t size = record.image.sectorSize;
        for (std::size_t i = 0; i < record.before.size() / size; ++i) {
            const std::uint64_t offset = record.image.volumeOffset + record.offset + i * size;
            visit(SectorKey(record.image.path, offset), sectorOf(record.before, i, size), sectorOf(record.after, i, size));
        }
    }

    // Whether the sector held BYTES before a write of a record older than record N.
    bool heldBefore(const SectorKey& key, std::size_t n, const std::vector<std::uint8_t>& bytes) const {
        for (const auto& [record, before] : history_.at(key))
            if (record < n && same(bytes, before)) return true;
        return false;
    }

    struct Sector {
        std::vector<std::uint8_t> first;  // what the image holds now
        std::vector<std::uint8_t> now;    // what it will hold once the records so far are put back
        std::size_t tally = 0;
    };
    struct Held {
        std::vector<std::uint8_t>* bytes = nullptr;
        std::string error;
        explicit operator bool() const { return bytes != nullptr; }
    };

    std::size_t tallyOf(const JournalImage& image) {
        for (std::size_t i = 0; i < tallies_.size(); ++i)
            if (tallies_[i].path == image.path && tallies_[i].volumeOffset == image.volumeOffset) return i;
        tallies_.push_back({image.path, image.volumeOffset});
        return tallies_.size() - 1;
    }

    // What the sector will hold once the records after this one are put back.
    Held contents(const SectorKey& key, std::size_t size, std::size_t tally) {
        auto found = state_.find(key);
        if (found == state_.end()) {
            Sector sector{std::vector<std::uint8_t>(size), {}, tally};
            platform::Volume& image = *images_.at(key.first);
            if (!image.read(key.second, sector.first)) return {nullptr, key.first + ": " + image.lastFailure()};
            sector.now = sector.first;
            found = state_.emplace(key, std::move(sector)).first;
        }
        return {&found->second.now, {}};
    }

    std::string differs(const JournalRecord& record, std::uint64_t offset, std::size_t number) const {
        const std::uint64_t sector = (offset - record.image.volumeOffset) / record.image.sectorSize;
        std::string where = record.image.path + ": sector " + std::to_string(sector);
        if (record.image.volumeOffset != 0) where += " of the volume at byte " + std::to_string(record.image.volumeOffset);
        return where + " no longer holds what KORVE wrote there (record " + std::to_string(number) + " of " +
               journalPath_ + "; --force restores it all the same)";
    }

    std::string journalPath_;
    bool force_;
    std::map<std::string, std::unique_ptr<platform::Volume>> images_;
    std::map<SectorKey, Sector> state_;
    std::map<SectorKey, std::vector<std::pair<std::size_t, Bytes>>> history_;  // record, bytes before it
    std::vector<VolumeTally> tallies_;
    std::vector<const JournalRecord*> planned_;
};

}  // namespace

std::variant<std::vector<std::string>, std::string> undoJournal(const std::string& path, bool force) {
    LockedJournal journal;
    std::string bytes;
    if (auto error = journal.read(path, bytes)) return path + ": " + *error + nothingRestored;
    auto decoded = decodeJournal(bytes);
    if (auto* error = std::get_if<std::string>(&decoded)) return path + ": " + *error + nothingRestored;
    const JournalContents& contents = std::get<JournalContents>(decoded);

    Undo undo(path, force);
    if (auto error = undo.openImages(contents.records)) return *error + nothingRestored;
    if (auto error = undo.plan(contents.records)) return *error + nothingRestored;
    if (auto error = undo.putBack()) return *error;

    std::vector<std::string> lines = undo.lines();
    if (contents.records.empty() && !contents.lastCutShort) lines.push_back(path + ": holds no writes; nothing to undo");
    if (contents.lastCutShort) {
        const std::size_t complete = contents.records.size();
        lines.push_back(path + ": its last record was cut short, so its write was never made; " +
                        (complete == 0   ? std::string("it held no complete record before it")
                         : complete == 1 ? std::string("the complete record before it was undone")
                                         : "the " + std::to_string(complete) + " complete records before it were undone"));
    }
    return lines;
}

}  // namespace korve::host
