// korve --undo PATH: what the journal's undo would put back is shown, one line per image, and
// written once the user (or --yes) agrees.
#pragma once

#include <cstdio>

#include "host/run/options.h"

namespace korve::host {

// Where the undo shows its lines and asks: the standard output and input, or a test's.
struct UndoTerminal {
    std::FILE* out = stdout;
    int in = 0;  // the answer is read from here when it is a terminal
};

// The exit status: 0 when the undo restored or had nothing to restore, 2 when it refused or
// was not confirmed (its reason on stderr then, nothing written).
int runUndo(const Options& options, UndoTerminal terminal = {});

}  // namespace korve::host
