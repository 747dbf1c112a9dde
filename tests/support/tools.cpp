/*
 * Runs outside programs through the shell, and ties scratch folders and changed environment
 * variables to the life of an object. requireTool, sha256Of and runOrThrow all go through
 * runCommand, so they share its widened PATH and its meaning of a status.
 */
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace korve::test {

namespace {
// Debian keeps mkfs.fat and fsck.fat in /sbin, which is not on an ordinary user's PATH.
std::string withSystemPath(const std::string& command) {
    return "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; " + command;
}
}  // namespace

bool requireTool(const std::string& name) {
    const bool present = runCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
    if (!present && std::getenv("CI") != nullptr) ADD_FAILURE() << name << " is missing: CI must install it";
    return present;
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(withSystemPath(command).c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal gives -1, as does a pipe that did not open.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string sha256Of(const std::string& path) {
    return runCommand("sha256sum '" + path + "'").output.substr(0, 64);
}

void runOrThrow(const std::string& command) {
    const CommandResult result = runCommand(command + " 2>&1");
    if (result.status != 0) throw std::runtime_error(command + ": " + result.output);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korve-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

SetEnvironment::SetEnvironment(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv can overwrite it. Only the pointer to the name is
    // kept, so the name must outlive the object.
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
}

SetEnvironment::~SetEnvironment() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

}  // namespace korve::test
