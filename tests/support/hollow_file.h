// A large file of zeros put into a fresh FAT16 or FAT32 image without writing its data: its
// directory entry and chain are written as mcopy would write them, and its clusters stay
// holes in the image file, reading as zeros. Files copied in after it lie past it.
#pragma once

#include <cstdint>
#include <string>

namespace korve::test {

// Gives the root of the image at PATH the file NAME (an 8.3 name such as "FILLER.BIN") of
// BYTES zeros, on the first free clusters, one contiguous chain in every FAT copy; on FAT32
// FSInfo's free count goes down by the clusters taken and its next-free hint names the last
// of them, where mtools goes on from. The image is then judged by fsck.fat -n. Throws
// std::runtime_error, with the reason, when the image cannot take the file or fsck.fat
// finds damage.
void addHollowFile(const std::string& path, const std::string& name, std::uint64_t bytes);

}  // namespace korve::test
