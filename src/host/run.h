// One run of KORVE as the command line asks for it; returns the process's exit status.
#pragma once

#include "host/options.h"

namespace korve::host {

int run(const Options& options);

}  // namespace korve::host
