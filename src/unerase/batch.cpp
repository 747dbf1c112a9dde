// The batch run of the un-erase: paths matched against a directory's entries as the
// listing of erased files names them, and the recoveries made one after the other.
#include "unerase/batch.h"

#include <algorithm>
#include <optional>

#include "disk/transfers.h"
#include "program.h"

namespace korve {

namespace {

using direntry::nameLength;

// Folds a to z alone, so letters outside ASCII must match exactly: "é" and "É" count as different
// names.
char16_t folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
    return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return folded(x) == folded(y); });
}

// A typed step as an 8.3 name, blank-padded and in capitals, as DOS parses a file name;
// nothing where it cannot be one.
std::optional<ShortName> parsedAlias(std::u16string_view typed) {
    // Splits at the first dot. A second dot then falls in the extension and is refused, so "a.b.c"
    // is no alias, while "name." gives the same alias as "name".
    const std::size_t dot = typed.find(u'.');
    const std::u16string_view base = typed.substr(0, dot);
    const std::u16string_view extension = dot == typed.npos ? std::u16string_view{} : typed.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find(u'.') != extension.npos)
        return std::nullopt;
    ShortName name;
    name.fill(' ');
    auto put = [&](std::u16string_view part, std::size_t at) {
        for (const char16_t c : part) {
            // Refusing blanks, control characters and everything above "~" keeps the cast to one
            // byte lossless.
            if (c <= u' ' || c > u'~') return false;
            name[at++] = static_cast<std::uint8_t>(folded(c));
        }
        return true;
    };
    // The base fills bytes 0 to 7 and the extension 8 to 10, so "readme.txt" becomes "README
    // TXT". The lengths checked above keep both writes inside the 11 bytes.
    if (!put(base, 0) || !put(extension, 8)) return std::nullopt;
    return name;
}

// A step that is no alias yields an empty optional, which equals no name.
bool namesShort(std::u16string_view step, const ShortName& name) { return parsedAlias(step) == name; }

// The letter the erased entry comes back with when the step names it; nothing when it does not.
std::optional<std::uint8_t> letterNamed(std::u16string_view step, const ErasedEntry& erased, std::uint8_t defaultLetter) {
    const std::optional<std::uint8_t> known = erased.firstLetter();
    // A known letter was derived from the long name, so the long name is present whenever this
    // dereferences it.
    if (known && sameName(step, erased.longName->name.text)) return known;
    const std::optional<ShortName> alias = parsedAlias(step);
    const ShortName name = erased.entry.name();
    // Byte 0 is left out because the erased mark has overwritten it. "REPORT.TXT" therefore
    // matches an erased entry whose remaining bytes are "EPORT  TXT".
    if (!alias || !std::equal(alias->begin() + 1, alias->end(), name.begin() + 1)) return std::nullopt;
    const std::uint8_t typed = (*alias)[0];
    if (typed == '?') return known.value_or(defaultLetter);
    // A letter the long name gives outranks the typed one: with "R" known, "REPORT.TXT" matches
    // and "DEPORT.TXT" does not. With none known, the typed letter is taken if a short name may
    // begin with it.
    if (known) return typed == *known ? known : std::nullopt;
    return longname::canBeginShortName(typed) ? std::optional{typed} : std::nullopt;
}

bool namesUnnamed(std::u16string_view step, const UnnamedEntry& unnamed) {
    return sameName(step, unnamed.longName.name.text) || namesShort(step, unnamed.entry.name());
}

// Pairs entries by their index in the directory. The pointer leads into CONTENTS and holds only as
// long as that does.
const UnnamedEntry* unnamedAt(const DirectoryContents& contents, std::size_t index) {
    const auto found = std::ranges::find_if(contents.unnamed, [&](const UnnamedEntry& u) { return u.entry.index == index; });
    return found == contents.unnamed.end() ? nullptr : &*found;
}

// The short entry is live, so its own first byte is the letter and nothing is replaced.
BatchItem unnamedItem(const std::vector<PathStep>& path, const DirectoryRef& directory, const UnnamedEntry& unnamed) {
    return {path, directory, {unnamed.entry, unnamed.longName}, true, unnamed.entry.bytes[0]};
}

