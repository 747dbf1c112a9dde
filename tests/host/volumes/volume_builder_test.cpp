// Volumes from the builder, read back by the FAT tools (fsck.fat, mtools) and byte by byte.
#include "host/volumes/volume_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "support/fat_oracle.h"

namespace korve::host {
namespace {

using test::CommandResult;
using test::requireTool;
using test::runCommand;
using test::TempDir;

// Little-endian read: bytes 0x34 0x12 give 0x1234. Nothing checks the bounds, so at + 1 must lie
// inside the buffer. Working bytewise also suits odd offsets such as the boot record's 0x0B.
std::uint16_t wordAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The low word comes first, so F8 FF FF FF reads as 0xFFFFFFF8. Widening the upper word before the
// shift keeps its top bit out of a signed int.
std::uint32_t longAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return wordAt(b, at) | (std::uint32_t{wordAt(b, at + 2)} << 16);
}

// The length is fixed, so padding blanks and zero bytes stay in the result and take part in every
// comparison.
std::string textAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t length) {
    return {b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length)};
}

// The parts of a 32-byte directory entry that the tests compare, decoded but not interpreted. The
// name has no dot: A.TXT is held as "A", seven blanks and "TXT".
struct RawEntry {
    std::string name;  // the 11 bytes as stored
    std::uint8_t attributes = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    // Zero where there is no data cluster: in an empty file, and in a ".." entry whose parent is
    // the root.
    std::uint16_t cluster = 0;
    std::uint32_t size = 0;
};

// Reads one contiguous run of entries and follows no cluster chain, so for a sub-directory the
// count must stay within its first cluster, 16 entries for 512 bytes.
std::vector<RawEntry> entriesAt(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t count) {
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = offset + i * 32;
        // A zero first byte marks the end of a directory. Erased entries start with 0xE5 instead,
        // so they are kept in the result. A completely full directory has no end mark and stops at
        // count.
        if (image[at] == 0) break;
        entries.push_back({textAt(image, at, 11), image[at + 11], wordAt(image, at + 22), wordAt(image, at + 24),
                           wordAt(image, at + 26), longAt(image, at + 28)});
    }
    return entries;
}

// The root has its own fixed area in front of the data clusters, so it is located by sector and
// not by cluster number.
std::vector<RawEntry> rootEntries(const VolumeBuilder& b, const std::vector<std::uint8_t>& image) {
    return entriesAt(image, std::size_t{b.firstRootSector()} * b.layout().bytesPerSector, b.layout().rootEntries);
}

