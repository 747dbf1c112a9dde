// The un-erase dialogue: the warning, where the erased file lies, its name, and the choice
// among the erased entries with a similar name.
#include <string_view>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "directory/records.h"
#include "disk/transfers.h"
#include "program.h"
#include "unerase/scan.h"
#include "unerase/unerase.h"

namespace korve {

namespace {

// Leads the user from the warning to the recovery of one erased file. unEraseMode asks the
// questions, and one of the two open functions reads the FAT and the directory data and takes the
// file's name. An empty optional from them means go on; a MenuEntry ends the run. Matching comes
// after that, because it needs both the name and the data, and the UneraseSearch carries the
// results on to recoverEntry. An ending with a message returns KeepStatus, one without returns
// Reset.
constexpr const char* warningText =
    "\r\n\t\t\t\033pUNERASE FILE MODE\033q\r\n\n\n\n\033pWARNING!\033q No Disk Writes Should Have Occurred After "
    "The File Was Erased,\r\n"
    "         And, If The File Is In A Subdirectory, You Must Be Logged Into\r\n"
    "         The PARENT Directory Of That Sub-Directory. Use The <F2>\r\n"
    "         Command To Change Directories Before Proceeding. Also,\r\n"
    "         Make Sure You Have A Backup Copy Of This Disk.\r\n\n\n"
    "DO YOU WISH TO CONTINUE (Y or N)? ";

// Eight name characters, the dot and three of extension make 12; a drive prefix such as "B:" has
// to fit in the same 12.
constexpr std::uint8_t typedNameLength = 12;
constexpr std::uint8_t numberLength = 2;

// A question answered by one key, compared in upper case.
std::uint8_t askLetter(Program& p, std::string_view question) {
    putString(p, question);
    promptSound(p);
    return upperCase(characterOf(waitKey(p)));
}

// A parse code of 0 means a name without wildcards on a valid drive, so "*.TXT" is refused here.
bool parsesAsPlainName(Program& p, std::string_view text, std::span<std::uint8_t> block) {
    return p.sys.dos.parseFileName(text, platform::Dos::skipLeadingSeparators, block).code == 0;
}

bool askRecoverName(Program& p, UneraseSearch& search) {
    putString(p, "\r\nEnter The Name Of The File To Recover: ");
    const std::string_view name = readTypedLine(p, typedNameLength);
    return !name.empty() && parsesAsPlainName(p, name, search.recoverName);
}

std::optional<MenuEntry> openRootDirectory(Program& p, UneraseSearch& search) {
    search.inSubdirectory = false;
    if (p.geometry.fat32) {
        // The root of FAT32 is read as a sub-directory is, along its chain from rootCluster.
        readFat(p);
        // inSubdirectory is false by now, so directory() gives cluster 0, which stands for the
        // root.
        static_cast<void>(openDirectory(p, search.directory()));
    } else {
        readRootDirectory(p);
        readFat(p);
    }
    if (!askRecoverName(p, search)) return MenuEntry::Reset;
    return std::nullopt;
}

// Reads the entry that searchFirst left in the transfer area, so it means something only straight
// after a search that succeeded.
bool foundSubdirectory(const Program& p) {
    return (p.diskTransferArea[searchresult::attributeOffset] & direntry::directoryBit) != 0;
}

std::optional<MenuEntry> openSubdirectory(Program& p, UneraseSearch& search) {
    search.inSubdirectory = true;
    putString(p, "\r\n\nEnter The Name Of That Sub-Directory: ");
    // The name is a view into p.lineBuffer: it has to be parsed before askRecoverName reads the
    // next line over it.
    const std::string_view name = readTypedLine(p, typedNameLength);
    if (name.empty()) {
        errorSound(p);
        return MenuEntry::Reset;
    }
    if (!parsesAsPlainName(p, name, p.lookupFcb.unopenedBlock())) {
        showError(p, "** BAD FILE NAME **");
        return MenuEntry::KeepStatus;
    }
    // The directory data are always the current drive's, whatever drive was typed. The
    // search finds ordinary files too: one of those is no sub-directory, and its bytes read
    // as entries would have the recovery write into the file.
    p.lookupFcb.drive() = static_cast<std::uint8_t>(p.geometry.drive + 1);
    if (p.sys.dos.searchFirst(p.lookupFcb.all()) != 0 || !foundSubdirectory(p)) {
        showError(p, "** SUB-DIRECTORY NOT FOUND **");
        return MenuEntry::KeepStatus;
    }
    // Taken from the transfer area before anything else can use that area.
    const std::uint32_t firstCluster = firstClusterOf(p, std::span(p.diskTransferArea).subspan(searchresult::entryOffset));
    if (!askRecoverName(p, search)) return MenuEntry::Reset;
    // Zero must not get into subdirectoryCluster, since directory() would then name the root
    // instead.
    if (firstCluster == 0) {
        showError(p, " ** NO SPACE ALLOCATED TO THAT FILE! **");
        return MenuEntry::KeepStatus;
    }
    search.subdirectoryCluster = firstCluster;
    readFat(p);
    static_cast<void>(openDirectory(p, search.directory()));
    return std::nullopt;
}

MenuEntry chooseCandidate(Program& p, UneraseSearch& search) {
    newline(p);
    putTwoDigits(p, search.candidateCount);
    const std::uint8_t answer = askLetter(p,
        " Erased Files Have Been Found With Similar Names. Press 'L' To \r\n"
        "List Them And Continue, Or Press Anything Else To Abort: ");
    if (answer != 'L') return MenuEntry::Reset;
    listCandidates(p, search);
    putString(p, "\r\nEnter The NUMBER Of The File You Wish To\r\nRecover, Or Anything Else To Abort: ");
    // The returned view is not needed, because parseDecimal reads the same lineBuffer.
    static_cast<void>(readTypedLine(p, numberLength));
    const std::optional<std::uint16_t> number = parseDecimal(p.lineBuffer);
    // With 7 matches, 1 to 7 pass while 0 and 8 are refused. recoverEntry indexes the table with
    // the number less one, so this check keeps the index inside it.
    if (!number || *number == 0 || *number > search.candidateCount) {
        showError(p, "** BAD FILE NUMBER **");
        return MenuEntry::KeepStatus;
    }
    search.selectedNumber = static_cast<std::uint8_t>(*number);
    return recoverEntry(p, search);
}

}  // namespace

// Returns a view into p.lineBuffer that holds only until the next line is read. The maximum is set
// before each read, because prompts of different lengths share the buffer.
std::string_view readTypedLine(Program& p, std::uint8_t maximum) {
    promptSound(p);
    p.lineBuffer.maximum = maximum;
    readLine(p);
    return p.lineBuffer.typed();
}

MenuEntry unEraseMode(Program& p) {
    // Buffers too small for the volume would be overrun by the reads below: refuse first.
    if (!volumeFitsUnerase(p.geometry)) {
        showError(p, "** VOLUME TOO LARGE FOR UN-ERASE **");
        return MenuEntry::KeepStatus;
    }
    resetScreen(p);
    if (askLetter(p, warningText) != 'Y') return MenuEntry::Reset;

    UneraseSearch search;
    const std::uint8_t where = askLetter(p, "\r\n\nIs The Erased File Located In A Sub-Directory (Y or N)? ");
    std::optional<MenuEntry> ended;
    if (where == 'Y') {
        ended = openSubdirectory(p, search);
    } else if (where == 'N') {
        // The root's name prompt starts with one line feed and the sub-directory's with two; this
        // makes up the difference.
        newline(p);
        ended = openRootDirectory(p, search);
    } else {
        return MenuEntry::Reset;
    }
    if (ended) return *ended;

    // Goes before the search, since the pattern's first character has to be E5h, the mark of an
    // erased entry, when names are compared.
    takePattern(search);
    findCandidates(p, search);
    if (search.candidateCount == 0) {
        showError(p, " ** REQUESTED FILE NOT FOUND! **");
        return MenuEntry::KeepStatus;
    }
    if (search.candidateCount == 1) {
        // A single match skips the list, but recoverEntry still needs a 1-based number; the
        // initial 0 would index before the table.
        search.selectedNumber = 1;
        return recoverEntry(p, search);
    }
    return chooseCandidate(p, search);
}

}  // namespace korve