// The catalogue's entries as items: the erased directories that no long name gives a letter
// come back with the default letter, and those at DEPTH of the path with the one the path
// gave the erased entry there.
void addCatalogued(std::vector<BatchItem>& items, const Catalogue& catalogue, std::uint8_t defaultLetter,
                   std::optional<std::size_t> depth = std::nullopt, const BatchItem* named = nullptr) {
    for (const CataloguedEntry& found : catalogue.entries) {
        BatchItem item{found.path, found.directory, found.erased, found.unnamed,
                       found.unnamed ? found.erased.entry.bytes[0] : found.erased.firstLetter().value_or(defaultLetter)};
        // A "?" marks an erased directory of unknown letter. It gets the default here so that the
        // path agrees with the name the directory's own item comes back under.
        for (PathStep& step : item.path)
            if (step.erased && step.alias[0] == '?') step.alias[0] = defaultLetter;
        // With DEPTH 2, items inside the named directory have at least three steps, and step 2 is
        // that directory. The directory's own item has just two and gets its letter below instead.
        if (named && depth && item.path.size() > *depth) item.path[*depth] = named->step();
        if (named && found.directory == named->directory && found.erased.entry.place == named->erased.entry.place)
            item.letter = named->letter;
        items.push_back(std::move(item));
    }
}

// A directory the path has reached, with the items that must come back before anything in it.
struct Reached {
    DirectoryRef directory;
    std::vector<PathStep> path;
    std::vector<BatchItem> before;
};

}  // namespace

PathStep BatchItem::step() const {
    if (unnamed) return {erased.entry.name(), erased.longName->name.text, false};
    PathStep step{erased.restoredName(letter), std::nullopt, true};
    // Equality implies that a letter is known, so the long name exists. Under any other letter the
    // long name does not fit the short one, and the step carries the alias alone.
    if (erased.firstLetter() == letter) step.longName = erased.longName->name.text;
    return step;
}

// Walks the steps level by level, holding every directory that matches so far, since one step may
// name a live directory and several erased ones. What must come back first travels along in
// `before` and enters the selection only when the last step matches.
Selection selectErased(Program& p, std::span<const std::u16string> steps, std::uint8_t defaultLetter, bool unnamed) {
    Selection selection;
    if (!volumeFitsUnerase(p.geometry)) {
        selection.volumeTooLarge = true;
        return selection;
    }
    if (steps.empty()) {
        selection.found = true;
        addCatalogued(selection.items, catalogueUnder(p, DirectoryRef{}, {}, unnamed), defaultLetter);
        return selection;
    }
    std::vector<Reached> reached{{DirectoryRef{}, {}, {}}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::u16string_view step = steps[i];
        const bool last = i + 1 == steps.size();
        std::vector<Reached> next;
        for (const Reached& at : reached) {
            // Opening leaves the chain and the first data in the program's shared buffers, so the
            // reading must follow at once. The contents are then held apart from those buffers.
            const DirectoryContents contents = readDirectoryContents(p, openDirectory(p, at.directory));
            for (const LiveDirectory& live : contents.subdirectories) {
                const UnnamedEntry* toName = unnamed ? unnamedAt(contents, live.index) : nullptr;
                const bool named = (live.longName && sameName(step, *live.longName)) || namesShort(step, live.alias) ||
                                   (toName && namesUnnamed(step, *toName));
                if (!named || !isDataCluster(p, live.firstCluster)) continue;
                Reached inner{{live.firstCluster}, at.path, at.before};
                inner.path.push_back({live.alias, live.longName, false});
                if (toName) {
                    // The directory's erased long name is queued ahead of what lies under it, and
                    // the path already shows the directory by that name.
                    inner.before.push_back(unnamedItem(at.path, at.directory, *toName));
                    inner.path.back().longName = toName->longName.name.text;
                }
                next.push_back(std::move(inner));
            }
            if (last && unnamed)
                for (const UnnamedEntry& file : contents.unnamed) {
                    // Directories are passed over here because the loop over live sub-directories
                    // has already matched them with their erased long names.
                    if ((file.entry.attributes() & direntry::directoryBit) != 0 || !namesUnnamed(step, file)) continue;
                    selection.found = true;
                    addNewItems(selection.items, at.before);
                    addNewItems(selection.items, {unnamedItem(at.path, at.directory, file)});
                }
            for (const ErasedEntry& erased : contents.erased) {
                const std::optional<std::uint8_t> letter = letterNamed(step, erased, defaultLetter);
                if (!letter) continue;
                const BatchItem item{at.path, at.directory, erased, false, *letter};
                if (last) {
                    selection.found = true;
                    addNewItems(selection.items, at.before);
                    std::vector<BatchItem> under;
                    addCatalogued(under, catalogueOf(p, at.directory, at.path, contents, erased, unnamed), defaultLetter,
                                  at.path.size(), &item);
                    addNewItems(selection.items, under);
                    // At the last step an erased directory's contents are already in `under`, so
                    // it does not go into `next`.
                    continue;
                }
                // More steps follow, and a file cannot lead to them.
                if (!erased.isDirectory()) continue;
                const std::optional<std::uint32_t> start = erasedDirectoryStart(p, erased);
                if (!start) continue;
                Reached inner{{*start, true}, at.path, at.before};
                inner.path.push_back(item.step());
                inner.before.push_back(item);
                next.push_back(std::move(inner));
            }
        }
        // At the last step `next` holds live directories alone. Each counts as found even when
        // nothing erased lies under it.
        if (last)
            for (const Reached& directory : next) {
                selection.found = true;
                addNewItems(selection.items, directory.before);
                std::vector<BatchItem> under;
                addCatalogued(under, catalogueUnder(p, directory.directory, directory.path, unnamed), defaultLetter);
                addNewItems(selection.items, under);
            }
        // When nothing matched, the list is empty, the remaining steps do nothing and `found`
        // stays false.
        reached = std::move(next);
    }
    return selection;
}

