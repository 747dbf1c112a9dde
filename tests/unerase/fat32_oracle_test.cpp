// Un-erase on FAT32 volumes made by mkfs.fat, filled by mcopy and emptied by mdel and
// mdeltree, recovered by KORVE headless and judged by fsck.fat (FSInfo's free count among
// what it checks) and mtype: files past cluster 65535 in the root and in sub-directories,
// an erased sub-directory, a first cluster whose high word the deleter cleared, a first
// cluster taken since, and the order in which the sectors are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fat_oracle.h"
#include "support/hollow_file.h"
#include "support/program_run.h"
#include "support/recording_volume.h"
#include "support/wide_image.h"
#include "support/wide_images.h"
#include "unerase/fat_image.h"

namespace korve::test {
namespace {

struct Fat32Format {
    const char* name;
    const char* mkfs;       // options besides -F 32
    unsigned kilobytes;     // the image's size
    unsigned fillerMegabytes;  // enough to put the files copied after it past cluster 65535
};
void PrintTo(const Fat32Format& format, std::ostream* out) { *out << format.name; }

const Fat32Format smallClusters{"Of64MbInOneSectorClusters", "-s 1", 65536, 40};

class Fat32Unerase : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mdeltree", "mmd", "mtype", "mshowfat"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
    }

    void make(const Fat32Format& format) {
        ASSERT_EQ(quiet("rm -f " + quoted() + " && mkfs.fat -F 32 " + std::string(format.mkfs) + " -C " + quoted() + " " +
                        std::to_string(format.kilobytes)),
                  0);
        layout = parseFsckLayout(runCommand("fsck.fat -n -v " + quoted() + " 2>&1").output);
        ASSERT_GT(layout.clusterCount, 0xFFFF);
        // Zeros that take clusters; the image stays sparse. A file holds less than 4 GB: past
        // that, FILLER2.BIN and on take the rest.
        constexpr unsigned largestFiller = 4000;
        for (unsigned left = format.fillerMegabytes, number = 1; left != 0; ++number) {
            const unsigned megabytes = std::min(left, largestFiller);
            const std::string name = number == 1 ? "FILLER.BIN" : "FILLER" + std::to_string(number) + ".BIN";
            ASSERT_NO_THROW(addHollowFile(image(), name, std::uint64_t{megabytes} << 20));
            left -= megabytes;
        }
    }

    std::string quoted() const { return "'" + image() + "'"; }
    std::string image() const { return (dir.path() / "fat32.img").string(); }
    int quiet(const std::string& command) { return runCommand(command + " >/dev/null 2>&1").status; }
    void tool(const std::string& command) {
        ASSERT_EQ(runCommand(command + " -i " + quoted() + " 2>&1").status, 0) << command;
    }
    void copyIn(const std::vector<std::uint8_t>& data, const std::string& name) {
        const std::string source = (dir.path() / "source").string();
        writeWholeFile(source, data);
        ASSERT_EQ(quiet("mcopy -i " + quoted() + " '" + source + "' '" + name + "'"), 0) << name;
    }
    std::uint32_t firstClusterOf(const std::string& name) const {
        const std::vector<std::uint32_t> chain = mshowfatChain(image(), name);
        return chain.empty() ? 0 : chain.front();
    }

    // Runs KORVE on the image file with the keys; the status line.
    std::string korve(const std::string& keys) {
        ProgramRun run;
        auto volume = openImage(image());
        if (!volume) {
            ADD_FAILURE() << "the image does not open";
            return {};
        }
        run.withOwnVolume(std::move(volume));
        EXPECT_TRUE(run.run(keys));
        EXPECT_EQ(run.frontend->keysLeft(), 0u);
        lastScreen = run.screenText();
        return run.row(24);
    }

    bool imageIs(const std::filesystem::path& copy) const {
        return runCommand("cmp '" + copy.string() + "' " + quoted() + " && echo same").output == "same\n";
    }
    std::filesystem::path snapshot(const std::string& name) const {
        const auto copy = dir.path() / name;
        runCommand("cp --sparse=always " + quoted() + " '" + copy.string() + "'");
        return copy;
    }