// The name must be in the stored form, 11 characters with blanks. The result points into the given
// vector and is valid only as long as that vector is neither changed nor destroyed.
const RawEntry* find(const std::vector<RawEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// The FAT entry of a cluster in the first copy of an image.
std::uint16_t fatEntryIn(const VolumeBuilder& b, const std::vector<std::uint8_t>& image, std::uint16_t cluster) {
    const std::size_t fat = std::size_t{b.firstFatSector()} * b.layout().bytesPerSector;
    if (b.layout().fat16) return wordAt(image, fat + 2 * std::size_t{cluster});
    // Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits
    // of the word there; cluster 3 starts at byte 4 and takes the high 12 bits.
    const std::uint16_t w = wordAt(image, fat + cluster * 3 / 2);
    return cluster % 2 == 0 ? (w & 0x0FFF) : (w >> 4);
}

// Returns the whole cluster, including whatever follows the end of a file in it, so callers
// compare only the file's own length.
std::vector<std::uint8_t> clusterBytes(const VolumeBuilder& b, const std::vector<std::uint8_t>& image,
                                       std::uint16_t cluster) {
    const std::size_t at = std::size_t{b.clusterToSector(cluster)} * b.layout().bytesPerSector;
    return {image.begin() + static_cast<std::ptrdiff_t>(at),
            image.begin() + static_cast<std::ptrdiff_t>(at + b.bytesPerCluster())};
}

// The numbering makes each line different, so clusters read back in the wrong order change the
// text and cannot go unnoticed.
std::string lines(const std::string& what, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += what + " line " + std::to_string(i) + "\r\n";
    return text;
}

// The files a volume is filled with for the tools to read back: path in the image, content.
using Files = std::vector<std::pair<std::string, std::string>>;

// Fills a volume with one file of each kind and returns what should be readable afterwards. Erased
// files are left out of the list, since the tools must not find them. Directories are made before
// anything is put in them, because the builder refuses an unknown path.
Files populate(VolumeBuilder& b) {
    Files files;
    auto add = [&](const std::string& path, const std::string& name, const std::string& text, std::uint8_t attributes) {
        b.addTextFile(path, name, text, attributes);
        // A file in the root gets no leading slash, so the stored path can follow mtools' "::"
        // directly.
        files.emplace_back((path.empty() ? "" : path + "/") + name, text);
    };
    const std::uint32_t cluster = b.bytesPerCluster();
    add("", "ONE.TXT", "one cluster\r\n", 0x20);
    // The line count scales with the cluster size to fill several clusters in each layout. With
    // 512 bytes it is 96 lines, 9 of 13 bytes and 87 of 14, which is 1335 bytes or three clusters.
    add("", "MANY.TXT", lines("many", static_cast<int>(cluster * 3 / 16)), 0x20);
    // 0x27 combines read-only, hidden, system and archive.
    add("", "HIDDEN.SYS", "hidden and system\r\n", 0x27);
    b.addDirectory("", "SUB");
    b.addDirectory("SUB", "DEEP");
    add("SUB", "NOTE.TXT", "in a sub-directory\r\n", 0x20);
    add("SUB/DEEP", "DEEPER.TXT", lines("deep", static_cast<int>(cluster / 10)), 0x21);
    b.addErasedTextFile("", "GONE.TXT", lines("gone", static_cast<int>(cluster / 8)));
    // A chain out of order, from the far end of the volume back towards its start.
    const std::uint16_t last = static_cast<std::uint16_t>(b.clusterCount() + 1);
    // With 512-byte clusters this is 76 lines, 9 of 17 bytes and 67 of 18: 1359 bytes, so the
    // chain below becomes last, last - 7, 40.
    const std::string fragmented = lines("fragment", static_cast<int>(cluster * 3 / 20));
    std::vector<std::uint16_t> chain = {last, static_cast<std::uint16_t>(last - 7)};
    // Extends the chain until it covers the text. The clusters from 40 on must still be free here,
    // because the builder throws for one in use; larger files added earlier could break this.
    for (std::uint16_t c = 40; chain.size() * cluster < fragmented.size(); ++c) chain.push_back(c);
    b.addFileInClusters("SUB", "FRAG.TXT", {fragmented.begin(), fragmented.end()}, chain);
    // Recorded by hand because this file goes through addFileInClusters and not through the helper
    // above.
    files.emplace_back("SUB/FRAG.TXT", fragmented);
    b.addErasedTextFile("SUB", "GONE2.TXT", "erased in a sub-directory\r\n");
    // Allocated after the erasures, so its text shows that ordinary files still come out whole
    // once erased ones hold clusters.
    add("", "LATE.TXT", lines("written after the erasures", 30), 0x20);
    return files;
}

struct LayoutCase {
    const char* name;
    VolumeLayout layout;
    int extraFilesInSub;  // enough to make SUB grow past its first cluster
};

// Varies sector size, cluster size, FAT width and label, since each moves the start of the root or
// data area or changes how the chains are encoded.
std::vector<LayoutCase> layoutCases() {
    VolumeLayout bigSectors;
    bigSectors.bytesPerSector = 1024;
    bigSectors.totalSectors = 1440;
    // 192 entries of 32 bytes are 6144 bytes, exactly six sectors of 1024, so the root area ends
    // on a sector border.
    bigSectors.rootEntries = 192;
    // The border of the two widths: 4084 clusters are 12-bit, 4085 16-bit.
    VolumeLayout mostFat12;
    mostFat12.totalSectors = 4123;  // 4084 clusters
    mostFat12.mediaDescriptor = 0xF8;
    VolumeLayout fewestFat16 = mostFat12;
    // Nine sectors more than above give only one more cluster. The other eight go to the two FATs:
    // 4086 entries of 12 bits need 12 sectors, 4087 of 16 bits need 16, counting the two reserved
    // entries.
    fewestFat16.totalSectors = 4132;  // 4085 clusters
    fewestFat16.fat16 = true;
    VolumeLayout labelled = VolumeLayout::diskette1440k();
    labelled.volumeLabel = "FIXTURE";
    return {
        {"360 KB diskette", VolumeLayout::diskette360k(), 40},
        {"1.44 MB diskette with a label", labelled, 20},
        {"1024-byte sectors", bigSectors, 40},
        {"4084 clusters, FAT12", mostFat12, 0},
        {"4085 clusters, FAT16", fewestFat16, 0},
        {"65535 sectors, FAT16", VolumeLayout::fat16Volume(65535), 70},
    };
}

// The geometry is checked from two sides: fsck.fat derives it from the boot record alone, and the
// result must match both the requested layout and the sector numbers the builder reports.
TEST(VolumeBuilder, ImagesPassFsckWithTheLayoutTheyDescribe) {
    if (!requireTool("fsck.fat")) GTEST_SKIP() << "dosfstools not installed";
    TempDir folder;
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        VolumeBuilder b(c.layout);
        populate(b);
        // SUB already has six entries: the two dot entries, DEEP, NOTE, FRAG and the erased GONE2.
        // Twenty more make 26, beyond the 16 that fit in a 512-byte cluster.
        for (int i = 0; i < c.extraFilesInSub; ++i) b.addTextFile("SUB", "F" + std::to_string(i) + ".TXT", "x");
        const auto checked = test::fsckImage(folder, b.image());
        EXPECT_EQ(checked.status, 0) << checked.output;

        const test::FsckLayout read = test::parseFsckLayout(checked.output);
        EXPECT_EQ(read.bytesPerSector, c.layout.bytesPerSector);
        EXPECT_EQ(read.bytesPerCluster, b.bytesPerCluster());
        EXPECT_EQ(read.firstFatSector, b.firstFatSector());
        EXPECT_EQ(read.fatCount, c.layout.fatCount);
        EXPECT_EQ(read.entryBits, c.layout.fat16 ? 16 : 12);
        EXPECT_EQ(read.sectorsPerFat, b.sectorsPerFat());
        EXPECT_EQ(read.firstRootSector, b.firstRootSector());
        EXPECT_EQ(read.rootEntries, c.layout.rootEntries);
        EXPECT_EQ(read.firstDataSector, b.firstDataSector());
        EXPECT_EQ(read.clusterCount, b.clusterCount());
        EXPECT_EQ(read.totalSectors, c.layout.totalSectors);
    }
}

