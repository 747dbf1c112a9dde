// Drives from the partitions of an MBR disk image: each drive reads and writes only its own
// partition, and every partition that cannot be a FAT12 or FAT16 drive is refused up front.
#include "host/partitions.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/korve_binary.h"
#include "host/orvex_console.h"
#include "host/run.h"
#include "host/volume_builder.h"
#include "support/sparse_volume.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

// One row of the table. Start and length count sectors, not bytes, and a default Entry writes only
// zeros, which is how the tests leave a slot empty.
struct Entry {
    std::uint8_t bootFlag = 0;
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
};

// Stores the value low byte first, as a partition table needs it: 2048 (800h) becomes 00 08 00 00.
// It overwrites bytes in place, so the string must already reach at + 4.
void putDoubleWord(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A disk of zeros with a partition table of these entries in its first sector.
std::string tableDisk(std::uint32_t sectors, const std::vector<Entry>& entries, bool signature = true) {
    // The size is a 32-bit product, so sectors must stay below 2^23 (8388608 * 512 is 2^32). The
    // tests of larger disks build one sector here and get the rest from a sparse volume or a
    // resized file.
    std::string bytes(sectors * 512, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries of 16 bytes start at byte 446, so the third (i = 2) lies at 478 and a fourth
        // ends at 509, just before the signature. A fifth entry would run over the signature and
        // out of the sector.
        const std::size_t at = 446 + 16 * i;
        bytes[at] = static_cast<char>(entries[i].bootFlag);
        bytes[at + 4] = static_cast<char>(entries[i].type);
        putDoubleWord(bytes, at + 8, entries[i].start);
        putDoubleWord(bytes, at + 12, entries[i].sectors);
    }
    if (signature) {
        bytes[510] = '\x55';
        bytes[511] = '\xAA';
    }
    return bytes;
}

// The named local keeps both iterators on one container; two separate calls to demoDiskette()
// could give iterators of two different ones.
std::string demoBytes() {
    const auto demo = demoDiskette();
    return {demo.begin(), demo.end()};
}

class PartitionsTest : public KorveBinaryTest {
protected:
    // A headless run with these keys; the screen it left. Status 1: the program ended on a
    // failure of its own.
    std::string screenOf(const std::string& arguments, const std::string& keys = "RET", int status = 0) {
        writeAll(at("keys.txt"), keys);
        // A test may call this more than once. Without the removal, a run that wrote no dump would
        // leave the previous screen to be read as its own.
        fs::remove(at("screen.txt"));
        const Outcome o = korve("--script keys.txt --screen-dump screen.txt " + arguments);
        // EXPECT, because googletest's ASSERT macros return without a value and so cannot stand in
        // a function that returns a string. After a wrong status the screen is still read and
        // returned.
        EXPECT_EQ(o.status, status) << arguments << ": " << o.err;
        return readAll(at("screen.txt"));
    }
};

constexpr const char* mainMenuLine = "F9 - Exit To MS-DOS";

TEST_F(PartitionsTest, UnusablePartitionsAreRefusedWithOneLineAndStatusTwo) {
    // Partition 1 covers sectors 1 to 50 and is usable, 2 is empty, 3 has a foreign type, and 4
    // starts at 71 with 40 sectors, so its last would be 110 on a disk of 100. Each bad entry has
    // a single defect, so each message has one cause.
    writeAll(at("hand.img"), tableDisk(100, {{0x80, 0x06, 1, 50}, {}, {0x00, 0x83, 51, 20}, {0x00, 0x06, 71, 40}}));
    writeAll(at("zeros.img"), std::string(100 * 512, '\0'));
    writeAll(at("nosig.img"), tableDisk(100, {{0x80, 0x06, 1, 50}}, false));
    // Apart from the flag this is hand.img's usable first entry, signature included, so the flag
    // alone must make the table unacceptable.
    writeAll(at("code.img"), tableDisk(100, {{0xFA, 0x06, 1, 50}}));  // boot code where the table would be
    writeAll(at("floppy.img"), demoBytes());
    // The file is just the two signature bytes, so the refusal has to come from its length, before
    // any fixed offset in a sector is read.
    writeAll(at("short.img"), "\x55\xAA");
    // The cases below call korve directly and not through screenOf, so the key script has to be
    // written here.
    writeAll(at("keys.txt"), "RET");

    struct Case {
        std::string arguments;
        std::string line;
    };
    // Numbers 0 and 5 lie just outside the four entries. For the overlaps, hand.img@1 is valid by
    // itself, so only the second drive can cause the refusal: once with the same extent, once with
    // the whole image that contains sectors 1 to 50.
    for (const Case& c : {
             Case{"C:=hand.img@2", "hand.img: partition 2 is empty"},
             Case{"C:=hand.img@3", "hand.img: partition 3 has type 83h, not FAT12 or FAT16 (01h, 04h, 06h, 0Eh)"},
             Case{"C:=hand.img@4", "hand.img: partition 4 runs past the end of the image (sectors 71 to 110 of 100)"},
             Case{"C:=hand.img@5", "hand.img: no partition 5 (the table holds partitions 1 to 4)"},
             Case{"C:=hand.img@0", "hand.img: no partition 0 (the table holds partitions 1 to 4)"},
             Case{"C:=zeros.img@1", "zeros.img: no partition table"},
             Case{"C:=nosig.img@1", "nosig.img: no partition table"},
             Case{"C:=code.img@1", "code.img: no partition table"},
             Case{"C:=short.img@1", "short.img: no partition table (smaller than one sector)"},
             Case{"C:=floppy.img@1", "floppy.img: no partition table (it begins with a volume's boot record)"},
             Case{"C:=missing.img@1", "missing.img: No such file or directory"},
             // Two drives writing the same sectors, whole or in part.
             Case{"C:=hand.img@1 D:=hand.img@1", "hand.img@1: already on drive C: (use --read-only to show it on both)"},
             Case{"C:=hand.img D:=hand.img@1", "hand.img@1: overlaps drive C: (use --read-only to show it on both)"},
             Case{"--list-partitions zeros.img", "zeros.img: no partition table"},
             Case{"--list-partitions floppy.img",
                  "floppy.img: no partition table (it begins with a volume's boot record)"},
             Case{"--list-partitions missing.img", "missing.img: No such file or directory"},
         }) {
        const Outcome o = korve("--script keys.txt --drive C " + c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments;
        // The whole error output is compared, not searched, so a second message or a missing
        // newline fails the case too.
        EXPECT_EQ(o.err, "korve: " + c.line + "\n") << c.arguments;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

TEST_F(PartitionsTest, ListPartitionsPrintsTheEntriesInUse) {
    // The listing is more lenient than mounting: type 83h is shown, and so is entry 4, although 71
    // + 40 runs past the 100 sectors. The empty entry 2 is left out, but the later ones keep their
    // numbers 3 and 4, which are the ones to put after the @.
    writeAll(at("hand.img"), tableDisk(100, {{0x80, 0x06, 1, 50}, {}, {0x00, 0x83, 51, 20}, {0x00, 0x0E, 71, 40}}));
    const Outcome o = korve("--list-partitions hand.img");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              " #  type       start     sectors\n"
              " 1  06h            1          50\n"
              " 3  83h           51          20\n"
              " 4  0Eh           71          40\n");
}

TEST_F(PartitionsTest, NameEndingInAPartitionNumberIsTheFileOfThatNameWhenItExists) {
    writeAll(at("x.img"), std::string(100 * 512, '\0'));  // no table: taken as a disk, x.img@1 is refused
    writeAll(at("x.img@1"), demoBytes());
    EXPECT_NE(screenOf("C:=x.img@1 --drive C").find(mainMenuLine), std::string::npos);
    // With that file gone, the same argument must now mean partition 1 of x.img, whose zeros hold
    // no table. The changed result shows that the existing file was preferred before.
    fs::remove(at("x.img@1"));
    const Outcome o = korve("--script keys.txt C:=x.img@1 --drive C");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: x.img: no partition table\n");
}

TEST(PartitionTypes, OnlyFat12AndFat16PartitionsGiveTheirExtent) {
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from FFh to 0 and the
    // loop would not end. Type 0 is not among the types tried.
    for (unsigned type = 0x01; type <= 0xFF; ++type) {
        const std::string bytes = tableDisk(64, {{0x00, static_cast<std::uint8_t>(type), 8, 16}});
        platform::MemoryVolume disk({bytes.begin(), bytes.end()});
        const auto extent = partitionExtent(disk, 1);
        const bool fat = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
        // This must be an ASSERT, since std::get below throws if the result holds the error text
        // and not an Extent.
        ASSERT_EQ(std::holds_alternative<Extent>(extent), fat) << std::hex << type;
        if (fat) {
            // The table counts sectors but an Extent counts bytes: start 8 becomes 4096 and length
            // 16 becomes 8192.
            EXPECT_EQ(std::get<Extent>(extent).offset, 8u * 512);
            EXPECT_EQ(std::get<Extent>(extent).length, 16u * 512);
        }
    }
}

TEST(PartitionTypes, Fat16PartitionsOfAnySizeGiveTheirWholeExtent) {
    // A sparse disk of 2^33 sectors: starts and lengths whose bytes need more than 32 bits.
    const std::string table = tableDisk(1, {{0x00, 0x06, 2048, 4194304},
                                            {0x00, 0x0E, 0x80000000, 0xFFFFFFFF},
                                            {0x00, 0x06, 0xFFFFFFFF, 0xFFFFFFFF},
                                            {0x00, 0x0E, 0x100, 0xFFFFFF00}});
    // 2^33 sectors are just enough for entry 3, which ends at FFFFFFFFh + FFFFFFFFh = 2^33 - 2.
    // Entry 4 ends at exactly 2^32, a sum that would be 0 in 32 bits and so could slip past a
    // check against the disk's size.
    test::SparseVolume disk(512ull << 33);
    ASSERT_TRUE(disk.write(0, std::vector<std::uint8_t>(table.begin(), table.end())));
    struct Case {
        unsigned number;
        // 64 bits wide so that the expected byte values below do not wrap: FFFFFFFFh * 512 is
        // 1FFFFFFFE00h.
        std::uint64_t start, sectors;
    };
    for (const Case& c : {Case{1, 2048, 4194304}, Case{2, 0x80000000, 0xFFFFFFFF}, Case{3, 0xFFFFFFFF, 0xFFFFFFFF},
                          Case{4, 0x100, 0xFFFFFF00}}) {
        const auto extent = partitionExtent(disk, c.number);
        // The error text is fetched only when the assertion fails, because googletest does not
        // evaluate the streamed part otherwise. On success that std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Extent>(extent)) << c.number << ": " << std::get<std::string>(extent);
        EXPECT_EQ(std::get<Extent>(extent).offset, c.start * 512) << c.number;
        EXPECT_EQ(std::get<Extent>(extent).length, c.sectors * 512) << c.number;
    }
}

TEST_F(PartitionsTest, Fat16PartitionsOfMoreThan65535SectorsOpenWithTheirSectorsNumberedInFull) {
    if (!test::requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    // 2 GB at 2048 and 1 GB after it, in a sparse image: the table gives both, and each
    // holds a FAT16 volume mkfs.fat made a little smaller than its partition.
    writeAll(at("wide.img"), tableDisk(1, {{0x80, 0x06, 2048, 4194304}, {0x00, 0x0E, 4196352, 2097152}}));
    // 4196352 + 2097152 = 6293504, so the image ends exactly where the second partition does. One
    // sector fewer and that partition would run past the end.
    fs::resize_file(at("wide.img"), 6293504ull * 512);
    const Outcome listed = korve("--list-partitions wide.img");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              " #  type       start     sectors\n"
              " 1  06h         2048     4194304\n"
              " 2  0Eh      4196352     2097152\n");
    const std::string image = "'" + at("wide.img").string() + "'";
    // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes: 2095000 blocks
    // are 4190000 sectors, inside the 4194304 of the partition. With 64 sectors to a cluster that
    // is about 65468 clusters, below the 65525 at which FAT16 ends; the full partition would give
    // 65536.
    ASSERT_EQ(test::runCommand("mkfs.fat -F 16 -s 64 --offset 2048 " + image + " 2095000 >/dev/null && mkfs.fat -F 16 -s 32 "
                         "--offset 4196352 " + image + " 1048000 >/dev/null")
                  .status,
              0);
    std::ifstream disk(at("wide.img"), std::ios::binary);
    for (const auto& [arguments, start] : {std::pair{"C:=wide.img@1", 2048ull}, std::pair{"C:=wide.img@2", 4196352ull}}) {
        // The total mkfs.fat wrote at 20h (it rounds the size to whole tracks).
        std::array<unsigned char, 4> field{};
        disk.seekg(static_cast<std::streamoff>(start * 512 + 0x20));
        disk.read(reinterpret_cast<char*>(field.data()), field.size());
        // Low byte first. The top byte is widened before its shift, since a value of 80h or more
        // moved up 24 bits would not fit a signed int.
        const std::uint32_t total = field[0] | field[1] << 8 | field[2] << 16 | std::uint32_t{field[3]} << 24;
        // Makes sure the volume is really too large for a 16-bit sector count; with a small one
        // the screen checks below would prove little.
        ASSERT_GT(total, 2000000u);
        char sector[40];
        // Sectors count from 0, so total - 1 is the last one. The text needs at most 30 characters
        // and a terminator, which fits the 40 bytes.
        std::snprintf(sector, sizeof sector, "Sector: %u (%08Xh)", total - 1, total - 1);
        const std::string screen =
            screenOf(std::string("--drive C ") + arguments, "RET F3 F8 \"" + std::to_string(total - 1) + "\" RET");
        // The space after the number keeps a longer number that begins with the same digits from
        // matching.
        EXPECT_NE(screen.find("Max Sectors: " + std::to_string(total) + " "), std::string::npos) << screen;
        EXPECT_NE(screen.find(sector), std::string::npos) << screen;
    }
}

TEST(ExtentVolume, ReadsAndWritesOnlyInsideItsExtent) {
    std::vector<std::uint8_t> bytes(4096);
    // The pattern repeats every 251 bytes, which does not divide 1024, so a read that ignored the
    // extent's offset would return different bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::vector<std::uint8_t> original = bytes;
    auto disk = std::make_shared<platform::MemoryVolume>(bytes);
    // Offset and length in bytes: the view covers bytes 1024 to 2047 of the disk.
    auto view = extentVolume(disk, {1024, 1024});
    EXPECT_EQ(view->size(), 1024u);

    std::vector<std::uint8_t> first(16);
    ASSERT_TRUE(view->read(0, first));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), original.begin() + 1024));

    const std::vector<std::uint8_t> mark{0xEE};
    EXPECT_TRUE(view->write(1023, mark));  // the extent's last byte
    EXPECT_FALSE(view->write(1024, mark));
    // 1020 + 8 is 1028, four bytes too many. The write must fail as a whole; the final comparison
    // would show it if the four bytes that fit had been stored.
    EXPECT_FALSE(view->write(1020, std::vector<std::uint8_t>(8, 0xEE)));  // runs out of it
    // The offset is 2^64 - 3, and adding 8 wraps to 5. A bound check on the plain sum would take
    // this for a write near the start of the extent.
    EXPECT_FALSE(view->write(~0ULL - 2, std::vector<std::uint8_t>(8, 0xEE)));
    std::vector<std::uint8_t> across(8);
    EXPECT_FALSE(view->read(1020, across));

    std::vector<std::uint8_t> expected = original;
    // Byte 1023 of the view is 1024 + 1023 = 2047 on the disk, the one change the accepted write
    // may make.
    expected[2047] = 0xEE;
    EXPECT_EQ(disk->bytes(), expected);
}

