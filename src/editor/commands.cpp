// The editor's commands on the unit as a whole: go to a sector or a cluster by number,
// write the unit after a confirmation, and print it as a listing.
#include <optional>
#include <string_view>

#include "console/keyboard.h"
#include "console/numbers.h"
#include "console/output.h"
#include "console/sound.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "editor/unit.h"
#include "program.h"

namespace korve {

namespace {

constexpr std::uint8_t numberDigits = 6;
// Ten decimal digits, or eight hex digits and the H.
constexpr std::uint8_t wideNumberDigits = 10;
constexpr std::size_t carriageReturnAndLineFeed = 2;
constexpr std::uint16_t listingLineBytes = 16;

// A number typed in decimal, or in hex with an H suffix: modulo 65536 on a narrow volume,
// in full on a wide one. Nothing when the line is empty (silently) or does not parse (with
// the error sound), and on a wide volume when it is past 32 bits, which is past any volume.
std::optional<SectorNumber> readNumber(Program& p, std::string_view prompt) {
    const bool wide = p.geometry.wide;
    p.lineBuffer.maximum = wide ? wideNumberDigits : numberDigits;
    promptLine(p, prompt);
    const LineBuffer& line = p.lineBuffer;
    if (line.count <= carriageReturnAndLineFeed) return std::nullopt;
    const bool hex = upperCase(line.text[line.count - carriageReturnAndLineFeed - 1]) == 'H';
    std::optional<SectorNumber> number;
    if (wide)
        number = hex ? parseWideHex(line) : parseWideDecimal(line);
    else if (const auto narrow = hex ? parseHex(line) : parseDecimal(line))
        number = *narrow;
    if (!number) errorSound(p);
    return number;
}

void showSector(Program& p, SectorNumber sector) {
    if (sector >= p.geometry.totalSectors) {
        errorSound(p);
        return;
    }
    p.position.currentSector = sector;
    readSector(p);
    p.position.blockPointer = 0;
    redrawView(p);
    successSound(p);
}

bool isVolumeCluster(const Program& p, SectorNumber cluster) {
    return cluster >= 2 && cluster <= std::uint32_t{p.geometry.clusterCount} + 1;
}

// The cluster's first sector, or nothing for a number that is not one of the volume's
// clusters (2 to clusterCount + 1) or, on a narrow volume, whose first sector lies beyond
// 16 bits.
std::optional<SectorNumber> firstSectorOf(const Program& p, SectorNumber cluster) {
    const VolumeGeometry& g = p.geometry;
    if (!isVolumeCluster(p, cluster)) return std::nullopt;
    const std::uint64_t sector = (std::uint64_t{cluster} - 2) * g.sectorsPerCluster + g.firstDataSector;
    if (sector > (g.wide ? 0xFFFFFFFF : 0xFFFF)) return std::nullopt;
    return static_cast<SectorNumber>(sector);
}

void showFileCluster(Program& p, std::uint32_t cluster) {
    for (std::size_t index = 0;; ++index) {
        const std::uint32_t entry = p.clusterList.at(index);
        if (isEndOfChain(p, entry)) {
            errorSound(p);  // not one of the file's clusters
            return;
        }
        if (entry != cluster) continue;
        p.position.blockPointer = 0;
        p.position.chainIndex = static_cast<std::uint32_t>(index);
        p.position.currentCluster = cluster;
        readCluster(p);
        redrawView(p);
        successSound(p);
        return;
    }
}

void printListingLine(Program& p, std::uint32_t offset) {
    putSpaces(p, 2);
    putHexWord(p, static_cast<std::uint16_t>(offset));
    putSpaces(p, 3);
    for (std::uint16_t i = 0; i < listingLineBytes; ++i) {
        putHexByte(p, p.sectorBuffer[offset + i]);
        putChar(p, ' ');
    }
    putSpaces(p, 4);
    for (std::uint16_t i = 0; i < listingLineBytes; ++i) putPrintable(p, p.sectorBuffer[offset + i]);
    newline(p);
}

}  // namespace

void goToSector(Program& p) {
    if (inFileMode(p)) return;
    if (const auto sector = readNumber(p, " Enter Sector Number: ")) showSector(p, *sector);
}

void goToCluster(Program& p) {
    const auto cluster = readNumber(p, " Enter Cluster Number: ");
    if (!cluster) return;
    if (inFileMode(p)) {
        // A wide volume's cluster numbers are typed in full: one past the volume's (16 bits
        // short of FAT32) is no cluster.
        if (*cluster > (p.geometry.fat32 ? 0x0FFFFFFF : 0xFFFF)) return errorSound(p);
        showFileCluster(p, *cluster);
        return;
    }
    const auto sector = firstSectorOf(p, *cluster);
    if (!sector) {
        errorSound(p);
        return;
    }
    showSector(p, *sector);
}

void writeUnit(Program& p) {
    saveCursor(p);
    clearStatusLine(p);
    putString(p, " ARE YOU SURE (Y or N)? ");
    promptSound(p);
    const KeyCode answer = waitKey(p);
    if (upperCase(characterOf(answer)) == 'Y') {
        if (inFileMode(p))
            writeCluster(p);
        else
            writeSector(p);
        successSound(p);
    }
    restoreCursor(p);
}

void printUnit(Program& p) {
    p.outputRoute = OutputRoute::Printer;
    if (inFileMode(p)) {
        putString(p, "\r\n                          CLUSTER  ");
        putClusterHex(p, p.position.currentCluster);
        putChar(p, 'h');
    } else {
        putString(p, "\r\n                          SECTOR  #");
        putTwoDigits(p, p.position.currentSector);
    }
    newline(p);
    for (std::uint32_t offset = 0; offset < unitSize(p); offset += listingLineBytes)
        printListingLine(p, offset);
    p.outputRoute = OutputRoute::Console;
}

}  // namespace korve
