/*
 * Builds a disk image of long-named files, erases them with mtools and keeps a record of what each
 * one was, for comparison with what an un-erase brings back. LongNameVolume::make formats the
 * image, reads its layout and adds files through Builder, whose add records path, 8.3 alias and
 * data while the entry is still live. The order of the additions decides which directory slots
 * each name takes. Afterwards setCrosses reads the image to see where a set lies, and uneraseKeys
 * turns a recorded path and alias into a key script.
 */
#include "support/long_name_volume.h"

#include <fstream>
#include <stdexcept>

#include "support/wide_images.h"

namespace korve::test {

namespace {

// The separator goes before each part, the first included: "A" and "B" with "/" give "/A/B", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) text += separator + part;
    return text;
}

// Quoted for a key script: a backslash and a double quote are escaped.
std::string typed(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

class Builder {
public:
    explicit Builder(LongNameVolume& volume) : volume_(volume) {}

    std::string mtools(const std::string& tool, const std::string& arguments) {
        return tool + " -i " + volume_.quoted() + " " + arguments;
    }
    void makeDirectory(const std::string& path) { runOrThrow(mtools("mmd", "'" + path + "'")); }
    void copy(const std::vector<std::uint8_t>& data, const std::string& path) {
        if (!volume_.copyIn(data, path)) throw std::runtime_error("mcopy did not copy " + path);
    }
    std::string alias(const std::string& path) {
        const CommandResult result = runCommand(mtools("mshortname", "'" + path + "'"));
        // Without a slash in the output, rfind gives npos, and npos + 1 wraps to 0: the whole
        // output is taken.
        std::string shortName = result.output.substr(result.output.rfind('/') + 1);
        while (!shortName.empty() && shortName.back() == '\n') shortName.pop_back();
        if (result.status != 0 || shortName.empty()) throw std::runtime_error("no short name for " + path);
        return shortName;
    }
    // Files of one short entry each, so that what follows begins at a known entry.
    void fill(const std::string& directory, const std::string& prefix, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03u.TXT", prefix.c_str(), i);
            copy({'x'}, directory + "/" + name);
        }
    }
    // A size of 0 makes a directory. The parents must already be in the image, since their aliases
    // are asked for first. The reference returned points into a vector, so a later add may
    // invalidate it.
    ErasedLongFile& add(const std::vector<std::string>& directories, const std::string& name, std::size_t size,
                        std::uint8_t seed) {
        ErasedLongFile file;
        file.directories = directories;
        std::string at = "::";
        for (const std::string& directory : directories) {
            at += "/" + directory;
            file.aliases.push_back(alias(at));
        }
        file.longName = name;
        file.isDirectory = size == 0;
        if (!file.isDirectory) file.data = patterned(size, seed);
        if (file.isDirectory)
            makeDirectory(file.mtoolsPath());
        else
            copy(file.data, file.mtoolsPath());
        // The alias exists only once the entry is written, and must be read before the erasure
        // overwrites its first character.
        file.alias = alias(file.mtoolsPath());
        volume_.erased.push_back(file);
        return volume_.erased.back();
    }

private:
    LongNameVolume& volume_;
};

}  // namespace

std::string ErasedLongFile::mtoolsPath() const { return "::" + joined(directories, "/") + "/" + longName; }

std::string ErasedLongFile::dosPath() const { return aliases.empty() ? "\\" : joined(aliases, "\\"); }

