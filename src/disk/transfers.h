// Sector, cluster, root directory and FAT transfers by absolute sector number, FAT entry
// access, and the fatal disk-error report.
#pragma once

#include <cstdint>
#include <span>

namespace korve {

struct Program;

void readSector(Program& p);
// Into the SectorBuffer, the position left as it is.
void readSectorsAt(Program& p, std::uint32_t firstSector, std::uint16_t count);
// Into INTO (the SectorBuffer or a DOS memory block), false instead of the fatal report
// when the transfer fails (its bytes are then undefined): a read ahead that a failure sends
// back to single sectors.
bool readSectorsIfReadable(Program& p, std::uint32_t firstSector, std::uint16_t count, std::span<std::uint8_t> into);
void readCluster(Program& p);
void readRootDirectory(Program& p);
// On FAT32 the FatCache is emptied instead: its sectors are read as their entries are used.
void readFat(Program& p);
// Each write is on stable storage when it returns, those before it too.
void writeSector(Program& p);
void writeCluster(Program& p);
void writeRootDirectory(Program& p);
// Writes every FAT copy from the FatBuffer, so the copies never disagree; on FAT32 the
// changed sectors of the FatCache, to every copy or to the active one alone. All of them
// reach stable storage together, with what the FatCache wrote out as it filled.
void writeFat(Program& p);

// Entries are 12, 16 or, on FAT32, 28 bits: there the top four bits of an entry are read as
// 0 and kept as they were by a write.
std::uint32_t getFatEntry(Program& p, std::uint32_t cluster);
void setFatEntry(Program& p, std::uint32_t cluster, std::uint32_t value);
std::uint32_t clusterToSector(const Program& p, std::uint32_t cluster);
bool isEndOfChain(const Program& p, std::uint32_t value);
// Whether a value names a cluster of the data area, 2 to clusterCount + 1. Met as a link
// inside a chain, anything else (0, 1, a reserved or bad-cluster mark, a number past the
// volume) is a damaged FAT's, and the chain ends there.
bool isDataCluster(const Program& p, std::uint32_t value);
// The value that ends a chain the program builds: 0FFFh with 12-bit FAT entries, 0FFFFh
// with 16, 0FFFFFFFh with 28.
std::uint32_t endMarker(const Program& p);
// The first cluster a 32-byte directory entry names: the word at 1Ah, and on FAT32 the
// high word at 14h above it.
std::uint32_t firstClusterOf(const Program& p, std::span<const std::uint8_t> entry);
[[noreturn]] void diskFatal(Program& p, std::uint8_t code);

}  // namespace korve