// Covers what a consistency check cannot: that the names lead to the right content, through
// sub-directories and through the fragmented chain.
TEST(VolumeBuilder, MtoolsReadTheFilesBack) {
    if (!requireTool("mtype") || !requireTool("mdir")) GTEST_SKIP() << "mtools not installed";
    TempDir folder;
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        VolumeBuilder b(c.layout);
        const Files files = populate(b);
        for (int i = 0; i < c.extraFilesInSub; ++i) b.addTextFile("SUB", "F" + std::to_string(i) + ".TXT", "x");
        const std::string path = (folder.path() / "mtools.img").string();
        test::writeWholeFile(path, b.image());

        for (const auto& [name, text] : files) {
            // Error output is merged in, so a complaint from mtype also spoils the comparison of
            // the text.
            const CommandResult typed = runCommand("mtype -i '" + path + "' '::" + name + "' 2>&1");
            EXPECT_EQ(typed.status, 0) << name << ": " << typed.output;
            // Compared as a plain condition, which keeps two long texts out of the failure
            // message.
            EXPECT_TRUE(typed.output == text) << name << " reads back differently";
        }
        const CommandResult sub = runCommand("mdir -i '" + path + "' ::SUB 2>&1");
        EXPECT_EQ(sub.status, 0) << sub.output;
        EXPECT_NE(sub.output.find("DEEP         <DIR>"), std::string::npos) << sub.output;
        EXPECT_EQ(sub.output.find("GONE2"), std::string::npos) << "an erased file is listed";
        if (c.extraFilesInSub > 0) {
            // The last file added is found only if mdir follows SUB into its later clusters. The
            // six blanks suit a two-digit number, F39 padded to eight characters plus one, so a
            // nonzero count has to be from 11 to 100.
            EXPECT_NE(sub.output.find("F" + std::to_string(c.extraFilesInSub - 1) + "      TXT"), std::string::npos)
                << sub.output;
        }
    }
}

