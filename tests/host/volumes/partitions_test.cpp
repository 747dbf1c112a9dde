// Drives from the partitions of MBR and GPT disk images, numbered as Linux numbers them: each
// drive reads and writes only its own partition, and every partition that cannot be a FAT
// drive is refused up front, named with what it is.
#include "host/volumes/partitions.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/korve_binary.h"
#include "host/frontend/orvex_console.h"
#include "host/run/run.h"
#include "host/volumes/volume_builder.h"
#include "support/screen_fields.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::uint8_t bootFlag = 0;
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
};

void putDoubleWord(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A disk of zeros with a partition table of these entries in its first sector.
std::string tableDisk(std::uint32_t sectors, const std::vector<Entry>& entries, bool signature = true) {
    std::string bytes(sectors * 512, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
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
        fs::remove(at("screen.txt"));
        const Outcome o = korve("--script keys.txt --screen-dump screen.txt " + arguments);
        EXPECT_EQ(o.status, status) << arguments << ": " << o.err;
        return readAll(at("screen.txt"));
    }
};

constexpr const char* mainMenuLine = "F9 - Exit To MS-DOS";

TEST_F(PartitionsTest, UnusablePartitionsAreRefusedWithOneLineAndStatusTwo) {
    writeAll(at("hand.img"), tableDisk(100, {{0x80, 0x06, 1, 50}, {}, {0x00, 0x83, 51, 20}, {0x00, 0x06, 71, 40}}));
    writeAll(at("zeros.img"), std::string(100 * 512, '\0'));
    writeAll(at("nosig.img"), tableDisk(100, {{0x80, 0x06, 1, 50}}, false));
    writeAll(at("code.img"), tableDisk(100, {{0xFA, 0x06, 1, 50}}));  // boot code where the table would be
    writeAll(at("floppy.img"), demoBytes());
    writeAll(at("short.img"), "\x55\xAA");
    writeAll(at("keys.txt"), "RET");

    struct Case {
        std::string arguments;
        std::string line;
    };
    for (const Case& c : {
             Case{"C:=hand.img@2", "hand.img: partition 2 is empty"},
             Case{"C:=hand.img@3",
                  "hand.img: partition 3 is a Linux partition (83h) holding no known file system, not FAT"},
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
        EXPECT_EQ(o.err, "korve: " + c.line + "\n") << c.arguments;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

TEST_F(PartitionsTest, ListPartitionsPrintsEveryPartition) {
    writeAll(at("hand.img"), tableDisk(100, {{0x80, 0x06, 1, 50}, {}, {0x00, 0x83, 51, 20}, {0x00, 0x0E, 71, 40}}));
    const Outcome o = korve("--list-partitions hand.img");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "  #  type       start     sectors  file system  type name\n"
              "  1  06h            1          50  -            FAT16\n"
              "  3  83h           51          20  -            Linux\n"
              "  4  0Eh           71          40  -            FAT16 LBA\n");
}

TEST_F(PartitionsTest, TheWholeDiskIsNoVolume) {
    // The disk's first sector is its table, no boot record.
    writeAll(at("hand.img"), tableDisk(100, {{0x80, 0x06, 1, 50}}));
    EXPECT_NE(screenOf("C:=hand.img --drive C", "RET", 1).find("UNKNOWN DISK FORMAT!!"), std::string::npos);
}

// An image that holds no FAT volume is named for what it holds after the program's message:
// a file system libblkid knows, or a virtual disk with the qemu-img command that makes a raw
// image of it. Each tool makes its own image; a missing one skips its case.
TEST_F(PartitionsTest, AnImageThatIsNoVolumeIsNamedForWhatItHolds) {
    struct Case {
        const char* tool;
        const char* make;  // run in the test's folder
        const char* image;
        const char* hint;
        const char* partitioner = nullptr;  // what writes the partition table, for a disk
    };
    const Case cases[] = {
        {"mke2fs", "truncate -s 8M ext4.img && mke2fs -q -t ext4 ext4.img", "ext4.img",
         "ext4.img holds an ext4 file system, not FAT"},
        {"mkntfs", "truncate -s 8M ntfs.img && mkntfs -q -F -f ntfs.img", "ntfs.img",
         "ntfs.img holds an NTFS file system, not FAT"},
        {"mkfs.exfat", "truncate -s 8M exfat.img && mkfs.exfat exfat.img", "exfat.img",
         "exfat.img holds an exFAT file system, not FAT"},
        {"genisoimage", "mkdir -p cd && echo text > cd/a.txt && genisoimage -quiet -o cd.iso cd", "cd.iso",
         "cd.iso holds an ISO 9660 file system (a CD or DVD image), not FAT"},
        {"qemu-img", "qemu-img create -q -f qcow2 disk.qcow2 64M", "disk.qcow2",
         "disk.qcow2 is a qcow2 image; qemu-img convert -O raw disk.qcow2 disk.raw makes a raw one KORVE "
         "opens"},
        {"qemu-img", "qemu-img create -q -f vpc disk.vhd 64M", "disk.vhd",
         "disk.vhd is a VHD image; qemu-img convert -O raw disk.vhd disk.raw makes a raw one KORVE opens"},
        {"qemu-img", "qemu-img create -q -f vpc -o subformat=fixed fixed.vhd 8M", "fixed.vhd",
         "fixed.vhd is a VHD image; qemu-img convert -O raw fixed.vhd fixed.raw makes a raw one KORVE "
         "opens"},
        {"qemu-img", "qemu-img create -q -f vmdk disk.vmdk 64M", "disk.vmdk",
         "disk.vmdk is a VMDK image; qemu-img convert -O raw disk.vmdk disk.raw makes a raw one KORVE "
         "opens"},
        // A FAT type's partition that holds something else.
        {"mke2fs",
         "truncate -s 16M part.img && printf 'label: dos\\n2048,,6\\n' | sfdisk -q part.img && "
         "mke2fs -q -t ext4 -E offset=1048576 part.img 15360k",
         "part.img@1", "part.img@1 holds an ext4 file system, not FAT", "sfdisk"},
    };
    writeAll(at("keys.txt"), "RET");
    writeAll(at("zeros.img"), std::string(100 * 512, '\0'));
    const Outcome zeros = korve("--script keys.txt zeros.img");
    EXPECT_EQ(zeros.err, "korve: UNKNOWN DISK FORMAT!!\n") << "nothing to name in zeros";
    unsigned made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        if (!test::requireTool(c.tool) || (c.partitioner && !test::requireTool(c.partitioner))) continue;
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && " + c.make + " >/dev/null").status, 0);
        const Outcome o = korve("--script keys.txt --drive C C:=" + std::string(c.image));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "korve: UNKNOWN DISK FORMAT!!\nkorve: " + std::string(c.hint) + "\n");
        ++made;
    }
    if (made == 0) GTEST_SKIP() << "no tool that makes such an image is installed";
}

TEST_F(PartitionsTest, NameEndingInAPartitionNumberIsTheFileOfThatNameWhenItExists) {
    writeAll(at("x.img"), std::string(100 * 512, '\0'));  // no table: taken as a disk, x.img@1 is refused
    writeAll(at("x.img@1"), demoBytes());
    EXPECT_NE(screenOf("C:=x.img@1 --drive C").find(mainMenuLine), std::string::npos);
    fs::remove(at("x.img@1"));
    const Outcome o = korve("--script keys.txt C:=x.img@1 --drive C");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: x.img: no partition table\n");
}

// Where partition NUMBER of the disk image at PATH lies, or why it cannot be a drive.
std::variant<Extent, std::string> extentOf(const fs::path& path, unsigned number) {
    auto table = readPartitionTable(path.string());
    if (auto* error = std::get_if<std::string>(&table)) return *error;
    return partitionExtent(std::get<PartitionTable>(table), number);
}

std::string hexType(unsigned type) {
    char text[4];
    std::snprintf(text, sizeof text, "%02Xh", type);
    return text;
}

TEST(PartitionTypes, OnlyFatTypesOfTheMbrGiveTheirExtentAndTheOthersAreNamed) {
    test::TempDir dir;
    const fs::path path = dir.path() / "typed.img";
    for (unsigned type = 0x01; type <= 0xFF; ++type) {
        writeAll(path, tableDisk(64, {{0x00, static_cast<std::uint8_t>(type), 8, 16}}));
        const auto extent = extentOf(path, 1);
        const bool fat = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
        ASSERT_EQ(std::holds_alternative<Extent>(extent), fat) << hexType(type);
        if (fat) {
            EXPECT_EQ(std::get<Extent>(extent).offset, 8u * 512);
            EXPECT_EQ(std::get<Extent>(extent).length, 16u * 512);
        } else if (type == 0xEE) {
            // A protective entry: the GPT it announces is not there.
            EXPECT_EQ(std::get<std::string>(extent), path.string() + ": no partition table");
        } else {
            const std::string& refusal = std::get<std::string>(extent);
            EXPECT_TRUE(refusal.starts_with("partition 1 is ")) << refusal;
            EXPECT_NE(refusal.find(hexType(type)), std::string::npos) << refusal;
        }
    }
}

TEST(PartitionTypes, Fat16PartitionsOfAnySizeGiveTheirWholeExtent) {
    // A sparse disk of 2^33 sectors: starts and lengths whose bytes need more than 32 bits.
    test::TempDir dir;
    const fs::path path = dir.path() / "huge.img";
    writeAll(path, tableDisk(1, {{0x00, 0x06, 2048, 4194304},
                                 {0x00, 0x0E, 0x80000000, 0xFFFFFFFF},
                                 {0x00, 0x06, 0xFFFFFFFF, 0xFFFFFFFF},
                                 {0x00, 0x0E, 0x100, 0xFFFFFF00}}));
    fs::resize_file(path, 512ull << 33);
    struct Case {
        unsigned number;
        std::uint64_t start, sectors;
    };
    for (const Case& c : {Case{1, 2048, 4194304}, Case{2, 0x80000000, 0xFFFFFFFF}, Case{3, 0xFFFFFFFF, 0xFFFFFFFF},
                          Case{4, 0x100, 0xFFFFFF00}}) {
        const auto extent = extentOf(path, c.number);
        ASSERT_TRUE(std::holds_alternative<Extent>(extent)) << c.number << ": " << std::get<std::string>(extent);
        EXPECT_EQ(std::get<Extent>(extent).offset, c.start * 512) << c.number;
        EXPECT_EQ(std::get<Extent>(extent).length, c.sectors * 512) << c.number;
    }
}

// On an MBR disk the type decides, whatever the partition holds; but the EFI system type
// holds FAT or anything else, so there the file system decides, as on a GPT disk.
TEST_F(PartitionsTest, MbrTypeDecidesSaveForTheEfiSystemTypeWhereTheFileSystemDoes) {
    for (const char* tool : {"mkfs.fat", "mke2fs"})
        if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is missing";
    writeAll(at("typed.img"), tableDisk(34816, {{0x00, 0xEF, 2048, 8192},
                                                {0x00, 0x83, 10240, 8192},
                                                {0x00, 0xEF, 18432, 8192},
                                                {0x00, 0xEF, 26624, 8192}}));
    const std::string in = "cd '" + dir.path().string() + "' && ";
    for (const char* start : {"2048", "10240", "18432"})
        ASSERT_EQ(test::runCommand(in + "mkfs.fat -F 12 --offset " + start + " typed.img 4096 >/dev/null 2>&1").status, 0);
    // Partition 1 also carries an ext2 superblock, as a FAT made over an old ext2 may.
    ASSERT_EQ(test::runCommand(in + "truncate -s 1M ext2.img && mke2fs -q -t ext2 ext2.img && dd if=ext2.img "
                                    "of=typed.img bs=1024 skip=1 seek=1025 count=1 conv=notrunc status=none")
                  .status,
              0);

    struct Case {
        unsigned number;
        std::string refusal;  // empty: a drive of the partition's extent
    };
    for (const Case& c : {
             Case{1, "partition 1 is an EFI system partition (EFh) holding the signatures of several file systems, "
                     "not FAT"},
             Case{2, "partition 2 is a Linux partition (83h) holding FAT12, but only partitions of FAT types (01h, "
                     "04h, 06h, 0Bh, 0Ch, 0Eh, EFh) open as drives"},
             Case{3, ""},
             Case{4, "partition 4 is an EFI system partition (EFh) holding no known file system, not FAT"},
         }) {
        const auto extent = extentOf(at("typed.img"), c.number);
        if (c.refusal.empty()) {
            ASSERT_TRUE(std::holds_alternative<Extent>(extent)) << c.number << ": " << std::get<std::string>(extent);
            EXPECT_EQ(std::get<Extent>(extent).offset, 18432 * 512ull);
            EXPECT_EQ(std::get<Extent>(extent).length, 8192 * 512ull);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(extent)) << c.number;
            EXPECT_EQ(std::get<std::string>(extent), c.refusal);
        }
    }
}

