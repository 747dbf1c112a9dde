// The sector, cluster, root directory and FAT transfers, and the fatal disk error.
#include "disk/transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "console/output.h"
#include "disk/disk_fixture.h"
#include "disk/geometry.h"
#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/faulty_volume.h"

namespace korve::test {
namespace {

// Size of one sector in the images made here. It has to agree with the bytesPerSector the tests
// put in the geometry, or expected and transferred ranges no longer line up.
constexpr std::size_t sectorBytes = 512;

// Every sector filled with its own number and a volume mark, so any sector read can be
// told apart from every other.
std::vector<std::uint8_t> markedVolume(std::uint16_t sectors, std::uint8_t mark) {
    std::vector<std::uint8_t> bytes(std::size_t{sectors} * sectorBytes);
    // Steps of four bytes divide 512 evenly, so a group never straddles two sectors. In sector
    // 1234 (0x04D2) each group reads D2 04, then the mark, then its own index from 0 to 127, so a
    // shift within the sector shows as well.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::size_t sector = i / sectorBytes;
        bytes[i] = static_cast<std::uint8_t>(sector & 0xFF);
        bytes[i + 1] = static_cast<std::uint8_t>(sector >> 8);
        bytes[i + 2] = mark;
        bytes[i + 3] = static_cast<std::uint8_t>(i % sectorBytes / 4);
    }
    return bytes;
}

// Copies out sectors first to first + count - 1. The range must lie inside the volume, since
// nothing checks the iterators.
std::vector<std::uint8_t> sectorsOf(const std::vector<std::uint8_t>& volume, std::size_t first, std::size_t count) {
    return {volume.begin() + static_cast<std::ptrdiff_t>(first * sectorBytes),
            volume.begin() + static_cast<std::ptrdiff_t>((first + count) * sectorBytes)};
}

// Sectors that differ between two images of the same size.
std::vector<std::size_t> changedSectors(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    std::vector<std::size_t> changed;
    // The size of the first image bounds the loop, so the second must be at least as long.
    for (std::size_t s = 0; s * sectorBytes < before.size(); ++s)
        if (sectorsOf(before, s, 1) != sectorsOf(after, s, 1)) changed.push_back(s);
    return changed;
}

// Consecutive numbers in the form changedSectors returns them: range(4, 15) is 4 to 18.
std::vector<std::size_t> range(std::size_t first, std::size_t count) {
    std::vector<std::size_t> result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = first + i;
    return result;
}

class TransfersTest : public DiskTest {
protected:
    // A made-up layout over a marked volume on B:.
    platform::MemoryVolume& mountMarked() {
        // A: holds a different mark and only 200 sectors, so a transfer that ignores the drive
        // number brings back 0xA0 marks or runs past the end.
        mount(markedVolume(200, 0xA0), 0);
        platform::MemoryVolume& volume = mount(markedVolume(2000, 0xB0), 1);
        // The geometry is set by hand because the marked bytes hold no boot sector to load it
        // from. The FAT copies take sectors 4 to 18, the root directory 60 to 67, and data starts
        // at 100; the gaps make a transfer that strays from its area visible.
        VolumeGeometry& g = p.geometry;
        g.drive = 1;
        g.bytesPerSector = 512;
        g.sectorsPerCluster = 4;
        g.firstFatSector = 4;
        g.fatCount = 3;
        g.sectorsPerFat = 5;
        g.firstRootSector = 60;
        g.rootDirSectors = 8;
        g.firstDataSector = 100;
        return volume;
    }
};

TEST_F(TransfersTest, ReadSectorFillsOneSectorOfTheDrive) {
    const auto& volume = mountMarked();
    // The fill has to come before the read: it is what shows that the bytes after the first sector
    // were left alone.
    std::fill(p.sectorBuffer.begin(), p.sectorBuffer.end(), 0x77);
    // Above 255, so both bytes of the sector number count, and past the 200 sectors of A:, so only
    // B: can supply it.
    p.position.currentSector = 1234;
    readSector(p);
    EXPECT_EQ(std::vector<std::uint8_t>(p.sectorBuffer.begin(), p.sectorBuffer.begin() + sectorBytes),
              sectorsOf(volume.bytes(), 1234, 1));
    // What the read did not fill keeps its older contents.
    EXPECT_TRUE(std::all_of(p.sectorBuffer.begin() + sectorBytes, p.sectorBuffer.end(),
                            [](std::uint8_t b) { return b == 0x77; }));
}

// Each write sends back exactly the sectors its read brought in.
struct MirrorCase {
    const char* name;
    std::function<void(Program&)> read;
    std::function<void(Program&)> write;
    std::size_t firstSector;
    std::size_t sectors;
    // Checked after the read and before the write. Only the cluster read is expected to move it
    // from 77.
    std::uint16_t currentSectorAfter;
};

TEST_F(TransfersTest, WritesMirrorTheirReads) {
    const MirrorCase cases[] = {
        {"sector", readSector, writeSector, 77, 1, 77},
        // Cluster 10 is 8 clusters of 4 sectors past the data start; readCluster moves
        // currentSector there.
        {"cluster", readCluster, writeCluster, 132, 4, 132},
        {"root directory", readRootDirectory, writeRootDirectory, 60, 8, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mounted anew for each case, so the sectors changed by one write are not there for the
        // next; the position is set again because readCluster moves it.
        auto& volume = mountMarked();
        p.position.currentSector = 77;
        p.position.currentCluster = 10;
        c.read(p);
        const std::size_t bytes = c.sectors * sectorBytes;
        EXPECT_EQ(std::vector<std::uint8_t>(p.sectorBuffer.begin(), p.sectorBuffer.begin() + bytes),
                  sectorsOf(volume.bytes(), c.firstSector, c.sectors));
        EXPECT_EQ(p.position.currentSector, c.currentSectorAfter);

        // A copy, not a reference: the write below changes the volume's own bytes.
        const auto before = volume.bytes();
        // XOR with a nonzero value changes every byte, so each sector written must differ from its
        // old contents. The whole buffer is changed, not just the part read, so a write that runs
        // too long also appears in changedSectors.
        for (std::size_t i = 0; i < p.sectorBuffer.size(); ++i) p.sectorBuffer[i] ^= 0x5A;
        c.write(p);
        EXPECT_EQ(changedSectors(before, volume.bytes()), range(c.firstSector, c.sectors));
        EXPECT_EQ(sectorsOf(volume.bytes(), c.firstSector, c.sectors),
                  std::vector<std::uint8_t>(p.sectorBuffer.begin(), p.sectorBuffer.begin() + bytes));
    }
}

TEST_F(TransfersTest, WriteFatWritesEveryCopy) {
    auto& volume = mountMarked();
    readFat(p);
    // One FAT copy: the geometry's five sectors per FAT, sectors 4 to 8 for the first copy.
    const std::size_t fatBytes = 5 * sectorBytes;
    EXPECT_EQ(std::vector<std::uint8_t>(fatBlock.begin(), fatBlock.begin() + fatBytes), sectorsOf(volume.bytes(), 4, 5));

    const auto before = volume.bytes();
    // Inverting changes every byte, so no rewritten sector can pass for an untouched one.
    for (auto& b : fatBlock) b = static_cast<std::uint8_t>(~b);
    writeFat(p);
    // Three copies of five sectors, back to back: 4 to 18 and nothing outside them.
    EXPECT_EQ(changedSectors(before, volume.bytes()), range(4, 15));
    const std::vector<std::uint8_t> expected(fatBlock.begin(), fatBlock.begin() + fatBytes);
    // The copies start at sectors 4, 9 and 14.
    for (std::size_t copy = 0; copy < 3; ++copy)
        EXPECT_EQ(sectorsOf(volume.bytes(), 4 + copy * 5, 5), expected) << "copy " << copy;
}

// Each write is on stable storage before the program goes on: one flush after all of its
// transfers (the FAT's three copies together), none after a read.
TEST_F(TransfersTest, EachWriteIsFlushedOnceAfterAllItsTransfers) {
    struct Case {
        const char* name;
        std::function<void(Program&)> write;
        std::size_t transfers;
    };
    for (const Case& c : {Case{"sector", writeSector, 1}, Case{"cluster", writeCluster, 1},
                          Case{"root directory", writeRootDirectory, 1}, Case{"FAT", writeFat, 3}}) {
        SCOPED_TRACE(c.name);
        // Called for its geometry; the volume it puts on drive 1 is replaced just below.
        mountMarked();
        auto faulty = std::make_unique<FaultyVolume>(markedVolume(2000, 0xC0));
        // Taken before the pointer is moved away. Moving a unique_ptr leaves the object where it
        // is, so the reference stays good while the machine keeps the volume mounted.
        const FaultyVolume& volume = *faulty;
        ASSERT_EQ(machine.mount(1, std::move(faulty), "flushed.img", false), std::nullopt);
        p.position.currentSector = 77;
        p.position.currentCluster = 10;
        // The reads fill both buffers for the writes and, with the check below, show that reading
        // causes no flush.
        readSector(p);
        readFat(p);
        EXPECT_TRUE(volume.flushedAfter.empty());
        c.write(p);
        EXPECT_EQ(volume.writtenAt.size(), c.transfers);
        // Each element is the number of writes done when a flush came. The FAT must give {3}; a
        // flush after each copy would give {1, 2, 3}.
        EXPECT_EQ(volume.flushedAfter, std::vector<std::size_t>{c.transfers});
    }
}

// An erased file brought back with the transfers: the directory entry restored, the chain
// linked in the FatBuffer and written. fsck.fat finds no damage (it reads differing FAT
// copies as damage) and mtools reads the file.
TEST_F(TransfersTest, FatWrittenBackIsWholeForTheFatTools) {
    host::VolumeBuilder builder(host::VolumeLayout{});
    builder.addTextFile("", "KEEP.TXT", "kept\r\n");
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of a file erased and brought back.\r\n";
    const std::uint16_t first = builder.addErasedTextFile("", "LOST.TXT", text);
    // Rounds up to whole clusters of 512 bytes: the text is 1750 bytes, so it takes 4. More than
    // two are required so that the chain has a link in its middle.
    const std::uint16_t clusters = static_cast<std::uint16_t>((text.size() + 511) / 512);
    ASSERT_GT(clusters, 2);
    auto& volume = mount(builder.image());
    loadGeometry(p);

    readRootDirectory(p);
    // An 11-byte directory name, padded with blanks and without the dot, whose first byte 0xE5
    // marks the entry as erased. The hex escape ends at the O only because O is not a hex digit.
    const std::string name = "\xE5OST    TXT";
    const std::vector<std::uint8_t> erased(name.begin(), name.end());
    auto entry = std::search(p.sectorBuffer.begin(), p.sectorBuffer.begin() + p.geometry.rootDirBytes,
                              erased.begin(), erased.end());
    // Must stop the test here, because the next statement writes through the iterator.
    ASSERT_NE(entry, p.sectorBuffer.begin() + p.geometry.rootDirBytes);
    *entry = 'L';
    writeRootDirectory(p);
    readFat(p);
    // Relinks the file as one unbroken run from its first cluster. With four clusters, first
    // points to first + 1, that to first + 2, that to first + 3, and the last holds 0x0FFF, the
    // FAT12 end of chain.
    for (std::uint16_t i = 0; i < clusters; ++i)
        setFatEntry(p, static_cast<std::uint16_t>(first + i),
                    static_cast<std::uint16_t>(i + 1 < clusters ? first + i + 1 : 0x0FFF));
    writeFat(p);

    const auto& image = volume.bytes();
    // Stands before the skip, so the copies are compared even where the FAT tools are not
    // installed.
    EXPECT_EQ(sectorsOf(image, 1, 9), sectorsOf(image, 10, 9)) << "the FAT copies differ";
    if (!requireTool("fsck.fat") || !requireTool("mtype")) GTEST_SKIP() << "FAT tools not installed";
    TempDir folder;
    const auto checked = fsckImage(folder, image, "recovered.img");
    EXPECT_EQ(checked.status, 0) << checked.output;
    const auto typed = runCommand("mtype -i '" + (folder.path() / "recovered.img").string() + "' ::LOST.TXT");
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(typed.output, text);
}

class FatalTest : public DiskTest {
protected:
    // The message is written on line 24; the two line ends of the report and the one of
    // the exit scroll the main screen three times, so it ends on line 21 with the cursor at
    // the start of line 24.
    void expectFatal(const std::string& code) {
        EXPECT_EQ(line(21), "FATAL ERROR #" + code);
        EXPECT_EQ(line(22), "");
        EXPECT_EQ(line(23), "");
        EXPECT_EQ(line(24), "");
        EXPECT_EQ(machine.screen.cursorRow, 23);
        EXPECT_EQ(machine.screen.cursorColumn, 0);
        EXPECT_EQ(machine.terminateCount, 1u);
    }
};

TEST_F(FatalTest, DiskFatalShowsTheCodeAndEndsTheProgram) {
    for (int code : {0, 2, 255}) {
        SCOPED_TRACE(code);
        // A new machine for each code, since the screen text and terminateCount would otherwise
        // carry over from the previous pass.
        platform::Machine fresh;
        Program program{fresh.services()};
        prepare(program, fatBlock);
        // Hidden first, so that the visible cursor checked at the end is the work of diskFatal.
        cursorOff(program);
        ASSERT_TRUE(fresh.screen.cursorHidden());

        EXPECT_THROW(diskFatal(program, static_cast<std::uint8_t>(code)), platform::Terminated);

        std::string text = fresh.screen.rowText(20);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0: the text becomes
        // empty and the comparison fails without an exception.
        text.erase(text.find_last_not_of(' ') + 1);
        EXPECT_EQ(text, "FATAL ERROR #" + std::to_string(code));
        for (int row = 21; row < 25; ++row) EXPECT_EQ(fresh.screen.rowText(row), std::string(80, ' ')) << row;
        EXPECT_EQ(fresh.screen.cursorRow, 23);
        EXPECT_EQ(fresh.screen.cursorColumn, 0);
        EXPECT_FALSE(fresh.screen.cursorHidden());
        EXPECT_FALSE(fresh.speaker.tones.empty()) << "no error sound";
        EXPECT_EQ(fresh.terminateCount, 1u);
    }
}

// A volume whose host file fails every write.
class FailingWrites final : public platform::Volume {
public:
    explicit FailingWrites(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        // Refuses a range that runs past the end before copying anything.
        if (offset + into.size() > bytes_.size()) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    }
    // Fails without touching the bytes, while reads go on working.
    bool write(std::uint64_t, std::span<const std::uint8_t>) override { return false; }

private:
    std::vector<std::uint8_t> bytes_;
};

TEST_F(FatalTest, WriteToWriteProtectedDriveReportsZero) {
    mount(markedVolume(100, 1), 0, true);
    p.geometry.drive = 0;
    // Well inside the 100 sectors, so the write protection is the only thing that can stop the
    // write.
    p.position.currentSector = 5;
    EXPECT_THROW(writeSector(p), platform::Terminated);
    expectFatal("0");
}

TEST_F(FatalTest, FailedTransfersReportTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(Program&)> transfer;
        std::string code;
    };
    // The volumes have sectors 0 to 99, so 100 is the first one missing. Cluster 24 starts at 10 +
    // (24 - 2) * 4 = 98, so its first half exists and its second does not. The root directory of
    // 33 sectors would end at sector 37, inside the volume, so its code comes from the buffer
    // limit and not from the end of the disk.
    const Case cases[] = {
        {"sector beyond the end", [](Program& q) { q.position.currentSector = 100; readSector(q); }, "8"},
        {"cluster running past the end",
         [](Program& q) {
             q.position.currentCluster = 24;  // sectors 98 to 101
             readCluster(q);
         },
         "8"},
        {"drive without a volume", [](Program& q) { q.geometry.drive = 7; readSector(q); }, "2"},
        // More than the SectorBuffer holds is refused, not read past its end.
        {"root directory bigger than the buffer", [](Program& q) { q.geometry.rootDirSectors = 33; readRootDirectory(q); },
         "12"},
        {"host write error", [](Program& q) { q.geometry.drive = 1; writeFat(q); }, "12"},
        // Written, but not on stable storage: the write failed.
        {"host sync error", [](Program& q) { q.geometry.drive = 2; writeSector(q); }, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Machine fresh;
        Program program{fresh.services()};
        prepare(program, fatBlock);
        ASSERT_EQ(fresh.mount(0, std::make_unique<platform::MemoryVolume>(markedVolume(100, 1)), "a", false),
                  std::nullopt);
        ASSERT_EQ(fresh.mount(1, std::make_unique<FailingWrites>(markedVolume(100, 2)), "b", false), std::nullopt);
        auto unsynced = std::make_unique<FaultyVolume>(markedVolume(100, 3));
        // Makes the first flush fail while the write before it succeeds.
        unsynced->flushes = {true};
        ASSERT_EQ(fresh.mount(2, std::move(unsynced), "c", false), std::nullopt);
        // Filled in before the transfer runs, so a case can override the drive or the root
        // directory size in its own lambda.
        VolumeGeometry& g = program.geometry;
        g.bytesPerSector = 512;
        g.sectorsPerCluster = 4;
        g.firstFatSector = 1;
        g.fatCount = 2;
        g.sectorsPerFat = 2;
        g.firstRootSector = 5;
        g.rootDirSectors = 4;
        g.firstDataSector = 10;

        EXPECT_THROW(c.transfer(program), platform::Terminated);
        std::string text = fresh.screen.rowText(20);
        text.erase(text.find_last_not_of(' ') + 1);
        EXPECT_EQ(text, "FATAL ERROR #" + c.code);
        EXPECT_EQ(fresh.terminateCount, 1u);
    }
}

}  // namespace
}  // namespace korve::test
