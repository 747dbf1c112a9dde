/*
 * Undeletes files and directories named by path, either in the image itself or as copies placed in
 * a folder of the host. The outer function opens the journal, the image and the folder, lays
 * memory over the image when copying, and passes the volume on. The inner one mounts it on a
 * machine without a screen, lets the program start up and read its FAT, turns the paths into items
 * and brings these back in turn. A copy is a recovery too: the un-erase first rebuilds the entry
 * and chain in the overlay, and the data are then read along that chain. One tally runs through
 * selection and recovery and decides the exit status.
 */
#include "host/recover/recover_run.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <span>
#include <utility>

#include "console/sound.h"
#include "disk/transfers.h"
#include "host/frontend/orvex_console.h"
#include "host/journal/journal.h"
#include "host/run/erased_listing.h"
#include "host/run/error_text.h"
#include "host/run/exit_report.h"
#include "host/run/output_files.h"
#include "host/run/volume_text.h"
#include "host/volumes/overlay_volume.h"
#include "host/volumes/partitions.h"
#include "program.h"
#include "shell/shell.h"
#include "unerase/batch.h"

namespace korve::host {

namespace {

using direntry::longAt;
using direntry::wordAt;

// A path's steps, split at "/" and "\", empty ones left out.
std::vector<std::u16string> stepsOf(const std::string& path) {
    // Either separator ends a step, and empty steps vanish: "/DOCS//A.TXT" and "DOCS\A.TXT" both
    // give DOCS and A.TXT, while "/" gives no steps at all.
    std::vector<std::u16string> steps;
    std::u16string step;
    for (const char16_t c : utf16Text(path)) {
        if (c != u'/' && c != u'\\') {
            step += c;
        } else if (!step.empty()) {
            steps.push_back(std::move(step));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // step is gathered in it.
            step.clear();
        }
    }
    // The last step has no separator after it to push it; a trailing "/" leaves nothing here to
    // add.
    if (!step.empty()) steps.push_back(std::move(step));
    return steps;
}

// Rebuilds the path from its steps, so a typed backslash or doubled slash comes out as a single
// "/". No steps means the root, which would otherwise print as an empty field.
std::string typedPathText(const std::vector<std::u16string>& steps) {
    std::string text;
    for (const std::u16string& step : steps) text += "/" + volumeText(step);
    return text.empty() ? "/" : text;
}

// Eight hex digits, the "h" and the terminating null take 10 of the 16 bytes, so no 32-bit value
// is cut. Cluster 300 gives 0000012Ch.
std::string clusterText(std::uint32_t cluster) {
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", cluster);
    return text;
}

// Each candidate brings its own leading space, so the list can follow the colon in refusal()
// directly. The order is kept, since that message calls the first one the likeliest.
std::string candidatesText(const std::vector<StartCandidate>& candidates) {
    std::string text;
    for (const StartCandidate& candidate : candidates)
        text += " " + clusterText(candidate.cluster) + (candidate.zeros ? " (zeros)" : "");
    return text;
}

// Why an entry was refused: the listing's word for it, and what it means.
std::string refusal(const BatchItem& item, const BatchOutcome& outcome) {
    // Tested before the verdict, because this refusal is about the directory above the entry and
    // the verdict does not tell of it.
    if (outcome.directoryNotBack) return "directory-not-back: the erased directory that holds it did not come back";
    const RecoveryResult& result = outcome.result;
    switch (result.verdict) {
    case RecoveryVerdict::StartNotChosen:
        return "choice: " + std::to_string(outcome.candidates.size()) +
               " free clusters may be where it begins, the likeliest first; the un-erase asks which:" +
               candidatesText(outcome.candidates);
    case RecoveryVerdict::NameInUse:
        return "name-taken: an entry of the name it would come back under, " +
               shortNameText(item.erased.restoredName(item.letter)) + ", is in its directory";
    case RecoveryVerdict::FirstClusterInUse:
        return "in-use: its first cluster belongs to another file";
    case RecoveryVerdict::NoFirstCluster:
        return "no-cluster: it holds data but names no cluster of the volume";
    case RecoveryVerdict::DirectoryGone:
        return "directory-gone: its first cluster no longer begins with its \".\" entry";
    case RecoveryVerdict::TooLong:
        return "too-long: its chain would be longer than the un-erase can hold";
    case RecoveryVerdict::NoFreeChain:
        return "no-space: too few free clusters from its first one on";
    case RecoveryVerdict::VolumeTooLarge:
        return "too-large: the volume is too large for the un-erase";
    case RecoveryVerdict::EntryGone:
        return "entry-gone: its entry is no longer as it was read";
    // These two have no sentence of their own and fall through to the bare verdict word below.
    // They are listed instead of using a default, so a compiler that checks switches over
    // enumerations can point out a verdict added later.
    case RecoveryVerdict::Recoverable:
    case RecoveryVerdict::ChoiceOfStart:
        break;
    }
    return verdictWord(result.verdict);
}

// The text starts with "; " because it is always appended to another note. It is empty when there
// was no long name or the name came back, so callers can add it without a test.
std::string longNameNote(const RecoveryResult& result) {
    switch (result.longName) {
    case LongNameOutcome::Incomplete:
        return "; without its long name: its entries are not whole";
    case LongNameOutcome::OtherLetter:
        return "; without its long name: first letter " + std::string(1, static_cast<char>(result.longNameLetter)) +
               " would restore it";
    case LongNameOutcome::None:
    case LongNameOutcome::Restored:
        break;
    }
    return "";
}

// The order of the tests matters: an unnamed item had only its long name restored, so nothing is
// said of clusters, and a file without clusters is caught before the last line would print a start
// it does not have.
std::string recoveredNote(const BatchItem& item, const RecoveryResult& result) {
    if (item.unnamed) return "its long name given back";
    if (item.erased.isDirectory()) return "a directory, at cluster " + clusterText(result.start) + longNameNote(result);
    if (result.clusters == 0) return "an empty file" + longNameNote(result);
    return "from cluster " + clusterText(result.start) + longNameNote(result);
}

// Where the first cluster was a choice and the first-ranked candidate taken, which it was.
std::string likeliestNote(const BatchOutcome& outcome, const RecoveryResult& result) {
    // Candidates are present only where the start was a choice, so an ordinary recovery adds
    // nothing to its line.
    if (outcome.candidates.empty()) return "";
    return "; the likeliest of " + std::to_string(outcome.candidates.size()) + " free clusters where it may begin, " +
           clusterText(result.start);
}

// The name of a file or folder in DIR: its long name, or else its alias in the case its
// entry records for its name and extension (bits 3 and 4 of byte 0Ch), as Linux shows it.
std::string nameInFolder(const BatchItem& item) {
    const PathStep step = item.step();
    if (step.longName) return hostName(volumeText(*step.longName));
    constexpr std::uint8_t lowerName = 0x08, lowerExtension = 0x10;
    // Byte 12 is offset 0Ch of the directory entry. With 08h set there, README.TXT becomes
    // readme.TXT; with 18h it becomes readme.txt.
    const std::uint8_t caseBits = item.erased.entry.bytes[12];
    ShortName alias = step.alias;
    // The first eight bytes of the alias are the name, the rest the extension, each under its own
    // bit. Only A to Z change; digits, padding and bytes above 7Fh stay as they are.
    for (std::size_t i = 0; i < alias.size(); ++i)
        if ((caseBits & (i < 8 ? lowerName : lowerExtension)) != 0 && alias[i] >= 'A' && alias[i] <= 'Z')
            alias[i] = static_cast<std::uint8_t>(alias[i] - 'A' + 'a');
    return hostName(shortNameText(alias));
}

// The files and folders a run makes in DIR, and the folders that stand for the volume's.
class Copier {
public:
    // Keeps a reference only, so the folder must outlive the copier.
    explicit Copier(CopyFolder& folder) : folder_(folder) {}

