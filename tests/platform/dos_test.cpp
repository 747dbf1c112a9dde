/*
 * Exercises the emulated DOS services of a Machine: absolute disk transfers, allocation
 * information, memory blocks, keyboard, screen and interrupt vectors. The disk tests build a boot
 * record in memory, mount it on a drive and then call the services, checking the returned codes as
 * well as the bytes that reached the buffer or the volume. Transfers come in two forms, one taking
 * a 16-bit sector number and a buffer, the other a far address of a packet laid in the program's
 * own memory. The packet tests therefore first shrink the program's block to make room for a
 * packet and a buffer. Drives count from 0 in mounts and transfers, but from 1 in allocation
 * information, where 0 means the default drive.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "platform/machine.h"
#include "support/sparse_volume.h"

namespace korve::platform {
namespace {

// A boot record with a parameter block: bytes per sector, sectors per cluster, reserved,
// FATs, root entries, total sectors, sectors per FAT.
std::vector<std::uint8_t> volumeBytes(std::uint16_t bytesPerSector, std::uint32_t sectors, std::uint8_t perCluster = 1,
                                      std::uint16_t rootEntries = 224, std::uint16_t perFat = 9) {
    std::vector<std::uint8_t> bytes(std::size_t{bytesPerSector} * sectors);
    auto word = [&](std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    bytes[0] = 0xEB;
    bytes[1] = 0x3C;
    bytes[2] = 0x90;
    std::copy_n("mkfs.fat", 8, bytes.begin() + 3);
    word(0x0B, bytesPerSector);
    bytes[0x0D] = perCluster;
    word(0x0E, 1);
    bytes[0x10] = 2;
    word(0x11, rootEntries);
    // A total that does not fit 16 bits is stored as 0 instead of being cut: 70000 would otherwise
    // read as 4464.
    word(0x13, static_cast<std::uint16_t>(sectors > 0xFFFF ? 0 : sectors));
    bytes[0x15] = 0xF0;
    word(0x16, perFat);
    // Bytes after the boot sector hold the low byte of their sector number, so a test can tell
    // from the data which sector was read: sector 2878 (0x0B3E) is filled with 0x3E. The pattern
    // repeats after 256 sectors.
    for (std::size_t i = bytesPerSector; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / bytesPerSector);
    return bytes;
}

// Gives a test a fresh machine with 0x2000 paragraphs, 128 KB, of program memory. The machine is
// declared before the reference into it because members are initialised in that order.
class DosTest : public ::testing::Test {
protected:
    Machine machine{{.arenaParagraphs = 0x2000}};
    Dos& dos = machine.services().dos;

    // A fatal assertion in a helper returns only from the helper, so after a failed mount the
    // calling test still runs on.
    void mountA(std::vector<std::uint8_t> bytes, bool writeProtected = false) {
        ASSERT_EQ(machine.mount(0, std::make_unique<MemoryVolume>(std::move(bytes)), "a.img", writeProtected),
                  std::nullopt);
    }
};

TEST_F(DosTest, AbsoluteReadGivesSectorsByLogicalNumber) {
    mountA(volumeBytes(512, 2880));
    std::vector<std::uint8_t> buffer(1024);
    const auto result = dos.absoluteRead(0, 2878, 2, buffer);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(2878));
    EXPECT_EQ(buffer[512], static_cast<std::uint8_t>(2879));
}

struct TransferCase {
    const char* name;
    std::uint8_t drive;
    std::uint16_t first;
    std::uint16_t count;
    std::size_t bufferSize;
    bool write;
    bool writeProtected;
    // A failure can have a low byte of 0, as the write-protected case shows, so the test also
    // checks the failed flag.
    std::uint8_t expectedCode;  // the low byte the program reports
};

// GoogleTest finds this through the argument's namespace and prints the case's name on failure
// instead of a dump of the struct's bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class AbsoluteDiskErrors : public DosTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(AbsoluteDiskErrors, ReportTheDosCodeInTheLowByte) {
    const TransferCase& c = GetParam();
    // One volume of 720 sectors, numbered 0 to 719, goes on drive 0, and the cases are measured
    // against it. 719 with a count of 2 needs sector 720 and fails; 0xFFFF plus 2 would wrap to 1
    // in 16 bits and look valid, so the end must be worked out in a wider type. Four sectors need
    // 2048 bytes, twice what the small buffer has.
    mountA(volumeBytes(512, 720, 2, 112, 2), c.writeProtected);
    std::vector<std::uint8_t> buffer(c.bufferSize);
    const auto result = c.write ? dos.absoluteWrite(c.drive, c.first, c.count, buffer)
                                : dos.absoluteRead(c.drive, c.first, c.count, buffer);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorCode & 0xFF, c.expectedCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteDiskErrors,
    ::testing::Values(TransferCase{"PastTheEnd", 0, 720, 1, 512, false, false, 8},
                      TransferCase{"RunningPastTheEnd", 0, 719, 2, 1024, false, false, 8},
                      TransferCase{"WrapIsNotAllowedToReachSectorZero", 0, 0xFFFF, 2, 1024, false, false, 8},
                      TransferCase{"LetterWithoutVolume", 1, 0, 1, 512, false, false, 2},
                      TransferCase{"LetterBeyondP", 20, 0, 1, 512, false, false, 2},
                      TransferCase{"WriteProtected", 0, 0, 1, 512, true, true, 0},
                      TransferCase{"BufferTooSmall", 0, 0, 4, 1024, false, false, 12},
                      TransferCase{"WritePastTheEnd", 0, 720, 1, 512, true, false, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosTest, WritesReachTheVolumeAndReadOnlyDrivesKeepTheirBytes) {
    auto volume = std::make_unique<MemoryVolume>(volumeBytes(512, 720, 2, 112, 2));
    // The machine takes ownership of the volume at the mount, so a raw pointer is kept to look at
    // its bytes afterwards. It is good only while the volume stays mounted.
    MemoryVolume* bytes = volume.get();
    ASSERT_EQ(machine.mount(0, std::move(volume), "a", false), std::nullopt);
    std::vector<std::uint8_t> data(512, 0xAB);
    EXPECT_FALSE(dos.absoluteWrite(0, 5, 1, data).failed);
    EXPECT_EQ(bytes->bytes()[5 * 512 + 17], 0xAB);
    EXPECT_FALSE(dos.absoluteRead(0, 0, 0, {}).failed) << "a count of 0 moves nothing";

    auto protectedVolume = std::make_unique<MemoryVolume>(volumeBytes(512, 720, 2, 112, 2));
    MemoryVolume* kept = protectedVolume.get();
    // This has to be a copy taken before the write; a reference would be compared with itself and
    // the check would pass whatever happened.
    const std::vector<std::uint8_t> before = kept->bytes();
    ASSERT_EQ(machine.mount(1, std::move(protectedVolume), "b", true), std::nullopt);
    EXPECT_TRUE(dos.absoluteWrite(1, 5, 1, data).failed);
    EXPECT_EQ(kept->bytes(), before);
}

TEST_F(DosTest, LargerSectorsAreReadWhole) {
    mountA(volumeBytes(1024, 100, 1, 64, 1));
    std::vector<std::uint8_t> buffer(2048);
    ASSERT_FALSE(dos.absoluteRead(0, 98, 2, buffer).failed);
    // With 512-byte sectors assumed, sector 98 would start at byte 50176, which lies in sector 49
    // of this volume, and the first byte would be 49. The checks at 1023 and 1024 put the border
    // between the two sectors where it belongs.
    EXPECT_EQ(buffer[0], 98);
    EXPECT_EQ(buffer[1023], 98);
    EXPECT_EQ(buffer[1024], 99);
    EXPECT_EQ(dos.absoluteRead(0, 99, 2, buffer).errorCode & 0xFF, 8);
}

TEST_F(DosTest, AllocationInformationReadsTheAlternateLayoutToo) {
    // No parameter block: 512-byte sectors, 2 per cluster, 300 sectors, data from sector 20.
    std::vector<std::uint8_t> bytes(512 * 300, 0);
    bytes[0x04] = 0x00;
    bytes[0x05] = 0x02;
    bytes[0x06] = 2;
    // 300 is 0x012C, stored low byte first as 2C 01.
    bytes[0x0C] = 300 & 0xFF;
    bytes[0x0D] = 300 >> 8;
    bytes[0x10] = 20;
    mountA(bytes);
    const AllocationInfo info = dos.allocationInformation(1);
    EXPECT_TRUE(info.valid);
    // (300 - 20) / 2 = 140 clusters.
    EXPECT_EQ(info.clusterCount, 140);
    EXPECT_EQ(info.bytesPerSector, 512);
}

TEST_F(DosTest, SectorSizeComesFromTheBootRecord) {
    mountA(volumeBytes(1024, 100, 1, 64, 1));
    EXPECT_EQ(machine.drive(0)->sectorSize, 1024);
    EXPECT_EQ(machine.drive(0)->sectorCount, 100u);

    // With nothing but zeros at the start of the volume there is no size to take, and the mount
    // still succeeds with 512-byte sectors.
    std::vector<std::uint8_t> noBootRecord(512 * 10, 0);
    ASSERT_EQ(machine.mount(1, std::make_unique<MemoryVolume>(noBootRecord), "b", false), std::nullopt);
    EXPECT_EQ(machine.drive(1)->sectorSize, 512);
}

// The limit is on the number of sectors, not on bytes. 2147483648 sectors of 1024 bytes make 2^41
// bytes, which would be 4294967296 sectors of 512 and one too many, so that case passes only if
// the count uses the boot record's sector size.
TEST_F(DosTest, MountTakesUpTo4294967295SectorsOfTheBootRecordsSize) {
    struct Case {
        const char* name;
        std::uint16_t sectorSize;
        std::uint64_t sectors;
        bool mounts;
    };
    for (const Case& c : {Case{"65536", 512, 0x10000, true}, Case{"4294967295", 512, 0xFFFFFFFF, true},
                          Case{"4294967296", 512, 0x100000000, false},
                          Case{"2147483648 of 1024 bytes", 1024, 0x80000000, true},
                          Case{"4294967296 of 1024 bytes", 1024, 0x100000000, false}}) {
        // The sizes run to terabytes, which is why the volume is sparse. The product is taken in
        // 64 bits because the sector count already is.
        auto volume = std::make_unique<test::SparseVolume>(c.sectors * c.sectorSize);
        // The record itself claims a single sector, so the count checked below can come only from
        // the size of the volume.
        const std::vector<std::uint8_t> bootRecord = volumeBytes(c.sectorSize, 1, 1, 64, 1);
        ASSERT_TRUE(volume->write(0, bootRecord));
        const auto error = machine.mount(0, std::move(volume), "wide", false);
        ASSERT_EQ(!error, c.mounts) << c.name;
        if (c.mounts) {
            EXPECT_EQ(machine.drive(0)->sectorCount, c.sectors) << c.name;
            EXPECT_EQ(machine.drive(0)->sectorSize, c.sectorSize) << c.name;
        } else {
            EXPECT_EQ(*error, "has " + std::to_string(c.sectors) + " sectors; at most 4294967295 can be addressed");
            EXPECT_EQ(machine.drive(0), nullptr) << c.name;
        }
        // Empties the drive for the next case; otherwise the check that a refused mount leaves no
        // drive could find the volume of the case before.
        machine.drives[0] = {};
    }
}

constexpr std::uint32_t wideSectors = 0x400000;  // 2 GB of 512-byte sectors

// Interrupts 25h and 26h with CX = FFFFh. The program's memory holds the packet and the
// buffer it names, as a DOS program lays them down; the buffer ends where memory ends.
class PacketFormTest : public DosTest {
protected:
    Cpu& cpu = machine.services().cpu;
    std::span<std::uint8_t> packet;
    std::span<std::uint8_t> buffer;  // 16 sectors

    // The own block shrinks to 0x1DFF paragraphs, which leaves exactly 0x201: one for the packet
    // and 0x200, or 8192 bytes, for the buffer. That exact fit puts the buffer's end at the end of
    // memory, and the tests of overruns depend on it. GoogleTest's ASSERT macros cannot be used in
    // a constructor, hence EXPECT.
    PacketFormTest() {
        EXPECT_TRUE(dos.resizeMemoryBlock(0x2000 - 0x201));
        packet = *dos.allocateMemory(1);
        buffer = *dos.allocateMemory(0x200);
    }

    // The returned reference is to a volume the machine now owns, so it must not be used once
    // another volume is mounted on drive 0.
    test::SparseVolume& mountWide(std::uint64_t sectors = wideSectors, bool writeProtected = false) {
        auto volume = std::make_unique<test::SparseVolume>(sectors * 512);
        test::SparseVolume& bytes = *volume;
        EXPECT_TRUE(volume->write(0, volumeBytes(512, 1)));
        EXPECT_EQ(machine.mount(0, std::move(volume), "wide", writeProtected), std::nullopt);
        return bytes;
    }

    // The first sector, the count and the buffer's offset and segment, low bytes first.
    FarAddress layPacket(std::uint32_t first, std::uint16_t count, FarAddress to) {
        // Ten bytes: four for the sector, two each for count, offset and segment. Sector 0x20000
        // is laid as 00 00 02 00.
        const std::array<std::uint8_t, diskPacketSize> bytes{
            static_cast<std::uint8_t>(first),      static_cast<std::uint8_t>(first >> 8),
            static_cast<std::uint8_t>(first >> 16), static_cast<std::uint8_t>(first >> 24),
            static_cast<std::uint8_t>(count),      static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(to.offset),  static_cast<std::uint8_t>(to.offset >> 8),
            static_cast<std::uint8_t>(to.segment), static_cast<std::uint8_t>(to.segment >> 8)};
        // There is one packet block, so a new packet overwrites the last one, and an address
        // returned earlier then names the new contents.
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        return *cpu.addressOf(packet);
    }
    FarAddress layPacket(std::uint32_t first, std::uint16_t count) {
        return layPacket(first, count, *cpu.addressOf(buffer));
    }
};

TEST_F(PacketFormTest, TransfersReachSectorsPast65535AndNoOthers) {
    test::SparseVolume& volume = mountWide();
    const std::map<std::uint64_t, std::uint8_t> bootRecord = volume.written();
    // Two sectors astride 65536, and the volume's last sector: a lost high word of the
    // sector number would land them near sector 0.
    for (std::size_t i = 0; i < 1024; ++i) buffer[i] = static_cast<std::uint8_t>(i * 13 + 1);
    ASSERT_FALSE(dos.absoluteWrite(0, layPacket(0xFFFF, 2)).failed);
    std::fill(buffer.begin(), buffer.begin() + 512, std::uint8_t{0xC3});
    ASSERT_FALSE(dos.absoluteWrite(0, layPacket(wideSectors - 1, 1)).failed);

    std::map<std::uint64_t, std::uint8_t> expected = bootRecord;
    for (std::size_t i = 0; i < 1024; ++i) expected[0xFFFFull * 512 + i] = static_cast<std::uint8_t>(i * 13 + 1);
    for (std::size_t i = 0; i < 512; ++i) expected[(wideSectors - 1ull) * 512 + i] = 0xC3;
    // Comparing the whole map also catches stray writes elsewhere. Zeros that were written count
    // too: at i = 59 the pattern gives 768, whose low byte is 0, and that offset must still be
    // present.
    EXPECT_EQ(volume.written(), expected);

    // The buffer still holds the data written above, so it is cleared first; otherwise old bytes
    // could pass for bytes read, and a sector too many would go unnoticed.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    ASSERT_FALSE(dos.absoluteRead(0, layPacket(0x10000, 1)).failed);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(512 * 13 + 1));
    EXPECT_EQ(buffer[511], static_cast<std::uint8_t>(1023 * 13 + 1));
    EXPECT_EQ(buffer[512], 0) << "one sector asked for, one sector read";
    ASSERT_FALSE(dos.absoluteRead(0, layPacket(wideSectors - 2, 2)).failed);
    // The read before left 244 here, so a 0 shows that the sector never written was delivered as
    // zeros.
    EXPECT_EQ(buffer[511], 0);
    EXPECT_EQ(buffer[512], 0xC3);
    EXPECT_EQ(buffer[1023], 0xC3);
}

TEST_F(PacketFormTest, TheFormWithASectorInDXFailsWith0207hOnAVolumeOfMoreThan65535Sectors) {
    test::SparseVolume& wide = mountWide(0x10000);
    const std::map<std::uint64_t, std::uint8_t> before = wide.written();
    std::vector<std::uint8_t> sector(512, 0xEE);
    // The size of the volume decides, not the sector asked for: even sector 0 is refused on 65536
    // sectors.
    EXPECT_EQ(dos.absoluteRead(0, 0, 1, sector).errorCode, 0x0207);
    EXPECT_EQ(dos.absoluteWrite(0, 1, 1, sector).errorCode, 0x0207);
    EXPECT_EQ(wide.written(), before);
    EXPECT_FALSE(dos.absoluteRead(0, layPacket(0, 1)).failed) << "the packet form reads the same sector";

    // The largest volume the old form accepts; its last sector is 0xFFFE. From here on the first
    // volume's reference is no longer used.
    mountWide(0xFFFF);
    EXPECT_FALSE(dos.absoluteRead(0, 0xFFFE, 1, sector).failed) << "65535 sectors take either form";
    EXPECT_FALSE(dos.absoluteWrite(0, 0xFFFE, 1, sector).failed);
}

TEST_F(PacketFormTest, APacketReadsANarrowVolumeAsTheOldFormDoes) {
    mountA(volumeBytes(512, 2880));
    std::vector<std::uint8_t> old(1024);
    ASSERT_FALSE(dos.absoluteRead(0, 2878, 2, old).failed);
    ASSERT_FALSE(dos.absoluteRead(0, layPacket(2878, 2)).failed);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), buffer.begin()));
    // 2879 + 2 = 2881 goes one past the 2880 sectors, and the low byte is the same 8 the old form
    // gives.
    EXPECT_EQ(dos.absoluteRead(0, layPacket(2879, 2)).errorCode & 0xFF, 8);
}

struct PacketCase {
    const char* name;
    std::uint32_t first;
    std::uint16_t count;
    // Where the buffer lies, relative to the far address of the fixture's buffer block
    // (its start as segment:0000): a change of segment, and an offset.
    std::int32_t segmentShift;
    // A far address means segment * 16 + offset, so a shift of -0xF00 with offset 0xF000 names the
    // buffer's first byte again, only with 0x1000 bytes left before the offset would wrap.
    std::uint16_t offset;
    bool write;
    std::uint16_t expectedCode;  // 0: the transfer goes ahead
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class PacketChecks : public PacketFormTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketChecks, GiveTheDosCode) {
    const PacketCase& c = GetParam();
    mountWide();
    const FarAddress start = *cpu.addressOf(buffer);
    // The shift is signed so that it can also point below the buffer; the sum is cut back to a
    // 16-bit segment.
    const FarAddress to{static_cast<std::uint16_t>(start.segment + c.segmentShift), c.offset};
    const FarAddress address = layPacket(c.first, c.count, to);
    const auto result = c.write ? dos.absoluteWrite(0, address) : dos.absoluteRead(0, address);
    EXPECT_EQ(result.failed, c.expectedCode != 0);
    EXPECT_EQ(result.errorCode, c.expectedCode);
}

// Eight sectors are 0x1000 bytes and end exactly at offset 0x10000; nine cross it. Seventeen
// sectors take 0x2200 bytes, more than the 0x2000 up to the end of memory. The program's memory
// begins 0x1E00 paragraphs before the buffer, so a shift of -0x2000 lies below it. With a count of
// 0 the buffer address does not matter. 0x410000 has a low word of 0 and 0xFFFFFFFF + 2 wraps to
// 1, so both would pass if the sector were cut to 16 bits or the sum to 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketChecks,
    ::testing::Values(
        PacketCase{"SixteenSectorsIntoTheBlock", 0x20000, 16, 0, 0, false, 0},
        PacketCase{"EightSectorsUpToTheEndOfTheirSegment", 0x20000, 8, -0xF00, 0xF000, false, 0},
        PacketCase{"NineSectorsPastTheEndOfTheirSegment", 0x20000, 9, -0xF00, 0xF000, false, 0x400C},
        PacketCase{"SeventeenSectorsPastTheEndOfMemory", 0x20000, 17, 0, 0, true, 0x400C},
        PacketCase{"ABufferBelowTheProgramsMemory", 0x20000, 1, -0x2000, 0, false, 0x400C},
        PacketCase{"NoBufferForNoSectors", 0x20000, 0, -0x3000, 0, false, 0},
        PacketCase{"TheLastSector", wideSectors - 1, 1, 0, 0, true, 0},
        PacketCase{"PastTheEnd", wideSectors, 1, 0, 0, false, 0x0408},
        PacketCase{"RunningPastTheEnd", wideSectors - 1, 2, 0, 0, true, 0x0408},
        PacketCase{"FarPastTheEndWhereItsLowWordIsInside", 0x10000 + wideSectors, 1, 0, 0, false, 0x0408},
        PacketCase{"NoWrapToSectorZero", 0xFFFFFFFF, 2, 0, 0, false, 0x0408}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketFormTest, APacketOutsideMemoryOrDriveFails) {
    mountWide(wideSectors, true);
    // The same packet serves the next three calls, so only direction and drive account for the
    // different codes.
    const FarAddress address = layPacket(0x20000, 1);
    EXPECT_EQ(dos.absoluteWrite(0, address).errorCode, diskerror::writeProtected);
    EXPECT_FALSE(dos.absoluteRead(0, address).failed);
    EXPECT_EQ(dos.absoluteRead(1, address).errorCode, diskerror::notReady) << "B: has no volume";
    EXPECT_EQ(dos.absoluteRead(0, FarAddress{0x0000, 0x0400}).errorCode, diskerror::generalFailure)
        << "a packet in the vector table, below the program's memory";
    // Offset 0x0A in the last paragraph leaves six bytes, too few for the ten a packet needs.
    const FarAddress lastParagraph{static_cast<std::uint16_t>(cpu.addressOf(buffer)->segment + 0x1FF), 0x000A};
    EXPECT_EQ(dos.absoluteRead(0, lastParagraph).errorCode, diskerror::generalFailure)
        << "a packet running past the end of memory";
}

TEST_F(PacketFormTest, TheProgramsBlocksHaveFarAddressesAndOtherBytesNone) {
    const FarAddress first = *cpu.addressOf(packet);
    EXPECT_EQ(first.offset, 0);
    EXPECT_EQ(*cpu.addressOf(buffer), (FarAddress{static_cast<std::uint16_t>(first.segment + 1), 0}));
    // 0x1234 is 0x123 paragraphs and 4 bytes, so the address comes back with the smallest offset
    // possible.
    EXPECT_EQ(*cpu.addressOf(buffer.subspan(0x1234, 2)),
              (FarAddress{static_cast<std::uint16_t>(first.segment + 1 + 0x123), 4}));
    const std::vector<std::uint8_t> elsewhere(16);
    EXPECT_EQ(cpu.addressOf(elsewhere), std::nullopt);
    // The start is valid and only the last byte is outside, so the whole span must be checked and
    // not just where it begins.
    EXPECT_EQ(cpu.addressOf(std::span(buffer.data(), buffer.size() + 1)), std::nullopt) << "runs past memory";
}

// A FAT32 boot record: no root entries, no 16-bit total or FAT size, the FAT's size at 24h.
std::vector<std::uint8_t> fat32Bytes(std::uint32_t sectors, std::string_view systemName) {
    // The ordinary record comes first because it sets a name, a reserved count and a media byte
    // that the lines below replace. The name must be at most 8 characters, or it would run into
    // the sector size at 0Bh.
    std::vector<std::uint8_t> bytes = volumeBytes(512, sectors, 1, 0, 0);
    std::copy(systemName.begin(), systemName.end(), bytes.begin() + 3);
    bytes[0x0E] = 32;  // reserved sectors
    bytes[0x15] = 0xF8;
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[0x20 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
        // A FAT32 entry takes 4 bytes, so a 512-byte sector holds 128 of them: 40000 / 128 gives
        // 312.
        bytes[0x24 + i] = static_cast<std::uint8_t>((sectors / 128) >> (8 * i));
    }
    bytes[0x2C] = 2;  // the root's first cluster
    std::copy_n("FAT32   ", 8, bytes.begin() + 0x52);
    return bytes;
}

TEST_F(DosTest, AFat32VolumeIsMountedWithTheSectorsOfItsOwnSize) {
    // Read as FAT16, its boot record would put the root directory on the FAT; whatever the
    // formatter's name at 03h, its fields say FAT32.
    for (const auto& [sectors, name] : {std::pair<std::uint32_t, std::string_view>{40000, "MSWIN4.1"},
                                        {40000, "mkfs.fat"}, {70000, "MSWIN4.1"}}) {
        // The drive is not emptied between rounds, so this also shows that a mount replaces the
        // volume already there.
        auto error = machine.mount(0, std::make_unique<MemoryVolume>(fat32Bytes(sectors, name)), "fat32.img", false);
        EXPECT_EQ(error, std::nullopt) << sectors << " " << name;
        ASSERT_NE(machine.drive(0), nullptr);
        EXPECT_EQ(machine.drive(0)->sectorCount, sectors);
        EXPECT_EQ(machine.drive(0)->sectorSize, 512);
    }
}

TEST_F(DosTest, AllocationInformationCountsTheVolumesClusters) {
    // Sector 12 comes from 1 reserved sector, 2 FATs of 2 sectors and 112 root entries of 32
    // bytes, which fill 7.
    mountA(volumeBytes(512, 720, 2, 112, 2));  // data from sector 12: (720 - 12) / 2
    EXPECT_EQ(dos.allocationInformation(1).clusterCount, 354);
    EXPECT_EQ(dos.allocationInformation(1).bytesPerSector, 512);
    EXPECT_FALSE(dos.allocationInformation(2).valid) << "B: has no volume";
    machine.currentDrive = 0;
    EXPECT_EQ(dos.allocationInformation(0).clusterCount, 354) << "0 asks for the default drive";
}

TEST_F(DosTest, SelectDiskSetsTheDefaultDrive) {
    EXPECT_EQ(dos.currentDisk(), 0);
    // No volume is mounted here; a drive can be the default without one.
    dos.selectDisk(3);
    EXPECT_EQ(dos.currentDisk(), 3);
    dos.selectDisk(40);
    EXPECT_EQ(dos.currentDisk(), 3) << "no such drive: the default stays";
}

TEST_F(DosTest, MemoryBlocksComeAfterTheShrunkOwnBlockUntilTheArenaIsFull) {
    EXPECT_FALSE(dos.allocateMemory(0x800)) << "at load the program owns all memory";
    ASSERT_TRUE(dos.resizeMemoryBlock(0x999));
    auto first = dos.allocateMemory(0x800);
    auto second = dos.allocateMemory(0x800);
    ASSERT_TRUE(first && second);
    // 0x800 paragraphs of 16 bytes. The next block starts right where this one ends, with no
    // header between them.
    EXPECT_EQ(first->size(), 32768u);
    EXPECT_EQ(second->data(), first->data() + 32768);
    // 0x999 + 2 * 0x800 = 0x1999, which leaves 0x667 paragraphs.
    EXPECT_FALSE(dos.allocateMemory(0x800)) << "0x2000 paragraphs hold only two blocks after the own block";
    EXPECT_FALSE(dos.resizeMemoryBlock(0x1000)) << "the own block cannot grow into an allocated one";

    Machine small{{.arenaParagraphs = 0x900}};
    EXPECT_FALSE(small.services().dos.resizeMemoryBlock(0x999));
}

// A freed block's memory is taken again by the first request it can hold; what is no block
// cannot be freed.
TEST_F(DosTest, AFreedBlockIsTakenAgainByTheFirstRequestItHolds) {
    // In paragraphs from the start of memory, the own block ends at 0x400, the first at 0xA00, the
    // second at 0xE00 and the third at 0x1600, which leaves 0xA00 free at the end.
    ASSERT_TRUE(dos.resizeMemoryBlock(0x400));
    auto first = dos.allocateMemory(0x600);
    auto second = dos.allocateMemory(0x400);
    auto third = dos.allocateMemory(0x800);
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(dos.freeMemory(*first));
    EXPECT_FALSE(dos.freeMemory(*first)) << "freed twice";
    EXPECT_FALSE(dos.freeMemory(second->subspan(16))) << "not the start of a block";
    const std::array<std::uint8_t, 16> outside{};
    EXPECT_FALSE(dos.freeMemory(outside));

    auto larger = dos.allocateMemory(0x900);  // no room where the first was: after the third
    ASSERT_TRUE(larger);
    // The gap of 0x600 is too small for 0x900, so the block goes to 0x1600 and leaves 0x100 at the
    // end. The freed span is used below only for its address.
    EXPECT_EQ(larger->data(), third->data() + third->size());
    auto smaller = dos.allocateMemory(0x400);  // in the first one's place
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->data(), first->data());
    auto rest = dos.allocateMemory(0x200);  // the gap's remainder, up to the second
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->data(), first->data() + 0x400 * 16);
    EXPECT_FALSE(dos.allocateMemory(0x200)) << "0x100 paragraphs are left";
    EXPECT_FALSE(dos.resizeMemoryBlock(0x401)) << "the own block still ends where the first block begins";
}

TEST_F(DosTest, DirectConsoleInputGivesCharactersAndExtendedKeysInTwoParts) {
    EXPECT_EQ(dos.directConsoleInput(), 0);
    // A key is a word with the scan code in the high byte and the character in the low one. 0x1E61
    // gives 'a' (0x61) in one call; 0x3B00 has no character, so it gives 0 and then 0x3B in the
    // next call. An empty keyboard also gives 0.
    machine.pushKey(0x1E61);
    machine.pushKey(0x3B00);
    EXPECT_EQ(dos.directConsoleInput(), 'a');
    EXPECT_EQ(dos.directConsoleInput(), 0);
    EXPECT_EQ(dos.directConsoleInput(), 0x3B);
    EXPECT_EQ(dos.directConsoleInput(), 0);
}

TEST_F(DosTest, FlushDropsTypedAheadKeys) {
    machine.pushKey(0x1E61);
    machine.pushKey(0x3B00);
    dos.directConsoleInput();
    dos.directConsoleInput();  // the 0 of F1: its scan code waits
    machine.pushKey(0x1E61);
    dos.flushKeyboardBuffer();
    EXPECT_TRUE(machine.keyboard.empty());
    // The scan code held back from the second key must be dropped as well, or this call would
    // return 0x3B.
    EXPECT_EQ(dos.directConsoleInput(), 0);
}

TEST_F(DosTest, DisplayStringStopsAtTheDollarAndUsesTeletypeOnAPc) {
    // Teletype output puts ESC and Z on the screen as two characters instead of obeying them as a
    // command. The carriage return goes back to column 0, two spaces blank both cells, and the
    // last return leaves the cursor at 0. Text after the dollar would show up in the row.
    dos.displayString("\x1BZ\r  \r$ignored");
    EXPECT_EQ(machine.screen.rowText(0).substr(0, 3), "   ");
    EXPECT_EQ(machine.screen.cursorColumn, 0);
}

TEST_F(DosTest, TerminateUnwindsToTheHost) {
    // The call does not return to the program; the exception carries control up to whoever runs
    // it.
    EXPECT_THROW(dos.terminate(), Terminated);
    EXPECT_EQ(machine.terminateCount, 1u);
}

TEST_F(DosTest, InterruptVectorsChainThroughPlacedRoutines) {
    Cpu& cpu = machine.services().cpu;
    int calls = 0;
    std::uint16_t seen = 0;
    const FarAddress previous = dos.interruptVector(0x1C);
    // The routine holds references to locals of this test while the machine outlives them, so the
    // old vector is put back before the test ends. Passing the call on to the previous routine
    // keeps the chain whole.
    const FarAddress hook = cpu.placeRoutine([&](std::uint16_t value) {
        ++calls;
        seen = value;
        cpu.callFar(previous, value);
    });
    dos.setInterruptVector(0x1C, hook);
    machine.timerTick();
    machine.timerTick();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, 0);
    dos.setInterruptVector(0x1C, previous);
    machine.timerTick();
    EXPECT_EQ(calls, 2);
    // Three ticks are counted, with the hook in place or not.
    EXPECT_EQ(machine.biosTicks, 3u);

    Machine orvex{{.kind = MachineKind::Orvex}};
    Services s = orvex.services();
    std::uint32_t units = 0;
    // This kind of machine passes a value with the interrupt, which the routine adds up; on the
    // other one 1Ch came with 0.
    s.dos.setInterruptVector(0x51, s.cpu.placeRoutine([&](std::uint16_t value) { units += value; }));
    orvex.timerTick();
    EXPECT_EQ(units, 1u) << "the Orvex raises 51h with its tick increment";
}

TEST_F(DosTest, IdleWithoutAHostAdvancesTheClockAndEndsAWaitForAKeyThatCannotCome) {
    dos.idle(WaitingFor::Tick);
    EXPECT_EQ(machine.biosTicks, 1u);
    machine.pushKey(0x1C0D);
    EXPECT_NO_THROW(dos.idle(WaitingFor::Key));
    machine.keyboard.clear();
    // With no key waiting and no host to supply one, the wait could never end, so it terminates
    // the program instead of looping.
    EXPECT_THROW(dos.idle(WaitingFor::Key), Terminated);
}

}  // namespace
}  // namespace korve::platform
