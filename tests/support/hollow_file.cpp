/*
 * Adds a file to the root of a FAT16 or FAT32 image by writing only its metadata: the cluster
 * chain in each FAT copy, the FSInfo counts and the directory entry. The file's clusters are never
 * written, so in a sparse image they can stay holes whatever the file's size. addHollowFile reads
 * the layout from the boot sector, finds a run of free clusters, makes the changes through
 * ImageFile and then has fsck.fat judge the result. Failures are thrown as std::runtime_error with
 * the image's path in front.
 */
#include "support/hollow_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "support/tools.h"

namespace korve::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian number of up to four bytes; at() throws when an offset lies outside the
// buffer.
std::uint32_t little(const Bytes& bytes, std::size_t at, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | bytes.at(at + i);
    return value;
}

// Writes the low byte first and drops whatever does not fit in the width.
void putLittle(Bytes& bytes, std::size_t at, unsigned width, std::uint32_t value) {
    for (unsigned i = 0; i < width; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The image file, read and written at byte offsets; nothing else of it is touched.
class ImageFile {
public:
    // Opened without O_CREAT, so the image must already exist.
    explicit ImageFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDWR)) {
        if (fd_ < 0) fail("cannot open the image");
    }
    ~ImageFile() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same one a second time.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    Bytes read(std::uint64_t offset, std::size_t length) const {
        Bytes bytes(length);
        // A short read, as at the end of the image, counts as a failure, so callers always get the
        // full length.
        if (::pread(fd_, bytes.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
            fail("cannot read the image");
        return bytes;
    }
    void write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) const {
        if (::pwrite(fd_, bytes, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
            fail("cannot write the image");
    }
    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_ + ": " + why); }

private:
    std::string path_;
    int fd_;
};

// What the boot sector tells of the places the file needs.
struct Layout {
    std::uint32_t bytesPerSector, sectorsPerCluster, firstFatSector, fatCount, sectorsPerFat;
    std::uint32_t rootSector;       // the fixed root area (FAT16) or the root's first cluster's
    std::uint32_t rootBytes;        // of the fixed root area, or of that cluster
    std::uint32_t firstDataSector, clusterCount;
    unsigned entryBytes;            // 2 (FAT16) or 4 (FAT32)
    std::uint32_t fsInfoSector;     // 0 without one

    // The sector is taken as 64 bits so that the product does not wrap for places past 4 GB.
    std::uint64_t byteOf(std::uint64_t sector) const { return sector * bytesPerSector; }
    std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    // Clusters are numbered from 2, so 100 clusters end at number 101.
    std::uint32_t lastCluster() const { return clusterCount + 1; }
};

// Works out where the FATs, the root and the data lie from the boot sector's fields, and refuses
// what is neither FAT16 nor FAT32.
Layout readLayout(const ImageFile& image) {
    const Bytes boot = image.read(0, 512);
    Layout l{};
    l.bytesPerSector = little(boot, 0x0B, 2);
    l.sectorsPerCluster = boot[0x0D];
    l.firstFatSector = little(boot, 0x0E, 2);
    l.fatCount = boot[0x10];
    const std::uint32_t rootEntries = little(boot, 0x11, 2);
    // The 16-bit total is 0 when the count stands in the 32-bit field at 20h.
    const std::uint32_t total = little(boot, 0x13, 2) ? little(boot, 0x13, 2) : little(boot, 0x20, 4);
    // FAT32 keeps its sectors per FAT at 24h and leaves this 16-bit field 0.
    const bool fat32 = little(boot, 0x16, 2) == 0;
    l.sectorsPerFat = fat32 ? little(boot, 0x24, 4) : little(boot, 0x16, 2);
    // This stands before the divisions below, which need both sizes to be nonzero.
    if (l.bytesPerSector < 512 || l.sectorsPerCluster == 0 || l.fatCount == 0 || l.sectorsPerFat == 0)
        image.fail("no FAT boot sector");
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512. FAT32 has 0
    // entries here and so no fixed root area.
    const std::uint32_t rootSectors = (rootEntries * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    l.firstDataSector = l.firstFatSector + l.fatCount * l.sectorsPerFat + rootSectors;
    l.clusterCount = (total - l.firstDataSector) / l.sectorsPerCluster;
    l.entryBytes = fat32 ? 4 : 2;
    // The cluster count decides the entry width: under 4085 means FAT12, whose 12-bit entries the
    // code here cannot address, and 65525 or more means FAT32. A count that disagrees with the
    // boot sector's form is refused too.
    if ((l.clusterCount < 4085) || (fat32 != (l.clusterCount >= 65525))) image.fail("neither FAT16 nor FAT32");
    if (fat32) {
        // The data area begins with cluster 2, hence the subtraction.
        l.rootSector = l.firstDataSector + (little(boot, 0x2C, 4) - 2) * l.sectorsPerCluster;
        l.rootBytes = l.clusterBytes();
        l.fsInfoSector = little(boot, 0x30, 2);
    } else {
        l.rootSector = l.firstFatSector + l.fatCount * l.sectorsPerFat;
        l.rootBytes = rootEntries * 32;
        l.fsInfoSector = 0;
    }
    return l;
}

// FILLER.BIN as the eleven characters of a directory entry, "FILLER  BIN".
std::string entryName(const std::string& name, const ImageFile& image) {
    // The name is used as given, without turning it to upper case, so the caller passes it in
    // capitals as FAT stores it.
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) image.fail("no 8.3 name: " + name);
    return (base + std::string(8 - base.size(), ' ') + extension + std::string(3 - extension.size(), ' '));
}

// The chain from FIRST through LAST, ended by the end-of-chain mark mtools writes, in the
// FAT image's bytes; FAT32's top four bits are kept.
void putChain(Bytes& fat, const Layout& l, std::uint32_t first, std::uint32_t last) {
    const std::uint32_t end = l.entryBytes == 4 ? 0x0FFFFFFF : 0xFFFF;
    for (std::uint32_t cluster = first; cluster <= last; ++cluster) {
        const std::size_t at = std::size_t{cluster} * l.entryBytes;
        const std::uint32_t kept = l.entryBytes == 4 ? little(fat, at, 4) & 0xF0000000 : 0;
        // Each entry names the next cluster: a chain from 3 to 5 puts 4 in entry 3, 5 in entry 4
        // and the end mark in entry 5.
        putLittle(fat, at, l.entryBytes, kept | (cluster == last ? end : cluster + 1));
    }
}

// The mask drops the four reserved bits of a FAT32 entry and leaves a 16-bit FAT16 entry whole.
bool isFree(const Bytes& fat, const Layout& l, std::uint32_t cluster) {
    return (little(fat, std::size_t{cluster} * l.entryBytes, l.entryBytes) & 0x0FFFFFFF) == 0;
}

// The first free cluster, where mtools would begin a fresh volume's first file.
std::uint32_t firstFreeCluster(const Bytes& fat, const Layout& l) {
    // Entries 0 and 1 are reserved and stand for no cluster, which also lets 0 mean that none is
    // free.
    for (std::uint32_t cluster = 2; cluster <= l.lastCluster(); ++cluster)
        if (isFree(fat, l, cluster)) return cluster;
    return 0;
}

// A fixed stamp, so that every image made is the same: 1 January 2024, 12:00:00.
constexpr std::uint16_t stampTime = 12 << 11, stampDate = (2024 - 1980) << 9 | 1 << 5 | 1;

void writeEntry(const ImageFile& image, const Layout& l, const std::string& name11, std::uint32_t first,
                std::uint64_t bytes) {
    Bytes root = image.read(l.byteOf(l.rootSector), l.rootBytes);
    // Takes the first slot that was never used (00h) or was erased (E5h). On FAT32 only the root's
    // first cluster is searched.
    std::size_t at = 0;
    while (at < root.size() && root[at] != 0x00 && root[at] != 0xE5) at += 32;
    if (at >= root.size()) image.fail("no free entry in the root");
    Bytes entry(32, 0);
    std::copy(name11.begin(), name11.end(), entry.begin());
    entry[0x0B] = 0x20;  // archive
    // Creation and last write times here; creation, last access and last write dates on the next
    // line.
    for (std::size_t field : {0x0E, 0x16}) putLittle(entry, field, 2, stampTime);
    for (std::size_t field : {0x10, 0x12, 0x18}) putLittle(entry, field, 2, stampDate);
    // The first cluster is stored in two halves, the high one only on FAT32: 12345h becomes 0001h
    // here and 2345h at 1Ah.
    putLittle(entry, 0x14, 2, l.entryBytes == 4 ? first >> 16 : 0);
    putLittle(entry, 0x1A, 2, first & 0xFFFF);
    // The cast loses nothing, as addHollowFile refuses sizes over 32 bits.
    putLittle(entry, 0x1C, 4, static_cast<std::uint32_t>(bytes));
    image.write(l.byteOf(l.rootSector) + at, entry.data(), entry.size());
}

// The next-free hint, as mtools keeps it, names the last cluster taken: it looks on from
// the cluster after it.
void takeFromFsInfo(const ImageFile& image, const Layout& l, std::uint32_t taken, std::uint32_t last) {
    const std::uint64_t fsInfo = l.byteOf(l.fsInfoSector);
    Bytes sector = image.read(fsInfo, 512);
    if (little(sector, 0, 4) != 0x41615252 || little(sector, 484, 4) != 0x61417272) image.fail("no FSInfo sector");
    const std::uint32_t free = little(sector, 488, 4);
    // FFFFFFFFh means the count is unknown, and a count below the clusters taken would wrap around
    // in the subtraction.
    if (free == 0xFFFFFFFF || free < taken) image.fail("no free count in FSInfo to lower");
    putLittle(sector, 488, 4, free - taken);
    putLittle(sector, 492, 4, last);
    // Only the free count and the hint, four bytes each, go back.
    image.write(fsInfo + 488, sector.data() + 488, 8);
}

}  // namespace