    // The folder in DIR of the volume's directories PATH, made where it is missing.
    std::variant<std::vector<std::string>, std::string> folderOf(const std::vector<PathStep>& path) {
        // Walks down from DIR one directory at a time, with the key growing along as the path on
        // the volume: for /A/B the keys are /A and then /A/B. An empty path returns no steps,
        // which is DIR itself.
        std::vector<std::string> steps;
        std::string key;
        for (const PathStep& step : path) {
            key += "/" + stepText(step);
            if (const auto known = made_.find(key); known != made_.end()) {
                // The stored value is the full list of steps from DIR, so it replaces what was
                // gathered so far and is not appended to it.
                steps = known->second;
                continue;
            }
            bool fresh = false;
            auto made = folder_.folder(steps, hostName(stepText(step)), fresh);
            if (auto* error = std::get_if<std::string>(&made)) return *error;
            // The name as made is kept, not the one asked for: if a suffix was needed, the next
            // directory down must be opened under the suffixed name.
            steps.push_back(std::get<CopyFolder::Made>(made).name);
            // Remembered so that later items under the same directory land in the same folder,
            // renamed or not.
            made_[key] = steps;
        }
        return steps;
    }

    struct Noted {
        std::string note;  // for its line
    };
    // A directory brought back in memory: its folder.
    std::variant<Noted, std::string> directory(const BatchItem& item) {
        auto parent = folderOf(item.path);
        if (auto* error = std::get_if<std::string>(&parent)) return *error;
        const std::vector<std::string>& steps = std::get<0>(parent);
        const PathStep step = item.step();
        bool fresh = false;
        auto made = folder_.folder(steps, nameInFolder(item), fresh);
        if (auto* error = std::get_if<std::string>(&made)) return *error;
        const CopyFolder::Made& folder = std::get<CopyFolder::Made>(made);
        std::vector<std::string> inner = steps;
        inner.push_back(folder.name);
        std::vector<PathStep> path = item.path;
        path.push_back(step);
        // Files below this directory find its folder through this entry. That works only while
        // longPathText spells a path just as folderOf builds its key, so the two must change
        // together.
        made_[longPathText(path)] = inner;
        const std::span<const std::uint8_t> entry = item.erased.entry.bytes;
        // A folder that was in DIR before keeps its own time; only one made here takes the
        // directory's, and only if the entry's date names a day.
        if (const auto time = fatTime(wordAt(entry, direntry::dateOffset), wordAt(entry, direntry::timeOffset)); time && fresh)
            times_.emplace_back(inner, *time);
        std::string note = "as the folder " + CopyFolder::shown(steps, folder.name) + "/";
        if (!fresh) note += "; into the folder of that name already in DIR";
        if (folder.renamed) note += "; DIR held something else of its name";
        return Noted{note};
    }