// A 20 MiB disk partitioned by sfdisk: a FAT12 partition of 8192 sectors at 2048 holding
// A.TXT, and a FAT16 partition of 20480 sectors at 10240 holding B.TXT.
class PartitionedDiskTest : public PartitionsTest {
protected:
    // C ends at 2048 + 8192 = 10240, where D begins, so a step past C's end would land on D's boot
    // record. These numbers are repeated in the sfdisk and mkfs.fat commands of SetUp and must
    // change together with them.
    static constexpr std::uint32_t cStart = 2048, cSectors = 8192, dStart = 10240, dSectors = 20480;

    void SetUp() override {
        // A skip here returns from SetUp, and googletest then does not run the test body, so no
        // test sees a half-built disk.
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mtype", "cmp"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is missing";
        disk = at("disk.img").string();
        const std::string in = "cd '" + dir.path().string() + "' && ";
        ASSERT_EQ(test::runCommand(in + "truncate -s 20M disk.img && printf 'label: dos\\nstart=2048, size=8192, "
                                        "type=1\\nstart=10240, size=20480, type=6\\n' | sfdisk -q disk.img")
                      .status,
                  0);
        // The sizes are blocks of 1024 bytes, so 4096 and 10240 fill the 8192 and 20480 sectors of
        // the partitions exactly. This has to follow sfdisk and come before mcopy, which needs the
        // file systems.
        ASSERT_EQ(test::runCommand(in + "mkfs.fat -F 12 --offset 2048 -h 2048 disk.img 4096 >/dev/null 2>&1 && "
                                        "mkfs.fat -F 16 --offset 10240 -h 10240 disk.img 10240 >/dev/null 2>&1")
                      .status,
                  0);
        writeAll(at("a.txt"), "hello from C\n");
        writeAll(at("b.txt"), "world on D\n");
        ASSERT_EQ(test::runCommand(in + "mcopy -i " + onC() + " a.txt ::A.TXT && mcopy -i " + onD() + " b.txt ::B.TXT")
                      .status,
                  0);
    }