void addHollowFile(const std::string& path, const std::string& name, std::uint64_t bytes) {
    {
        // The inner block closes the image before fsck.fat opens it.
        const ImageFile image(path);
        const Layout l = readLayout(image);
        const std::string name11 = entryName(name, image);
        // A directory entry holds the size in 32 bits, and an empty file would have no cluster to
        // chain.
        if (bytes == 0 || bytes > 0xFFFFFFFFull) image.fail("a hollow file needs 1 byte to 4 GB");
        // Rounded up to whole clusters: with clusters of 4096 bytes, 4097 bytes take two.
        const auto count = static_cast<std::uint32_t>((bytes + l.clusterBytes() - 1) / l.clusterBytes());
        const std::size_t fatBytes = std::size_t{l.sectorsPerFat} * l.bytesPerSector;
        Bytes fat = image.read(l.byteOf(l.firstFatSector), fatBytes);
        // When no cluster is free, first is 0 and last means nothing; the next check catches that
        // before either is used.
        const std::uint32_t first = firstFreeCluster(fat, l), last = first + count - 1;
        if (first == 0 || last > l.lastCluster()) image.fail("no room for " + name);
        // Only the first cluster is known to be free so far. The file needs one unbroken run, so a
        // used cluster inside it ends the attempt even if there is room further on.
        for (std::uint32_t cluster = first; cluster <= last; ++cluster)
            if (!isFree(fat, l, cluster)) image.fail("no run of free clusters for " + name);
        // The refusals above all come before the first write, so they leave the image as it was.
        putChain(fat, l, first, last);
        // Only the entries changed are written, so the rest of each copy stays as mkfs.fat left it.
        const std::size_t from = std::size_t{first} * l.entryBytes, length = std::size_t{count} * l.entryBytes;
        // Every copy gets the same bytes, taken from the first FAT, so that the copies agree on
        // this chain.
        for (std::uint32_t copy = 0; copy < l.fatCount; ++copy)
            image.write(l.byteOf(l.firstFatSector + std::uint64_t{copy} * l.sectorsPerFat) + from, fat.data() + from,
                        length);
        if (l.fsInfoSector) takeFromFsInfo(image, l, count, last);
        writeEntry(image, l, name11, first, bytes);
    }
    // With -n fsck.fat only reports and changes nothing; its output goes into the exception so
    // that the caller sees what it objected to.
    const CommandResult fsck = runCommand("fsck.fat -n '" + path + "' 2>&1");
    if (fsck.status != 0) throw std::runtime_error(path + ": fsck.fat -n after " + name + ":\n" + fsck.output);
}

}  // namespace korve::test