    struct FileCopy {
        bool copied = false;
        std::string note;
    };
    // A file brought back in memory: its data copied into a new file.
    std::variant<FileCopy, std::string> file(Program& p, const BatchItem& item, const RecoveryResult& result) {
        auto parent = folderOf(item.path);
        if (auto* error = std::get_if<std::string>(&parent)) return *error;
        const std::vector<std::string>& steps = std::get<0>(parent);
        const std::span<const std::uint8_t> entry = item.erased.entry.bytes;
        // The exception may not pass through CopyFolder::file, because finish() would then not run
        // to deal with the descriptors and the partial file. It is held here, and the callback
        // returns normally.
        std::exception_ptr ended;  // the program's end on a disk error, taken up once the file is removed
        auto copied = folder_.file(steps, nameInFolder(item),
                                   fatTime(wordAt(entry, direntry::dateOffset), wordAt(entry, direntry::timeOffset)),
                                   [&](int fd) {
                                       int error = 0;
                                       try {
                                           const bool whole = readRecoveredFile(
                                               p, result.start, longAt(entry, direntry::sizeOffset),
                                               [&](std::span<const std::uint8_t> bytes) {
                                                   std::size_t written = 0;
                                                   // A failed write returns false to the reader, which
                                                   // stops the reading; the errno value stays in error
                                                   // for the return below.
                                                   error = writeAll(fd, bytes, written);
                                                   return error == 0;
                                               });
                                           // The write error is looked at first, since a reading
                                           // that was stopped by it is not whole either. Otherwise
                                           // a whole file gives 0, and a chain that ended early
                                           // gives -1.
                                           return error != 0 ? error : whole ? 0 : -1;
                                       } catch (...) {
                                           ended = std::current_exception();
                                           return -1;
                                       }
                                   });
        // Comes before any look at the result: the callback returned -1 here too, and without this
        // a disk error would be reported as a short chain.
        if (ended) std::rethrow_exception(ended);
        if (auto* error = std::get_if<std::string>(&copied)) return *error;
        const CopyFolder::Written& written = std::get<CopyFolder::Written>(copied);
        // With write errors and exceptions dealt with above, giving up can only mean that the
        // reader ran out of chain. This refuses one file and does not end the run.
        if (!written.written) return FileCopy{false, "chain-short: its chain ends before its size"};
        std::string note = "to " + CopyFolder::shown(steps, written.made.name);
        if (written.made.renamed) note += "; a file of its name was in DIR";
        return FileCopy{true, note};
    }

