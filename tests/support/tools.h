// What tests need of the outside: the FAT tools and tmux as oracles, and scratch folders.
#pragma once

#include <filesystem>
#include <optional>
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

// A file's SHA-256 in hex, as sha256sum gives it: to tell an image is as it was.
std::string sha256Of(const std::string& path);

// Runs a shell command that must succeed, its standard error in its output: a status other
// than 0 throws std::runtime_error with the command and what it printed.
void runOrThrow(const std::string& command);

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

// An environment variable set for as long as the object lives.
class SetEnvironment {
public:
    SetEnvironment(const char* name, const std::string& value);
    ~SetEnvironment();
    SetEnvironment(const SetEnvironment&) = delete;
    SetEnvironment& operator=(const SetEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace korve::test
