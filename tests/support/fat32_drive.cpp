/*
 * Searches fsck.fat's text for one exact English phrase, so any other wording gives -1.
 */
#include "support/fat32_drive.h"

#include <regex>

namespace korve::test {

long fsckRootCluster(const std::string& fsckOutput) {
    std::smatch match;
    if (!std::regex_search(fsckOutput, match, std::regex(R"(Root directory start at cluster (\d+))"))) return -1;
    return std::stol(match[1].str());
}

}  // namespace korve::test
