// Text from outside (a script's words, paths, option values) made safe for an error line
// on the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace korve::host {

// Every byte outside printable ASCII as \xNN, so that no control sequence, NUL or line end
// of a file or an argument reaches the terminal.
std::string printableText(std::string_view text);

// The exit statuses: 0 when the user leaves, 1 when the program ends on one of its failure
// exits, 2 when the host cannot do what the command line asks.
constexpr int programFailureStatus = 1;
constexpr int failureStatus = 2;

// Writes the reason to standard error as one line "korve: REASON", made printable; returns
// failureStatus.
int fail(const std::string& reason);

// A word quoted in a message, cut to its first 40 characters with "..." when longer.
std::string shortWord(std::string_view word);

}  // namespace korve::host
