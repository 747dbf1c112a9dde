// korve --undo: every sector the journal's records wrote gets back what it held before the
// first of them, once every one of them has been checked against the images as they are now.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "host/journal/journal.h"
#include "host/journal/journal_file.h"
#include "host/volumes/file_volume.h"
#include "host/volumes/partitions.h"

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

    // The bytes, or why they cannot be read or may not be undone.
    std::optional<std::string> read(const std::string& path, std::string& bytes) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return journalOpenFailure(errno);
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return std::strerror(errno);
        if (S_ISDIR(status.st_mode)) return "is a directory";
        if (auto refusal = journalFileRefusal(status, JournalUse::Undo)) return refusal;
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

using Bytes = std::span<const std::uint8_t>;

bool same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An image the journal names, open with a writing run's lock.
struct OpenImage {
    std::unique_ptr<platform::Volume> volume;
    int descriptor = -1;
    FileIdentity identity;
    // The piece the undo works in: every sector of every record, and every volume's start in
    // the image, is a whole number of them (volumes of other sector sizes may overlap).
    std::uint64_t unit = 0;
};

// One piece of an image that records wrote: the records in the journal's order and what it
// held before each of them, what the newest wrote, and what it holds now.
struct Piece {
    std::vector<std::size_t> records;
    std::vector<Bytes> befores;
    Bytes newestAfter;
    std::vector<std::uint8_t> found;
    bool putBack = false;
    Bytes target() const { return befores.front(); }
};

// One volume the journal names: a whole image, or a partition of one.
struct VolumeTally {
    std::string path;
    std::uint64_t volumeOffset = 0;
    std::string there;                    // what stands at the volume's offset now
    std::set<std::uint64_t> sectors;      // of the volume, that the undo changes
    std::set<std::size_t> writes;         // records put back
    std::set<std::uint64_t> overwritten;  // of the sectors, those that had changed since (--force)

    std::string name() const {
        return volumeOffset == 0 ? path : path + ", the volume at byte " + std::to_string(volumeOffset);
    }
    std::string plan() const {
        return name() + ": " + plural(sectors.size(), "sector", "sectors") + " to put back, " +
               (there.empty() ? "where there is no FAT volume" : "into " + there);
    }
    std::string done() const {
        if (sectors.empty()) return name() + ": nothing to restore (each sector holds what it held before KORVE wrote it)";
        std::string text = name() + ": restored " + plural(sectors.size(), "sector", "sectors") + " (" +
                           plural(writes.size(), "write", "writes") + " undone";
        if (!overwritten.empty())
            text += "; " + plural(overwritten.size(), "sector that had changed since was",
                                  "sectors that had changed since were") +
                    " overwritten";
        return text + ")";
    }
};

// What the disk shows at OFFSET: "a FAT12 volume labelled "WORK"", or empty for no FAT volume.
std::string volumeThere(int descriptor, std::uint64_t offset) {
    const FoundFileSystem found = fileSystemAt(descriptor, offset);
    if (!found.type.starts_with("FAT")) return {};
    return "a " + found.type + " volume " + (found.label.empty() ? "without a label" : "labelled \"" + found.label + "\"");
}

class Undo final : public PreparedUndo {
public:
    Undo(std::string journalPath, bool force, JournalContents contents, std::unique_ptr<LockedJournal> journal)
        : journalPath_(std::move(journalPath)),
          force_(force),
          contents_(std::move(contents)),
          journal_(std::move(journal)) {}

    // Opens every image the records name with the lock a writing run takes, and checks it is
    // the file the journal names, of the size it names.
    std::optional<std::string> openImages() {
        for (const JournalRecord& record : contents_.records) {
            const JournalImage& image = record.image;
            if (!images_.contains(image.path)) {
                auto opened = openVolume(image.path, false);
                if (auto* error = std::get_if<std::string>(&opened)) return *error;
                OpenedVolume& volume = std::get<OpenedVolume>(opened);
                if (volume.writeProtected) return image.path + ": write-protected, so the undo cannot write it";
                struct stat status {};
                if (::fstat(volume.descriptor, &status) != 0) return image.path + ": " + std::strerror(errno);
                images_.emplace(image.path, OpenImage{std::move(volume.volume), volume.descriptor, identityOf(status), 0});
            }
            OpenImage& open = images_.at(image.path);
            if (image.identity && !(*image.identity == open.identity))
                return image.path + ": not the file the journal's writes went to (they went to " +
                       describeIdentity(*image.identity) + ", this is " + describeIdentity(open.identity) + ")";
            const std::uint64_t size = open.volume->size();
            if (size != image.imageSize)
                return image.path + ": " + std::to_string(size) + " bytes, but the journal names an image of " +
                       std::to_string(image.imageSize) + " bytes there";
            if (record.offset > image.imageSize || image.volumeOffset > image.imageSize - record.offset ||
                record.before.size() > image.imageSize - image.volumeOffset - record.offset)
                return journalPath_ + ": a record writes past the end of " + image.path;
            open.unit = std::gcd(open.unit, std::gcd(std::uint64_t{image.sectorSize}, image.volumeOffset));
        }
        return std::nullopt;
    }

