// --list-erased IMAGE[@N]: every erased file and directory of the volume, one line each,
// as the un-erase finds it and with the verdict the un-erase itself would come to.
#pragma once

#include <string>
#include <vector>

#include "unerase/erased_files.h"

namespace korve::host {

// The header line and a line for each entry, tab-separated fields, each ended by a line feed.
std::string erasedListing(const std::vector<CataloguedEntry>& entries);

// Lists the erased files of IMAGE on standard output, opened for reading only; the exit
// status: 0, 1 when the program ends on its failure (an unknown disk format, a disk error),
// 2 when the image cannot be opened.
int listErased(const std::string& image);

}  // namespace korve::host
