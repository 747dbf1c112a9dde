// Directory mode: the listing of the current directory with its attribute bits, the change
// of directory and the change of a file's attribute bits, all through the DOS directory
// services.
#pragma once

#include "shell/shell.h"

namespace korve {

struct Program;

// F2 of the main menu; F9 leads back to it.
MenuEntry directoryMode(Program& p);

}  // namespace korve
