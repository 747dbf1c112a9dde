// Sector and file mode on FAT32 volumes of several layouts made by mkfs.fat and filled by
// mtools, driven by keys as a user drives them and judged by xxd, cmp -l, mshowfat and mtype:
// views, go to and its refusals, search and writes past sector and cluster 65535, and the
// chains of files in the root, in a sub-directory and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "support/fat32_cells.h"
#include "support/program_run.h"
#include "support/screen_fields.h"

namespace korve::test {
namespace {

// cmp -l prints byte values in octal, so expected values take the same form: 4Bh is 75, written
// 113. The largest byte, FFh, gives 377, which fits the buffer.
std::string octal(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// SetUp makes a new volume for every test, so a byte written by one test does not reach the next.
// The suites below are aliases of this one fixture: googletest keeps parameters by suite name, so
// an alias can be instantiated with its own set of layouts.
class Fat32Modes : public ::testing::TestWithParam<Fat32Cell> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and googletest then leaves out the test body, so no test
        // goes on with a null volume.
        for (const char* tool : {"fsck.fat", "mmd", "mdel", "mshowfat", "mtype", "xxd", "cmp"})
            if (!requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        volume = Fat32Volume::make(GetParam());
        ASSERT_TRUE(volume) << "mkfs.fat or mtools failed";
        far = volume->image->clustersOf("::FAR.BIN");
        // The tests index this chain up to far[9]; the ASSERT stops them before they could read
        // past its end.
        ASSERT_EQ(far.size(), 10u);
        // Cluster 65536 is the first that 16 bits cannot hold: cut to 16 bits it would read as 0.
        // A program that kept cluster numbers in a word would therefore show and read the wrong
        // place.
        ASSERT_GT(far.front(), 0xFFFFu);
    }

    // The image is opened anew for each run, so a run starts from the bytes the file holds at that
    // moment. The leading RET brings up the main menu, and the caller's keys begin there.
    ProgramRun run(const std::string& keys) {
        ProgramRun r;
        r.withOwnVolume(volume->image->open());
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns a ProgramRun.
        EXPECT_TRUE(r.run("RET " + keys));
        return r;
    }
    std::string xxd(std::uint32_t sector, std::size_t offset = 0) const {
        // 128 bytes are one block of the screen, so the result can be compared with shownBlock as
        // it is. A sector of 512 bytes has four such blocks.
        return volume->image->xxd(volume->byteOf(sector) + offset, 128);
    }
    // Line 23 of sector mode: the cluster a sector lies in (dashes before the data area and
    // in the slack after its last cluster) and the sector, both in full.
    std::string sectorLine(std::uint32_t sector) const {
        const auto data = static_cast<std::uint32_t>(volume->layout.firstDataSector);
        // The test against the data area comes first because the subtraction is unsigned and would
        // wrap for a sector before it. Cluster 0 then fails the range check below and gives
        // dashes. With 8 sectors to a cluster, the 17th sector after the first data sector gives
        // 17 / 8 + 2 = cluster 4.
        const std::uint32_t cluster = sector < data ? 0 : (sector - data) / volume->sectorsPerCluster() + 2;
        const bool inCluster = cluster >= 2 && cluster <= volume->lastCluster();
        return widePositionLine(inCluster ? numberWithHex(cluster) : "------------", numberWithHex(sector));
    }
    // cmp -l's words for each byte that changed since the snapshot: its place from 1 and the
    // old and new values in octal.
    std::vector<std::string> changesSince(const std::filesystem::path& before) const {
        // Reading with >> drops the spaces cmp pads its columns with, so one changed byte gives
        // exactly three words. A write that strayed elsewhere would add three more and break the
        // comparison.
        std::istringstream differences(runCommand("cmp -l '" + before.string() + "' " + volume->image->quoted()).output);
        return {std::istream_iterator<std::string>(differences), {}};
    }

    std::unique_ptr<Fat32Volume> volume;
    std::vector<std::uint32_t> far;
};

using Fat32SectorMode = Fat32Modes;

TEST_P(Fat32SectorMode, SectorsAndClustersPast65535AreShownAsXxdReadsThem) {
    const std::uint32_t total = static_cast<std::uint32_t>(volume->layout.totalSectors);
    {
        // FAR.BIN's third cluster, its second sector where a cluster has several, its second block.
        const std::uint32_t sector = volume->sectorOf(far[2]) + (volume->sectorsPerCluster() > 1 ? 1 : 0);
        ProgramRun shown = run("F3 F8 \"" + std::to_string(sector) + "\" RET PGDN");
        EXPECT_EQ(shownBlock(shown), xxd(sector, 128));
        EXPECT_EQ(shown.row(21), "") << "the blank line after the key card";
        EXPECT_EQ(shown.row(22), sectorLine(sector));
        EXPECT_EQ(shown.row(23), wideSizeLine(total));
        EXPECT_EQ(shown.errorSounds(), 0u);
    }
    {
        // The last sector is reached first, then the two numbers past it are refused: hence two
        // sounds, and a view still on sector total - 1. FFFFFFFFH is the largest number 32 bits
        // hold.
        ProgramRun last = run("F3 F8 \"" + std::to_string(total - 1) + "\" RET F8 \"" + std::to_string(total) +
                              "\" RET F8 \"FFFFFFFFH\" RET");
        EXPECT_EQ(last.errorSounds(), 2u);
        EXPECT_EQ(last.row(22), sectorLine(total - 1));
        EXPECT_EQ(shownBlock(last), xxd(total - 1));
    }
    {
        // END stays in the sector that go to cluster opened and moves to its last block, which
        // starts at byte 384 of a 512-byte sector and at byte 3968 of a 4096-byte one.
        ProgramRun cluster = run("F3 F4 \"" + std::to_string(far[0]) + "\" RET END");
        EXPECT_EQ(cluster.row(22), sectorLine(volume->sectorOf(far[0])));
        EXPECT_EQ(shownBlock(cluster), xxd(volume->sectorOf(far[0]), volume->layout.bytesPerSector - 128));
        EXPECT_EQ(cluster.errorSounds(), 0u);
    }
    {
        const std::uint32_t lastCluster = volume->lastCluster();
        // Clusters are numbered from 2, so 1 is refused just as the number after the last is. Both
        // refusals leave the view on the last cluster.
        ProgramRun edge = run("F3 F4 \"" + std::to_string(lastCluster) + "\" RET F4 \"" +
                              std::to_string(lastCluster + 1) + "\" RET F4 \"1\" RET");
        EXPECT_EQ(edge.errorSounds(), 2u);
        EXPECT_EQ(edge.row(22), sectorLine(volume->sectorOf(lastCluster)));
        EXPECT_EQ(shownBlock(edge), xxd(volume->sectorOf(lastCluster)));
    }
}

TEST_P(Fat32SectorMode, ASearchFromFarBinFindsTheNoteInTheSubDirectoryBeyondIt) {
    const std::vector<std::uint32_t> note = volume->image->clustersOf("::SUB/NOTE.TXT");
    ASSERT_EQ(note.size(), 1u);
    // The search runs forward from FAR.BIN, so the note must lie at a higher cluster to be found.
    ASSERT_GT(note.front(), far.back());
    // After F2 the search string is typed as text; file mode's tests type theirs as hex pairs.
    ProgramRun found = run("F3 F8 \"" + std::to_string(volume->sectorOf(far[0])) +
                           "\" RET F2 F5 \"KEPT FAR\" RET");
    EXPECT_EQ(found.row(22), sectorLine(volume->sectorOf(note.front())));
    // The note starts at the first byte of its cluster, so a place in its text is also the place
    // in the sector.
    EXPECT_EQ(found.program->position.blockPointer, Fat32Volume::noteText().find("KEPT FAR"));
    EXPECT_EQ(found.errorSounds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32SectorMode, ::testing::Values(sparse64M, sparse32G, sectors4K),
                         [](const auto& info) { return info.param.name; });

using Fat32SectorWrite = Fat32Modes;

TEST_P(Fat32SectorWrite, AByteWrittenInFarBinIsTheOneByteCmpFinds) {
    const auto before = volume->image->snapshot("before.img");
    const std::uint32_t sector = volume->sectorOf(far[3]);
    // DOWN moves 16 bytes and RIGHT one, so 4B lands at offset 17. F3 writes once \"y\" confirms
    // it.
    ProgramRun written = run("F3 F8 \"" + std::to_string(sector) + "\" RET DOWN RIGHT \"4B\" F3 \"y\"");
    // cmp runs while this run still exists, so the byte has to be in the image file by now, not
    // only after the volume is closed. cmp counts from 1, hence 17 + 1.
    EXPECT_EQ(written.errorSounds(), 0u);
    EXPECT_EQ(changesSince(before),
              (std::vector<std::string>{std::to_string(volume->byteOf(sector) + 17 + 1),
                                        octal(volume->far()[3 * volume->clusterBytes() + 17]), "113"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32SectorWrite, ::testing::Values(sparse64M, sectors4K, unmirrored),
                         [](const auto& info) { return info.param.name; });

// File mode's line 23: the cluster shown and those after it that fit, in eight hex digits.
std::string chainLine(const std::vector<std::uint32_t>& chain, std::size_t from) {
    std::string field;
    char number[16];
    // The field holds five numbers: 5 * 9 characters and 4 spaces make 49, which from column 21
    // end at column 69. From the tenth cluster of a chain of ten, one number is left.
    for (std::size_t i = from; i < chain.size() && i < from + 5; ++i) {
        std::snprintf(number, sizeof number, "%s%08Xh", field.empty() ? "" : " ", chain[i]);
        field += number;
    }
    return placed({{1, "Drive: A"}, {12, "Cluster: " + field}});
}

using Fat32FileMode = Fat32Modes;

TEST_P(Fat32FileMode, FarBinsFirstMiddleAndLastClustersHoldItsBytes) {
    const std::vector<std::uint8_t> data = volume->far();
    const std::size_t cb = volume->clusterBytes();
    {
        ProgramRun first = run("F4 \"far.bin\" RET");
        EXPECT_EQ(shownBlock(first), hexPairs(data, 0, 128));
        EXPECT_EQ(first.row(22), chainLine(far, 0));
        EXPECT_EQ(first.errorSounds(), 0u);
    }
    {
        // F4 reaches a cluster of the chain; one that is not the file's is refused.
        const std::vector<std::uint32_t> keep = volume->image->clustersOf("::KEEP1.TMP");
        ASSERT_EQ(keep.size(), 1u);
        // The go to KEEP1.TMP's cluster is refused with the one sound counted below, and must
        // leave both the cluster and the block reached by PGDN as they were, since F6 then prints
        // from there.
        ProgramRun middle = run("F4 \"FAR.BIN\" RET F4 \"" + std::to_string(far[5]) + "\" RET PGDN F4 \"" +
                                std::to_string(keep[0]) + "\" RET F6");
        EXPECT_EQ(shownBlock(middle), hexPairs(data, 5 * cb + 128, 128));
        EXPECT_EQ(middle.row(22), chainLine(far, 5));
        EXPECT_EQ(middle.errorSounds(), 1u);
        // The printed cluster is headed with its number in full, past the 16 bits, and its
        // listing begins with the cluster's first bytes.
        char header[64];
        std::snprintf(header, sizeof header, "\r\n%26sCLUSTER  %08Xh\r\n", "", far[5]);
        // The listing starts at offset 0000 although the screen stands on the second block: F6
        // prints from the start of the cluster, not from the block shown.
        std::string firstLine = "  0000   ";
        std::string characters;
        for (std::size_t i = 5 * cb; i < 5 * cb + 16; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", data[i]);
            firstLine += pair;
            // Bytes outside 20h to 7Eh are printed as a dot.
            characters += data[i] < 0x20 || data[i] >= 0x7F ? '.' : static_cast<char>(data[i]);
        }
        firstLine += "    " + characters + "\r\n";
        EXPECT_TRUE(middle.frontend->printed.starts_with(header + firstLine)) << middle.frontend->printed.substr(0, 120);
    }
    {
        // END goes to the end of the chain, not of the cluster, so the KP+ after it has nowhere to
        // go and gives the one sound.
        ProgramRun last = run("F4 \"FAR.BIN\" RET END KP+");
        EXPECT_EQ(shownBlock(last), hexPairs(data, 10 * cb - 128, 128)) << "the whole last cluster, past the size";
        EXPECT_EQ(last.row(22), chainLine(far, 9));
        EXPECT_EQ(last.errorSounds(), 1u) << "no cluster after the last";
    }
}

TEST_P(Fat32FileMode, AFileOfASubDirectoryAndAFileInPiecesFollowTheirChains) {
    {
        const std::vector<std::uint32_t> chain = volume->image->clustersOf("::SUB/INNER.BIN");
        ASSERT_EQ(chain.size(), 4u);
        const std::vector<std::uint8_t> data = volume->inner();
        // Names are looked up in the current directory, so SUB is made current first and F9
        // returns to the main menu. Three KP+ lead from the first cluster to the fourth.
        ProgramRun inner = run("F2 F3 \"SUB\" RET F9 F4 \"INNER.BIN\" RET KP+ KP+ KP+");
        EXPECT_EQ(shownBlock(inner), hexPairs(data, 3 * volume->clusterBytes(), 128));
        EXPECT_EQ(inner.row(22), chainLine(chain, 3));
        EXPECT_EQ(inner.errorSounds(), 0u);
    }
    {
        const std::vector<std::uint32_t> chain = volume->image->clustersOf("::FRAG.BIN");
        ASSERT_EQ(chain.size(), 4u);
        // Four clusters in rising order whose ends differ by 3 are neighbours, as 10, 11, 12, 13
        // are. In that case the test would not show that the FAT is followed, so it stops.
        ASSERT_FALSE(std::is_sorted(chain.begin(), chain.end()) && chain.back() - chain.front() == 3)
            << "FRAG.BIN lies in one piece";
        const std::vector<std::uint8_t> data = volume->frag();
        for (std::size_t i = 0; i < chain.size(); ++i) {
            ProgramRun piece = run("F4 \"FRAG.BIN\" RET F4 \"" + std::to_string(chain[i]) + "\" RET");
            EXPECT_EQ(shownBlock(piece), hexPairs(data, i * volume->clusterBytes(), 128)) << i;
            EXPECT_EQ(piece.row(22), chainLine(chain, i));
            EXPECT_EQ(piece.errorSounds(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32FileMode,
                         ::testing::Values(sparse64M, default1G, sparse32G, sectors4K, oneFat, unmirrored),
                         [](const auto& info) { return info.param.name; });

using Fat32FileWrite = Fat32Modes;

TEST_P(Fat32FileWrite, AClusterWrittenWithF3IsWhatCmpAndMtypeFind) {
    const auto before = volume->image->snapshot("before.img");
    ProgramRun written = run("F4 \"FAR.BIN\" RET F4 \"" + std::to_string(far[4]) + "\" RET PGDN \"4B\" F3 \"y\"");
    EXPECT_EQ(written.errorSounds(), 0u);
    std::vector<std::uint8_t> data = volume->far();
    const std::size_t changed = 4 * volume->clusterBytes() + 128;
    // The old value is taken from data here, before the line below puts 4Bh in its place for the
    // comparison with mtype.
    EXPECT_EQ(changesSince(before),
              (std::vector<std::string>{std::to_string(volume->byteOf(volume->sectorOf(far[4])) + 128 + 1),
                                        octal(data[changed]), "113"}));
    data[changed] = 0x4B;
    const std::string typed = runCommand("mtype -i " + volume->image->quoted() + " ::FAR.BIN").output;
    // With both ends given, std::equal also compares the lengths. The cast is needed because char
    // may be signed, and a byte such as 80h would then differ from itself.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), typed.begin(), typed.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32FileWrite, ::testing::Values(default1G, sectors4K, oneFat),
                         [](const auto& info) { return info.param.name; });

// The FAT copy not in use (the second where the copies are mirrored, the first where byte
// 28h keeps the second active alone) ends FAR.BIN after its first cluster: file mode follows
// the copy in use, as mshowfat read it before.
using Fat32ActiveFat = Fat32Modes;

TEST_P(Fat32ActiveFat, FileModeFollowsTheFatCopyInUse) {
    const long unused = GetParam().mirrored ? 1 : 0;
    const FsckLayout& l = volume->layout;
    std::FILE* file = std::fopen(volume->path().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // A FAT32 entry takes four bytes: that of cluster 65536 starts 262144 bytes into its FAT copy,
    // which is 512 sectors of 512 bytes.
    const long entry = (l.firstFatSector + unused * l.sectorsPerFat) * l.bytesPerSector + static_cast<long>(far[0]) * 4;
    // 0FFFFFFFh, an end-of-chain mark, with its low byte first as the FAT stores it.
    const std::uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0x0F};
    ASSERT_EQ(std::fseek(file, entry, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(end, 1, 4, file), 4u);
    // fwrite may leave the bytes in the stream's buffer; they must be in the file before the run
    // opens it.
    ASSERT_EQ(std::fclose(file), 0);
    // Had the program read the changed copy, the chain would end at far[0], and KP+ would sound an
    // error and stay there.
    ProgramRun walked = run("F4 \"FAR.BIN\" RET KP+");
    EXPECT_EQ(walked.row(22), chainLine(far, 1));
    EXPECT_EQ(shownBlock(walked), hexPairs(volume->far(), volume->clusterBytes(), 128));
    EXPECT_EQ(walked.errorSounds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fat32ActiveFat, ::testing::Values(sparse64M, unmirrored),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korve::test