    // Where the erased entry of that name (its first character aside) lies in the directory
    // cluster, as a deleter left it.
    std::uint64_t erasedEntryIn(std::uint32_t directoryCluster, const std::string& name11) const {
        const std::uint64_t start = clusterOffset(layout, directoryCluster);
        std::ifstream in(image(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        std::vector<char> bytes(static_cast<std::size_t>(layout.bytesPerCluster));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32)
            if (static_cast<std::uint8_t>(bytes[at]) == 0xE5 && std::string(&bytes[at + 1], 10) == name11.substr(1))
                return start + at;
        ADD_FAILURE() << "no erased entry " << name11;
        return 0;
    }
    // Pointed just before an erased file's first cluster, the next file copied in takes its
    // clusters.
    void allocateNextFrom(std::uint32_t cluster) const { ASSERT_TRUE(setNextFreeHint(image(), cluster - 1)); }
    // What many deleters do and mtools does not: the first cluster's high word cleared.
    void clearHighWord(std::uint64_t entry) const { patch(image(), entry + 20, {0, 0}); }
    std::vector<std::uint8_t> bytesAt(std::uint64_t offset, std::size_t length) const {
        return readBytesAt(image(), offset, length);
    }

    // The same over a volume that records its writes, the image then written back; the writes.
    std::vector<RecordingVolume::Write> korveRecorded(const std::string& keys) {
        ProgramRun run;
        auto volume = std::make_unique<RecordingVolume>(readWholeFile(image()));
        const RecordingVolume& recorded = *volume;
        run.withOwnVolume(std::move(volume));
        EXPECT_TRUE(run.run(keys));
        EXPECT_EQ(run.row(24), "*** FILE RECOVERY COMPLETE ***");
        writeWholeFile(image(), recorded.bytes());
        return recorded.writes;
    }
    std::uint16_t bootWord(std::size_t offset) const {
        const std::vector<std::uint8_t> bytes = bytesAt(offset, 2);
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    // mkfs.fat puts a copy of FSInfo after the backup boot sector.
    std::uint64_t backupFsInfoOffset() const { return (bootWord(0x32) + 1ull) * layout.bytesPerSector; }

    TempDir dir;
    FsckLayout layout;
    std::string lastScreen;
};

class Fat32Formats : public Fat32Unerase, public ::testing::WithParamInterface<Fat32Format> {};

INSTANTIATE_TEST_SUITE_P(Volumes, Fat32Formats,
                         ::testing::Values(smallClusters, Fat32Format{"Of1Gb", "", 1048576, 300},
                                           Fat32Format{"Of4096ByteSectors", "-S 4096", 524288, 300},
                                           Fat32Format{"WithOneFat", "-s 1 -f 1", 65536, 40},
                                           // As tools that format large disks make them: the
                                           // un-erase reads a directory cluster whole.
                                           Fat32Format{"Of128KbClusters", "-S 4096 -s 32", 9437184, 8300},
                                           Fat32Format{"Of256KbClusters", "-S 4096 -s 64", 18874368, 16600}),
                         [](const auto& info) { return info.param.name; });

TEST_P(Fat32Formats, FilesPastCluster65535ComeBackWholeInTheRootAndInASubDirectory) {
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    const auto report = patterned(300000, 7), deep = patterned(100000 + 123, 9), single = patterned(1, 3);
    tool("mmd ::SUB");
    ASSERT_NO_FATAL_FAILURE(copyIn(patterned(100, 1), "::KEEP.TXT"));
    ASSERT_NO_FATAL_FAILURE(copyIn(report, "::REPORT.TXT"));
    ASSERT_NO_FATAL_FAILURE(copyIn(single, "::SINGLE.TXT"));
    ASSERT_NO_FATAL_FAILURE(copyIn(deep, "::SUB/DEEP.TXT"));
    ASSERT_GT(firstClusterOf("::REPORT.TXT"), 0xFFFFu);
    ASSERT_GT(firstClusterOf("::SUB/DEEP.TXT"), 0xFFFFu);
    tool("mdel ::REPORT.TXT ::SINGLE.TXT ::SUB/DEEP.TXT");
    ASSERT_EQ(mtype(image(), "::REPORT.TXT"), "");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"xeport.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"single.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"sub\" RET \"DEEP.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");

    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::XEPORT.TXT") == asText(report));
    EXPECT_TRUE(mtype(image(), "::SINGLE.TXT") == asText(single));
    EXPECT_TRUE(mtype(image(), "::SUB/DEEP.TXT") == asText(deep));
    EXPECT_TRUE(mtype(image(), "::KEEP.TXT") == asText(patterned(100, 1)));
}

TEST_P(Fat32Formats, ASubDirectoryRemovedByMdeltreeComesBackAndThenItsFiles) {
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    const auto first = patterned(10, 4), second = patterned(70000, 5);
    tool("mmd ::OLD");
    ASSERT_NO_FATAL_FAILURE(copyIn(first, "::OLD/FIRST.TXT"));
    ASSERT_NO_FATAL_FAILURE(copyIn(second, "::OLD/SECOND.BIN"));
    ASSERT_GT(firstClusterOf("::OLD"), 0xFFFFu);
    tool("mdeltree ::OLD");

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"OLD\" RET \"FIRST.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"OLD\" RET \"SECOND.BIN\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::OLD/FIRST.TXT") == asText(first));
    EXPECT_TRUE(mtype(image(), "::OLD/SECOND.BIN") == asText(second));
}

