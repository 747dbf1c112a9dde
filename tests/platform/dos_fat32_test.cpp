// The services later DOS versions give for FAT32 volumes, extended absolute disk read and
// write (interrupt 21h function 7305h) and extended free space (7303h), and the FAT32 boot
// record reader beneath them, on volumes mkfs.fat made and mtools filled: judged by
// fsck.fat, minfo, od and cmp.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/volumes/file_volume.h"
#include "platform/boot_record.h"
#include "platform/machine.h"
#include "support/fat32_mount.h"
#include "support/fat_oracle.h"
#include "support/tools.h"

namespace korve::platform {
namespace {

using test::runCommand;

// A volume that counts the transfers made of it, for a bound on how a service reads.
class CountingVolume final : public Volume {
public:
    // Takes ownership of the volume it wraps and passes the calls on to it unchanged, so a test
    // sees the real volume's bytes and faults.
    explicit CountingVolume(std::unique_ptr<Volume> inner) : inner_(std::move(inner)) {}
    std::uint64_t size() const override { return inner_->size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        // Counted before the call is passed on, so a read that fails counts too; writes are not
        // counted.
        ++reads;
        return inner_->read(offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override { return inner_->write(offset, from); }
    std::string lastFailure() const override { return inner_->lastFailure(); }
    TransferFault lastFault() const override { return inner_->lastFault(); }
    // Public so that a test can set it to zero after mounting and count from there.
    std::size_t reads = 0;

private:
    std::unique_ptr<Volume> inner_;
};

// A byte shifted by 24 as a plain int would overflow from 80h up, so the top byte is widened to
// unsigned first. Bytes 78 56 34 12 give 12345678h. The caller must leave at least four bytes from
// `at` on, as nothing here checks it.
std::uint32_t doubleWordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// Bytes of an image file as od shows them.
std::vector<std::uint8_t> odBytes(const std::string& image, std::uint64_t offset, std::size_t length) {
    // Without -v od would print a run of equal lines as a single "*", which is no hexadecimal
    // number and would shorten the result; -A n leaves out the offsets, which would otherwise be
    // read as bytes.
    const auto od = runCommand("od -A n -v -t x1 -j " + std::to_string(offset) + " -N " + std::to_string(length) +
                               " '" + image + "'");
    std::istringstream words(od.output);
    // A range that runs past the end of the file gives fewer bytes than asked for, so a caller
    // that depends on the length has to compare the size itself.
    std::vector<std::uint8_t> bytes;
    for (std::string word; words >> word;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// Every byte in which two files differ, as cmp -l lists them: offset from 0, new value.
std::map<std::uint64_t, std::uint8_t> cmpDifferences(const std::string& before, const std::string& after) {
    // cmp -l counts positions from 1 in decimal and prints the old and the new value in octal. A
    // line "513 0 377" becomes offset 512 with the value 255. Its exit status is 1 when the files
    // differ, which is an expected outcome here, so the status is not looked at.
    const auto cmp = runCommand("cmp -l '" + before + "' '" + after + "'");
    std::istringstream lines(cmp.output);
    std::map<std::uint64_t, std::uint8_t> changed;
    std::uint64_t position = 0;
    std::string old, now;
    while (lines >> position >> old >> now) changed[position - 1] = static_cast<std::uint8_t>(std::stoul(now, nullptr, 8));
    return changed;
}

// What fsck.fat -n -v says of a volume's clusters: how many and how many are free.
struct FsckClusters {
    // Both stay at -1 when the summary line is not found, so a test that asserts a free count
    // above zero stops there.
    long total = -1;
    long free = -1;
};

// The summary gives used and total clusters, and the free ones are the difference: "5 files,
// 90000/129022 clusters" gives 39022. With -n fsck.fat leaves the image as it is, so this may be
// called at any point of a test.
FsckClusters fsckClusters(const std::string& image) {
    const auto fsck = runCommand("fsck.fat -n -v '" + image + "' 2>&1");
    std::smatch match;
    if (!std::regex_search(fsck.output, match, std::regex(R"(\d+ files?, (\d+)/(\d+) clusters)"))) return {};
    const long used = std::stol(match[1].str());
    const long total = std::stol(match[2].str());
    return {.total = total, .free = total - used};
}

// One field of minfo's account of the boot record, such as "rootCluster".
long minfoField(const std::string& image, const std::string& field) {
    // The field's name goes into the regular expression as it stands, so it must hold no special
    // characters. minfo prints some fields in hexadecimal and some in decimal; base 0 lets stol
    // tell them apart by the 0x. A field not found gives -1.
    const auto minfo = runCommand("minfo -i '" + image + "' ::");
    std::smatch match;
    if (!std::regex_search(minfo.output, match, std::regex(field + R"(=(0x[0-9a-fA-F]+|\d+))"))) return -1;
    return std::stol(match[1].str(), nullptr, 0);
}

void patchFile(const std::string& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // Opened for both input and output because output alone would cut the file to nothing. The
    // stream closes on return, so the tools and the volume mounted on the same file find the new
    // bytes.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The low byte comes first: 12345 is 3039h and gives 39 30 00 00. A width of 2 keeps the low 16
// bits and drops the rest.
std::vector<std::uint8_t> littleEndian(std::uint32_t value, std::size_t width = 4) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

// Read from the file at each call, so a patch made before the call shows. 512 bytes are enough for
// volumes of 4096-byte sectors too, as the fields read here lie in that first part.
std::vector<std::uint8_t> bootRecordOf(const std::string& image) { return odBytes(image, 0, 512); }

struct VolumeCase {
    const char* name;
    const char* mkfs;  // options; the size in kilobytes follows the image's name
    std::uint64_t kilobytes;
    std::size_t bigFileKilobytes;  // a file first, so that later ones lie far into the volume
};

// GoogleTest finds this by the argument's type and prints a failing case by name instead of as raw
// bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

// 65536 KB are 131072 sectors of 512 bytes. At one sector per cluster, less some 2000 sectors for
// two FATs, that leaves about 129,000 clusters, well above the 65525 at which FAT32 begins.
const VolumeCase fat32Of64Mb{"Fat32Of64MbInSectorClusters", "-F 32 -s 1", 65536, 40000};
// With one FAT the active copy can only be number 0, which tries the case where the active copy's
// first sector is the first FAT's.
const VolumeCase fat32OneFat{"Fat32Of64MbWithOneFat", "-F 32 -s 1 -f 1", 65536, 40000};
const VolumeCase fat32Of1Gb{"Fat32Of1GbOfMkfsClusters", "-F 32", 1048576, 60000};
// Two million clusters need a FAT of about 8 MB, the case that puts the most weight on the bound
// for the number of reads.
const VolumeCase fat32Of2MillionClusters{"Fat32Of1GbInSectorClusters", "-F 32 -s 1", 1048576, 20000};
// The fewest 4096-byte sectors that make enough clusters for FAT32.
const VolumeCase fat32Of4096ByteSectors{"Fat32Of272MbIn4096ByteSectors", "-F 32 -S 4096 -s 1 -f 1", 278528, 40000};
// Byte offsets here pass 2^32, so a sector number multiplied by its size in 32 bits would go
// wrong. The image is sparse and takes up little of the disk.
const VolumeCase fat32Of32Gb{"Fat32Of32Gb", "-F 32", 33554432, 20000};

const VolumeCase narrowerVolumes[] = {
    {"Fat12Diskette", "-F 12", 1440, 600},
    {"Fat16Of32Mb", "-F 16 -s 4", 32768, 8000},
};

// Gives each test its own folder and its own machine, with a packet and a transfer buffer in the
// machine's memory. A test makes an image, mounts it, calls the service and compares the outcome
// with what the Linux tools say of the same image file.
class Fat32Test : public ::testing::Test {
protected:
    test::TempDir folder;
    // Declared before `dos` and `cpu`, which are references into it and are bound in the order of
    // declaration.
    Machine machine{{.arenaParagraphs = 0x3000}};
    Dos& dos = machine.services().dos;
    Cpu& cpu = machine.services().cpu;
    // A view of the machine's memory, as is `buffer`, since the disk service is given far
    // addresses; neither owns its bytes.
    std::span<std::uint8_t> packet;
    std::span<std::uint8_t> buffer;  // 64 KB: 16 sectors of 4096 bytes, 128 of 512
    // In the test's own memory, as extendedFreeSpace takes a span and no far address.
    std::array<std::uint8_t, freespace::size> structure{};

    void SetUp() override {
        // A missing tool skips the test rather than failing it: the skip returns from SetUp, and
        // GoogleTest then does not run the test's body.
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "minfo", "od", "cmp"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is not installed";
        // The program's block is set to 800h paragraphs, 32 KB, of the arena's 3000h, which leaves
        // room for the two blocks allocated next.
        ASSERT_TRUE(dos.resizeMemoryBlock(0x800));
        // One paragraph is 16 bytes, and a packet takes 10 of them.
        packet = *dos.allocateMemory(1);
        buffer = *dos.allocateMemory(0x1000);
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // A sparse image mkfs.fat formats, filled by mtools: a sub-directory, a large file and a
    // few small ones, and a hole in the FAT where a file was deleted.
    std::string makeVolume(const VolumeCase& c, const std::string& name = "volume.img", bool fill = true) {
        // With -C mkfs.fat creates the file and refuses one that exists, so a second image in the
        // same test needs a name of its own.
        const std::string image = path(name);
        EXPECT_EQ(runCommand("mkfs.fat " + std::string(c.mkfs) + " -C '" + image + "' " +
                             std::to_string(c.kilobytes) + " >/dev/null 2>&1")
                      .status,
                  0);
        if (!fill) return image;
        const std::string big = path("big.dat"), middle = path("middle.dat"), small = path("small.txt");
        std::vector<std::uint8_t> bytes(c.bigFileKilobytes * 1024);
        // Bits 13 to 20 of the product, a pattern that repeats every 2 MB and changes from one
        // sector to the next, so that data from a neighbouring sector does not pass for the right
        // data.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        test::writeWholeFile(big, bytes);
        // A quarter of the large file: 10000 KB where that has 40000. This is the size of the
        // hole.
        bytes.resize(bytes.size() / 4);
        test::writeWholeFile(middle, bytes);
        test::writeWholeFile(small, std::vector<std::uint8_t>(5000, 'k'));
        const std::string i = " -i '" + image + "' ";
        // LAST.TXT is copied after HOLE.DAT and before the deletion, so used clusters lie beyond
        // the freed ones. A free count that began after the last used cluster would miss the hole.
        // The commands are joined by &&, so the first that fails ends the chain and its status
        // reaches the check.
        EXPECT_EQ(runCommand("mmd" + i + "::/SUB && mcopy" + i + "'" + small + "' ::/FIRST.TXT && mcopy" + i + "'" +
                             big + "' ::/BIG.DAT && mcopy" + i + "'" + middle + "' ::/SUB/HOLE.DAT && mcopy" + i +
                             "'" + small + "' ::/SUB/LAST.TXT && mdel" + i + "::/SUB/HOLE.DAT 2>&1")
                      .status,
                  0);
        return image;
    }

    // Drives are numbered from 0 here, A: being 0, while the disk service's calls take 1 for A:.
    // The returned reference lets a test read and reset the count of reads.
    CountingVolume& mountImage(const std::string& image, std::uint8_t number = 0, bool readOnly = false) {
        platform::Volume* mounted = test::mountFat32(
            machine, number,
            [&]() -> std::unique_ptr<Volume> {
                auto volume = host::openVolume(image, readOnly);
                // openVolume gives either the volume or a text that says why not, which is shown
                // on failure. The std::get below would then throw, so nothing is mounted.
                EXPECT_TRUE(std::holds_alternative<host::OpenedVolume>(volume)) << std::get<std::string>(volume);
                return std::make_unique<CountingVolume>(std::move(std::get<host::OpenedVolume>(volume).volume));
            }(),
            image, readOnly);
        EXPECT_NE(mounted, nullptr);
        // The cast holds because the volume handed over above is a CountingVolume.
        return static_cast<CountingVolume&>(*mounted);
    }

    // The first sector, the count and the buffer's offset and segment, low bytes first.
    FarAddress layPacket(std::uint32_t first, std::uint16_t count, std::optional<FarAddress> to = std::nullopt) {
        // The packet is 10 bytes: the first sector in 0 to 3, the count in 4 and 5, the buffer's
        // offset in 6 and 7 and its segment in 8 and 9. Sector 100000 (186A0h) with a count of 2
        // begins A0 86 01 00 02 00. Without `to` the transfer uses `buffer`.
        const FarAddress into = to.value_or(*cpu.addressOf(buffer));
        std::vector<std::uint8_t> bytes = littleEndian(first);
        for (std::uint16_t word : {count, into.offset, into.segment})
            for (std::uint8_t b : littleEndian(word, 2)) bytes.push_back(b);
        // There is a single packet, so each call overwrites the last one and the address returned
        // is good for the next service call.
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        return *cpu.addressOf(packet);
    }

    // Reads the structure as the last extendedFreeSpace call left it.
    std::uint32_t field(std::size_t offset) const { return doubleWordAt(structure, offset); }
};

// The suites that derive from this do so to run with a list of volumes of their own; GoogleTest
// instantiates by suite, so this suite's tests are not repeated for them.
class Fat32Volumes : public Fat32Test, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Fat32Volumes, TheBootRecordReadsAsFsckAndMinfoReadIt) {
    const std::string image = makeVolume(GetParam(), "volume.img", false);
    // Works on the record's bytes alone, while fsck.fat and minfo read the image for themselves,
    // so the values compared come from separate readers.
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    const test::FsckLayout fsck = test::parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
    EXPECT_EQ(fsck.entryBits, 32);
    EXPECT_EQ(layout->volume.bytesPerSector, fsck.bytesPerSector);
    EXPECT_EQ(long{layout->volume.sectorsPerCluster} * layout->volume.bytesPerSector, fsck.bytesPerCluster);
    EXPECT_EQ(layout->volume.firstFatSector, fsck.firstFatSector);
    EXPECT_EQ(layout->fatCount, fsck.fatCount);
    EXPECT_EQ(layout->sectorsPerFat, fsck.sectorsPerFat);
    EXPECT_EQ(layout->volume.firstDataSector, fsck.firstDataSector);
    EXPECT_EQ(layout->volume.clusterCount, fsck.clusterCount);
    EXPECT_EQ(layout->volume.totalSectors, fsck.totalSectors);
    EXPECT_EQ(layout->volume.rootEntries, 0u) << "the root is a chain";
    EXPECT_EQ(layout->rootCluster, minfoField(image, "rootCluster"));
    EXPECT_EQ(layout->fsInfoSector, minfoField(image, "infoSector location"));
    EXPECT_EQ(layout->mirrored, (minfoField(image, "Extended flags") & 0x80) == 0);
    EXPECT_EQ(fatEntryBits(layout->volume.clusterCount), 32u);

    // Mirroring off, the second copy active (where there is one): bits 0 to 3 name it.
    const std::uint8_t active = layout->fatCount - 1;
    // Bit 7 of the flags at 28h turns mirroring off and the low bits name the copy in use: 81h for
    // a volume of two FATs, 80h for one.
    patchFile(image, 0x28, {static_cast<std::uint8_t>(0x80 | active), 0});
    const auto unmirrored = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(unmirrored);
    // Shows that the patch landed in the field minfo reads as the extended flags.
    EXPECT_EQ(minfoField(image, "Extended flags"), 0x80 | active);
    EXPECT_FALSE(unmirrored->mirrored);
    EXPECT_EQ(unmirrored->activeFat, active);
    // Copy 0 begins at the first FAT sector itself, copy 1 one FAT's length after it.
    EXPECT_EQ(unmirrored->firstActiveFatSector(), fsck.firstFatSector + active * fsck.sectorsPerFat);
}

TEST_P(Fat32Volumes, ExtendedFreeSpaceCountsTheFatAsFsckDoesInAFewLargeReads) {
    const std::string image = makeVolume(GetParam());
    // Taken before the free count in FSInfo is patched, so fsck.fat judges the volume as mtools
    // left it.
    const FsckClusters expected = fsckClusters(image);
    ASSERT_GT(expected.free, 0);
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    // FSInfo's free count stale, as the program's own FAT writes leave it: the count is the FAT's.
    patchFile(image, std::uint64_t{layout->fsInfoSector} * layout->volume.bytesPerSector + 488, littleEndian(12345));
    CountingVolume& volume = mountImage(image);
    // The count starts after mounting, so the bound below is for the service call alone.
    volume.reads = 0;

    const ExtendedDiskResult result = dos.extendedFreeSpace("A:\\", structure);
    ASSERT_FALSE(result.failed) << std::hex << result.errorCode;
    // The sector fields must be the cluster fields times this, and the units equal to the
    // clusters.
    const std::uint32_t perCluster = layout->volume.sectorsPerCluster;
    EXPECT_EQ(structure[0], freespace::size);
    EXPECT_EQ(field(freespace::sectorsPerCluster), perCluster);
    EXPECT_EQ(field(freespace::bytesPerSector), layout->volume.bytesPerSector);
    EXPECT_EQ(field(freespace::availableClusters), expected.free);
    EXPECT_EQ(field(freespace::totalClusters), expected.total);
    EXPECT_EQ(field(freespace::availableSectors), expected.free * perCluster);
    EXPECT_EQ(field(freespace::totalSectors), expected.total * perCluster);
    EXPECT_EQ(field(freespace::availableUnits), expected.free);
    EXPECT_EQ(field(freespace::totalUnits), expected.total);
    // The boot record, then the FAT in transfers of a quarter megabyte or more.
    const std::uint64_t fatBytes = (std::uint64_t{layout->volume.clusterCount} + 2) * 4;
    // The two extra reads are for the boot record and for the remainder that the division drops.
    // About 129,000 clusters make a FAT of some 516,000 bytes, which allows 1 + 2 = 3 reads; one
    // read per sector would take about a thousand.
    EXPECT_LE(volume.reads, 2 + fatBytes / 0x40000) << "a FAT of " << fatBytes << " bytes";
}

TEST_P(Fat32Volumes, ExtendedReadsGiveTheImagesBytes) {
    const std::string image = makeVolume(GetParam());
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    mountImage(image);
    const std::uint32_t sectorSize = layout->volume.bytesPerSector;
    // Taken from the mounted drive, so the last case reads the highest sector that the drive has.
    const std::uint32_t last = machine.drive(0)->sectorCount - 1;
    // The boot record, FSInfo, the FAT, the middle of the large file and the last sector.
    const std::uint32_t inBigFile = layout->volume.firstDataSector +
                                    static_cast<std::uint32_t>(GetParam().bigFileKilobytes * 1024 / 2 / sectorSize);
    // Guards against a test that compares zeros with zeros: the sample from the large file must
    // hold at least one byte that is not zero.
    bool sawData = false;
    for (const auto& [first, count] : {std::pair<std::uint32_t, std::uint16_t>{0, 1}, {layout->fsInfoSector, 1},
                                      {layout->volume.firstFatSector, 3}, {inBigFile, 2}, {last, 1}}) {
        // Refilled for each case, so bytes of the case before cannot pass for a result, and the
        // first byte past the transfer shows whether it ran on. The largest request is three
        // sectors, far less than the buffer.
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xEE});
        // Drive 1 is A:, and mode 0, with bit 0 clear, reads.
        const ExtendedDiskResult result = dos.extendedAbsoluteDisk(1, 0, layPacket(first, count));
        ASSERT_FALSE(result.failed) << first << ": " << std::hex << result.errorCode;
        const std::size_t length = std::size_t{count} * sectorSize;
        // Widened before the multiplication, since the last sector of the 32 GB volume lies beyond
        // 2^32 bytes.
        const std::vector<std::uint8_t> expected = odBytes(image, std::uint64_t{first} * sectorSize, length);
        // Without this a short answer from od would make the comparison below pass on fewer bytes.
        ASSERT_EQ(expected.size(), length);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "sector " << first;
        EXPECT_EQ(buffer[length], 0xEE) << "sector " << first << ": no more than asked for";
        sawData = sawData || (first == inBigFile && std::any_of(expected.begin(), expected.end(), [](auto b) { return b; }));
    }
    EXPECT_TRUE(sawData) << "the large file's sectors hold its bytes";
}

INSTANTIATE_TEST_SUITE_P(Mkfs, Fat32Volumes,
                         ::testing::Values(fat32Of64Mb, fat32OneFat, fat32Of1Gb, fat32Of2MillionClusters,
                                           fat32Of4096ByteSectors, fat32Of32Gb),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoFatVolumes : public Fat32Volumes {};

TEST_P(TwoFatVolumes, ExtendedFreeSpaceReadsTheActiveCopyWhenMirroringIsOff) {
    // The first copy of a filled volume's FAT, the second that of the same volume empty.
    const std::string image = makeVolume(GetParam(), "filled.img");
    // Made with the same options and size, so its layout is the same and its FAT fits over the
    // second copy exactly.
    const std::string empty = makeVolume(GetParam(), "empty.img", false);
    const long filledFree = fsckClusters(image).free;
    const long emptyFree = fsckClusters(empty).free;
    // The two counts have to differ, or the cases below could not tell which copy was read.
    ASSERT_LT(filledFree, emptyFree);
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    const std::uint64_t fatBytes = std::uint64_t{layout->sectorsPerFat} * layout->volume.bytesPerSector;
    const std::uint64_t secondCopy = (std::uint64_t{layout->volume.firstFatSector} + layout->sectorsPerFat) *
                                     layout->volume.bytesPerSector;
    patchFile(image, secondCopy, odBytes(empty, std::uint64_t{layout->volume.firstFatSector} *
                                                    layout->volume.bytesPerSector, fatBytes));
    mountImage(image);
    struct Case {
        std::uint8_t flags;
        long free;  // 0: refused
    };
    // Bit 7 clear means mirrored, and the low bits then have no say, so 01h still counts the first
    // copy. With bit 7 set, 80h names the first copy, 81h the second and 82h a third that does not
    // exist.
    for (const Case c : {Case{0x00, filledFree}, Case{0x01, filledFree}, Case{0x80, filledFree},
                         Case{0x81, emptyFree}, Case{0x82, 0}}) {
        // Changed under the mounted volume, so these cases pass only if the service reads the boot
        // record again at each call.
        patchFile(image, 0x28, {c.flags, 0});
        const ExtendedDiskResult result = dos.extendedFreeSpace("a:\\", structure);
        if (c.free == 0) {
            EXPECT_EQ(result.errorCode, doserror::unknownMedia) << "flags " << int{c.flags} << ": no third copy";
            continue;
        }
        ASSERT_FALSE(result.failed) << int{c.flags};
        EXPECT_EQ(field(freespace::availableClusters), c.free) << "flags " << int{c.flags};
    }
}

INSTANTIATE_TEST_SUITE_P(Mkfs, TwoFatVolumes, ::testing::Values(fat32Of64Mb, fat32Of1Gb, fat32Of32Gb),
                         [](const auto& info) { return std::string(info.param.name); });

// Volumes small enough for cmp to read whole.
class SmallFat32Volumes : public Fat32Volumes {};

TEST_P(SmallFat32Volumes, ExtendedWritesLandWhereTheySayAndNowhereElse) {
    const std::string image = makeVolume(GetParam());
    const std::string original = path("original.img");
    // The copy is made before the mount and stays as it was, to be the "before" of the comparison
    // at the end.
    ASSERT_EQ(runCommand("cp --sparse=always '" + image + "' '" + original + "'").status, 0);
    mountImage(image);
    const std::uint32_t sectorSize = machine.drive(0)->sectorSize;
    const std::uint32_t last = machine.drive(0)->sectorCount - 1;
    // A sector number that 16 bits cannot hold; the 4096-byte volume has fewer than 100000
    // sectors, but last - 3 is still past 65535 there. The distance of 3 keeps the two sectors
    // written here clear of the last one, which is written separately.
    const std::uint32_t past65535 = std::min<std::uint32_t>(100000, last - 3);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Bits 13 to 15 tell the kind of a write; without bit 0 the call reads.
    ASSERT_FALSE(dos.extendedAbsoluteDisk(1, diskmode::write | diskmode::fileDataWrite, layPacket(past65535, 2)).failed);
    ASSERT_FALSE(dos.extendedAbsoluteDisk(0, diskmode::write, layPacket(last, 1))
                     .failed) << "0 names the default drive, A:";
    // Saved now because the read that follows overwrites the start of the buffer.
    const std::vector<std::uint8_t> written(buffer.begin(), buffer.begin() + 2 * sectorSize);
    // Reads the sector just before the two written, so getting the written pattern back would mean
    // that the buffer was not filled.
    ASSERT_FALSE(dos.extendedAbsoluteDisk(1, diskmode::fatWrite, layPacket(past65535 - 1, 1)).failed);
    EXPECT_NE(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + sectorSize),
              std::vector<std::uint8_t>(written.begin(), written.begin() + sectorSize))
        << "the kind bits alone make a read, of a sector not written";

    std::map<std::uint64_t, std::uint8_t> expected;
    // cmp lists a byte only if its value changed, so a byte that already had the value written
    // must be left out of the expected map.
    const std::vector<std::uint8_t> before = test::readWholeFile(original);
    auto expect = [&](std::uint32_t sector, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t{sector} * sectorSize + i;
            if (before[at] != written[i]) expected[at] = written[i];
        }
    };
    expect(past65535, 2 * sectorSize);
    expect(last, sectorSize);
    // More than one sector's worth of changed bytes, so the comparison cannot pass on an almost
    // empty map.
    ASSERT_GT(expected.size(), sectorSize);
    // Equality of the maps catches both faults: a byte not written where it should be, and a byte
    // changed anywhere else in the image.
    EXPECT_EQ(cmpDifferences(original, image), expected);
}

// Whatever name the formatter put at 03h: mkfs.fat writes "mkfs.fat", Windows "MSWIN4.1".
TEST_P(SmallFat32Volumes, TheDriverReadsTheSectorSizeAndLayoutWhateverTheFormattersName) {
    const std::string image = makeVolume(GetParam(), "volume.img", false);
    const test::FsckLayout fsck = test::parseFsckLayout(runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
    ASSERT_GT(fsck.clusterCount, 0);
    // Each name is eight characters long and so fills 03h to 0Ah exactly; a longer one would run
    // into the sector size at 0Bh.
    for (const std::string name : {"mkfs.fat", "MSWIN4.1", "        "}) {
        patchFile(image, 3, std::vector<std::uint8_t>(name.begin(), name.end()));
        const std::vector<std::uint8_t> bootRecord = bootRecordOf(image);
        EXPECT_EQ(bootRecordSectorSize(bootRecord), fsck.bytesPerSector) << name;
        // The general reader this time, not the FAT32 one used above: it has to recognise the
        // volume from its fields.
        const auto layout = bootRecordLayout(bootRecord);
        EXPECT_TRUE(layout) << name;
        // Goes on to the next name rather than ending the test, and keeps the empty layout from
        // being read.
        if (!layout) continue;
        EXPECT_EQ(layout->bytesPerSector, fsck.bytesPerSector) << name;
        EXPECT_EQ(layout->firstFatSector, fsck.firstFatSector) << name;
        EXPECT_EQ(layout->firstDataSector, fsck.firstDataSector) << name;
        EXPECT_EQ(layout->clusterCount, fsck.clusterCount) << name;
        EXPECT_EQ(layout->totalSectors, fsck.totalSectors) << name;
        EXPECT_EQ(layout->rootEntries, 0u) << name << ": the root is a chain";
    }
}

INSTANTIATE_TEST_SUITE_P(Mkfs, SmallFat32Volumes, ::testing::Values(fat32Of64Mb, fat32OneFat, fat32Of4096ByteSectors),
                         [](const auto& info) { return std::string(info.param.name); });

class NarrowerVolumes : public Fat32Test, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(NarrowerVolumes, ExtendedServicesServeThemToo) {
    const std::string image = makeVolume(GetParam());
    const FsckClusters expected = fsckClusters(image);
    ASSERT_GT(expected.free, 0);
    mountImage(image);
    // The drive with no backslash after it is accepted as well as "A:\".
    ASSERT_FALSE(dos.extendedFreeSpace("A:", structure).failed);
    EXPECT_EQ(field(freespace::availableClusters), expected.free);
    EXPECT_EQ(field(freespace::totalClusters), expected.total);

    const std::uint32_t last = machine.drive(0)->sectorCount - 1;
    ASSERT_FALSE(dos.extendedAbsoluteDisk(1, 0, layPacket(last - 1, 2)).failed);
    // Both of these volumes have sectors of 512 bytes, so the two sectors are 1024 bytes.
    const std::vector<std::uint8_t> expectedBytes = odBytes(image, (last - 1) * 512ull, 1024);
    EXPECT_TRUE(std::equal(expectedBytes.begin(), expectedBytes.end(), buffer.begin()));
    const std::vector<std::uint8_t> bootRecord = bootRecordOf(image);
    // The word at 0Eh counts the reserved sectors before the first FAT, which makes it the number
    // of that FAT's first sector.
    ASSERT_FALSE(dos.extendedAbsoluteDisk(1, 0, layPacket(bootRecord[0x0E] | bootRecord[0x0F] << 8, 1)).failed);
    EXPECT_EQ(buffer[0], bootRecord[0x15]) << "the FAT's first byte, the media descriptor";
}

INSTANTIATE_TEST_SUITE_P(Mkfs, NarrowerVolumes, ::testing::ValuesIn(narrowerVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fat32Test, ContradictoryFat32BootRecordsAreNotRead) {
    // One volume supplies the record for all the cases; the patches are made to copies in memory
    // and the image is not touched.
    const std::vector<std::uint8_t> made = bootRecordOf(makeVolume(fat32Of64Mb, "volume.img", false));
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, Bytes>> patches;  // offset, bytes
        bool read;
    };
    // 0200h at 11h claims 512 fixed root entries, which a FAT32 volume does not have. A FAT of 100
    // sectors holds 100 * 512 / 4 = 12800 entries, far too few for about 129,000 clusters.
    const Case cases[] = {
        {"AsMade", {}, true},
        {"TheSecondCopyActive", {{0x28, {0x81, 0}}}, true},
        {"RootEntries", {{0x11, {0x00, 0x02}}}, false},
        {"AFatTooSmallForItsClusters", {{0x24, littleEndian(100)}}, false},
        {"AThirdCopyActiveOfTwo", {{0x28, {0x82, 0}}}, false},
        // A FAT for 2^32 entries, more clusters than 28 bits number.
        {"MoreClustersThan28BitsNumber", {{0x20, littleEndian(0xFFFFFFFF)}, {0x24, littleEndian(0x02000000)}}, false},
        {"NoClusterSize", {{0x0D, {0}}}, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so patches do not add up.
        Bytes bootRecord = made;
        for (const auto& [offset, bytes] : c.patches)
            std::copy(bytes.begin(), bytes.end(), bootRecord.begin() + static_cast<std::ptrdiff_t>(offset));
        EXPECT_EQ(fat32BootRecordLayout(bootRecord).has_value(), c.read) << c.name;
        // The two readers have to agree on which records they refuse.
        EXPECT_EQ(activeFatCopy(bootRecord).has_value(), c.read) << c.name;
    }
}

TEST_F(Fat32Test, AFat32EntryIsFreeWhenItsLow28BitsAre) {
    const std::string image = makeVolume(fat32Of64Mb);
    const long free = fsckClusters(image).free;
    const auto layout = fat32BootRecordLayout(bootRecordOf(image));
    ASSERT_TRUE(layout);
    // The last cluster's entry, free after mkfs.fat and mtools, with its reserved bits set.
    const std::uint64_t lastEntry = std::uint64_t{layout->volume.firstFatSector} * 512 +
                                    (std::uint64_t{layout->volume.clusterCount} + 1) * 4;
    // Clusters are numbered from 2, so the last of N has entry N + 1, at (N + 1) * 4 bytes into
    // the FAT. It must be zero to begin with, or the patches below would not be changing a free
    // entry.
    ASSERT_EQ(odBytes(image, lastEntry, 4), littleEndian(0));
    // The top four bits of an entry are reserved: F0000000h has its low 28 bits zero and is free,
    // F0000001h is not.
    patchFile(image, lastEntry, littleEndian(0xF0000000));
    EXPECT_EQ(fsckClusters(image).free, free) << "fsck.fat reads it free too";
    mountImage(image);
    ASSERT_FALSE(dos.extendedFreeSpace("A:\\", structure).failed);
    EXPECT_EQ(field(freespace::availableClusters), free);
    patchFile(image, lastEntry, littleEndian(0xF0000001));
    ASSERT_FALSE(dos.extendedFreeSpace("A:\\", structure).failed);
    // One entry has changed from free to used, so the count falls by exactly one.
    EXPECT_EQ(field(freespace::availableClusters), free - 1);
}

TEST_F(Fat32Test, ExtendedTransfersFailWithExtendedErrorCodes) {
    const std::string image = makeVolume(fat32Of64Mb, "volume.img", false);
    const std::string original = path("original.img");
    // The copy has two uses: mounted read-only as C: it refuses writes, and at the end it shows
    // that A: was not changed.
    ASSERT_EQ(runCommand("cp --sparse=always '" + image + "' '" + original + "'").status, 0);
    mountImage(image);
    mountImage(original, 2, true);  // C:, read only
    const std::uint32_t sectors = machine.drive(0)->sectorCount;
    // The arena of 3000h paragraphs begins at segment 1000h.
    constexpr std::uint16_t lastParagraph = Machine::MemoryArena::firstSegment + 0x3000 - 1;
    struct Case {
        const char* name;
        std::uint8_t drive;
        std::uint16_t mode;
        std::uint32_t first;
        std::uint16_t count;
        std::optional<FarAddress> to;
        std::uint16_t code;
    };
    // The arena's last paragraph has 16 bytes left, too few for two sectors. 129 sectors of 512
    // bytes are 66048, more than the 65536 of a segment. FFFFFFFFh + 2 is 1 in 32 bits, so an end
    // computed in 32 bits would seem to lie inside the volume.
    const Case cases[] = {
        {"NoVolumeInB", 2, 0, 0, 1, {}, doserror::notReady},
        {"NoDriveQ", 17, 0, 0, 1, {}, doserror::invalidDrive},
        {"NoDrive255", 255, 0, 0, 1, {}, doserror::invalidDrive},
        {"PastTheEnd", 1, 0, sectors, 1, {}, doserror::sectorNotFound},
        {"RunningPastTheEnd", 1, diskmode::write, sectors - 1, 2, {}, doserror::sectorNotFound},
        {"NoWrapToSectorZero", 1, 0, 0xFFFFFFFF, 2, {}, doserror::sectorNotFound},
        {"BufferBelowTheProgramsMemory", 1, 0, 0, 1, FarAddress{0x0100, 0}, doserror::generalFailure},
        {"BufferPastTheEndOfMemory", 1, 0, 0, 2, FarAddress{lastParagraph, 0x0000}, doserror::generalFailure},
        {"BufferPastItsSegment", 1, 0, 0, 129, {}, doserror::generalFailure},
        {"WriteProtected", 3, diskmode::write | diskmode::directoryWrite, 0, 1, {}, doserror::writeProtect},
    };
    for (const Case& c : cases) {
        const ExtendedDiskResult result = dos.extendedAbsoluteDisk(c.drive, c.mode, layPacket(c.first, c.count, c.to));
        EXPECT_TRUE(result.failed) << c.name;
        EXPECT_EQ(result.errorCode, c.code) << c.name;
        // The code is kept as the last extended error besides being returned, and the two must
        // match.
        EXPECT_EQ(dos.extendedError(), c.code) << c.name << ": function 59h tells it too";
    }
    EXPECT_EQ(dos.extendedAbsoluteDisk(1, 0, FarAddress{0x0000, 0x0400}).errorCode, doserror::generalFailure)
        << "a packet in the vector table";
    EXPECT_FALSE(dos.extendedAbsoluteDisk(3, 0, layPacket(sectors - 1, 1)).failed) << "a read-only drive reads";
    // An empty map: the refused writes, one of which began on a valid sector and ran past the end,
    // changed no byte of A:.
    EXPECT_EQ(cmpDifferences(original, image), (std::map<std::uint64_t, std::uint8_t>{}));
    EXPECT_EQ(runCommand("fsck.fat -n '" + image + "' >/dev/null 2>&1").status, 0) << "nothing was written";
}

TEST_F(Fat32Test, ExtendedFreeSpaceFailsWithExtendedErrorCodes) {
    mountImage(makeVolume(fat32Of64Mb, "volume.img", false));
    // mkfs.fat makes FAT32 volumes of fewer than 65525 clusters when asked; by the cluster
    // count their entries would be 16-bit, which the block contradicts.
    const std::string fewClusters = makeVolume({"", "-F 32", 20000, 0}, "few.img", false);
    ASSERT_LT(test::parseFsckLayout(runCommand("fsck.fat -n -v '" + fewClusters + "' 2>&1").output).clusterCount,
              65525);
    EXPECT_EQ(fat32BootRecordLayout(bootRecordOf(fewClusters)), std::nullopt);
    mountImage(fewClusters, 3);
    const std::string zeros = path("zeros.img");
    // A hundred sectors of zeros: a volume that opens but has no boot record to describe it.
    test::writeWholeFile(zeros, std::vector<std::uint8_t>(512 * 100));
    mountImage(zeros, 4);
    struct Case {
        const char* path;
        std::size_t length;
        std::uint16_t code;
    };
    // 43 is one byte short of the length used in the other cases. A path with no drive letter, or
    // with a digit for one, names no drive; B: is a drive with no volume in it; a path below the
    // root is refused too.
    for (const Case c : {Case{"A:\\", 43, doserror::badRequestLength}, Case{"\\", 44, doserror::invalidDrive},
                         Case{"", 44, doserror::invalidDrive}, Case{"1:\\", 44, doserror::invalidDrive},
                         Case{"B:\\", 44, doserror::notReady}, Case{"Q:\\", 44, doserror::invalidDrive},
                         Case{"A:\\SUB", 44, doserror::pathNotFound}, Case{"D:\\", 44, doserror::unknownMedia},
                         Case{"E:\\", 44, doserror::unknownMedia}}) {
        // A pattern set anew for each case, so that a structure written to before the refusal
        // shows.
        structure.fill(0xAA);
        const ExtendedDiskResult result = dos.extendedFreeSpace(c.path, std::span(structure).first(c.length));
        EXPECT_TRUE(result.failed) << c.path;
        EXPECT_EQ(result.errorCode, c.code) << c.path;
        EXPECT_EQ(dos.extendedError(), c.code) << c.path;
        EXPECT_EQ(structure[0], 0xAA) << c.path << ": the structure is left as it was";
    }
    // The length is given as 8 because a view made from the literal alone would stop at the NUL
    // and the four characters after it would not reach the service.
    EXPECT_FALSE(dos.extendedFreeSpace(std::string_view("A:\\\0junk", 8), structure).failed) << "the path ends at NUL";
}

TEST(FatEntryWidth, OneRuleByTheClusterCountDecidesAllThree) {
    // The pairs lie on both sides of each limit: 4085 is the first count with 16-bit entries and
    // 65525 the first with 32-bit ones.
    for (const auto& [clusters, bits] : {std::pair<std::uint32_t, unsigned>{0, 12}, {4084, 12}, {4085, 16},
                                        {65524, 16}, {65525, 32}, {mostFat32Clusters, 32}}) {
        EXPECT_EQ(fatEntryBits(clusters), bits) << clusters;
        // True for the 32-bit counts as well: it tells entries wider than 12 bits from 12-bit
        // ones.
        EXPECT_EQ(hasFat16Entries(clusters), bits > 12) << clusters;
    }
}

}  // namespace
}  // namespace korve::platform