    // The mtools form for a volume inside an image, with the offset in bytes: sector 2048 gives
    // disk.img@@1048576.
    static std::string offsetName(std::uint32_t start) { return "disk.img@@" + std::to_string(start * 512ull); }
    std::string onC() const { return offsetName(cStart); }
    std::string onD() const { return offsetName(dStart); }
    // Reads the file with mtools and not with the program under test, so a write is judged by a
    // second reader of FAT.
    std::string mtype(const std::string& image, const std::string& file) {
        return test::runCommand("cd '" + dir.path().string() + "' && mtype -i " + image + " ::" + file).output;
    }

    // Every byte of the disk that differs from BEFORE, as "offset old new" (cmp -l: 1-based, octal).
    std::string changesSince(const std::string& before) {
        writeAll(at("before.img"), before);
        // The result is empty when nothing changed. awk removes the padding cmp puts before its
        // columns, so the tests can compare exact text.
        return test::runCommand("cd '" + dir.path().string() +
                                "' && cmp -l before.img disk.img | awk '{print $1, $2, $3}'")
            .output;
    }

    std::string disk;
};

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int length) {
    std::uint32_t value = 0;
    // Goes from the highest byte down, so 00 02 gives 200h. The cast stops a char of 80h or more
    // from being sign-extended over the bytes already gathered.
    for (int i = length - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The first sector of the data area (cluster 2) of the volume at sector START of the disk.
std::uint32_t firstDataSector(const std::string& disk, std::uint32_t start) {
    const std::size_t boot = start * 512ull;
    const std::uint32_t bytesPerSector = littleEndian(disk, boot + 0x0B, 2);
    // Root directory entries take 32 bytes each, rounded up to whole sectors: 512 entries in
    // sectors of 512 bytes take 32.
    const std::uint32_t rootSectors = (littleEndian(disk, boot + 0x11, 2) * 32 + bytesPerSector - 1) / bytesPerSector;
    // Reserved sectors, then all copies of the FAT, then the root directory. The result counts
    // from the volume's start, so a caller adds the partition's start to find it on the disk.
    return littleEndian(disk, boot + 0x0E, 2) + littleEndian(disk, boot + 0x10, 1) * littleEndian(disk, boot + 0x16, 2) +
           rootSectors;
}

TEST_F(PartitionedDiskTest, TwoPartitionsAreDrivesCAndDAndTheWholeDiskIsNoVolume) {
    const Outcome listed = korve("--list-partitions disk.img");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              " #  type       start     sectors\n"
              " 1  01h         2048        8192\n"
              " 2  06h        10240       20480\n");

    // One image on two drives, on one descriptor and its lock: sector mode shows each
    // partition's own boot record and size, reached from C: with F6.
    struct View {
        std::string keys, drive, fileSystem;
    };
    for (const View& v : {View{"RET F3", "Drive: C  Max Sectors: 8192 ", "FAT12"},
                          View{"RET F6 \"D\" RET F3", "Drive: D  Max Sectors: 20480 ", "FAT16"}}) {
        const std::string screen = screenOf("C:=disk.img@1 D:=disk.img@2 --drive C", v.keys);
        EXPECT_NE(screen.find(v.drive), std::string::npos) << v.keys << ":\n" << screen;
        // Both volumes begin with these same bytes, so this shows only that a boot record is on
        // screen; the size and the file system name tell the two drives apart.
        EXPECT_NE(screen.find(" 0000 \u2502 EB 3C 90 6D 6B 66 73 2E 66 61 74 "), std::string::npos) << screen;
        EXPECT_NE(screen.find(v.fileSystem + "   "), std::string::npos) << screen;
    }
    // The disk's first sector is its table, no boot record.
    EXPECT_NE(screenOf("C:=disk.img --drive C", "RET", 1).find("UNKNOWN DISK FORMAT!!"), std::string::npos);
}

TEST_F(PartitionedDiskTest, ByteWrittenOnDLandsInsideDAndNothingElseChanges) {
    const std::string before = readAll(disk);
    // Zero means not found yet. That works because the search below starts at sector 1, sector 0
    // being the boot record.
    std::uint16_t changedSector = 0;
    std::size_t changedByte = 0;
    {
        // The machine lives only inside this block, so it is gone before the image is compared and
        // read with mtools below.
        auto parsed = parseCommandLine({"--drive", "C", "C:=" + disk + "@1", "D:=" + disk + "@2"});
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        auto machine = makeMachine({});
        ASSERT_EQ(mountDrives(std::get<Options>(parsed), *machine), std::nullopt);
        // The lock is the image file's, held for both drives.
        EXPECT_EQ(std::get<std::string>(openVolume(disk, true)), disk + ": open for writing in another program (locked)");

        auto& dos = machine->services().dos;
        ASSERT_EQ(machine->drive(2)->sectorCount, cSectors);
        ASSERT_EQ(machine->drive(3)->sectorCount, dSectors);
        std::vector<std::uint8_t> sector(512);
        for (auto [drive, start] : {std::pair{2, cStart}, std::pair{3, dStart}}) {
            ASSERT_FALSE(dos.absoluteRead(drive, 0, 1, sector).failed);
            // The bytes are compared as unsigned: where char is signed, a byte such as EBh would
            // be negative in the string and not match.
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), before.begin() + start * 512ull,
                                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
                << "drive " << char('A' + drive) << " begins at its partition";
        }
        // Past the partition's end is "sector not found", as past a short image's.
        EXPECT_EQ(dos.absoluteRead(2, cSectors, 1, sector).errorCode, platform::diskerror::sectorNotFound);
        // The first of the two sectors is C's last, the second would be D's boot record. If the
        // write went through, its zeros would show up in the comparison at the end.
        EXPECT_EQ(dos.absoluteWrite(2, cSectors - 1, 2, std::vector<std::uint8_t>(1024)).errorCode,
                  platform::diskerror::sectorNotFound);

        // Find B.TXT's data on D: and change its first letter through interrupt 26h.
        const std::string text = "world on D";
        for (std::uint32_t s = 1; s < dSectors && changedSector == 0; ++s) {
            ASSERT_FALSE(dos.absoluteRead(3, static_cast<std::uint16_t>(s), 1, sector).failed);
            const auto found = std::search(sector.begin(), sector.end(), text.begin(), text.end());
            if (found == sector.end()) continue;
            changedSector = static_cast<std::uint16_t>(s);
            changedByte = static_cast<std::size_t>(found - sector.begin());
        }
        ASSERT_NE(changedSector, 0) << "B.TXT's data not found on D:";
        // One letter changes and the rest of the sector goes back as it was read, so exactly one
        // byte of the disk may differ.
        sector[changedByte] = 'W';
        ASSERT_FALSE(dos.absoluteWrite(3, changedSector, 1, sector).failed);
    }

    const std::uint64_t offset = (dStart + changedSector) * 512ull + changedByte;
    ASSERT_GE(offset, dStart * 512ull);
    ASSERT_LT(offset, (dStart + dSectors) * 512ull);
    EXPECT_EQ(changesSince(before), std::to_string(offset + 1) + " 167 127\n");  // 'w' and 'W', in octal
    EXPECT_EQ(mtype(onD(), "B.TXT"), "World on D\n");
    EXPECT_EQ(mtype(onC(), "A.TXT"), "hello from C\n");
}

