// What the host tells once a run is over about its drives, beyond the program's own
// message, which shows at most an error code: the transfers the host failed and why, the
// writes a write-protected drive refused and why it is write-protected, what the disk holds
// after an attribute change whose write failed, and which drives hold a volume when the
// program asked for one that holds none.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace korve::host {

// Why each drive (0 = A) is write-protected, in the words after "write-protected: "; empty
// for a drive that may be written.
using WriteProtections = std::array<std::string, std::tuple_size_v<decltype(platform::Machine::drives)>>;

// One line for each thing to tell ("PATH: reason" and the like, without "korve: ").
std::vector<std::string> driveReport(const platform::Machine& machine, const WriteProtections& protections);

// The message of the program's failure exit, for stderr after a run without the terminal.
std::string failureLine(const platform::TextScreen& screen);

// After "UNKNOWN DISK FORMAT!!" among the rows of MESSAGE, what the current drive's image
// holds instead, when the host can tell (a partition table, another file system, ...).
std::vector<std::string> unknownFormatHints(const platform::Machine& machine, const std::vector<std::string>& message);

}  // namespace korve::host