TEST_F(PartitionsTest, Fat16PartitionsOfMoreThan65535SectorsOpenWithTheirSectorsNumberedInFull) {
    if (!test::requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    // 2 GB at 2048 and 1 GB after it, in a sparse image: the table gives both, and each
    // holds a FAT16 volume mkfs.fat made a little smaller than its partition.
    writeAll(at("wide.img"), tableDisk(1, {{0x80, 0x06, 2048, 4194304}, {0x00, 0x0E, 4196352, 2097152}}));
    fs::resize_file(at("wide.img"), 6293504ull * 512);
    const Outcome listed = korve("--list-partitions wide.img");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "  #  type       start     sectors  file system  type name\n"
              "  1  06h         2048     4194304  -            FAT16\n"
              "  2  0Eh      4196352     2097152  -            FAT16 LBA\n");
    const std::string image = "'" + at("wide.img").string() + "'";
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
        const std::uint32_t total = field[0] | field[1] << 8 | field[2] << 16 | std::uint32_t{field[3]} << 24;
        ASSERT_GT(total, 2000000u);
        const std::string sector = "Sector: " + test::numberWithHex(total - 1);
        const std::string screen =
            screenOf(std::string("--drive C ") + arguments, "RET F3 F8 \"" + std::to_string(total - 1) + "\" RET");
        EXPECT_NE(screen.find("Max Sectors: " + std::to_string(total) + " "), std::string::npos) << screen;
        EXPECT_NE(screen.find(sector), std::string::npos) << screen;
    }
}