// With its high word as mtools left it or cleared (the low word's cluster then the filler's),
// an entry whose first cluster a later file took has no free start left.
TEST_F(Fat32Unerase, AFileWhoseFirstClusterALaterFileTookIsRefusedAndTheImageStaysAsItWas) {
    for (const bool highWordCleared : {false, true}) {
        SCOPED_TRACE(highWordCleared ? "high word cleared" : "high word kept");
        ASSERT_NO_FATAL_FAILURE(make(smallClusters));
        tool("mmd ::SUB");
        ASSERT_NO_FATAL_FAILURE(copyIn(patterned(20000, 3), "::OLD.TXT"));
        const std::uint32_t old = firstClusterOf("::OLD.TXT");
        tool("mdel ::OLD.TXT");
        allocateNextFrom(old);
        // In the sub-directory, so that it takes the erased file's clusters but not its entry.
        ASSERT_NO_FATAL_FAILURE(copyIn(patterned(1000, 4), "::SUB/NEW.TXT"));
        ASSERT_EQ(firstClusterOf("::SUB/NEW.TXT"), old);
        if (highWordCleared) clearHighWord(erasedEntryIn(2, "OLD     TXT"));
        const auto before = snapshot("before.img");

        EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD.TXT\" RET"), "** CAN'T RECOVER THE FILE!!! **");
        EXPECT_TRUE(imageIs(before));
        if (!highWordCleared) expectFsckClean(image());
    }
}

// The deleter cleared the high word: the clusters of the entry's low word that are free
// are where the file may begin.
TEST_F(Fat32Unerase, AClearedHighWordIsFoundAgainAmongTheFreeClustersOfItsLowWord) {
    ASSERT_NO_FATAL_FAILURE(make(smallClusters));
    const auto report = patterned(50000, 6);
    ASSERT_NO_FATAL_FAILURE(copyIn(report, "::REPORT.TXT"));
    const std::uint32_t start = firstClusterOf("::REPORT.TXT");
    ASSERT_GT(start, 0xFFFFu);
    ASSERT_GT(start + 0x10000, layout.clusterCount + 1) << "no third candidate above the volume";
    tool("mdel ::REPORT.TXT");
    clearHighWord(erasedEntryIn(2, "REPORT  TXT"));
    const auto erased = snapshot("erased.img");

    // The filler keeps the cluster of the low word alone in use: one candidate is left.
    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"report.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));

    // With the filler gone too, both are free: the user tells them apart by their data.
    runCommand("cp --sparse=always '" + erased.string() + "' " + quoted());
    tool("mdel ::FILLER.BIN");
    const auto bothFree = snapshot("both.img");
    const std::string listing = "RET F5 \"y\" \"n\" \"report.txt\" RET";
    for (const char* wrong : {"3", "0", "x", ""}) {
        SCOPED_TRACE(std::string("typed ") + wrong);
        EXPECT_EQ(korve(listing + " \"" + wrong + "\" RET"), "** BAD CLUSTER NUMBER **");
        EXPECT_TRUE(imageIs(bothFree));
    }
    std::string firstBytes, printable;
    for (std::size_t i = 0; i < 16; ++i) {
        firstBytes += hex8(report[i]).substr(6) + " ";
        printable += report[i] >= 0x20 && report[i] <= 0x7E ? char(report[i]) : '.';
    }
    // The question, as the user sees it before answering: the cluster holding data first,
    // then the filler's cluster of the low word, which was never written.
    EXPECT_EQ(korve(listing), "");
    EXPECT_TRUE(imageIs(bothFree));
    EXPECT_NE(lastScreen.find("02 Free Clusters May Be Where The File Begins"), std::string::npos) << lastScreen;
    EXPECT_NE(lastScreen.find("\n01. " + hex8(start) + "h " + firstBytes + printable + "\n"), std::string::npos)
        << lastScreen;
    std::string zeros;
    for (std::size_t i = 0; i < 16; ++i) zeros += "00 ";
    EXPECT_NE(lastScreen.find("\n02. " + hex8(start - 0x10000) + "h " + zeros + "(zeros)\n"), std::string::npos)
        << lastScreen;
    EXPECT_EQ(lastScreen.find("\n03. "), std::string::npos) << lastScreen;
    EXPECT_EQ(korve(listing + " \"1\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));
}

// An erased sub-directory whose high word was cleared: of the free clusters with its low
// word, the one whose "." entry names it is its own, and no question is asked.
TEST_F(Fat32Unerase, AClearedHighWordOfASubDirectoryIsTheClusterWhoseDotEntryNamesIt) {
    ASSERT_NO_FATAL_FAILURE(make(smallClusters));
    const auto inside = patterned(3000, 8);
    tool("mmd ::OLD");
    ASSERT_NO_FATAL_FAILURE(copyIn(inside, "::OLD/INSIDE.TXT"));
    ASSERT_GT(firstClusterOf("::OLD"), 0xFFFFu);
    tool("mdeltree ::OLD");
    tool("mdel ::FILLER.BIN");
    clearHighWord(erasedEntryIn(2, "OLD        "));

    EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"OLD\" RET"), "*** FILE RECOVERY COMPLETE ***");
    EXPECT_EQ(lastScreen.find("Free Clusters May Be"), std::string::npos) << lastScreen;
    EXPECT_EQ(korve("RET F5 \"y\" \"y\" \"OLD\" RET \"INSIDE.TXT\" RET"), "*** FILE RECOVERY COMPLETE ***");
    expectFsckClean(image());
    EXPECT_TRUE(mtype(image(), "::OLD/INSIDE.TXT") == asText(inside));
}