TEST(VolumeBuilder, MtoolsSeeAttributesLabelAndTimestamps) {
    if (!requireTool("mdir") || !requireTool("mattrib")) GTEST_SKIP() << "mtools not installed";
    VolumeLayout layout;
    // Given in mixed case on purpose: the listing below must show it in capitals.
    layout.volumeLabel = "Tools Test";
    VolumeBuilder b(layout);
    b.setTimestamp({2001, 2, 3, 14, 25, 36});
    b.addTextFile("", "PLAIN.TXT", "plain", 0x20);
    b.addTextFile("", "RO.TXT", "read-only", 0x21);
    b.addTextFile("", "HID.TXT", "hidden", 0x22);
    b.addTextFile("", "SYS.TXT", "system", 0x24);
    TempDir folder;
    const std::string path = (folder.path() / "attr.img").string();
    test::writeWholeFile(path, b.image());

    const CommandResult all = runCommand("mdir -a -i '" + path + "' :: 2>&1");
    EXPECT_NE(all.output.find("Volume in drive : is TOOLS TEST"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("PLAIN    TXT         5 2001-02-03  14:25"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("HID      TXT"), std::string::npos) << all.output;
    // The same directory without -a. The hidden file must be missing here, which shows that the
    // attribute and not just the entry was understood.
    const CommandResult plain = runCommand("mdir -i '" + path + "' :: 2>&1");
    EXPECT_EQ(plain.output.find("HID      TXT"), std::string::npos) << "hidden file listed without -a";

    struct AttributeCase {
        const char* file;
        const char* letters;  // mattrib's flags, blanks dropped
    };
    for (const auto& c : {AttributeCase{"PLAIN.TXT", "A"}, AttributeCase{"RO.TXT", "AR"},
                          AttributeCase{"HID.TXT", "AH"}, AttributeCase{"SYS.TXT", "AS"}}) {
        const CommandResult shown = runCommand("mattrib -i '" + path + "' ::" + c.file + " 2>&1");
        // Keeps what stands before the "::" of the file name. If mattrib fails and prints no "::",
        // the whole message remains and the comparison fails.
        std::string flags = shown.output.substr(0, shown.output.find("::"));
        std::erase(flags, ' ');
        EXPECT_EQ(flags, c.letters) << c.file << ": " << shown.output;
    }
}

// Checks the boot sector at fixed offsets, without the builder's own accessors, so a field written
// to the wrong place cannot be hidden by the same error on both sides.
TEST(VolumeBuilder, BootRecordAndFatCopies) {
    VolumeLayout layout = VolumeLayout::diskette360k();
    layout.volumeLabel = "Disk One";
    layout.systemName = "TESTSYS";
    VolumeBuilder b(layout);
    b.addTextFile("", "A.TXT", "a");
    const auto image = b.image();

    EXPECT_EQ(image[0], 0xEB);
    // The jump counts from the byte after its two-byte instruction: 2 + 0x3C is 0x3E, just behind
    // the eight-character type text at 0x36.
    EXPECT_EQ(image[1], 0x3C);
    EXPECT_EQ(image[2], 0x90);
    EXPECT_EQ(textAt(image, 3, 8), "TESTSYS ");
    EXPECT_EQ(wordAt(image, 0x0B), 512);
    EXPECT_EQ(image[0x0D], 2);
    EXPECT_EQ(wordAt(image, 0x0E), 1);
    EXPECT_EQ(image[0x10], 2);
    EXPECT_EQ(wordAt(image, 0x11), 112);
    EXPECT_EQ(wordAt(image, 0x13), 720);
    EXPECT_EQ(image[0x15], 0xFD);
    EXPECT_EQ(wordAt(image, 0x16), 2);
    // 0x29 announces that the volume id, label and type text follow; without it readers may ignore
    // those three fields.
    EXPECT_EQ(image[0x26], 0x29);
    EXPECT_EQ(longAt(image, 0x27), layout.volumeId);
    EXPECT_EQ(textAt(image, 0x2B, 11), "DISK ONE   ");
    EXPECT_EQ(textAt(image, 0x36, 8), "FAT12   ");
    EXPECT_EQ(image[510], 0x55);
    EXPECT_EQ(image[511], 0xAA);
    // Both copies the same, each opening with the media byte and two end marks.
    EXPECT_EQ(textAt(image, 512, 1024), textAt(image, 1536, 1024));
    // As 12-bit entries, FD FF FF are 0xFFD for entry 0 and 0xFFF for entry 1. These two entries
    // belong to no cluster, which is why cluster numbers start at 2.
    EXPECT_EQ(image[512], 0xFD);
    EXPECT_EQ(image[513], 0xFF);
    EXPECT_EQ(image[514], 0xFF);

    const auto root = rootEntries(b, image);
    // The label takes a root entry of its own, marked by attribute 0x08, so one file makes two
    // entries.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].name, "DISK ONE   ");
    EXPECT_EQ(root[0].attributes, 0x08);
    EXPECT_EQ(root[1].name, "A       TXT");

    VolumeBuilder fat16(VolumeLayout::fat16Volume(20000));
    const auto image16 = fat16.image();
    EXPECT_EQ(textAt(image16, 0x36, 8), "FAT16   ");
    // The 16-bit form of the same opening: 0xFFF8 with the media byte, then 0xFFFF, read as one
    // little-endian value.
    EXPECT_EQ(longAt(image16, fat16.firstFatSector() * 512), 0xFFFFFFF8u);
}

TEST(VolumeBuilder, DirectoryEntriesAndChains) {
    VolumeBuilder b(VolumeLayout{});
    b.setTimestamp({1995, 12, 31, 23, 59, 58});
    // 100 lines come to 1492 bytes, which takes three clusters, the last only partly filled.
    const std::string text = lines("chain", 100);  // several clusters
    const std::uint16_t first = b.addTextFile("", "chain.txt", text, 0x21);
    const std::uint16_t dir = b.addDirectory("", "D");
    const std::uint16_t inner = b.addDirectory("D", "E.X");
    // An empty file gets no cluster, and the builder reports this as 0, the same value its
    // directory entry must hold.
    EXPECT_EQ(b.addTextFile("D", "EMPTY", ""), 0);
    const auto image = b.image();

    const auto root = rootEntries(b, image);
    const RawEntry* file = find(root, "CHAIN   TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->attributes, 0x21);
    EXPECT_EQ(file->cluster, first);
    EXPECT_EQ(file->size, text.size());
    // Year since 1980, month and day are packed into 7, 4 and 5 bits: 15, 12 and 31 give 0x1F9F.
    EXPECT_EQ(file->date, ((1995 - 1980) << 9) | (12 << 5) | 31);
    // Seconds are stored in steps of two, so 58 becomes 29 and an odd second could not be read
    // back. The whole word is 0xBF7D.
    EXPECT_EQ(file->time, (23 << 11) | (59 << 5) | 29);

    // The chain runs through contiguous clusters to an end mark, each cluster holding its part.
    const std::size_t clusters = (text.size() + 511) / 512;
    for (std::size_t i = 0; i < clusters; ++i) {
        const auto c = static_cast<std::uint16_t>(first + i);
        EXPECT_EQ(fatEntryIn(b, image, c), i + 1 < clusters ? c + 1 : 0x0FFF);
        const auto bytes = clusterBytes(b, image, c);
        const std::string expected = text.substr(i * 512, 512);
        // Only the file's own bytes are compared; the rest of the last cluster is left open.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }

    const RawEntry* d = find(root, "D          ");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->attributes, 0x10);
    EXPECT_EQ(d->cluster, dir);
    EXPECT_EQ(d->size, 0u);
    const auto dEntries = entriesAt(image, std::size_t{b.clusterToSector(dir)} * 512, 16);
    ASSERT_EQ(dEntries.size(), 4u);
    EXPECT_EQ(dEntries[0].name, ".          ");
    EXPECT_EQ(dEntries[0].cluster, dir);
    EXPECT_EQ(dEntries[1].name, "..         ");
    EXPECT_EQ(dEntries[1].cluster, 0);  // the root
    EXPECT_EQ(dEntries[2].name, "E       X  ");
    EXPECT_EQ(dEntries[3].name, "EMPTY      ");
    EXPECT_EQ(dEntries[3].cluster, 0);
    const auto eEntries = entriesAt(image, std::size_t{b.clusterToSector(inner)} * 512, 16);
    ASSERT_EQ(eEntries.size(), 2u);
    // The parent of E.X is D, so its ".." holds D's cluster, whereas D's own ".." holds 0 for the
    // root.
    EXPECT_EQ(eEntries[1].cluster, dir);
}

// An erased file has to leave its entry, size and data in place while the FAT shows its clusters
// as free. The builder still has to keep later files away from them, or the data would be
// overwritten.
TEST(VolumeBuilder, ErasedFilesKeepTheirDataInFreeClusters) {
    VolumeBuilder b(VolumeLayout{});
    b.addTextFile("", "BEFORE.TXT", "before");
    const std::string text = lines("erased", 60);
    const std::uint16_t first = b.addErasedTextFile("", "LETTER.TXT", text);
    const std::uint16_t after = b.addTextFile("", "AFTER.TXT", lines("after", 60));
    // 600 bytes need two clusters. Once the file is erased, the image records only the first, 500;
    // nothing in the FAT leads from there to 498.
    const std::uint16_t chosen = b.addErasedFileInClusters("", "CHOSEN.BIN", std::vector<std::uint8_t>(600, 0xC5),
                                                           {500, 498});
    const auto image = b.image();

    const auto root = rootEntries(b, image);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape.
    const RawEntry* erased = find(root, "\xE5" "ETTER  TXT");
    ASSERT_NE(erased, nullptr);
    EXPECT_EQ(erased->cluster, first);
    EXPECT_EQ(erased->size, text.size());
    const std::size_t clusters = (text.size() + 511) / 512;
    for (std::size_t i = 0; i < clusters; ++i) {
        const auto c = static_cast<std::uint16_t>(first + i);
        EXPECT_EQ(fatEntryIn(b, image, c), 0) << "cluster " << c;
        const auto bytes = clusterBytes(b, image, c);
        const std::string expected = text.substr(i * 512, 512);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }
    EXPECT_EQ(first, 3);
    // BEFORE.TXT has cluster 2 and the erased text of 951 bytes has 3 and 4, so the next file must
    // start at 5.
    EXPECT_EQ(after, first + clusters) << "a later file took the erased file's clusters";
    EXPECT_EQ(chosen, 500);
    EXPECT_EQ(fatEntryIn(b, image, 498), 0);
    // The second cluster holds the remaining 600 - 512 = 88 bytes, so index 87 is the last one of
    // the file.
    EXPECT_EQ(clusterBytes(b, image, 498)[87], 0xC5);
    // Held clusters are not handed out again.
    EXPECT_THROW(b.addFileInClusters("", "TAKE.BIN", {1}, {498}), std::invalid_argument);
}

// Two kinds of refusal are told apart: a request that is wrong in itself throws invalid_argument,
// while one that merely finds the volume full throws runtime_error.
TEST(VolumeBuilder, RefusesWhatNoVolumeCanHold) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"sector size 500", [] { VolumeLayout l; l.bytesPerSector = 500; VolumeBuilder{l}; }},
        {"3 sectors per cluster", [] { VolumeLayout l; l.sectorsPerCluster = 3; VolumeBuilder{l}; }},
        {"no FAT", [] { VolumeLayout l; l.fatCount = 0; VolumeBuilder{l}; }},
        {"no room for data", [] { VolumeLayout l; l.totalSectors = 16; VolumeBuilder{l}; }},
        {"long name", [] { VolumeBuilder b{VolumeLayout{}}; b.addTextFile("", "TOOLONGNAME.TXT", "x"); }},
        {"long extension", [] { VolumeBuilder b{VolumeLayout{}}; b.addTextFile("", "A.TEXT", "x"); }},
        {"no such directory", [] { VolumeBuilder b{VolumeLayout{}}; b.addTextFile("NOPE", "A.TXT", "x"); }},
        {"cluster in use",
         [] {
             VolumeBuilder b{VolumeLayout{}};
             const auto c = b.addTextFile("", "A.TXT", "x");
             b.addFileInClusters("", "B.TXT", {1}, {c});
         }},
        {"too few clusters",
         [] {
             VolumeBuilder b{VolumeLayout{}};
             // 513 bytes are one more than a single 512-byte cluster holds.
             b.addFileInClusters("", "B.TXT", std::vector<std::uint8_t>(513), {9});
         }},
    };
    for (const auto& [name, build] : cases) EXPECT_THROW(build(), std::invalid_argument) << name;

    VolumeLayout small;
    small.rootEntries = 16;
    VolumeBuilder full(small);
    // Empty files use no clusters, so only the root's 16 entries run out and the next throw cannot
    // come from a lack of data space.
    for (int i = 0; i < 16; ++i) full.addTextFile("", "F" + std::to_string(i), "");
    EXPECT_THROW(full.addTextFile("", "ONEMORE", ""), std::runtime_error);
    VolumeBuilder b{VolumeLayout::diskette360k()};
    // 400 KB exceed the whole 360 KB diskette, so the data clusters run out although the root has
    // room.
    EXPECT_THROW(b.addFile("", "HUGE.BIN", std::vector<std::uint8_t>(400 * 1024)), std::runtime_error);
}