TEST(ExtentVolume, ReadsAndWritesOnlyInsideItsExtent) {
    std::vector<std::uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::vector<std::uint8_t> original = bytes;
    auto disk = std::make_shared<platform::MemoryVolume>(bytes);
    auto view = extentVolume(disk, {1024, 1024});
    EXPECT_EQ(view->size(), 1024u);

    std::vector<std::uint8_t> first(16);
    ASSERT_TRUE(view->read(0, first));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), original.begin() + 1024));

    const std::vector<std::uint8_t> mark{0xEE};
    EXPECT_TRUE(view->write(1023, mark));  // the extent's last byte
    EXPECT_FALSE(view->write(1024, mark));
    EXPECT_FALSE(view->write(1020, std::vector<std::uint8_t>(8, 0xEE)));  // runs out of it
    EXPECT_FALSE(view->write(~0ULL - 2, std::vector<std::uint8_t>(8, 0xEE)));
    std::vector<std::uint8_t> across(8);
    EXPECT_FALSE(view->read(1020, across));

    std::vector<std::uint8_t> expected = original;
    expected[2047] = 0xEE;
    EXPECT_EQ(disk->bytes(), expected);
}

// A partition of a disk made by sfdisk, with TYPE as sfdisk takes it. MAKE is mkfs.fat's
// options for a FAT volume labelled PARTn that holds FILE.TXT, "ext2" for mke2fs, or empty
// for nothing. DRIVE is its drive in the runs that show every FAT partition it can.
struct PartitionLayout {
    unsigned number;
    std::uint32_t start, sectors;
    std::string type;
    std::string make;
    char drive = 0;
};