    // The folders made get their directories' times last, once nothing more goes into them.
    void setFolderTimes() const {
        // Making an entry in a folder changes that folder's modification time, so a time set any
        // earlier would be lost with the next file copied into it.
        for (const auto& [steps, time] : times_) folder_.setFolderTime(steps, time);
    }

private:
    CopyFolder& folder_;
    // The values are names as made, suffixes included, from DIR downwards.
    std::map<std::string, std::vector<std::string>> made_;  // by the volume's path
    // Filled by directory() alone; folders that folderOf makes on the way to an item are not in
    // it.
    std::vector<std::pair<std::vector<std::string>, std::time_t>> times_;
};

// Counts items brought back or copied, and refusals of items as well as of whole paths. A path
// with nothing erased under it counts as neither.
struct Tally {
    unsigned back = 0, refused = 0;
};

// Writes four fields separated by tabs, one record to a line.
class Lines {
public:
    explicit Lines(std::FILE* out) : out_(out) {}
    // One line: the path, what was done, the clusters, a note. Flushed, so that a run cut
    // off has told what it did.
    void write(const std::string& path, const char* done, std::uint32_t clusters, const std::string& note) {
        std::fprintf(out_, "%s\t%s\t%u\t%s\n", path.c_str(), done, clusters, note.c_str());
        std::fflush(out_);
    }

private:
    std::FILE* out_;
};

// The paths' entries, and a line for each path that names none.
std::vector<BatchItem> selectAll(Program& p, const RecoverRequest& request, Lines& lines, Tally& tally) {
    std::vector<BatchItem> items;
    for (const std::string& path : request.paths) {
        const std::vector<std::u16string> steps = stepsOf(path);
        const Selection selection = selectErased(p, steps, request.firstLetter, request.copyTo == nullptr);
        // Asked first, because on such a volume the FAT was not read and whether the name was
        // found says nothing.
        if (selection.volumeTooLarge) {
            lines.write(typedPathText(steps), "refused", 0, "too-large: the volume is too large for the un-erase");
            ++tally.refused;
        } else if (!selection.found) {
            lines.write(typedPathText(steps), "refused", 0,
                        "not-found: no erased file or directory, nor any directory, of that name");
            ++tally.refused;
        } else if (selection.items.empty()) {
            // Not a refusal: the tally stays as it is, so a run with only such paths still ends
            // with status 0.
            lines.write(typedPathText(steps), "none", 0, "nothing erased under it");
        }
        addNewItems(items, selection.items);
    }
    return items;
}

// Brings back each item in turn; false when DIR could not take one (its line on stderr).
bool bringBackAll(Program& p, const RecoverRequest& request, const std::vector<BatchItem>& items, Lines& lines,
                  Tally& tally) {
    // Left empty for a recovery in place, and tested below to tell the two ways apart.
    std::optional<Copier> copier;
    if (request.copyTo) copier.emplace(*request.copyTo);
    // Copying takes the likeliest first cluster without being asked to, as its writes stay off the
    // image; in place that needs the request's flag.
    BatchRecovery batch(p, request.copyTo != nullptr || request.takeLikeliest);
    for (const BatchItem& item : items) {
        std::vector<PathStep> path = item.path;
        path.push_back(item.step());
        const std::string shown = longPathText(path);
        const BatchOutcome outcome = batch.bringBack(item);
        const RecoveryResult& result = outcome.result;
        // When copying, written means written to the memory over the image, so the data still have
        // to be copied out below.
        if (!result.written) {
            lines.write(shown, "refused", result.clusters, refusal(item, outcome));
            ++tally.refused;
            continue;
        }
        if (!copier) {
            lines.write(shown, "recovered", result.clusters,
                        recoveredNote(item, result) + likeliestNote(outcome, result));
            ++tally.back;
            continue;
        }
        std::string note;
        if (item.erased.isDirectory()) {
            auto made = copier->directory(item);
            if (auto* error = std::get_if<std::string>(&made)) {
                fail(*error);
                // Trouble with DIR ends the whole run, unlike a refusal. The failing item gets no
                // line and no count, the items after it are not tried, and the folder times are
                // not set.
                return false;
            }
            note = std::get<Copier::Noted>(made).note;
        } else {
            auto copied = copier->file(p, item, result);
            if (auto* error = std::get_if<std::string>(&copied)) {
                fail(*error);
                return false;
            }
            const auto& copy = std::get<Copier::FileCopy>(copied);
            if (!copy.copied) {
                // The recovery itself succeeded in memory, but its data did not reach the full
                // size, so the item counts as refused and the loop goes on.
                lines.write(shown, "refused", result.clusters, copy.note);
                ++tally.refused;
                continue;
            }
            note = copy.note;
        }
        lines.write(shown, "copied", result.clusters, note + likeliestNote(outcome, result) + longNameNote(result));
        ++tally.back;
    }
    if (copier) copier->setFolderTimes();
    return true;
}

}  // namespace

int recoverOnVolume(const RecoverRequest& request, std::unique_ptr<platform::Volume> volume, std::FILE* out) {
    auto machine = makeMachine({.kind = platform::MachineKind::PcCompatible});
    // Mounted as writable, since the un-erase has to write. By now runRecover has either turned
    // away a write-protected image or put memory over it.
    if (auto error = machine->mount(0, std::move(volume), request.image, false)) return fail(request.image + ": " + *error);
    Program program{machine->services()};
    Lines lines(out);
    Tally tally;
    bool ended = false, folderFailed = false;
    try {
        startUpWithoutScreen(program);
        // Skipped for a volume beyond the un-erase's limits; selectAll then refuses the paths with
        // a line each.
        if (volumeFitsUnerase(program.geometry)) readFat(program);
        const std::vector<BatchItem> items = selectAll(program, request, lines, tally);
        folderFailed = !bringBackAll(program, request, items, lines, tally);
    } catch (const platform::Terminated&) {
        ended = true;  // the program's failure exit: its message is on the text screen
    }
    // Needed on both ways out of the try block: the hook's handler belongs to this program, which
    // is destroyed before the machine.
    removeTimerHook(program);
    // Printed after a disk error too, so the counts cover what was done until then.
    std::fprintf(out, "%u %s, %u refused\n", tally.back, request.copyTo ? "copied" : "recovered", tally.refused);
    std::fflush(out);
    // These reports go to the user only and leave the exit status alone.
    for (const std::string& report : driveReport(*machine, {})) fail(report);
    if (ended) {
        // The program put its message on the text screen, which nobody sees in this mode, so it is
        // picked up from there.
        const std::string message = failureLine(machine->screen);
        fail(request.image + ": " + message);
        for (const std::string& hint : unknownFormatHints(*machine, {message})) fail(hint);
        return programFailureStatus;
    }
    if (folderFailed) return failureStatus;
    // Reached only when the run went to its end, so refusals alone decide between the two values.
    return tally.refused == 0 ? 0 : programFailureStatus;
}

int runRecover(const Options& options) {
    const std::string& image = *options.recoverImage;
    const bool copying = options.copyTo.has_value();
    std::shared_ptr<Journal> journal;
    if (options.journalPath) {
        auto opened = Journal::open(*options.journalPath);
        if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
        journal = std::move(std::get<std::unique_ptr<Journal>>(opened));
    }
    // Copying opens the image for reading only, whatever the options say.
    DiskImages disks(options.readOnly || copying, journal);
    auto opened = disks.open(0, image);
    if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
    OpenedVolume& volume = std::get<OpenedVolume>(opened);
    // Nothing is tried where no write could land: the un-erase would end on the first.
    if (!copying && volume.writeProtected)
        return fail(image + ": write-protected (" + volume.writeProtection +
                    "): --recover brings files back in place; --to DIR copies them out instead");
    std::optional<CopyFolder> folder;
    if (copying) {
        // Done after the image has opened, because this may create DIR: an image that cannot be
        // opened leaves no empty folder behind.
        auto made = CopyFolder::open(*options.copyTo);
        if (auto* error = std::get_if<std::string>(&made)) return fail(*error);
        folder.emplace(std::move(std::get<CopyFolder>(made)));
    }
    // The request points into the local folder object, which therefore has to stay in place until
    // recoverOnVolume returns. Without a letter from the command line, "_" stands in for the
    // erased first one.
    RecoverRequest request{image, options.recoverPaths, options.firstLetter.value_or('_'), folder ? &*folder : nullptr,
                           options.takeLikeliest};
    std::unique_ptr<platform::Volume> target = std::move(volume.volume);
    // The un-erase writes entries and chains as it would in place; the overlay keeps those writes
    // in memory and reads the rest from the image.
    if (copying) target = std::make_unique<OverlayVolume>(std::move(target));
    return recoverOnVolume(request, std::move(target), stdout);
}

}  // namespace korve::host