// Where a write landed: a FAT copy (0, 1, ...), FSInfo, or the data area.
constexpr int fsInfoWrite = -1, dataWrite = -2, elsewhere = -3;

struct WriteOrder {
    const char* name;
    const char* mkfs;
    std::uint16_t fatFlags;           // written at 28h; 0 mirrors every copy
    std::vector<int> copiesWritten;  // the FAT copies that get the chain
};

// Every FAT copy (or the active one alone when mirroring is off) before FSInfo, FSInfo
// before the directory cluster that holds the entry, and nothing else written.
TEST_F(Fat32Unerase, TheFatCopiesAreWrittenBeforeFsInfoAndFsInfoBeforeTheEntry) {
    for (const WriteOrder& order : {WriteOrder{"two mirrored FATs", "-s 1", 0, {0, 1}},
                                    WriteOrder{"one FAT", "-s 1 -f 1", 0, {0}},
                                    WriteOrder{"the second FAT active alone", "-s 1", 0x81, {1}}}) {
        SCOPED_TRACE(order.name);
        ASSERT_NO_FATAL_FAILURE(make(Fat32Format{order.name, order.mkfs, 65536, 40}));
        patch(image(), 0x28, {std::uint8_t(order.fatFlags), 0});
        // Of 2048 clusters: its chain fills 16 FAT sectors.
        const auto report = patterned(1 << 20, 5);
        ASSERT_NO_FATAL_FAILURE(copyIn(report, "::REPORT.TXT"));
        tool("mdel ::REPORT.TXT");
        const std::uint64_t fsInfo = fsInfoOffset(image());

        const auto writes = korveRecorded("RET F5 \"y\" \"n\" \"report.txt\" RET");
        const std::uint64_t sectorBytes = layout.bytesPerSector;
        std::vector<int> places;
        std::vector<std::vector<std::uint64_t>> fatSectors(2);
        std::vector<std::size_t> fatWrites(2);
        for (const RecordingVolume::Write& write : writes) {
            const std::uint64_t sector = write.offset / sectorBytes;
            const long fatSector = static_cast<long>(sector) - layout.firstFatSector;
            int place = elsewhere;
            if (write.offset == fsInfo && write.length == sectorBytes) {
                place = fsInfoWrite;
            } else if (static_cast<long>(sector) >= layout.firstDataSector) {
                place = dataWrite;
                EXPECT_EQ(write.offset, clusterOffset(layout, 2)) << "the root's cluster that holds the entry";
            } else if (fatSector >= 0 && fatSector < layout.fatCount * layout.sectorsPerFat) {
                place = static_cast<int>(fatSector / layout.sectorsPerFat);
                for (std::uint64_t i = 0; i < write.length / sectorBytes; ++i)
                    fatSectors[static_cast<std::size_t>(place)].push_back(
                        static_cast<std::uint64_t>(fatSector % layout.sectorsPerFat) + i);
                ++fatWrites[static_cast<std::size_t>(place)];
            }
            if (places.empty() || places.back() != place) places.push_back(place);
        }
        std::vector<int> expected = order.copiesWritten;
        if (order.copiesWritten.size() > 1) expected = {0, 1};
        expected.push_back(fsInfoWrite);
        expected.push_back(dataWrite);
        // Mirrored copies are written sector by sector, each to every copy: the places
        // alternate, so only their order against FSInfo and the entry is compared.
        std::vector<int> fatFirst;
        for (const int place : places)
            if (place < 0 || std::find(fatFirst.begin(), fatFirst.end(), place) == fatFirst.end()) fatFirst.push_back(place);
        EXPECT_EQ(fatFirst, expected);
        EXPECT_EQ(std::find(places.begin(), places.end(), fsInfoWrite) + 2, places.end()) << "FSInfo, then the entry last";
        for (const int copy : {0, 1}) {
            const bool written = std::find(order.copiesWritten.begin(), order.copiesWritten.end(), copy) !=
                                 order.copiesWritten.end();
            EXPECT_EQ(fatSectors[static_cast<std::size_t>(copy)].empty(), !written) << "copy " << copy;
            // Consecutive FAT sectors go in one transfer: the host makes each write durable
            // before the next, a sector at a time would take it as long as a copy of the file.
            if (written) {
                EXPECT_LT(fatWrites[static_cast<std::size_t>(copy)] * 4, fatSectors[static_cast<std::size_t>(copy)].size());
            }
        }
        if (order.copiesWritten.size() == 2) {
            EXPECT_EQ(fatSectors[0], fatSectors[1]);
        }
        if (order.fatFlags == 0) {
            expectFsckClean(image());
            EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));
        }
    }
}