struct DiskLayout {
    std::string name;
    std::string label;  // sfdisk's: dos or gpt
    std::uint32_t sectors;
    std::vector<PartitionLayout> partitions;
    std::string listing;  // what --list-partitions prints
    std::vector<std::pair<std::string, std::string>> refusals;  // arguments, the line on stderr
};

void PrintTo(const DiskLayout& disk, std::ostream* os) { *os << disk.name; }

constexpr const char* basicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// Primary partitions 1 to 4 and logical partitions 5 to 7 in the extended partition 2.
DiskLayout mbrDisk() {
    return {.name = "Mbr",
            .label = "dos",
            .sectors = 147456,
            .partitions = {{1, 2048, 8192, "1", "-F 12", 'C'},
                           {2, 10240, 49152, "5", ""},
                           {3, 59392, 16384, "4", "-F 16 -s 1", 'D'},
                           {4, 77824, 69632, "c", "-F 32", 'G'},
                           {5, 12288, 20480, "e", "-F 16 -s 1", 'E'},
                           {6, 34816, 8192, "83", "ext2"},
                           {7, 45056, 14336, "6", "-F 16 -s 1", 'F'}},
            .listing = "  #  type       start     sectors  file system  type name\n"
                       "  1  01h         2048        8192  FAT12        FAT12\n"
                       "  2  05h        10240       49152  -            extended, holding partitions 5 to 7\n"
                       "  3  04h        59392       16384  FAT16        FAT16 <32M\n"
                       "  4  0Ch        77824       69632  FAT32        FAT32 LBA\n"
                       "  5  0Eh        12288       20480  FAT16        FAT16 LBA\n"
                       "  6  83h        34816        8192  ext2         Linux\n"
                       "  7  06h        45056       14336  FAT16        FAT16\n",
            .refusals = {
                {"C:=disk.img@2", "disk.img: partition 2 is an extended partition (05h) holding partitions 5 to 7"},
                {"C:=disk.img@6", "disk.img: partition 6 is a Linux partition (83h) holding ext2, not FAT"},
                {"C:=disk.img@8", "disk.img: no partition 8 (the table holds partitions 1 to 7)"},
            }};
}

