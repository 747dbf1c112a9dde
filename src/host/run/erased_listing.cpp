/*
 * Turns the erased entries found on a disk image into a tab-separated table. listErased opens the
 * image, mounts it as drive 0 of a machine, starts the program without a screen and lets it gather
 * the catalogue, which erasedListing then formats row by row. The table goes to standard output
 * and every message to standard error through fail, so the two can be redirected apart. An image
 * that cannot be opened or mounted, or a program that terminates, yields a nonzero status and no
 * table.
 */
#include "host/run/erased_listing.h"

#include <cstdio>
#include <string>

#include "console/sound.h"
#include "host/frontend/orvex_console.h"
#include "host/run/error_text.h"
#include "host/run/exit_report.h"
#include "host/run/volume_text.h"
#include "host/volumes/partitions.h"
#include "program.h"
#include "shell/shell.h"

namespace korve::host {

namespace {

using direntry::longAt;
using direntry::wordAt;

}  // namespace

std::string stepText(const PathStep& step) {
    return step.longName ? volumeText(*step.longName) : shortNameText(step.alias);
}

// A step without a long name appears under its alias, and an empty path, the root directory,
// becomes "/".
std::string longPathText(const std::vector<PathStep>& path) {
    std::string text;
    for (const PathStep& step : path) text += "/" + stepText(step);
    return text.empty() ? "/" : text;
}

const char* verdictWord(RecoveryVerdict verdict) {
    switch (verdict) {
    case RecoveryVerdict::Recoverable:
        return "recoverable";
    case RecoveryVerdict::ChoiceOfStart:
        return "choice";
    case RecoveryVerdict::NameInUse:
        return "name-taken";
    case RecoveryVerdict::NoFirstCluster:
        return "no-cluster";
    case RecoveryVerdict::FirstClusterInUse:
        return "in-use";
    case RecoveryVerdict::DirectoryGone:
        return "directory-gone";
    case RecoveryVerdict::TooLong:
        return "too-long";
    case RecoveryVerdict::NoFreeChain:
        return "no-space";
    case RecoveryVerdict::VolumeTooLarge:
        return "too-large";
    // These two have no word of their own and leave the switch for "refused".
    case RecoveryVerdict::EntryGone:
    case RecoveryVerdict::StartNotChosen:
        break;
    }
    return "refused";
}

namespace {

std::string number(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

// Unpacks a FAT date: seven bits of years since 1980, four of month, five of day. 0x5A21 holds 45,
// 1 and 1, giving 2025-01-01; a zero date comes out as 1980-00-00.
std::string dateText(std::uint16_t date) {
    return number(1980 + (date >> 9), 4) + "-" + number((date >> 5) & 0x0F, 2) + "-" + number(date & 0x1F, 2);
}

// Five bits of hours, six of minutes, five of two-second steps: 0x6F5D holds 13, 58 and 29, giving
// 13:58:58.
std::string timeText(std::uint16_t time) {
    return number(time >> 11, 2) + ":" + number((time >> 5) & 0x3F, 2) + ":" + number((time & 0x1F) * 2, 2);
}

std::string aliasPath(const std::vector<PathStep>& path) {
    std::string text;
    for (const PathStep& step : path) text += "\\" + shortNameText(step.alias);
    return text.empty() ? "\\" : text;
}


// How many free clusters the un-erase would take as the first: one for a chain, the
// candidates of a choice, none for an empty file or a refusal.
std::size_t startsOf(const RecoveryPlan& plan) {
    const bool offered = plan.verdict == RecoveryVerdict::Recoverable || plan.verdict == RecoveryVerdict::ChoiceOfStart;
    return offered ? plan.starts.size() : 0;
}

std::string line(const CataloguedEntry& found) {
    const ErasedEntry& erased = found.erased;
    const std::span<const std::uint8_t> entry = erased.entry.bytes;
    // A long name that is not whole leaves its column empty; the alias column still names the
    // entry.
    const bool whole = erased.longName && erased.longName->whole;
    // The order here must match the column names in erasedListing's header line.
    const std::string fields[] = {
        aliasPath(found.path),
        longPathText(found.path),
        shortNameText(erased.restoredName(erased.firstLetter().value_or('?'))),
        whole ? volumeText(erased.longName->name.text) : "",
        std::to_string(longAt(entry, direntry::sizeOffset)),
        dateText(wordAt(entry, direntry::dateOffset)),
        timeText(wordAt(entry, direntry::timeOffset)),
        std::to_string(found.firstCluster),
        erased.isDirectory() ? "directory" : "file",
        verdictWord(found.plan.verdict),
        std::to_string(found.plan.clustersNeeded),
        std::to_string(startsOf(found.plan)),
    };
    std::string text;
    // The first field starts with a backslash and so is never empty: text is empty only before it,
    // and a later empty field still gets its tab.
    for (const std::string& field : fields) text += (text.empty() ? "" : "\t") + field;
    return text + "\n";
}

}  // namespace

std::string erasedListing(const std::vector<CataloguedEntry>& entries) {
    std::string text = "path\tlong path\talias\tlong name\tsize\tdate\ttime\tcluster\ttype\tverdict\tclusters\tstarts\n";
    for (const CataloguedEntry& found : entries) text += line(found);
    return text;
}

int listErased(const std::string& image) {
    DiskImages disks(true);
    auto opened = disks.open(0, image);
    if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
    auto machine = makeMachine({.kind = platform::MachineKind::PcCompatible});
    if (auto error = machine->mount(0, std::move(std::get<OpenedVolume>(opened).volume), image, true))
        return fail(image + ": " + *error);

    Program program{machine->services()};
    Catalogue catalogue;
    bool ended = false;
    try {
        startUpWithoutScreen(program);
        catalogue = catalogueErasedFiles(program);
    } catch (const platform::Terminated&) {
        ended = true;  // the program's failure exit: its message is on the text screen
    }
    // Reached after a normal end and after a termination alike, since the catch block only sets a
    // flag.
    removeTimerHook(program);
    // Drive reports do not change the exit status: fail's return value is dropped here.
    for (const std::string& report : driveReport(*machine, {})) fail(report);
    if (ended) {
        const std::string message = failureLine(machine->screen);
        fail(image + ": " + message);
        for (const std::string& hint : unknownFormatHints(*machine, {message})) fail(hint);
        return programFailureStatus;
    }
    const std::string text = erasedListing(catalogue.entries);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // An incomplete catalogue is still printed and still returns 0; only this message tells the
    // difference.
    if (!catalogue.wholeVolume)
        fail(image + ": only the root directory was read: the volume is too large for the un-erase, whose buffers "
                     "do not hold its FAT or its clusters");
    return 0;
}

}  // namespace korve::host