// As a user does it: sector mode on D:, go to B.TXT's first sector, type 57 (a "W") over its
// first byte and write the sector with F3.
TEST_F(PartitionedDiskTest, SectorModeWriteOnDLandsInsideDAndNothingElseChanges) {
    const std::string before = readAll(disk);
    const std::uint32_t sector = firstDataSector(before, dStart);  // B.TXT, the only file, is in cluster 2
    // Checks the computed sector before any key is typed, so a wrong layout calculation fails here
    // and not as a puzzling difference later.
    ASSERT_EQ(before.substr((dStart + sector) * 512ull, 10), "world on D");
    // The sector is typed as D numbers it, without the partition's start. F3 serves twice: first
    // it opens sector mode, then, after the edit, it asks for the write that Y confirms.
    const std::string keys = "RET F6 \"D\" RET F3 F8 \"" + std::to_string(sector) + "\" RET \"57\" F3 \"Y\" F9 F9";
    screenOf("C:=disk.img@1 D:=disk.img@2 --drive C", keys);
    EXPECT_EQ(changesSince(before), std::to_string((dStart + sector) * 512ull + 1) + " 167 127\n");
    EXPECT_EQ(mtype(onD(), "B.TXT"), "World on D\n");
    EXPECT_EQ(mtype(onC(), "A.TXT"), "hello from C\n");
}

