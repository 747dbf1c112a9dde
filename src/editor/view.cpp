// The block view: one 128-byte block of the SectorBuffer as 8 rows of 16 bytes in hex and
// as characters, inside a frame, with the key legend and the position fields below it.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/numbers.h"
#include "console/output.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "editor/unit.h"

namespace korve {

namespace {

constexpr std::uint8_t firstRowLine = 7;
constexpr std::uint8_t rowsPerBlock = 8;
constexpr std::uint8_t bytesPerRow = 16;

// In graphics mode these letters draw the frame's pieces.
constexpr char horizontal = 'a';
constexpr char vertical = '`';

std::string frameLine(char left, char leftJoin, char rightJoin, char right, char fill) {
    return std::string(1, left) + std::string(6, fill) + leftJoin + std::string(49, fill) + rightJoin +
           std::string(18, fill) + right;
}

// Lines 4 to 6, each placed at column 2 of its line: the top border, the header with the
// column ruler and the unit label, the separator.
std::string frameHead() {
    std::string ruler = " ";
    for (char digit : std::string_view("0123456789ABCDEF")) ruler += std::string("0") + digit + ' ';
    return "\033Y#!" + frameLine('f', 's', 's', 'c', horizontal) +
           "\033Y$!" + vertical + std::string(6, ' ') + vertical + ruler + vertical + std::string(4, ' ') +
           "\033GSector Data\033F" + std::string(3, ' ') + vertical +
           "\033Y%!" + frameLine('v', 'b', 'b', 't', horizontal);
}

std::string frameRow() { return frameLine(vertical, vertical, vertical, vertical, ' '); }
std::string frameBottom() { return "\033Y.!" + frameLine('e', 'u', 'u', 'd', horizontal); }

constexpr const char* sectorLegend =
    "\033Y00F1 = Help\t\tF6 = Print Sector\033Y10F2 = Hex/Ascii\t\tF7 = Search Again\033Y20F3 = Write\t\tF8 = Go "
    "To Sector\033Y30F4 = Go To Cluster\tF9 = Quit\033Y40F5 = Search\033Y6!Drive:\033Y6+Max "
    "Sectors:\033Y6@Cluster:\033Y6XSector:";
// A wide volume's numbers outgrow line 23: its status lines are two, the same on every
// wide volume, after the blank line that parts them from the key card. Line 23 holds the
// drive and the position, "Drive" and "Cluster" at file mode's columns, with room for a
// FAT32 cluster (nine digits and eight in hex) and a sector of ten digits and eight in hex;
// line 24 the volume's size.
constexpr const char* wideSectorLegend =
    "\033Y00F1 = Help\t\tF6 = Print Sector\033Y10F2 = Hex/Ascii\t\tF7 = Search Again\033Y20F3 = Write\t\tF8 = Go "
    "To Sector\033Y30F4 = Go To Cluster\tF9 = Quit\033Y40F5 = Search\033Y6!Drive:\033Y6,Cluster:\033Y6LSector:"
    "\033Y7!Max Sectors:";
constexpr const char* fileLegend =
    "\033Y00F1 = Help\t\tF5 = Search\033Y10F2 = Hex/Ascii\t\tF6 = Print Cluster\033Y20F3 = Write\t\tF7 = Search "
    "Again\033Y30F4 = Go To Cluster\tF9 = Quit\033Y6!Drive:\033Y6,Cluster:";

std::uint8_t lineOf(std::uint16_t offset) {
    return static_cast<std::uint8_t>(firstRowLine + offset % blockSize / bytesPerRow);
}
std::uint8_t hexColumnOf(std::uint16_t offset) { return static_cast<std::uint8_t>(11 + 3 * (offset % bytesPerRow)); }
std::uint8_t characterColumnOf(std::uint16_t offset) { return static_cast<std::uint8_t>(61 + offset % bytesPerRow); }

void startDrawing(Program& p) {
    p.outputRoute = OutputRoute::Console;
    cursorOff(p);
}

// Both cells of the pointed byte, the one of the display mode last and highlighted when
// marked; redrawing the other cell too takes away a highlight left there before F2.
void drawPointedByte(Program& p, bool highlighted) {
    startDrawing(p);
    const std::uint16_t offset = p.position.blockPointer;
    const std::uint8_t byte = p.sectorBuffer[offset];
    const std::uint8_t line = lineOf(offset);
    auto drawPair = [&] {
        setCursor(p, line, hexColumnOf(offset));
        putHexByte(p, byte);
    };
    auto drawCharacter = [&] {
        setCursor(p, line, characterColumnOf(offset));
        putPrintable(p, byte);
    };
    const bool hex = p.editor.displayMode == DisplayMode::Hex;
    if (hex) drawCharacter(); else drawPair();
    if (highlighted) reverseOn(p);
    if (hex) drawPair(); else drawCharacter();
    reverseOff(p);
    putChar(p, '\b');
    // In Hex the cursor ends on the first digit when the high nibble is next, else on the second.
    if (hex && p.editor.highNibbleNext) putChar(p, '\b');
    cursorOn(p);
}

// Where sector mode's fields stand: the narrow screen's columns, or the wide screen's.
struct FieldPlaces {
    std::uint8_t totalLine;
    std::uint8_t totalColumn;
    std::uint8_t clusterColumn;
    std::uint8_t clusterWidth;
    std::uint8_t sectorColumn;
    std::uint8_t sectorWidth;
};

FieldPlaces fieldPlaces(const Program& p) {
    if (p.geometry.wide)
        return {.totalLine = 24, .totalColumn = 15, .clusterColumn = 22, .clusterWidth = 21, .sectorColumn = 53, .sectorWidth = 22};
    return {.totalLine = 23, .totalColumn = 25, .clusterColumn = 42, .clusterWidth = 15, .sectorColumn = 65, .sectorWidth = 15};
}

// The frame's vertical line, drawn again where a number stood over it.
void drawFrameLine(Program& p) {
    graphicsOn(p);
    putChar(p, static_cast<std::uint8_t>(vertical));
    graphicsOff(p);
}

// The block number, right-aligned before the "/" at column 5 that drawBlockRows writes, as
// wide as the unit's count of blocks: one digit at column 4 in a sector of at most nine
// blocks, two from column 3 where there are more (2048- and 4096-byte sectors), and in file
// mode always at least two. A count of 100 or more (clusters of 16 KB and more) puts a third
// digit at column 2, over the frame's left line, which comes back below block 100.
void drawBlockNumber(Program& p) {
    const std::uint16_t block = blockNumber(p);
    const std::uint16_t count = blocksPerUnit(p);
    const bool fileMode = inFileMode(p);
    const int width = count >= 100 ? 3 : count >= 10 || fileMode ? 2 : 1;
    setCursor(p, 5, static_cast<std::uint8_t>(5 - width));
    if (width == 3 && block < 100) drawFrameLine(p);
    if (fileMode) {
        putTwoDigits(p, block);
        return;
    }
    if (width > 1 && block < 10) putChar(p, ' ');
    putDecimal(p, block);
}

// Whether the sector lies in a cluster: a sector before the data area, or in the slack after
// its last cluster that is too short for another, lies in none.
std::optional<std::uint32_t> clusterOfSector(const Program& p, SectorNumber sector) {
    const VolumeGeometry& g = p.geometry;
    if (sector < g.firstDataSector) return std::nullopt;
    const std::uint32_t cluster = clusterWrap(g, subSectors(g, sector, g.firstDataSector) / g.sectorsPerCluster + 2);
    if (!isDataCluster(p, cluster)) return std::nullopt;
    return cluster;
}

}  // namespace

void drawEditorScreen(Program& p) {
    cursorOff(p);
    resetScreen(p);
    putString(p, inFileMode(p) ? "\r\n\t\t\t\t\033pFILE MODE\033q" : "\r\n\t\t\t\t\033pSECTOR MODE\033q");
    drawFrame(p);
    putString(p, inFileMode(p) ? fileLegend : p.geometry.wide ? wideSectorLegend : sectorLegend);
    redrawView(p);
}

void drawFrame(Program& p) {
    saveCursor(p);
    graphicsOn(p);
    putString(p, frameHead());
    if (inFileMode(p)) {
        // Over "Sector": the label reads Cluster Data.
        setCursor(p, 5, 63);
        putString(p, "\033GCluster\033F");
    }
    const std::string row = frameRow();
    for (std::uint8_t r = 0; r < rowsPerBlock; ++r) {
        setCursor(p, static_cast<std::uint8_t>(firstRowLine + r), 2);
        putString(p, row);
    }
    putString(p, frameBottom());
    graphicsOff(p);
    restoreCursor(p);
}

void drawStatusFields(Program& p) {
    startDrawing(p);
    drawBlockNumber(p);

    setCursor(p, 18, 22);
    if (p.editor.displayMode == DisplayMode::Hex) {
        reverseOn(p);
        putString(p, "HEX");
        reverseOff(p);
        putString(p, "/ASCII");
    } else {
        putString(p, "HEX/");
        reverseOn(p);
        putString(p, "ASCII");
        reverseOff(p);
    }

    setCursor(p, 23, 9);
    putChar(p, static_cast<std::uint8_t>('A' + p.geometry.drive));

    if (inFileMode(p)) {
        drawChainField(p);
    } else {
        const FieldPlaces places = fieldPlaces(p);
        setCursor(p, places.totalLine, places.totalColumn);
        putTwoDigits(p, p.geometry.totalSectors);
        drawPositionFields(p);
    }
}

namespace {

using ShownField = ShownPositionFields::Field;

std::string_view textOf(const ShownField& field) { return {field.drawn.data(), field.length}; }

// A field of line 23: the number it shows, then its text as the view writes it, blanks after.
class FieldText {
public:
    explicit FieldText(std::uint64_t value) {
        field_.value = value;
        field_.drawn.fill(' ');
    }
    FieldText& operator<<(std::string_view text) {
        for (const char c : text) field_.drawn[field_.length++] = c;
        return *this;
    }
    // The number in decimal, then in hex in parentheses: four digits, or eight when LONG.
    FieldText& withHex(std::uint32_t value, bool longHex) {
        field_.digits = field_.length;
        *this << " (";
        if (longHex) *this << hexWordText(static_cast<std::uint16_t>(value >> 16)).text();
        return *this << hexWordText(static_cast<std::uint16_t>(value & 0xFFFF)).text() << "h)";
    }
    const ShownField& field() const { return field_; }

private:
    ShownField field_;
};

constexpr std::uint64_t noCluster = UINT64_MAX;  // a sector in no cluster

// The cluster that holds the current sector, or noCluster.
std::uint64_t clusterShown(const Program& p) {
    const std::optional<std::uint32_t> cluster = clusterOfSector(p, p.position.currentSector);
    return cluster ? std::uint64_t{*cluster} : noCluster;
}

ShownField clusterField(const Program& p) {
    const std::uint64_t shown = clusterShown(p);
    if (shown == noCluster) return (FieldText(noCluster) << "------------").field();
    const auto cluster = static_cast<std::uint32_t>(shown);
    const bool fat32 = p.geometry.fat32;
    return (FieldText(cluster) << decimalText(cluster).text()).withHex(fat32 ? cluster : cluster & 0xFFFF, fat32).field();
}

ShownField sectorField(const Program& p) {
    const SectorNumber sector = p.position.currentSector;
    const bool wide = p.geometry.wide;
    return (FieldText(sector) << twoDigitsText(sector).text()).withHex(wide ? sector : sector & 0xFFFF, wide).field();
}

// The cluster field of the current sector, and the sectors it stands for: the cluster's, or
// those before the data area. A search steps through them without working the cluster out.
void showCluster(const Program& p, ShownPositionFields& shown) {
    const VolumeGeometry& g = p.geometry;
    const SectorNumber sector = p.position.currentSector;
    shown.cluster = clusterField(p);
    if (sector < g.firstDataSector || g.sectorsPerCluster == 0) {
        shown.clusterFrom = 0;
        shown.clusterTo = g.firstDataSector;
    } else if (shown.cluster.value == noCluster) {
        // The slack after the last cluster: worked out again at each of its few sectors.
        shown.clusterFrom = sector;
        shown.clusterTo = std::uint64_t{sector} + 1;
    } else {
        shown.clusterFrom = sector - (sector - g.firstDataSector) % g.sectorsPerCluster;
        shown.clusterTo = shown.clusterFrom + g.sectorsPerCluster;
    }
}

// Blanked, then written: the cursor ends after the text.
void drawWhole(Program& p, std::uint8_t column, std::uint8_t width, const ShownField& field) {
    setCursor(p, 23, column);
    putSpaces(p, width);
    setCursor(p, 23, column);
    putString(p, textOf(field));
}

// Addressing the cursor costs as much as writing this many characters: a gap no wider is
// written over again (with what it holds already) rather than addressed past.
constexpr std::size_t writtenOver = 8;

// Only the cells of the field that differ from what it shows, in runs, each addressed once.
// CURSOR is the column (1-based) the cursor stands at, and is left at.
void drawChanges(Program& p, std::uint8_t column, std::uint8_t width, const ShownField& shown, const ShownField& field,
                 std::uint8_t& cursor) {
    const std::span<const char> before = shown.drawn;
    const std::span<const char> after = field.drawn;
    std::size_t i = 0;
    while (i < width) {
        if (after[i] == before[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;  // of the run: up to the last change before a wider gap
        for (std::size_t next = end; next < width && next <= end + writtenOver; ++next)
            if (after[next] != before[next]) end = next + 1;
        if (cursor != column + i) setCursor(p, 23, static_cast<std::uint8_t>(column + i));
        putString(p, std::string_view(after.data() + i, end - i));
        cursor = static_cast<std::uint8_t>(column + end);
        i = end;
    }
}

// The cursor where drawing the fields whole leaves it: after the sector's text. From a few
// cells before it the cells between are written over, as they are.
void endAfterSectorText(Program& p, const FieldPlaces& places, const ShownField& sector, std::uint8_t cursor) {
    const auto target = static_cast<std::uint8_t>(places.sectorColumn + sector.length);
    if (cursor == target) return;
    if (cursor > places.sectorColumn && cursor < target && std::size_t{target} - cursor <= writtenOver) {
        putString(p, textOf(sector).substr(cursor - places.sectorColumn));
        return;
    }
    setCursor(p, 23, target);
}

// Adds one to the number written in CELLS from FIRST up to END, as a counter turns: the
// digits from the right that were at their highest turn over to 0. The first cell changed.
std::size_t carryOne(std::span<char> cells, std::size_t first, std::size_t end, bool hex) {
    for (std::size_t i = end; i > first; --i) {
        char& digit = cells[i - 1];
        if (digit == (hex ? 'F' : '9')) {
            digit = '0';
            continue;
        }
        digit = hex && digit == '9' ? 'A' : static_cast<char>(digit + 1);
        return i - 1;
    }
    return first;
}

// The field of the next sector from this sector's: its decimal and hex numbers counted on by
// one, which is what writing them anew gives. The first cell that changed; nothing, and the
// field as it was, when the
// decimal number would grow a digit. The hex one turns over from all Fs to all 0s, as the
// value it shows does.
std::optional<std::size_t> countOn(ShownField& field) {
    const std::span<char> cells = field.drawn;
    if (field.digits == 0 || field.length < field.digits + 4) return std::nullopt;
    if (std::all_of(cells.begin(), cells.begin() + field.digits, [](char c) { return c == '9'; })) return std::nullopt;
    const std::size_t changed = carryOne(cells, 0, field.digits, false);
    carryOne(cells, field.digits + 2, field.length - 2, true);  // between " (" and "h)"
    ++field.value;
    return changed;
}

// The field's cells from FIRST up to END written over, in one text with the cursor address
// of the first of them.
void putCells(Program& p, const ShownField& field, std::uint8_t column, std::size_t first, std::size_t end) {
    std::array<char, 4 + ShownPositionFields::widest> text{'\033', 'Y', static_cast<char>(23 + 31),
                                                           static_cast<char>(column + first + 31)};
    std::copy(field.drawn.begin() + first, field.drawn.begin() + end, text.begin() + 4);
    putText(p, std::string_view(text.data(), 4 + end - first));
}

// From the second drawing of a search on: the cluster field's changed cells when the cluster
// changed, and the sector field's, mostly the next sector's: from the last digits of its
// decimal number on.
void drawFieldChanges(Program& p, const FieldPlaces& places, ShownPositionFields& shown) {
    auto cursor = static_cast<std::uint8_t>(places.sectorColumn + shown.sector.length);
    const SectorNumber now = p.position.currentSector;
    if (now < shown.clusterFrom || now >= shown.clusterTo) {
        const ShownField before = shown.cluster;
        showCluster(p, shown);
        drawChanges(p, places.clusterColumn, places.clusterWidth, before, shown.cluster, cursor);
    }
    if (shown.sector.value + 1 == now) {
        if (const std::optional<std::size_t> changed = countOn(shown.sector)) {
            // In one text from the decimal number's first change to the end: a text's address
            // costs more than the few cells up to the hex number's change.
            putCells(p, shown.sector, places.sectorColumn, *changed, shown.sector.length);
            return;
        }
    }
    const ShownField sector = sectorField(p);
    drawChanges(p, places.sectorColumn, places.sectorWidth, shown.sector, sector, cursor);
    endAfterSectorText(p, places, sector, cursor);
    shown.sector = sector;
}

}  // namespace

// During a search line 23 is drawn after every sector read (on an Orvex, whose console shows
// whatever it is given, at each one), and drawn whole its fields cost more than the search's
// own work. Nothing else draws on line 23 while a search runs, so from its second drawing on
// only what changed is written: the screen, the cursor and the state of the console are just
// what drawing the fields whole leaves after each sector.
void drawPositionFields(Program& p) {
    const FieldPlaces places = fieldPlaces(p);
    ShownPositionFields& shown = p.editor.shownFields;
    if (shown.tracking && shown.known) return drawFieldChanges(p, places, shown);
    ShownPositionFields drawn;
    showCluster(p, drawn);
    drawn.sector = sectorField(p);
    drawWhole(p, places.clusterColumn, places.clusterWidth, drawn.cluster);
    drawWhole(p, places.sectorColumn, places.sectorWidth, drawn.sector);
    if (!shown.tracking) return;
    drawn.tracking = drawn.known = true;
    shown = drawn;
}

void putClusterHex(Program& p, std::uint32_t cluster) {
    if (p.geometry.fat32)
        putHexDoubleWord(p, cluster);
    else
        putHexWord(p, static_cast<std::uint16_t>(cluster));
}

namespace {

void putChainCluster(Program& p, std::uint32_t cluster) {
    putClusterHex(p, cluster);
    putChar(p, 'h');
}

}  // namespace

void drawChainField(Program& p) {
    constexpr std::uint16_t fieldWidth = 54;
    setCursor(p, 23, 22);
    putSpaces(p, fieldWidth);
    setCursor(p, 23, 22);
    const std::uint32_t index = p.position.chainIndex;
    reverseOn(p);
    putChainCluster(p, p.clusterList.at(index));
    reverseOff(p);
    putChar(p, ' ');
    // The clusters after it that fit the field whole: eight of 4 digits, four of 8.
    const std::size_t following = p.geometry.fat32 ? 4 : 8;
    for (std::size_t next = std::size_t{index} + 1; next <= std::size_t{index} + following; ++next) {
        const std::uint32_t cluster = p.clusterList.at(next);
        if (isEndOfChain(p, cluster)) break;
        putChainCluster(p, cluster);
        putChar(p, ' ');
    }
}

void drawBlockRows(Program& p) {
    startDrawing(p);
    setCursor(p, 5, 5);
    putChar(p, '/');
    putDecimal(p, blocksPerUnit(p));
    const std::uint16_t start = blockStart(p);
    for (std::uint8_t r = 0; r < rowsPerBlock; ++r) {
        const auto line = static_cast<std::uint8_t>(firstRowLine + r);
        // Counted in full: the last row of a 64 KB cluster ends at offset 65535.
        const std::size_t first = start + std::size_t{bytesPerRow} * r;
        setCursor(p, line, 4);
        putHexWord(p, static_cast<std::uint16_t>(first));
        setCursor(p, line, 11);
        for (std::size_t o = first; o < first + bytesPerRow; ++o) {
            putHexByte(p, p.sectorBuffer[o]);
            putChar(p, ' ');
        }
        setCursor(p, line, 61);
        for (std::size_t o = first; o < first + bytesPerRow; ++o) putPrintable(p, p.sectorBuffer[o]);
    }
}

void markPointer(Program& p) { drawPointedByte(p, true); }
void unmarkPointer(Program& p) { drawPointedByte(p, false); }

void placePointer(Program& p) {
    p.editor.highNibbleNext = true;
    markPointer(p);
}

void redrawView(Program& p) {
    drawStatusFields(p);
    drawBlockRows(p);
    placePointer(p);
}

}  // namespace korve