// An EFI system partition and Microsoft basic data partitions, numbered by their entries:
// 5 and 6 are unused.
DiskLayout gptDisk() {
    return {.name = "Gpt",
            .label = "gpt",
            .sectors = 147456,
            .partitions = {{1, 2048, 20480, "U", "-F 16 -s 1", 'C'},
                           {2, 22528, 20480, basicData, "-F 12", 'D'},
                           {3, 43008, 8192, "L", "ext2"},
                           {4, 51200, 8192, basicData, ""},
                           {7, 59392, 16384, basicData, "-F 16 -s 1", 'E'},
                           {8, 75776, 69632, basicData, "-F 32", 'F'}},
            .listing =
                "  #  type                                       start     sectors  file system  type name\n"
                "  1  C12A7328-F81F-11D2-BA4B-00A0C93EC93B        2048       20480  FAT16        EFI system\n"
                "  2  EBD0A0A2-B9E5-4433-87C0-68B6B72699C7       22528       20480  FAT12        Microsoft basic data\n"
                "  3  0FC63DAF-8483-4772-8E79-3D69D8477DE4       43008        8192  ext2         Linux filesystem\n"
                "  4  EBD0A0A2-B9E5-4433-87C0-68B6B72699C7       51200        8192  -            Microsoft basic data\n"
                "  7  EBD0A0A2-B9E5-4433-87C0-68B6B72699C7       59392       16384  FAT16        Microsoft basic data\n"
                "  8  EBD0A0A2-B9E5-4433-87C0-68B6B72699C7       75776       69632  FAT32        Microsoft basic data\n",
            .refusals = {
                {"C:=disk.img@3", "disk.img: partition 3 is a Linux filesystem partition holding ext2, not FAT"},
                {"C:=disk.img@4",
                 "disk.img: partition 4 is a Microsoft basic data partition holding no known file system, not FAT"},
                {"C:=disk.img@5", "disk.img: partition 5 is empty"},
                {"C:=disk.img@9", "disk.img: no partition 9 (the table holds partitions 1 to 8)"},
            }};
}

