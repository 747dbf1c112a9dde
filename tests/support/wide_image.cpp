/*
 * Makes FAT images in a scratch folder of their own, copies files in with mcopy, and reads chains
 * and bytes back with mshowfat and xxd. make and makeFat32 only put options together for format,
 * which hands out an image once formatted has set its path. The folder goes with the object, so
 * the image and its snapshots last only as long as it does.
 */
#include "support/wide_image.h"

#include "host/volumes/file_volume.h"
#include "support/fat_oracle.h"
#include "support/hollow_file.h"
#include "support/wide_images.h"

namespace korve::test {

std::unique_ptr<WideImage> WideImage::make(std::uint64_t kilobytes, unsigned sectorsPerCluster,
                                           unsigned fillerMegabytes) {
    // With 0 sectors per cluster -s is left out and mkfs.fat picks the size.
    return format("-F 16" + (sectorsPerCluster ? " -s " + std::to_string(sectorsPerCluster) : std::string()),
                  kilobytes, fillerMegabytes);
}

std::unique_ptr<WideImage> WideImage::makeFat32(std::uint64_t kilobytes, const std::string& mkfsOptions,
                                                unsigned fillerMegabytes) {
    return format("-F 32 " + mkfsOptions, kilobytes, fillerMegabytes);
}

std::unique_ptr<WideImage> WideImage::format(const std::string& mkfsOptions, std::uint64_t kilobytes,
                                             unsigned fillerMegabytes) {
    // The constructor is protected, so make_unique could not call it.
    auto image = std::unique_ptr<WideImage>(new WideImage);
    if (!image->formatted(mkfsOptions, kilobytes, fillerMegabytes)) return nullptr;
    return image;
}

bool WideImage::formatted(const std::string& mkfsOptions, std::uint64_t kilobytes, unsigned fillerMegabytes) {
    if (!requireTool("mkfs.fat") || !requireTool("fsck.fat") || !requireTool("mcopy")) return false;
    path_ = dir_.path() / "wide.img";
    // -C creates the file and counts its size in blocks of 1024 bytes: 65536 makes 64 MB.
    if (runCommand("mkfs.fat " + mkfsOptions + " -C " + quoted() + " " + std::to_string(kilobytes) + " >/dev/null")
            .status != 0)
        return false;
    if (fillerMegabytes != 0) addHollowFile(path_.string(), "FILLER.BIN", std::uint64_t{fillerMegabytes} << 20);
    return true;
}

bool WideImage::copyIn(const std::vector<std::uint8_t>& data, const std::string& name, const char* localTime) {
    const std::string source = (dir_.path() / "source").string();
    writeWholeFile(source, data);
    // mcopy -m gives the copy its source's time.
    const std::string timed = localTime ? "touch -d '" + std::string(localTime) + "' '" + source + "' && mcopy -m"
                                        : std::string("mcopy");
    return runCommand(timed + " -i " + quoted() + " '" + source + "' '" + name + "' && rm '" + source + "'").status == 0;
}

std::unique_ptr<platform::Volume> WideImage::open() const { return openImage(path_.string()); }

std::filesystem::path WideImage::snapshot(const std::string& name) const {
    const auto copy = dir_.path() / name;
    runCommand("cp --sparse=always " + quoted() + " '" + copy.string() + "'");
    return copy;
}

std::vector<std::uint16_t> WideImage::chainOf(const std::string& name) const {
    const std::vector<std::uint32_t> clusters = clustersOf(name);
    // Cutting to 16 bits loses nothing on FAT16; a FAT32 chain needs clustersOf.
    return {clusters.begin(), clusters.end()};  // FAT16 cluster numbers
}

std::vector<std::uint32_t> WideImage::clustersOf(const std::string& name) const {
    return mshowfatChain(path_.string(), name);
}

std::string WideImage::xxd(std::uint64_t offset, std::size_t length) const {
    std::string hex = runCommand("xxd -p -s " + std::to_string(offset) + " -l " + std::to_string(length) + " " + quoted())
                          .output;
    // xxd -p breaks its output into lines, which would spoil a comparison with one unbroken
    // string.
    std::erase(hex, '\n');
    return hex;
}

std::unique_ptr<platform::Volume> openImage(const std::string& path) {
    auto opened = host::openVolume(path, false);
    if (auto* volume = std::get_if<host::OpenedVolume>(&opened)) return std::move(volume->volume);
    return nullptr;
}

std::vector<std::uint8_t> patterned(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // The term i / 251 keeps the bytes from repeating every 256: with seed 0, byte 0 is 0 but byte
    // 256 is 1792 + 1, which leaves 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
}

std::string nameOf210Characters(std::string start) {
    while (start.size() < 206) start += " and more words";
    // The cut may fall inside a word, and a longer start is cut too.
    return start.substr(0, 206) + ".txt";
}

}  // namespace korve::test