struct FsInfoCase {
    const char* name;
    std::size_t offset;     // of the field patched in FSInfo, before the erasure's recovery
    std::uint32_t value;    // put there; 0 for a count left as mtools wrote it
    bool lowered;           // whether the free count then follows the clusters taken
};

// A valid FSInfo's free count goes down by the clusters the chain took; a sector that is no
// FSInfo or a count that cannot be right is left as it was. The next-free hint and the copy
// after the backup boot sector, which fsck.fat does not compare, are never written.
TEST_F(Fat32Unerase, FsInfosFreeCountFollowsTheClustersTakenWhereItIsOneToTrust) {
    for (const FsInfoCase& c : {FsInfoCase{"as mtools left it", 488, 0, true},
                                FsInfoCase{"a free count not known", 488, 0xFFFFFFFF, false},
                                FsInfoCase{"a free count above the volume's clusters", 488, 0, false},
                                FsInfoCase{"no lead signature", 0, 0x41615253, false},
                                FsInfoCase{"no structure signature", 484, 0x61417273, false},
                                FsInfoCase{"no trail signature", 508, 0xAA550001, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(smallClusters));
        const auto report = patterned(30000, 5);
        ASSERT_NO_FATAL_FAILURE(copyIn(report, "::REPORT.TXT"));
        tool("mdel ::REPORT.TXT");
        const std::uint64_t fsInfo = fsInfoOffset(image());
        std::uint32_t value = c.value;
        if (!c.lowered && value == 0) value = static_cast<std::uint32_t>(layout.clusterCount + 1);
        if (value != 0)
            patch(image(), fsInfo + c.offset,
                  {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)});
        const std::vector<std::uint8_t> before = bytesAt(fsInfo, layout.bytesPerSector);
        const std::vector<std::uint8_t> backup = bytesAt(backupFsInfoOffset(), layout.bytesPerSector);

        EXPECT_EQ(korve("RET F5 \"y\" \"n\" \"report.txt\" RET"), "*** FILE RECOVERY COMPLETE ***");
        std::vector<std::uint8_t> expected = before;
        if (c.lowered) {
            const auto free = static_cast<std::uint32_t>(before[488] | before[489] << 8 | before[490] << 16 |
                                                         std::uint32_t{before[491]} << 24);
            const auto taken = static_cast<std::uint32_t>((report.size() + layout.bytesPerCluster - 1) / layout.bytesPerCluster);
            for (std::size_t i = 0; i < 4; ++i) expected[488 + i] = std::uint8_t((free - taken) >> (8 * i));
            expectFsckClean(image());
        }
        EXPECT_TRUE(bytesAt(fsInfo, layout.bytesPerSector) == expected);
        EXPECT_TRUE(bytesAt(backupFsInfoOffset(), layout.bytesPerSector) == backup);
        EXPECT_TRUE(mtype(image(), "::REPORT.TXT") == asText(report));
    }
}

}  // namespace
}  // namespace korve::test
