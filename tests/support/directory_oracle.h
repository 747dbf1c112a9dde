// mtools as an independent reading of directories: the attribute letters mattrib reports
// and the entries mdir lists.
#pragma once

#include <string>
#include <vector>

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

}  // namespace korve::test
