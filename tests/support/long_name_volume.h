// Volumes whose files have long names, made by mkfs.fat and mcopy and erased by mdel and
// mdeltree, for the un-erase and its catalogue to be judged by mtools, fsck.fat and
// sleuthkit: long names of 1, 13, 14, 26 and 210 characters, non-ASCII ones, in the root,
// in sub-directories and in an erased directory, one set crossing a sector boundary and one
// a cluster boundary. The live directory "Later files" is left empty for what a test writes
// after the erasures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/wide_image.h"

namespace korve::test {

struct LongNameShape {
    const char* name;
    const char* mkfs;    // options of mkfs.fat
    unsigned kilobytes;  // the image's size
    // Every file of data gets the choice of first cluster: a FAT32 volume of more than 65535
    // clusters, whose files in its first 65536 have a high word of 0.
    bool choiceOfStart;
};
inline void PrintTo(const LongNameShape& shape, std::ostream* out) { *out << shape.name; }

// A diskette, a FAT16 volume of 2 KB clusters, and a FAT32 volume of 1 GB.
inline const LongNameShape longNameShapes[] = {{"Fat12Diskette", "", 1440, false},
                                               {"Fat16", "-F 16 -s 4", 32768, false},
                                               {"Fat32Of1Gb", "-F 32", 1048576, true}};

struct ErasedLongFile {
    std::vector<std::string> directories;  // its directory's long names from the root down
    std::vector<std::string> aliases;      // the same as 8.3 names
    std::string longName;                  // as mcopy was given it, in UTF-8
    std::string alias;                     // as mshortname gives it
    std::vector<std::uint8_t> data;        // empty for a directory
    bool isDirectory = false;

    std::string mtoolsPath() const;  // ::/Sub folder/Its name.txt
    std::string dosPath() const;     // \SUBFOL~1, as --list-erased gives its directory
};

class LongNameVolume : public WideImage {
public:
    // The volume with its files erased; nothing when a tool is missing (a failure under CI).
    static std::unique_ptr<LongNameVolume> make(const LongNameShape& shape);

    std::string image() const { return path().string(); }

    // The erased files and directories, each directory before what it held.
    std::vector<ErasedLongFile> erased;
    FsckLayout layout;

    // The long-name entries of the sets given, counted back from the erased short entry in
    // its directory's data: whether the set crosses a boundary of UNIT bytes there.
    bool setCrosses(const ErasedLongFile& file, std::uint64_t unit) const;
};

// The keys of a run that brings back the file ALIAS of the directory DOSPATH (\ for the
// root, \A\B) with the un-erase: a change to the parent of its directory in directory mode
// where that is not the root, then the un-erase's answers, and "1" for the first-ranked
// cluster where the choice is asked.
std::string uneraseKeys(const std::string& dosPath, const std::string& alias, bool chooseFirstStart);

}  // namespace korve::test