void addNewItems(std::vector<BatchItem>& all, const std::vector<BatchItem>& more) {
    for (const BatchItem& item : more) {
        const bool held = std::ranges::any_of(all, [&](const BatchItem& old) {
            // Directory and place identify an item; the letter is not compared. If two paths name
            // one entry with different letters, the first one added stands.
            return old.directory == item.directory && old.erased.entry.place == item.erased.entry.place;
        });
        if (!held) all.push_back(item);
    }
}

BatchOutcome BatchRecovery::bringBack(const BatchItem& item) {
    BatchOutcome outcome;
    // Items must therefore arrive with an erased directory before its contents. Entries of live
    // directories and of the root skip this test.
    if (item.directory.erased && std::ranges::find(directoriesBack_, item.directory.firstCluster) == directoriesBack_.end()) {
        outcome.directoryNotBack = true;
        return outcome;
    }
    RecoveryResult& result = outcome.result;
    if (item.unnamed) {
        result.written = giveBackLongName(p_, item.directory, {item.erased.entry, *item.erased.longName});
        result.verdict = result.written ? RecoveryVerdict::Recoverable : RecoveryVerdict::EntryGone;
        result.longName = LongNameOutcome::Restored;
        return outcome;
    }
    result = recoverErased(p_, item.directory, item.erased, item.letter,
                           [&](Program&, const ErasedEntry&, std::span<const StartCandidate> ranked) {
                               // The candidates are copied into the outcome so that a caller can
                               // still show them after a refusal.
                               outcome.candidates.assign(ranked.begin(), ranked.end());
                               return takeFirstRanked_ ? std::optional{ranked.front().cluster} : std::nullopt;
                           });
    // Records the start really used. If a different candidate was chosen from the one the contents
    // were listed under, those contents are reported as directoryNotBack.
    if (result.written && item.erased.isDirectory()) directoriesBack_.push_back(result.start);
    return outcome;
}

bool readRecoveredFile(Program& p, std::uint32_t start, std::uint32_t size,
                       const std::function<bool(std::span<const std::uint8_t>)>& take) {
    const std::uint32_t perCluster = p.geometry.bytesPerCluster;
    std::uint32_t cluster = start;
    // For 5000 bytes in clusters of 2048, TAKE gets 2048, 2048 and 904. A size of 0 succeeds
    // without looking at START or calling TAKE.
    for (std::uint32_t left = size; left > 0;) {
        // Tests START as well as each link, so an end marker met while bytes are still due gives
        // false.
        if (!isDataCluster(p, cluster)) return false;
        p.position.currentCluster = cluster;
        readCluster(p);
        const std::uint32_t part = std::min(left, perCluster);
        // The span views the shared sector buffer, which the next cluster overwrites, so TAKE must
        // use or copy the bytes before it returns.
        if (!take(std::span<const std::uint8_t>(p.sectorBuffer).first(part))) return false;
        left -= part;
        // The link is followed only while bytes remain, so the end marker after the last cluster
        // is not mistaken for a broken chain.
        if (left > 0) cluster = getFatEntry(p, cluster);
    }
    return true;
}

}  // namespace korve
