// The korve binary as a user runs it, in a scratch folder of its own (for test targets that
// know where the binary is: KORVE_BINARY).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/tools.h"

namespace korve::host {

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs korve with the given arguments (already quoted for the shell), its standard error in
// its output; FIRST, a shell command such as "ulimit -f 4", runs before it in the same shell.
inline test::CommandResult runKorve(const std::string& arguments, const std::string& first = "") {
    return test::runCommand((first.empty() ? "" : first + " && ") + "'" KORVE_BINARY "' " + arguments + " 2>&1");
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class KorveBinaryTest : public ::testing::Test {
protected:
    // Runs korve in the scratch folder with the given arguments (already quoted for the shell).
    Outcome korve(const std::string& arguments) {
        const auto err = at("stderr.txt");
        const auto result = test::runCommand("cd '" + dir.path().string() + "' && '" KORVE_BINARY "' " + arguments +
                                             " </dev/null 2>'" + err.string() + "'");
        return {result.status, result.output, readAll(err)};
    }
    std::filesystem::path at(const std::string& name) const { return dir.path() / name; }

    test::TempDir dir;
};

}  // namespace korve::host