TEST(DemoDiskette, FsckFindsNoDamage) {
    if (!requireTool("fsck.fat")) GTEST_SKIP() << "dosfstools not installed";
    TempDir folder;
    const auto checked = test::fsckImage(folder, demoDiskette());
    EXPECT_EQ(checked.status, 0) << checked.output;
    const auto layout = test::parseFsckLayout(checked.output);
    EXPECT_EQ(layout.totalSectors, 2880);
    EXPECT_EQ(layout.bytesPerSector, 512);
    EXPECT_EQ(layout.bytesPerCluster, 512);
    EXPECT_EQ(layout.fatCount, 2);
    EXPECT_EQ(layout.sectorsPerFat, 9);
    EXPECT_EQ(layout.rootEntries, 224);
    EXPECT_EQ(layout.entryBits, 12);
    EXPECT_NE(checked.output.find("Media byte 0xf0"), std::string::npos) << checked.output;
}

TEST(DemoDiskette, MtoolsListTheFilesAndLabel) {
    if (!requireTool("mdir") || !requireTool("mtype")) GTEST_SKIP() << "mtools not installed";
    TempDir folder;
    const std::string path = (folder.path() / "demo.img").string();
    test::writeWholeFile(path, demoDiskette());
    // The -a switch is needed because the list below is meant to include hidden and system files.
    const CommandResult root = runCommand("mdir -a -i '" + path + "' :: 2>&1");
    EXPECT_EQ(root.status, 0) << root.output;
    EXPECT_NE(root.output.find("Volume in drive : is KORVE DEMO"), std::string::npos) << root.output;
    for (const char* name : {"README   TXT", "KORVE    DOC", "KORVEDOS SYS", "SECRET   TXT", "LETTERS      <DIR>"})
        EXPECT_NE(root.output.find(name), std::string::npos) << name << "\n" << root.output;
    const CommandResult letters = runCommand("mdir -i '" + path + "' ::LETTERS 2>&1");
    EXPECT_NE(letters.output.find("MINUTES  TXT"), std::string::npos) << letters.output;
    const CommandResult memo = runCommand("mtype -i '" + path + "' ::LETTERS/MEMO.TXT 2>&1");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(memo.output.rfind("Memo:", 0), 0u) << memo.output;
}