class PartitionedDiskTest : public PartitionsTest, public ::testing::WithParamInterface<DiskLayout> {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mcopy", "mtype", "cmp"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " is missing";
        disk = at("disk.img").string();
        std::string script = "label: " + GetParam().label + "\n";
        for (const PartitionLayout& p : GetParam().partitions)
            script += "disk.img" + std::to_string(p.number) + " : start=" + std::to_string(p.start) +
                      ", size=" + std::to_string(p.sectors) + ", type=" + p.type + "\n";
        writeAll(at("layout.txt"), script);
        ASSERT_EQ(run("truncate -s " + std::to_string(GetParam().sectors * 512ull) +
                      " disk.img && sfdisk -q disk.img <layout.txt"),
                  0);
        for (const PartitionLayout& p : GetParam().partitions) {
            if (p.make == "ext2") {
                ASSERT_EQ(run("mke2fs -q -t ext2 -E offset=" + std::to_string(p.start * 512ull) + " disk.img " +
                              std::to_string(p.sectors / 2)),
                          0);
            } else if (!p.make.empty()) {
                const std::string start = std::to_string(p.start);
                ASSERT_EQ(run("mkfs.fat " + p.make + " -n PART" + std::to_string(p.number) + " --offset " + start +
                              " -h " + start + " disk.img " + std::to_string(p.sectors / 2) + " >/dev/null 2>&1"),
                          0)
                    << p.number;
                writeAll(at("file.txt"), fileText(p));
                ASSERT_EQ(run("mcopy -i " + on(p) + " file.txt ::FILE.TXT"), 0);
            }
        }
    }

    int run(const std::string& command) {
        return test::runCommand("cd '" + dir.path().string() + "' && " + command).status;
    }
    static std::string fileText(const PartitionLayout& p) { return "data of partition " + std::to_string(p.number) + "\n"; }
    // The width of the FAT mkfs.fat gave the partition ("12", "16" or "32"); empty for none.
    static std::string fatWidth(const PartitionLayout& p) {
        return p.make.starts_with("-F ") ? p.make.substr(3, 2) : "";
    }
    // The partition for mtools.
    static std::string on(const PartitionLayout& p) { return "disk.img@@" + std::to_string(p.start * 512ull); }
    std::string mtype(const PartitionLayout& p) {
        return test::runCommand("cd '" + dir.path().string() + "' && mtype -i " + on(p) + " ::FILE.TXT").output;
    }

    std::vector<PartitionLayout> drives() const {
        std::vector<PartitionLayout> shown;
        for (const PartitionLayout& p : GetParam().partitions)
            if (p.drive != 0) shown.push_back(p);
        return shown;
    }
    // Every FAT partition the program can show, each on its drive, starting on C:.
    std::string allDrives() const {
        std::string arguments;
        for (const PartitionLayout& p : drives())
            arguments += std::string(1, p.drive) + ":=disk.img@" + std::to_string(p.number) + " ";
        return arguments + "--drive C";
    }

    // Every byte of the disk that differs from BEFORE, as "offset old new" (cmp -l: 1-based, octal).
    std::string changesSince(const std::string& before) {
        writeAll(at("before.img"), before);
        return test::runCommand("cd '" + dir.path().string() +
                                "' && cmp -l before.img disk.img | awk '{print $1, $2, $3}'")
            .output;
    }

    std::string disk;
};

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int length) {
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The first sector of FILE.TXT, the one file, on the volume at sector START of the disk: the
// data area's first (cluster 2), or on FAT32, whose root directory takes cluster 2, the next
// cluster's. A FAT32 boot record gives its FAT's size at 24h, the word at 16h being 0.
std::uint32_t fileTextSector(const std::string& disk, std::uint32_t start) {
    const std::size_t boot = start * 512ull;
    const std::uint32_t bytesPerSector = littleEndian(disk, boot + 0x0B, 2);
    const std::uint32_t rootSectors = (littleEndian(disk, boot + 0x11, 2) * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint32_t shortFat = littleEndian(disk, boot + 0x16, 2);
    const std::uint32_t sectorsPerFat = shortFat != 0 ? shortFat : littleEndian(disk, boot + 0x24, 4);
    const std::uint32_t data = littleEndian(disk, boot + 0x0E, 2) + littleEndian(disk, boot + 0x10, 1) * sectorsPerFat +
                               rootSectors;
    return shortFat != 0 ? data : data + littleEndian(disk, boot + 0x0D, 1);
}

TEST_P(PartitionedDiskTest, ListPartitionsShowsEveryPartitionWithTheFileSystemOnIt) {
    const Outcome listed = korve("--list-partitions disk.img");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, GetParam().listing);
}

// Opened whole, the disk is no volume: the program's message, then what the disk is, its
// partitions as --list-partitions shows them, and the FAT partitions to open as disk.img@N.
TEST_P(PartitionedDiskTest, TheWholeDiskEndsWithItsPartitionsAndTheFormThatOpensOne) {
    writeAll(at("keys.txt"), "RET");
    const Outcome o = korve("--script keys.txt disk.img");
    EXPECT_EQ(o.status, 1);
    std::string expected = "korve: UNKNOWN DISK FORMAT!!\nkorve: disk.img is a whole disk with " +
                           std::string(GetParam().label == "dos" ? "an MBR" : "a GPT") +
                           " partition table, not a volume; its partitions:\n";
    const std::string& listing = GetParam().listing;
    for (std::size_t start = 0; start < listing.size(); start = listing.find('\n', start) + 1)
        expected += "korve: " + listing.substr(start, listing.find('\n', start) + 1 - start);
    std::string opens;
    for (const PartitionLayout& p : drives())
        opens += (opens.empty() ? "" : ", ") + std::string("disk.img@") + std::to_string(p.number) + " (FAT" +
                 fatWidth(p) + ")";
    EXPECT_EQ(o.err, expected + "korve: open one as disk.img@N: " + opens + "\n");
}

TEST_P(PartitionedDiskTest, PartitionsThatCannotBeDrivesAreRefusedByWhatTheyAre) {
    writeAll(at("keys.txt"), "RET");
    for (const auto& [arguments, line] : GetParam().refusals) {
        const Outcome o = korve("--script keys.txt --drive C " + arguments);
        EXPECT_EQ(o.status, 2) << arguments;
        EXPECT_EQ(o.err, "korve: " + line + "\n") << arguments;
    }
}

TEST_P(PartitionedDiskTest, EveryFatPartitionIsADriveShowingItsOwnBootRecord) {
    // One image on every drive, on one descriptor and its lock: sector mode shows each
    // partition's own boot record (its label) and size, reached with F6.
    for (const PartitionLayout& p : drives()) {
        const std::string drive(1, p.drive);
        const std::string screen = screenOf(allDrives(), "RET F6 \"" + drive + "\" RET F3");
        EXPECT_NE(screen.find(" Drive: " + drive + " "), std::string::npos) << p.number << ":\n" << screen;
        EXPECT_NE(screen.find(" Max Sectors: " + std::to_string(p.sectors) + " "), std::string::npos)
            << p.number << ":\n"
            << screen;
        // mkfs.fat's jump passes the boot record's fields, which FAT32's make longer.
        const bool fat32 = fatWidth(p) == "32";
        EXPECT_NE(screen.find(std::string(" 0000 \u2502 EB ") + (fat32 ? "58" : "3C") + " 90 6D 6B 66 73 2E 66 61 74 "),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("PART" + std::to_string(p.number)), std::string::npos) << screen;
        EXPECT_NE(screen.find("FAT" + fatWidth(p) + "   "), std::string::npos) << screen;
    }
}

TEST_P(PartitionedDiskTest, Fat32PartitionsOpenAsDrives) {
    std::size_t opened = 0;
    for (const PartitionLayout& p : GetParam().partitions) {
        if (fatWidth(p) != "32") continue;
        const std::string screen = screenOf("C:=disk.img@" + std::to_string(p.number) + " --drive C", "RET F3");
        EXPECT_NE(screen.find(" 0000 \u2502 EB 58 90 6D 6B 66 73 2E 66 61 74 "), std::string::npos) << screen;
        EXPECT_NE(screen.find("Max Sectors: " + std::to_string(p.sectors) + " "), std::string::npos) << screen;
        EXPECT_NE(screen.find("PART" + std::to_string(p.number)), std::string::npos) << screen;
        ++opened;
    }
    EXPECT_EQ(opened, 1u);
}

TEST_P(PartitionedDiskTest, DrivesReadAndWriteInsideTheirPartitionsAlone) {
    const std::string before = readAll(disk);
    const std::vector<PartitionLayout> shown = drives();
    const PartitionLayout& last = shown.back();
    std::uint32_t changedSector = 0;
    std::size_t changedByte = 0;
    {
        std::vector<std::string> words{"--drive", "C"};
        for (const PartitionLayout& p : shown)
            words.push_back(std::string(1, p.drive) + ":=" + disk + "@" + std::to_string(p.number));
        auto parsed = parseCommandLine(words);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        auto machine = makeMachine({});
        ASSERT_EQ(mountDrives(std::get<Options>(parsed), *machine), std::nullopt);
        // The lock is the image file's, held for every drive.
        EXPECT_EQ(std::get<std::string>(openVolume(disk, true)), disk + ": open for writing in another program (locked)");

        // Through the packet form of interrupts 25h and 26h, which reaches the sectors of a
        // volume of any size: the older form refuses a FAT32 partition's.
        auto& dos = machine->services().dos;
        auto& cpu = machine->services().cpu;
        ASSERT_TRUE(dos.resizeMemoryBlock(0x800));
        const std::span<std::uint8_t> packet = *dos.allocateMemory(1);
        const std::span<std::uint8_t> buffer = *dos.allocateMemory(0x40);  // two sectors
        const std::span<std::uint8_t> sector = buffer.first(512);
        auto transfer = [&](bool write, std::uint8_t drive, std::uint32_t first, std::uint16_t count) {
            const platform::FarAddress into = *cpu.addressOf(buffer);
            std::size_t at = 0;
            for (const auto& [value, length] : {std::pair<std::uint32_t, int>{first, 4}, {count, 2},
                                                {into.offset, 2}, {into.segment, 2}})
                for (int i = 0; i < length; ++i) packet[at++] = static_cast<std::uint8_t>(value >> (8 * i));
            const platform::FarAddress laid = *cpu.addressOf(packet);
            return write ? dos.absoluteWrite(drive, laid) : dos.absoluteRead(drive, laid);
        };
        for (const PartitionLayout& p : shown) {
            const std::uint8_t drive = static_cast<std::uint8_t>(p.drive - 'A');
            ASSERT_EQ(machine->drive(drive)->sectorCount, p.sectors);
            ASSERT_FALSE(transfer(false, drive, 0, 1).failed);
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), before.begin() + p.start * 512ull,
                                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
                << "drive " << p.drive << " begins at its partition";
            // Past the partition's end is "sector not found", as past a short image's.
            EXPECT_EQ(transfer(false, drive, p.sectors, 1).errorCode, platform::diskerror::sectorNotFound);
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
            EXPECT_EQ(transfer(true, drive, p.sectors - 1, 2).errorCode, platform::diskerror::sectorNotFound);
        }

        // Find the last drive's FILE.TXT and change its first letter through interrupt 26h.
        const std::uint8_t drive = static_cast<std::uint8_t>(last.drive - 'A');
        const std::string text = fileText(last);
        for (std::uint32_t s = 1; s < last.sectors && changedSector == 0; ++s) {
            ASSERT_FALSE(transfer(false, drive, s, 1).failed);
            const auto found = std::search(sector.begin(), sector.end(), text.begin(), text.end());
            if (found == sector.end()) continue;
            changedSector = s;
            changedByte = static_cast<std::size_t>(found - sector.begin());
        }
        ASSERT_NE(changedSector, 0u) << "FILE.TXT's data not found on " << last.drive << ":";
        sector[changedByte] = 'W';
        ASSERT_FALSE(transfer(true, drive, changedSector, 1).failed);
    }

    const std::uint64_t offset = (last.start + changedSector) * 512ull + changedByte;
    EXPECT_EQ(changesSince(before), std::to_string(offset + 1) + " 144 127\n");  // 'd' and 'W', in octal
    for (const PartitionLayout& p : shown)
        EXPECT_EQ(mtype(p), p.number == last.number ? "W" + fileText(p).substr(1) : fileText(p)) << p.number;
}

