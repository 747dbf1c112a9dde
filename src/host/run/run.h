// One run of KORVE as the command line asks for it; returns the process's exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/run/exit_report.h"
#include "host/journal/journal.h"
#include "host/run/options.h"
#include "platform/machine.h"

namespace korve::host {

int run(const Options& options);

// Puts every volume the command line names (or the demo diskette) into the drive table, each
// writable one journalling its writes when there is a journal, and tells why each
// write-protected one is; the one line that says why when one cannot be used.
std::optional<std::string> mountDrives(const Options& options, platform::Machine& machine,
                                       std::shared_ptr<Journal> journal = nullptr,
                                       WriteProtections* protections = nullptr);

}  // namespace korve::host