std::unique_ptr<LongNameVolume> LongNameVolume::make(const LongNameShape& shape) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "mdeltree", "mshortname", "mshowfat"})
        if (!requireTool(tool)) return nullptr;
    auto volume = std::make_unique<LongNameVolume>();
    if (!volume->formatted(shape.mkfs, shape.kilobytes, 0))
        throw std::runtime_error(std::string("mkfs.fat ") + shape.mkfs + " made no image");
    Builder build(*volume);
    volume->layout = parseFsckLayout(runCommand("fsck.fat -n -v " + volume->quoted() + " 2>&1").output);
    // An entry takes 32 bytes, so a 2048-byte cluster holds 64. Below 10 the unsigned subtraction
    // for the fillers would wrap.
    const auto perCluster = static_cast<unsigned>(volume->layout.bytesPerCluster / 32);

    // The root: 15 entries of short names, so that the next set, of three entries, lies
    // across the boundary of the first two sectors.
    build.fill("::", "F", 15);
    build.add({}, "abcdefghijklmnopqrstuvwxyz", 3000, 1);  // 26 characters: two entries, no end
    build.add({}, "\xCE\xA9", 700, 2);                      // one character, not ASCII
    build.add({}, "Thirteen char", 5000, 3);                // 13: one entry, no end
    build.add({}, "Fourteen chars", 1, 4);
    build.add({}, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt",
              9000, 5);
    build.add({}, "Holiday photos 2019.txt", 20000, 6);

    // A live sub-directory whose two "." entries and fillers leave eight entries of its first
    // cluster: the next name, of 17 long-name entries, runs into the second.
    build.makeDirectory("::/Sub folder");
    build.fill("::/Sub folder", "G", perCluster - 10);
    // At 13 characters an entry, 210 fill 16 and leave 2 for a 17th: 8 entries end the first
    // cluster, 9 and the short entry go into the next.
    build.add({"Sub folder"}, nameOf210Characters("A name of many words"), 4100, 7);
    build.add({"Sub folder"}, "a", 64, 8);  // one character, which mtools keeps in a short name
    build.makeDirectory("::/Sub folder/Deeper one");
    build.add({"Sub folder", "Deeper one"}, "Deep file name.txt", 3333, 9);

    // A live directory for what is written after the erasures.
    build.makeDirectory("::/Later files");

    // An erased directory and what it held.
    build.add({}, "Old album", 0, 0);
    build.add({"Old album"}, "Picture one.jpg", 12345, 10);
    build.add({"Old album"}, "Picture two.jpg", 2345, 11);

    // All additions come before the first erasure, so that none of them reuses an erased slot or
    // cluster. The album's files are left out here because mdeltree takes them with their
    // directory.
    std::vector<std::string> erasedFiles;
    for (const ErasedLongFile& file : volume->erased)
        if (!file.isDirectory && file.directories != std::vector<std::string>{"Old album"})
            erasedFiles.push_back("'" + file.mtoolsPath() + "'");
    runOrThrow(build.mtools("mdel", joined(erasedFiles, " ")));
    runOrThrow(build.mtools("mdeltree", "'::/Old album'"));
    return volume;
}

// Finds the erased short entry by its alias, walks back to the first of its long-name entries and
// compares the units the two lie in. Offsets count from the start of the directory's data, not of
// the image. An alias that is not found gives false, just as a set that does not cross.
bool LongNameVolume::setCrosses(const ErasedLongFile& file, std::uint64_t unit) const {
    // The directory's data: the root area, or its chain.
    std::vector<std::uint8_t> data;
    std::ifstream in(image(), std::ios::binary);
    auto readAt = [&](std::uint64_t offset, std::uint64_t length) {
        std::vector<char> bytes(length);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        data.insert(data.end(), bytes.begin(), bytes.end());
    };
    const std::string directory = "::" + joined(file.directories, "/");
    // FAT12 and FAT16 keep the root in a fixed area outside the clusters; on FAT32 it is a cluster
    // chain.
    if (file.directories.empty() && layout.rootEntries > 0) {
        readAt(std::uint64_t(layout.firstRootSector) * layout.bytesPerSector, std::uint64_t(layout.rootEntries) * 32);
    } else {
        // Cluster numbers begin at 2: with 2048-byte clusters, cluster 5 lies 6144 bytes past the
        // data start.
        for (const std::uint32_t cluster : mshowfatChain(image(), file.directories.empty() ? "::/" : directory))
            readAt(std::uint64_t(layout.firstDataSector) * layout.bytesPerSector +
                       std::uint64_t(cluster - 2) * layout.bytesPerCluster,
                   layout.bytesPerCluster);
    }
    std::string name11(11, ' ');
    const std::size_t dot = file.alias.find('.');
    const std::string base = file.alias.substr(0, dot);
    std::copy(base.begin(), base.end(), name11.begin());
    if (dot != std::string::npos) std::copy(file.alias.begin() + dot + 1, file.alias.end(), name11.begin() + 8);
    for (std::uint64_t at = 0; at + 32 <= data.size(); at += 32) {
        // Erasing puts E5h over the first character, so the other ten are compared; the first
        // match decides.
        if (data[at] != 0xE5 || std::string(data.begin() + at + 1, data.begin() + at + 11) != name11.substr(1)) continue;
        std::uint64_t first = at;
        while (first >= 32 && data[first - 32] == 0xE5 && data[first - 32 + 11] == 0x0F) first -= 32;
        // With a unit of 512, a set starting at 480 whose short entry is at 544 gives 0 and 1, so
        // it crosses.
        return first / unit != at / unit;
    }
    return false;
}

std::string uneraseKeys(const std::string& dosPath, const std::string& alias, bool chooseFirstStart) {
    std::string keys = "RET ";
    // For \A\B this is 2: the change goes to \A and B is the name typed. For \A it is 0, so no
    // change is made.
    const std::size_t last = dosPath.rfind('\\');
    if (last > 0) keys += "F2 F3 " + typed(dosPath.substr(0, last)) + " RET F9 ";
    keys += "F5 \"y\" ";
    keys += dosPath == "\\" ? "\"n\" " : "\"y\" " + typed(dosPath.substr(last + 1)) + " RET ";
    keys += typed(alias) + " RET";
    if (chooseFirstStart) keys += " \"1\" RET";
    return keys;
}

}  // namespace korve::test