// A journal names each partition by where its volume begins: the undo puts back the writes on
// both drives in place, and names a sector of D: that changed since by D:'s own numbering.
TEST_F(PartitionedDiskTest, AJournalOfBothPartitionsIsUndoneInPlace) {
    const std::string before = readAll(disk);
    screenOf("--journal undo.log C:=disk.img@1 D:=disk.img@2 --drive C",
             "RET F3 F8 \"5\" RET \"41\" F3 \"Y\" F9 F6 \"D\" RET F3 F8 \"7\" RET \"42\" F3 \"Y\"");
    const std::string written = readAll(disk);
    // The typed 41 and 42 are hex for A and B, each stored in the first byte of its sector. C is
    // written first, which makes the write on D record 2 of the journal.
    EXPECT_EQ(written[(cStart + 5) * 512ull], 'A');
    EXPECT_EQ(written[(dStart + 7) * 512ull], 'B');

    const std::string path = fs::canonical(disk).string();
    std::string changed = written;
    // Alters byte 3, which the program did not edit, so the undo must compare the whole sector and
    // not just the byte that was typed.
    changed[(dStart + 7) * 512ull + 3] ^= 1;
    writeAll(disk, changed);
    const Outcome refused = korve("--undo undo.log");
    EXPECT_EQ(refused.status, 2);
    // 5242880 is 10240 * 512, the start of D. The record for C is still intact, yet nothing of it
    // may be restored either: all records are checked before the first is put back.
    EXPECT_EQ(refused.err, "korve: " + path + ": sector 7 of the volume at byte 5242880 no longer holds what KORVE "
                           "wrote there (record 2 of undo.log; --force restores it all the same); nothing was restored\n");
    // Compared inside EXPECT_TRUE so that a failure does not print two 20 MiB strings, as
    // EXPECT_EQ would try to.
    EXPECT_TRUE(readAll(disk) == changed);

    // Takes back the foreign change, so the journal matches the disk again and the same undo goes
    // through without --force.
    writeAll(disk, written);
    const Outcome undone = korve("--undo undo.log");
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out, path + ", the volume at byte 1048576: restored 1 sector (1 write undone)\n" + path +
                              ", the volume at byte 5242880: restored 1 sector (1 write undone)\n");
    EXPECT_TRUE(readAll(disk) == before);
}

}  // namespace
}  // namespace korve::host
