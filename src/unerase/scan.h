// What the lookup and the recovery share: reading the directory from its start, walking
// its entries with the same bounds each time, and the volume's cluster range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "unerase/entries.h"

namespace korve {

struct Program;
struct UneraseSearch;

// Whether the directory searched is a chain of clusters read one at a time: a
// sub-directory, or the root of FAT32. Otherwise it is the root area, read whole.
bool directoryIsChain(const Program& p, const UneraseSearch& search);
// The bytes of directory data the SectorBuffer holds: a cluster of a chain, or the root area.
std::uint32_t directoryBytes(const Program& p, bool chain);

// Reads a line of at most `maximum` characters after a prompt; the text typed, empty for an
// empty line.
std::string_view readTypedLine(Program& p, std::uint8_t maximum);

// The whole root directory, or the first cluster of the directory's chain.
void readDirectoryStart(Program& p, bool chain);

// Calls onEntry with each entry of the directory in order, from the data just read. The root
// area ends at rootDirBytes, a directory chain at the end-of-chain value of its ClusterList;
// an entry of first byte 00h ends nothing. The SectorBuffer holds the last data read.
void walkDirectory(Program& p, bool chain, const std::function<void(const DirectorySlot&)>& onEntry);

// The highest cluster number of the volume whose FAT entry the FAT copy holds.
std::uint32_t lastCluster(const Program& p);

}  // namespace korve
