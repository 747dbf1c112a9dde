// The recovery as the un-erase's screens show it: the choice of first cluster, when several
// free clusters may be where the file begins, and the message that ends the run.
#include <algorithm>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "program.h"
#include "unerase/scan.h"
#include "unerase/unerase.h"

namespace korve {

namespace {

// The rows a page of candidates takes, so that the file, the count line, the header, every
// candidate of the page and the prompt stand on the 24 rows above the status line.
constexpr std::size_t candidatesPerPage = 15;

std::uint8_t digitsOf(std::size_t value) {
    std::uint8_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

// At least two digits, as the program writes numbers in lists, and as many as the count has.
void putNumber(Program& p, std::size_t value, std::uint8_t width) {
    for (std::uint8_t digits = digitsOf(value); digits < width; ++digits) putChar(p, '0');
    putDecimal(p, static_cast<std::uint32_t>(value));
}

void putCluster(Program& p, std::uint32_t cluster) {
    putHexDoubleWord(p, cluster);
    putChar(p, 'h');
}

void putStartLine(Program& p, std::size_t number, std::uint8_t width, const StartCandidate& candidate) {
    putNumber(p, number, width);
    putString(p, ". ");
    putCluster(p, candidate.cluster);
    putChar(p, ' ');
    for (const std::uint8_t byte : candidate.firstBytes) {
        putHexByte(p, byte);
        putChar(p, ' ');
    }
    if (candidate.zeros)
        putString(p, "(zeros)");
    else
        for (const std::uint8_t byte : candidate.firstBytes) putPrintable(p, byte);
    newline(p);
    // Ctrl-S holds the listing, as it holds the list of erased files.
    static_cast<void>(checkBreak(p));
}

// One page: the file, how many candidates there are, and those from FIRST on.
void showStartPage(Program& p, const ErasedEntry& erased, std::span<const StartCandidate> ranked, std::size_t first,
                   std::uint8_t width) {
    resetScreen(p);
    putString(p, " FILE ==>  ");
    putErasedEntry(p, 11, erased);
    putString(p, "\r\n\n");
    putNumber(p, ranked.size(), 2);
    putString(p, " Free Clusters May Be Where The File Begins. Their First Bytes:\r\n\n");
    putSpaces(p, static_cast<std::uint16_t>(width - 1));
    putString(p, "#  CLUSTER   DATA\r\n"
                 "------------------------------------------------------------------------------\r\n");
    const std::size_t end = std::min(ranked.size(), first + candidatesPerPage);
    for (std::size_t i = first; i < end; ++i) putStartLine(p, i + 1, width, ranked[i]);
    putString(p, "\r\nEnter The NUMBER Of The Cluster The File Begins At,\r\n");
    if (end < ranked.size()) {
        putString(p, "RETURN For Numbers ");
        putDecimal(p, static_cast<std::uint32_t>(end + 1));
        putString(p, " To ");
        putDecimal(p, static_cast<std::uint32_t>(std::min(ranked.size(), end + candidatesPerPage)));
        putString(p, ", ");
    }
    putString(p, "Or Anything Else To Abort: ");
}

// Several free clusters may be the file's first: the user tells them apart by their data,
// a page at a time, the likeliest first.
std::optional<std::uint32_t> chooseStart(Program& p, const ErasedEntry& erased, std::span<const StartCandidate> ranked) {
    const std::uint8_t width = std::max<std::uint8_t>(2, digitsOf(ranked.size()));
    for (std::size_t first = 0;; first += candidatesPerPage) {
        showStartPage(p, erased, ranked, first, width);
        const bool more = first + candidatesPerPage < ranked.size();
        if (readTypedLine(p, width).empty() && more) continue;
        const std::optional<std::uint16_t> number = parseDecimal(p.lineBuffer);
        if (!number || *number == 0 || *number > ranked.size()) return std::nullopt;
        return ranked[*number - 1].cluster;
    }
}

// The first letter a message names: as typed where it is printable, else in hex.
std::string letterText(std::uint8_t letter) {
    if (letter > 0x20 && letter < 0x7F) return std::string(1, static_cast<char>(letter));
    constexpr char digits[] = "0123456789ABCDEF";
    return std::string{digits[letter >> 4], digits[letter & 0x0F], 'h'};
}

MenuEntry reportRecovery(Program& p, const RecoveryResult& result) {
    switch (result.longName) {
    case LongNameOutcome::OtherLetter:
        showSuccess(p, "*** RECOVERED WITHOUT ITS LONG NAME: FIRST LETTER " + letterText(result.longNameLetter) +
                           " WOULD RESTORE IT ***");
        break;
    case LongNameOutcome::Incomplete:
        showSuccess(p, "*** RECOVERED WITHOUT ITS LONG NAME: ITS ENTRIES ARE NOT WHOLE ***");
        break;
    default:
        showSuccess(p, "*** FILE RECOVERY COMPLETE ***");
        break;
    }
    return MenuEntry::KeepStatus;
}

}  // namespace

MenuEntry recoverEntry(Program& p, UneraseSearch& search) {
    const ErasedEntry& chosen = search.candidateTable[search.selectedNumber - 1];
    const RecoveryResult result = recoverErased(p, search.directory(), chosen, search.restoreChar, chooseStart);
    switch (result.verdict) {
    case RecoveryVerdict::Recoverable:
        return reportRecovery(p, result);
    case RecoveryVerdict::StartNotChosen:
        showError(p, "** BAD CLUSTER NUMBER **");
        return MenuEntry::KeepStatus;
    default:
        showError(p, "** CAN'T RECOVER THE FILE!!! **");
        return MenuEntry::KeepStatus;
    }
}

}  // namespace korve