    // Works out each piece's history, reads what it holds now, and decides which pieces get
    // their first record's before-bytes back. A piece must hold what its newest record wrote,
    // or what it held before one of its records (that write was never made, or an earlier undo
    // put it back already); FORCE takes any other contents too.
    std::optional<std::string> plan() {
        for (std::size_t n = 0; n < contents_.records.size(); ++n) {
            const JournalRecord& record = contents_.records[n];
            tallyOf(record.image);  // the volumes are told in the order the journal names them
            const std::uint64_t unit = images_.at(record.image.path).unit;
            const std::uint64_t start = record.image.volumeOffset + record.offset;
            Pieces& pieces = pieces_[record.image.path];
            for (std::uint64_t at = 0; at < record.before.size(); at += unit) {
                Piece& piece = pieces[start + at];
                piece.records.push_back(n);
                piece.befores.push_back(Bytes(record.before).subspan(at, unit));
                piece.newestAfter = Bytes(record.after).subspan(at, unit);
            }
        }
        for (auto& [path, pieces] : pieces_) {
            if (auto error = readPieces(path, pieces, [](std::uint64_t, Piece& piece, Bytes now) {
                    piece.found.assign(now.begin(), now.end());
                }))
                return error;
            for (auto& [offset, piece] : pieces) {
                if (same(piece.found, piece.target())) continue;
                const Bytes found = piece.found;
                const bool journalled = same(found, piece.newestAfter) ||
                                        std::any_of(piece.befores.begin(), piece.befores.end(),
                                                    [found](Bytes before) { return same(found, before); });
                if (!journalled && !force_) return differs(path, offset, piece);
                piece.putBack = true;
                // Told as part of the volume its newest record wrote it through.
                VolumeTally& tally = tallies_[tallyOf(newest(piece).image)];
                const std::uint64_t sector = sectorOf(offset, piece);
                tally.sectors.insert(sector);
                if (!journalled) tally.overwritten.insert(sector);
                for (const std::size_t n : piece.records) tally.writes.insert(n);
            }
        }
        for (VolumeTally& tally : tallies_)
            if (!tally.sectors.empty()) tally.there = volumeThere(images_.at(tally.path).descriptor, tally.volumeOffset);
        return std::nullopt;
    }

    std::vector<std::string> summary() const override {
        std::vector<std::string> lines;
        for (const VolumeTally& tally : tallies_)
            if (!tally.sectors.empty()) lines.push_back(tally.plan());
        if (!lines.empty() && contents_.version < 2)
            lines.push_back(journalPath_ + ": a journal of version 1, which names its images by their paths alone");
        return lines;
    }

    std::variant<std::vector<std::string>, std::string> putBack() override {
        // While the user was asked another program (not KORVE, which the locks keep away)
        // may have written: nothing is written unless every piece holds what it did.
        for (auto& [imagePath, pieces] : pieces_) {
            const std::string& path = imagePath;
            std::optional<std::string> changed;
            auto error = readPieces(path, pieces, [&](std::uint64_t offset, const Piece& piece, Bytes now) {
                if (!changed && !same(now, piece.found))
                    changed = path + ": sector " + std::to_string(sectorOf(offset, piece)) +
                              " changed while the undo waited for its answer";
            });
            if (error) return *error + nothingRestored;
            if (changed) return *changed + nothingRestored;
        }
        const std::vector<Run> runs = runsToWrite();
        for (std::size_t done = 0; done < runs.size(); ++done) {
            const Run& run = runs[done];
            platform::Volume& image = *images_.at(run.path).volume;
            // Each on the disk before the next: cut off, the undo counts rightly what it put back.
            if (!image.write(run.offset, run.bytes) || !image.flush())
                return run.path + ": " + image.lastFailure() + "; " + std::to_string(done) + " of " +
                       std::to_string(runs.size()) + " runs of sectors were put back (korve --undo again puts back the rest)";
        }
        std::vector<std::string> lines;
        for (const VolumeTally& tally : tallies_) lines.push_back(tally.done());
        if (contents_.headerCutAt)
            lines.push_back(journalPath_ + ": cut short inside its header (" + std::to_string(*contents_.headerCutAt) +
                            " of its 16 bytes): its run ended before it journalled a write, so that run wrote nothing "
                            "to any image; nothing to undo");
        else if (contents_.records.empty() && !contents_.lastCutShort)
            lines.push_back(journalPath_ + ": holds no writes; nothing to undo");
        if (contents_.lastCutShort) {
            const std::size_t complete = contents_.records.size();
            lines.push_back(journalPath_ + ": its last record was cut short, so its write was never made; " +
                            (complete == 0   ? std::string("it held no complete record before it")
                             : complete == 1 ? std::string("the complete record before it was undone")
                                             : "the " + std::to_string(complete) + " complete records before it were undone"));
        }
        return lines;
    }

private:
    using Pieces = std::map<std::uint64_t, Piece>;  // by their offset in the image