// As a user does it: sector mode on the partition's drive, go to FILE.TXT's first sector, type
// 57 (a "W") over its first byte and write the sector with F3.
TEST_P(PartitionedDiskTest, SectorModeWriteOnEachDriveLandsInsideItsPartitionAlone) {
    for (const PartitionLayout& written : drives()) {
        const std::string before = readAll(disk);
        const std::uint32_t sector = fileTextSector(before, written.start);
        ASSERT_EQ(before.substr((written.start + sector) * 512ull, fileText(written).size()), fileText(written));
        const std::string keys = "RET F6 \"" + std::string(1, written.drive) + "\" RET F3 F8 \"" +
                                 std::to_string(sector) + "\" RET \"57\" F3 \"Y\" F9 F9";
        screenOf(allDrives(), keys);
        EXPECT_EQ(changesSince(before), std::to_string((written.start + sector) * 512ull + 1) + " 144 127\n")
            << written.number;
        for (const PartitionLayout& p : drives()) {
            const bool changed = p.number <= written.number;  // the earlier ones in earlier rounds
            EXPECT_EQ(mtype(p), changed ? "W" + fileText(p).substr(1) : fileText(p)) << p.number;
        }
    }
}

// A journal names each partition by where its volume begins: the undo puts back the writes on
// both drives in place, and names a sector of the second that changed since by that drive's
// own numbering.
TEST_P(PartitionedDiskTest, AJournalOfTwoPartitionsIsUndoneInPlace) {
    const std::vector<PartitionLayout> shown = drives();
    ASSERT_GE(shown.size(), 2u);
    const PartitionLayout& first = shown[0];
    const PartitionLayout& second = shown[1];
    const std::string before = readAll(disk);
    const auto drive = [](const PartitionLayout& p) {
        return std::string(1, p.drive) + ":=disk.img@" + std::to_string(p.number);
    };
    screenOf("--journal undo.log " + drive(first) + " " + drive(second) + " --drive " + std::string(1, first.drive),
             "RET F3 F8 \"5\" RET \"41\" F3 \"Y\" F9 F6 \"" + std::string(1, second.drive) +
                 "\" RET F3 F8 \"7\" RET \"42\" F3 \"Y\"");
    const std::string written = readAll(disk);
    EXPECT_EQ(written[(first.start + 5) * 512ull], 'A');
    EXPECT_EQ(written[(second.start + 7) * 512ull], 'B');

    const std::string path = fs::canonical(disk).string();
    const std::string secondAt = std::to_string(second.start * 512ull);
    std::string changed = written;
    changed[(second.start + 7) * 512ull + 3] ^= 1;
    writeAll(disk, changed);
    const Outcome refused = korve("--undo undo.log --yes");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "korve: " + path + ": sector 7 of the volume at byte " + secondAt +
                               " no longer holds what KORVE wrote there (record 2 of undo.log; --force restores it "
                               "all the same); nothing was restored\n");
    EXPECT_TRUE(readAll(disk) == changed);

    writeAll(disk, written);
    const Outcome undone = korve("--undo undo.log --yes");
    EXPECT_EQ(undone.status, 0) << undone.err;
    // Before it writes, the undo names each volume as it stands: the width of its FAT and its label.
    const auto volume = [&](const PartitionLayout& p) { return path + ", the volume at byte " + std::to_string(p.start * 512ull); };
    const auto there = [](const PartitionLayout& p) {
        return "into a FAT" + fatWidth(p) + " volume labelled \"PART" + std::to_string(p.number) + "\"\n";
    };
    EXPECT_EQ(undone.out, volume(first) + ": 1 sector to put back, " + there(first) + volume(second) +
                              ": 1 sector to put back, " + there(second) + volume(first) +
                              ": restored 1 sector (1 write undone)\n" + volume(second) +
                              ": restored 1 sector (1 write undone)\n");
    EXPECT_TRUE(readAll(disk) == before);
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionedDiskTest, ::testing::Values(mbrDisk(), gptDisk()),
                         [](const ::testing::TestParamInfo<DiskLayout>& info) { return info.param.name; });

}  // namespace
}  // namespace korve::host
