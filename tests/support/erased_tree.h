// A tree of long-named files and folders that mcopy wrote and mdeltree erased, on a volume
// mkfs.fat made, for the batch un-erase to be judged by mtools, fsck.fat and sleuthkit: long
// names of 1, 13 and 210 characters, non-ASCII ones, one kept in a short name's case bits,
// an empty file, and files of one and of many clusters three folders deep.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/wide_image.h"

namespace korve::test {

struct TreeShape {
    const char* name;
    const char* mkfs;    // options of mkfs.fat
    unsigned kilobytes;  // the image's size
    // A file of so many megabytes first, its clusters left as holes, so that the tree lies
    // farther into the volume.
    unsigned fillerMegabytes = 0;
};
inline void PrintTo(const TreeShape& shape, std::ostream* out) { *out << shape.name; }

// A diskette (of 1 KB clusters: an erased directory is read one cluster only, and 512 bytes
// do not hold a name of 210 characters), a FAT16 volume, a FAT16 volume of more than 65535
// sectors, and a FAT32 volume whose tree lies past cluster 65535, so that every first
// cluster's high word is its own.
inline const TreeShape treeShapes[] = {{"Fat12Diskette", "-s 2", 1440},
                                       {"Fat16", "-F 16 -s 4", 32768},
                                       {"WideFat16", "-F 16 -s 8", 262144},
                                       {"Fat32", "-F 32 -s 2", 131072, 70}};

// The local time every file of the tree was given.
inline constexpr const char* treeFileTime = "2001-02-03 04:05:06";

struct TreeFile {
    std::string path;  // from the root, "Trip 2019/Nested folder/small.txt"
    std::vector<std::uint8_t> data;
    bool isDirectory = false;
};

class ErasedTree : public WideImage {
public:
    // The volume with the tree "Trip 2019" erased; nothing when a tool is missing (a
    // failure under CI). A live file lies before it, so that its clusters do not begin at 2.
    static std::unique_ptr<ErasedTree> make(const TreeShape& shape);

    std::string image() const { return path().string(); }

    // Every folder and file of the tree, each folder before what it holds.
    std::vector<TreeFile> files;
};

}  // namespace korve::test
