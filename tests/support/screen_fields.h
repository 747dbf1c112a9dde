// What the sector and file mode screens show, read back for comparison with the tools: text
// at given columns of a line, and the block view as xxd -p gives bytes.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/program_run.h"

namespace korve::test {

// Text at the screen's columns, from column 0 of a line (the screen's 0-based columns).
inline std::string placed(std::initializer_list<std::pair<std::size_t, std::string>> fields) {
    std::string line;
    for (const auto& [column, text] : fields) {
        line.resize(column, ' ');
        line += text;
    }
    return line;
}

// A wide screen's number: in decimal, then in eight hex digits ("65536 (00010000h)").
inline std::string numberWithHex(std::uint32_t value) {
    char text[40];
    std::snprintf(text, sizeof text, "%u (%08Xh)", value, value);
    return text;
}

// Line 23 of a wide volume's sector mode on drive A: the cluster the sector lies in (dashes
// for none) and the sector, at the columns of every wide volume.
inline std::string widePositionLine(const std::string& cluster, const std::string& sector) {
    return placed({{1, "Drive: A"}, {12, "Cluster: " + cluster}, {44, "Sector: " + sector}});
}

// Line 24 of it: the volume's size.
inline std::string wideSizeLine(std::uint64_t totalSectors) {
    return placed({{1, "Max Sectors: " + std::to_string(totalSectors)}});
}

// The block on the screen as hex pairs in lower case, row by row: what xxd -p gives.
inline std::string shownBlock(const ProgramRun& run) {
    std::string hex;
    for (int r = 6; r < 14; ++r)
        for (int i = 0; i < 16; ++i)
            for (int c : {10 + 3 * i, 11 + 3 * i})
                hex += static_cast<char>(std::tolower(run.cell(r, c).character));
    return hex;
}

}  // namespace korve::test