// What every mode needs something of: read from the bytes, as the program will.
TEST(DemoDiskette, HasSomethingForEveryMode) {
    const auto image = demoDiskette();
    ASSERT_EQ(image.size(), 2880u * 512);
    const std::string systemName = textAt(image, 3, 8);
    EXPECT_EQ(systemName, "KORVE1.0");
    EXPECT_TRUE(systemName[0] >= 'A' && systemName[0] <= 'Z');
    EXPECT_EQ(wordAt(image, 0x16), 9);
    EXPECT_EQ(image[0x15], 0xF0);

    // The 1.44 MB layout: FATs at 1 and 10, the root at 19 (14 sectors), data from 33.
    const auto root = entriesAt(image, 19 * 512, 224);
    auto fatEntry = [&](std::uint16_t c) {
        const std::uint16_t w = wordAt(image, 512 + c * 3 / 2);
        return static_cast<std::uint16_t>(c % 2 == 0 ? (w & 0x0FFF) : (w >> 4));
    };
    // Counts clusters up to an end mark, 0xFF8 or above. The limit of 3000 exceeds the 2847
    // clusters of this layout, so it cuts no valid chain short but ends the loop if a chain runs
    // in a circle.
    auto chainLength = [&](std::uint16_t c) {
        int length = 1;
        while ((c = fatEntry(c)) < 0xFF8 && length < 3000) ++length;
        return length;
    };
    // Cluster 2 is the first data cluster and lies at sector 33, hence the - 2.
    auto dataOf = [&](std::uint16_t c) { return textAt(image, (33 + c - 2) * 512, 16); };

    std::set<std::uint8_t> attributes;
    int oneCluster = 0, manyClusters = 0;
    const RawEntry* letters = nullptr;
    std::vector<const RawEntry*> erased;
    for (const auto& e : root) {
        // The cast matters where char is signed: the byte 0xE5 would then be negative and never
        // equal 0xE5. Erased entries are set aside first, so their attributes and clusters don't
        // count towards the checks on live files.
        if (static_cast<std::uint8_t>(e.name[0]) == 0xE5) {
            erased.push_back(&e);
            continue;
        }
        attributes.insert(e.attributes);
        if (e.attributes & 0x10) letters = &e;
        // Requiring cluster 2 or above passes over the label and empty files, which have no chain
        // to measure.
        if (e.cluster >= 2 && !(e.attributes & 0x10)) (chainLength(e.cluster) == 1 ? oneCluster : manyClusters)++;
    }
    EXPECT_TRUE(find(root, "KORVE DEMO ") && find(root, "KORVE DEMO ")->attributes == 0x08);
    EXPECT_GE(oneCluster, 2);
    EXPECT_GE(manyClusters, 1);
    EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(), [](auto a) { return a & 0x01; })) << "no read-only file";
    EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(), [](auto a) { return a & 0x02; })) << "no hidden file";
    EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(), [](auto a) { return a & 0x04; })) << "no system file";

    // Erased files: one unique name and two that differ only in the first character, every
    // one with its data still in clusters the FAT calls free.
    ASSERT_GE(erased.size(), 3u);
    std::map<std::string, int> tails;
    for (const RawEntry* e : erased) {
        // Erasing overwrites the first character, so two erased names can be told apart only by
        // the ten that remain; equal tails are ambiguous to anyone restoring them.
        ++tails[e->name.substr(1)];
        const std::size_t clusters = (e->size + 511) / 512;
        // The chain is gone from the FAT, so the clusters are taken as consecutive from the first
        // one. A demo file erased from scattered clusters would not fit this check.
        for (std::size_t i = 0; i < clusters; ++i) EXPECT_EQ(fatEntry(static_cast<std::uint16_t>(e->cluster + i)), 0);
        EXPECT_NE(dataOf(e->cluster).find_first_not_of('\0'), std::string::npos) << "no data for " << e->name;
    }
    // If the name were absent, the lookup would add it with a count of 0, which fails here and
    // cannot pass for the unique name sought next.
    EXPECT_EQ(tails["ETTER  TXT"], 2);
    EXPECT_TRUE(std::any_of(tails.begin(), tails.end(), [](const auto& t) { return t.second == 1; }));

    ASSERT_NE(letters, nullptr);
    const auto inside = entriesAt(image, (33 + letters->cluster - 2) * 512, 16);
    // The two dot entries and at least two more, so the directory is not an empty one.
    ASSERT_GE(inside.size(), 4u);
    EXPECT_EQ(inside[0].name, ".          ");
    EXPECT_EQ(inside[1].name, "..         ");
}

}  // namespace
}  // namespace korve::host
