// What tests need of the outside: the FAT tools and tmux as oracles, and scratch folders.
#pragma once

#include <filesystem>
#include <string>

namespace korve::test {

// True when the tool is on the PATH. Where it is missing, a run under CI fails (CI installs
// every tool the tests use) and a developer's run skips.
bool requireTool(const std::string& name);

// Runs a shell command, with the system folders on the PATH, and gives its standard output
// and exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace korve::test
