// Wide FAT16 images (more than 65535 sectors) made by mkfs.fat and filled by mtools, for runs
// of the program on volumes the host does not yet put on a drive: the image file is opened
// as the host opens one and mounted on the machine directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/volume.h"
#include "support/tools.h"

namespace korve::test {

class WideImage {
public:
    // mkfs.fat -F 16 [-s SECTORS] -C of KILOBYTES, with FILLER.BIN, a file of zeros of
    // FILLER_MEGABYTES, first (its clusters left as holes, so the image stays sparse), so
    // that the files copied after it lie far into the volume. Nothing when a tool is missing
    // or mkfs.fat fails; an exception when the filler does not fit or fsck.fat then finds
    // damage.
    static std::unique_ptr<WideImage> make(std::uint64_t kilobytes, unsigned sectorsPerCluster,
                                           unsigned fillerMegabytes);
    // The same for FAT32: mkfs.fat -F 32 with the options given ("-s 64", "-S 4096", "-f 1").
    static std::unique_ptr<WideImage> makeFat32(std::uint64_t kilobytes, const std::string& mkfsOptions,
                                                unsigned fillerMegabytes);
    // Any image mkfs.fat makes with these options ("-F 16 -S 2048"), narrow ones too; with a
    // filler of 0 megabytes, none.
    static std::unique_ptr<WideImage> format(const std::string& mkfsOptions, std::uint64_t kilobytes,
                                             unsigned fillerMegabytes);

    const std::filesystem::path& path() const { return path_; }
    // The scratch folder the image lies in, for files made to be copied in.
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string quoted() const { return "'" + path_.string() + "'"; }
    // Copies data into the image as NAME (an mtools path such as ::FAR.TXT); given a local
    // time ("2001-02-03 04:05:06"), the file has that time.
    bool copyIn(const std::vector<std::uint8_t>& data, const std::string& name, const char* localTime = nullptr);
    // The image opened for reading and writing, as the host opens image files.
    std::unique_ptr<platform::Volume> open() const;
    // A sparse copy of the image as it is now, beside it, to compare with cmp -l.
    std::filesystem::path snapshot(const std::string& name) const;
    // The clusters mshowfat lists for NAME, in chain order.
    std::vector<std::uint16_t> chainOf(const std::string& name) const;
    std::vector<std::uint32_t> clustersOf(const std::string& name) const;
    // The bytes at OFFSET as xxd reads them, in lower-case hex pairs.
    std::string xxd(std::uint64_t offset, std::size_t length) const;

protected:
    WideImage() = default;
    // Makes this image as format() does; false when a tool is missing or mkfs.fat fails.
    bool formatted(const std::string& mkfsOptions, std::uint64_t kilobytes, unsigned fillerMegabytes);

private:
    TempDir dir_;
    std::filesystem::path path_;
};

// The image file at PATH opened for reading and writing, as the host opens image files;
// nothing when it does not open.
std::unique_ptr<platform::Volume> openImage(const std::string& path);

// Bytes that differ from place to place, so a view or chain shifted by any amount shows.
std::vector<std::uint8_t> patterned(std::size_t size, std::uint8_t seed);

// A long name of 210 characters, which takes 17 long-name entries: START, then words, then
// ".txt".
std::string nameOf210Characters(std::string start);

}  // namespace korve::test
