// mtools as an independent reading of directories: the attribute letters mattrib reports
// and the entries mdir lists, in the form of directory mode's listing.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tools.h"

namespace korve::test {

// The letters mattrib shows for one file ("A", "S", "H", "R" in its order, blanks dropped);
// "?" when mattrib fails.
inline std::string mattribLetters(const std::string& image, const std::string& path) {
    const CommandResult result = runCommand("mattrib -i '" + image + "' '" + path + "'");
    const auto end = result.output.find("::");
    if (result.status != 0 || end == std::string::npos) return "?";
    std::string letters;
    for (char c : result.output.substr(0, end))
        if (c != ' ') letters += c;
    return letters;
}

// The entries of one screen of directory mode's listing, in its form "NAME    .EXT [RHSDA]".
inline std::vector<std::string> listedEntries(const ProgramRun& run) {
    std::vector<std::string> entries;
    for (int r = 0; r < 23; ++r)
        for (int k = 0; k < 3; ++k) {
            const std::string row = run.machine->screen.rowText(r);
            const std::string entry = row.substr(static_cast<std::size_t>(4 + 26 * k), 20);
            if (entry != std::string(20, ' ')) entries.push_back(entry);
        }
    return entries;
}

// The same from mdir -a and mattrib, for the directory `folderPath` ("::" or "::/TOOLS").
inline std::vector<std::string> mtoolsEntries(const std::string& image, const std::string& folderPath) {
    std::vector<std::string> entries;
    std::istringstream lines(runCommand("mdir -a -i '" + image + "' " + folderPath).output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 13 || line[8] != ' ' || line.starts_with(" ") || line.find("Directory for") == 0) continue;
        const bool directory = line.find("<DIR>") != std::string::npos;
        std::string name = line.substr(0, 8), extension = line.substr(9, 3);
        std::string path = name;
        path.erase(path.find_last_not_of(' ') + 1);
        std::string ext = extension;
        ext.erase(ext.find_last_not_of(' ') + 1);
        if (!ext.empty()) path += "." + ext;
        std::string bits = ".....";
        if (path != "." && path != "..") {
            const std::string letters = mattribLetters(image, folderPath + "/" + path);
            if (letters.find('R') != std::string::npos) bits[0] = 'R';
            if (letters.find('H') != std::string::npos) bits[1] = 'H';
            if (letters.find('S') != std::string::npos) bits[2] = 'S';
            if (letters.find('A') != std::string::npos) bits[4] = 'A';
        }
        if (directory) bits[3] = 'D';
        entries.push_back(name + "." + extension + " [" + bits + "]");
    }
    return entries;
}

}  // namespace korve::test