    // Consecutive pieces of one image, read or written in one transfer.
    struct Run {
        std::string path;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    // Calls visit(first, last) for each run of consecutive pieces of which keep(piece) holds.
    template <typename Keep, typename Visit>
    void eachRun(Pieces& pieces, std::uint64_t unit, Keep keep, Visit visit) {
        for (auto first = pieces.begin(); first != pieces.end();) {
            if (!keep(first->second)) {
                ++first;
                continue;
            }
            auto last = std::next(first);
            while (last != pieces.end() && keep(last->second) && last->first == std::prev(last)->first + unit) ++last;
            visit(first, last);
            first = last;
        }
    }

    // Reads every piece, a run of them at a time, and calls visit(offset, piece, bytes).
    template <typename Visit>
    std::optional<std::string> readPieces(const std::string& path, Pieces& pieces, Visit visit) {
        OpenImage& image = images_.at(path);
        std::optional<std::string> error;
        eachRun(pieces, image.unit, [](const Piece&) { return true; }, [&](auto first, auto last) {
            if (error) return;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::distance(first, last) * image.unit));
            if (!image.volume->read(first->first, bytes)) {
                error = path + ": " + image.volume->lastFailure();
                return;
            }
            for (auto at = first; at != last; ++at)
                visit(at->first, at->second, Bytes(bytes).subspan(at->first - first->first, image.unit));
        });
        return error;
    }

    std::vector<Run> runsToWrite() {
        std::vector<Run> runs;
        for (auto& [imagePath, pieces] : pieces_) {
            const std::string& path = imagePath;
            eachRun(pieces, images_.at(path).unit, [](const Piece& piece) { return piece.putBack; },
                    [&](auto first, auto last) {
                        Run run{path, first->first, {}};
                        for (auto at = first; at != last; ++at)
                            run.bytes.insert(run.bytes.end(), at->second.target().begin(), at->second.target().end());
                        runs.push_back(std::move(run));
                    });
        }
        return runs;
    }

    std::size_t tallyOf(const JournalImage& image) {
        for (std::size_t i = 0; i < tallies_.size(); ++i)
            if (tallies_[i].path == image.path && tallies_[i].volumeOffset == image.volumeOffset) return i;
        VolumeTally tally;
        tally.path = image.path;
        tally.volumeOffset = image.volumeOffset;
        tallies_.push_back(std::move(tally));
        return tallies_.size() - 1;
    }
    const JournalRecord& newest(const Piece& piece) const { return contents_.records[piece.records.back()]; }
    // The piece's sector, by that volume's numbering.
    std::uint64_t sectorOf(std::uint64_t offset, const Piece& piece) const {
        const JournalImage& image = newest(piece).image;
        return (offset - image.volumeOffset) / image.sectorSize;
    }

    std::string differs(const std::string& path, std::uint64_t offset, const Piece& piece) const {
        const JournalImage& image = newest(piece).image;
        std::string where = path + ": sector " + std::to_string(sectorOf(offset, piece));
        if (image.volumeOffset != 0) where += " of the volume at byte " + std::to_string(image.volumeOffset);
        return where + " no longer holds what KORVE wrote there (record " + std::to_string(piece.records.back() + 1) +
               " of " + journalPath_ + "; --force restores it all the same)";
    }

    std::string journalPath_;
    bool force_;
    JournalContents contents_;
    std::unique_ptr<LockedJournal> journal_;  // locked until the undo is done
    std::map<std::string, OpenImage> images_;
    std::map<std::string, Pieces> pieces_;
    std::vector<VolumeTally> tallies_;
};

}  // namespace

std::variant<std::unique_ptr<PreparedUndo>, std::string> prepareUndo(const std::string& path, bool force) {
    auto journal = std::make_unique<LockedJournal>();
    std::string bytes;
    if (auto error = journal->read(path, bytes)) return path + ": " + *error + nothingRestored;
    auto decoded = decodeJournal(bytes);
    if (auto* error = std::get_if<std::string>(&decoded)) return path + ": " + *error + nothingRestored;
    auto undo = std::make_unique<Undo>(path, force, std::move(std::get<JournalContents>(decoded)), std::move(journal));
    if (auto error = undo->openImages()) return *error + nothingRestored;
    if (auto error = undo->plan()) return *error + nothingRestored;
    return undo;
}

}  // namespace korve::host
