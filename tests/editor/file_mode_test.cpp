// File mode from the main menu's F4: the name prompt and its refusals, the lookup in the
// current directory, the chain of clusters from the FAT and its bounds, and the walk along
// it, checked against what mtype reads of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/volumes/volume_builder.h"
#include "support/fat_oracle.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

using host::VolumeBuilder;
using host::VolumeLayout;
using platform::MachineKind;

// Row 0 shows this while the main menu is up, so the tests use it to tell that a refusal led back
// there.
const std::string mainMenuTitle = std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here";

std::vector<std::uint8_t> filled(std::size_t size, char c) { return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(c)); }

// FRAG.DAT lies in clusters 40, 33 and 60 in that order; its last cluster holds 100 bytes.
std::vector<std::uint8_t> fragmentedData() {
    // 512 + 512 + 100 bytes take three clusters, and the letter tells which of them is shown.
    std::vector<std::uint8_t> data = filled(512, 'a');
    const auto b = filled(512, 'b');
    data.insert(data.end(), b.begin(), b.end());
    const auto c = filled(100, 'c');
    data.insert(data.end(), c.begin(), c.end());
    return data;
}

// The files stand for the cases of the lookup: one in pieces, one without a cluster, one hidden,
// and one that is in SUB and so must not be found from the root. Attribute 27h is read-only,
// hidden, system and archive together.
VolumeBuilder sampleBuilder() {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addFileInClusters("", "FRAG.DAT", fragmentedData(), {40, 33, 60});
    b.addTextFile("", "EMPTY.TXT", "");
    b.addFileInClusters("", "HIDDEN.SYS", filled(10, 'h'), {70}, 0x27);
    b.addDirectory("", "SUB");
    b.addTextFile("SUB", "INNER.TXT", "inner");
    return b;
}

// The tests run once for each of the two kinds of machine, whose keys for the next cluster differ;
// key strings are therefore built with next() and not written out.
class FileMode : public ::testing::TestWithParam<MachineKind> {
protected:
    std::string next() const { return GetParam() == MachineKind::Orvex ? "KPENTER" : "KP+"; }
    // Every key is preceded by a space, and n = 0 gives an empty string, which leaves the file at
    // its first cluster.
    std::string times(int n, const std::string& key) const {
        std::string keys;
        for (int i = 0; i < n; ++i) keys += " " + key;
        return keys;
    }
    ProgramRun open(std::vector<std::uint8_t> image, const std::string& name, const std::string& keys = "") {
        ProgramRun run(GetParam());
        run.withVolume(std::move(image));
        // The second drive holds an empty diskette, so a name with B: in front names a drive that
        // exists but does not have the file.
        run.withVolume(VolumeBuilder(VolumeLayout::diskette360k()).image(), 1);
        EXPECT_TRUE(run.run("RET F4 \"" + name + "\" RET " + keys));
        return run;
    }
    static std::vector<std::uint16_t> chain(const ProgramRun& run) {
        std::vector<std::uint16_t> clusters;
        // The list is read up to and including its first end-of-chain value. 0FF8h is where these
        // begin on FAT12; on a larger FAT16 volume cluster 4088 has that number too and would stop
        // the loop early, so this serves the diskette tests.
        for (std::size_t i = 0; i < run.program->clusterList.capacity(); ++i) {
            clusters.push_back(run.program->clusterList.at(i));
            if (clusters.back() >= 0x0FF8) break;
        }
        return clusters;
    }
};

INSTANTIATE_TEST_SUITE_P(Families, FileMode, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(FileMode, AsksForTheNameUnderTheMainMenu) {
    ProgramRun run(GetParam());
    run.withVolume(sampleBuilder().image());
    EXPECT_TRUE(run.run("RET F4"));
    EXPECT_EQ(run.row(24), " Enter File Name:");
    EXPECT_EQ(run.row(0), mainMenuTitle);
}

TEST_P(FileMode, RefusesNamesItCannotOpen) {
    struct Case {
        const char* name;
        const char* status;
    };
    // An empty name gives no message but still counts as refused. Wildcards and a drive that does
    // not exist are bad names, while a file in SUB is simply not found in the root. EMPTY.TXT is
    // found, but has no first cluster to show.
    for (const Case& c : {Case{"", ""}, Case{"*.DAT", "** BAD FILE NAME **"}, Case{"FR?G.DAT", "** BAD FILE NAME **"},
                          Case{"Q:FRAG.DAT", "** BAD FILE NAME **"},
                          Case{"MISSING", " ** REQUESTED FILE NOT FOUND! **"},
                          Case{"INNER.TXT", " ** REQUESTED FILE NOT FOUND! **"},
                          Case{"EMPTY.TXT", " ** NO SPACE ALLOCATED TO THAT FILE! **"}}) {
        ProgramRun run = open(sampleBuilder().image(), c.name);
        EXPECT_EQ(run.row(24), c.status) << c.name;
        EXPECT_EQ(run.row(0), mainMenuTitle) << c.name << ": back at the main menu";
        EXPECT_EQ(run.row(16), "Function:") << c.name;
        // No key may be left over, which shows that the program took the whole name and its RET
        // before it refused.
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << c.name;
        EXPECT_EQ(run.errorSounds(), 1u) << c.name;
    }
}

TEST_P(FileMode, OpensTheFileFoundInTheCurrentDirectoryAtItsFirstCluster) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> chain;
    };
    VolumeBuilder b = sampleBuilder();
    // Lower case is accepted and the space and semicolon before a name are skipped. B: is accepted
    // as well, but the file still comes from drive 0, as the empty diskette in drive 1 shows.
    for (const Case& c : {Case{"frag.dat", {40, 33, 60, 0x0FFF}}, Case{" ;FRAG.DAT", {40, 33, 60, 0x0FFF}},
                          Case{"B:FRAG.DAT", {40, 33, 60, 0x0FFF}}, Case{"HIDDEN.SYS", {70, 0x0FFF}}}) {
        ProgramRun run = open(b.image(), c.name);
        EXPECT_EQ(run.row(1), std::string(32, ' ') + "FILE MODE") << c.name;
        EXPECT_EQ(chain(run), c.chain) << c.name;
        EXPECT_EQ(run.program->position.chainIndex, 0) << c.name;
        EXPECT_EQ(run.program->position.currentCluster, c.chain[0]) << c.name;
        // On a 1.44 MB diskette the boot sector, two FATs of 9 sectors and 14 sectors of root
        // directory come before the data, which so starts at sector 33. Cluster 40 is sector 71.
        EXPECT_EQ(run.program->position.currentSector, 33 + c.chain[0] - 2) << c.name;
        EXPECT_EQ(run.program->geometry.drive, 0) << c.name << ": looked up on the current drive";
    }
    // A file of one cluster: the chain field shows it alone, and the walk stays in it.
    ProgramRun single = open(b.image(), "HIDDEN.SYS", next() + " KP- END");
    EXPECT_EQ(single.row(22).substr(21), "0046h");
    EXPECT_EQ(single.program->position.currentCluster, 70);
    EXPECT_EQ(single.program->position.blockPointer, 511);
    // A sub-directory's own clusters open like a file's, with its dot entries first.
    ProgramRun directory = open(b.image(), "SUB");
    EXPECT_EQ(std::string(directory.program->sectorBuffer.begin(), directory.program->sectorBuffer.begin() + 11),
              ".          ");
}

TEST_P(FileMode, ShowsTheChainAndWalksItBetweenItsEnds) {
    const auto image = sampleBuilder().image();
    ProgramRun first = open(image, "FRAG.DAT");
    // The numbers are clusters 40, 33 and 60 in hex, in the order of the chain and not of the
    // disk.
    EXPECT_EQ(first.row(22).substr(21), "0028h 0021h 003Ch");
    EXPECT_EQ(first.program->sectorBuffer[0], 'a');

    struct Walk {
        std::string keys;
        std::uint16_t index;
        std::uint16_t cluster;
        std::uint16_t pointer;
    };
    // A step past either end leaves the position alone. KP- after END keeps the pointer at 511, so
    // a step changes the cluster but not the place within it, while HOME and END set both.
    for (const Walk& w : {Walk{next(), 1, 33, 0}, Walk{next() + " " + next(), 2, 60, 0},
                          Walk{times(3, next()), 2, 60, 0}, Walk{"KP-", 0, 40, 0},
                          Walk{next() + " KP- KP-", 0, 40, 0}, Walk{"END", 2, 60, 511},
                          Walk{"END " + next(), 2, 60, 511}, Walk{"END HOME", 0, 40, 0},
                          Walk{"END KP-", 1, 33, 511}}) {
        ProgramRun run = open(image, "FRAG.DAT", w.keys);
        EXPECT_EQ(run.program->position.chainIndex, w.index) << w.keys;
        EXPECT_EQ(run.program->position.currentCluster, w.cluster) << w.keys;
        EXPECT_EQ(run.program->position.blockPointer, w.pointer) << w.keys;
        // The clusters are filled with a, b and c in turn, so the first byte shows that the buffer
        // was read again and not just the position changed.
        EXPECT_EQ(run.program->sectorBuffer[0], "abc"[w.index]) << w.keys;
        // The field starts at the current cluster and not at the head of the chain, so its first
        // number moves with the walk.
        EXPECT_EQ(run.row(22).substr(21, 5), (std::vector<std::string>{"0028h", "0021h", "003Ch"}[w.index])) << w.keys;
    }
    // F4 again reads the FAT afresh: cut after cluster 33 in sector mode (its 12-bit entry
    // in bytes 49 and 50 of the first FAT sector), the file then ends there.
    ASSERT_EQ(image[512 + 49], 0xC0);
    ASSERT_EQ(image[512 + 50], 0x03);
    // Sector 1 is the first FAT sector; three DOWN and one RIGHT reach byte 49. F0 FF turns entry
    // 33 into FFFh and keeps the low half of byte 49, which belongs to entry 32.
    ProgramRun again = open(image, "FRAG.DAT",
                            "F9 F3 F8 \"1\" RET DOWN DOWN DOWN RIGHT \"F0FF\" F3 \"y\" F9 F4 \"FRAG.DAT\" RET");
    EXPECT_EQ(chain(again), (std::vector<std::uint16_t>{40, 33, 0x0FFF}));
    EXPECT_EQ(again.row(22).substr(21), "0028h 0021h");
}

// SPLIT.DAT in clusters 40, 33, 60: "SPL" ends the first and "IT" opens the second, and
// NEEDLE stands at offset 100 of the second and at offset 5 of the third.
std::vector<std::uint8_t> splitVolume() {
    // 509 + 3 bytes fill the first cluster. In the second, IT and 98 letters put NEEDLE at offset
    // 100.
    std::string text = std::string(509, 'a') + "SPL" + "IT" + std::string(98, 'b') + "NEEDLE";
    // Padding to 1024 bytes ends the second cluster, so five letters put NEEDLE at offset 5 of the
    // third. The file is 1124 bytes long.
    text += std::string(1024 - text.size(), 'b') + "ccccc" + "NEEDLE" + std::string(89, 'c');
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addFileInClusters("", "SPLIT.DAT", std::vector<std::uint8_t>(text.begin(), text.end()), {40, 33, 60});
    return b.image();
}

TEST_P(FileMode, GoesToSearchesWritesAndPrintsAlongTheChain) {
    const auto image = splitVolume();
    struct Step {
        std::string keys;
        std::uint16_t index;
        std::uint16_t pointer;
    };
    const std::string needle = "F5 \"4E 45 45 44 4C 45\" RET";
    // Go to takes decimal or hex and puts the pointer at 0. Clusters 50 and 34 are on the disk but
    // not in the chain, so both are refused and the position stays.
    for (const Step& s : {Step{"F4 \"60\" RET", 2, 0}, Step{"F4 \"21h\" RET", 1, 0}, Step{"F4 \"50\" RET", 0, 0},
                          Step{next() + " F4 \"34\" RET", 1, 0}, Step{"END F4 \"40\" RET", 0, 0},
                          Step{"F5 \"53 50 4C 49 54\" RET", 0, 509}, Step{needle, 1, 100},
                          Step{needle + " F7", 2, 5}, Step{needle + " F7 F7", 2, 5},
                          Step{next() + " " + next() + " F5 \"53 50\" RET", 2, 0},
                          // Not found after the walk to the last cluster: back on the cluster it began in.
                          Step{next() + " DOWN F5 \"53 50\" RET", 1, 16}}) {
        ProgramRun run = open(image, "SPLIT.DAT", s.keys);
        const std::uint16_t cluster = std::array<std::uint16_t, 3>{40, 33, 60}[s.index];
        EXPECT_EQ(run.program->position.chainIndex, s.index) << s.keys;
        EXPECT_EQ(run.program->position.currentCluster, cluster) << s.keys;
        EXPECT_EQ(run.program->position.blockPointer, s.pointer) << s.keys;
        // The data starts at sector 33 with cluster 2, hence 31 + cluster. The whole buffer is
        // compared because a search that fails has read other clusters and must bring back the one
        // it started from.
        const auto onDisk = image.begin() + (31 + cluster) * 512;
        EXPECT_TRUE(std::equal(onDisk, onDisk + 512, run.program->sectorBuffer.begin())) << s.keys << ": not its bytes";
        EXPECT_EQ(run.row(22).substr(21, 5), (std::vector<std::string>{"0028h", "0021h", "003Ch"}[s.index])) << s.keys;
    }

    // F3 writes the shown cluster, at its place on the volume and nowhere else.
    for (const char* answer : {"y", "n"}) {
        ProgramRun run = open(image, "SPLIT.DAT", next() + " \"41\" F3 \"" + answer + "\"");
        std::vector<std::uint8_t> expected = image;
        // Cluster 33 is sector 64, so its first byte is at 32768 on the volume.
        if (answer[0] == 'y') expected[(33 + 31) * 512] = 0x41;
        EXPECT_TRUE(dynamic_cast<const platform::MemoryVolume&>(*run.machine->drives[0].volume).bytes() == expected)
            << answer;
    }

    // F6 prints the shown cluster under its number.
    ProgramRun printed = open(image, "SPLIT.DAT", next() + " F6");
    const std::string& listing = printed.frontend->printed;
    // The first row of cluster 33: IT, the end of the word split across the clusters, and 14 of
    // the letters after it.
    std::string bytes, characters = "IT" + std::string(14, 'b');
    for (char c : characters) bytes += (c == 'I' ? "49 " : c == 'T' ? "54 " : "62 ");
    EXPECT_TRUE(listing.starts_with("\r\n" + std::string(26, ' ') + "CLUSTER  0021h\r\n  0000   " + bytes + "    " +
                                    characters + "\r\n"))
        << listing.substr(0, 200);
    // Row 0060h starts at offset 96, so four letters come before NEEDLE at 100.
    EXPECT_NE(listing.find("  0060   62 62 62 62 4E 45 45 44 4C 45 "), std::string::npos);
    // 01F0h is the last row of a 512-byte cluster; a row 0200h would mean that the listing ran on
    // into other data.
    EXPECT_NE(listing.find("  01F0   "), std::string::npos);
    EXPECT_EQ(listing.find("  0200   "), std::string::npos) << "one cluster of 512 bytes";
}

TEST_P(FileMode, AChainThatComesBackOnItselfIsCutWhereItCloses) {
    struct Case {
        std::vector<std::uint16_t> clusters;
        std::uint16_t closesOn;  // the cluster the last one points back to
        std::vector<std::uint16_t> listed;
    };
    // The last link goes back to the first cluster, to the middle one, or to the cluster itself.
    // In the three cases the list names a cluster once and then ends, or END would have no last
    // cluster to stop at.
    for (const Case& c : {Case{{10, 11, 12}, 10, {10, 11, 12, 0x0FFF}}, Case{{10, 11, 12}, 11, {10, 11, 12, 0x0FFF}},
                          Case{{10}, 10, {10, 0x0FFF}}}) {
        VolumeBuilder b(VolumeLayout::diskette1440k());
        b.addFileInClusters("", "LOOP.DAT", filled(c.clusters.size() * 512, 'l'), c.clusters);
        // The builder has already ended the chain, so the link must be replaced after the file is
        // added.
        b.setFatEntry(c.clusters.back(), c.closesOn);
        ProgramRun run = open(b.image(), "LOOP.DAT", "END " + next());
        EXPECT_EQ(chain(run), c.listed);
        EXPECT_EQ(run.program->position.chainIndex, c.clusters.size() - 1) << "END stops at the last cluster found";
        EXPECT_EQ(run.row(1), std::string(32, ' ') + "FILE MODE");
    }
}

TEST_P(FileMode, AChainThatLeavesTheDataAreaEndsWhereItLeaves) {
    // A damaged FAT links into cluster 0 or 1, past the volume's last cluster (2848 on a
    // 1.44 MB diskette), or into a bad-cluster mark; END then read a cluster past the disk.
    for (const std::uint16_t link : {0x000, 0x001, 2849, 0xFF0, 0xFF7}) {
        VolumeBuilder b(VolumeLayout::diskette1440k());
        // Clusters are numbered from 2, so the last number is the count plus 1: 2847 clusters end
        // at 2848.
        ASSERT_EQ(b.clusterCount() + 1, 2848);
        b.addFileInClusters("", "BROKEN.DAT", filled(3 * 512, 'd'), {10, 11, 12});
        b.setFatEntry(12, link);
        // HOME and a second END walk the chain again after the refused step, so the end must hold
        // when reached twice. The list shows 0FFFh where the damaged link stood.
        ProgramRun run = open(b.image(), "BROKEN.DAT", "END " + next() + " HOME END");
        EXPECT_EQ(chain(run), (std::vector<std::uint16_t>{10, 11, 12, 0x0FFF})) << link;
        EXPECT_EQ(run.program->position.chainIndex, 2) << link;
        EXPECT_EQ(run.program->position.currentCluster, 12) << link;
        EXPECT_FALSE(run.exitedByItself()) << link;
        EXPECT_EQ(run.row(1), std::string(32, ' ') + "FILE MODE") << link;
    }
}

TEST_P(FileMode, TheLongestChainTheFatBufferHoldsFitsTheList) {
    // A FAT16 FAT of 64 sectors holds entries 0 to 16383, and the volume has clusters 2 to
    // 16383: a chain through all of them fills the list but its last entry, which takes the
    // end-of-chain value. Its damaged link on to clusters 0 and 1 and back ends it.
    VolumeLayout layout;
    // One boot sector, two FATs, 32 sectors for the 512 root entries of 32 bytes, and 16382
    // sectors of data.
    layout.totalSectors = 1 + 2 * 64 + 32 + 16382;
    layout.rootEntries = 512;
    layout.sectorsPerFat = 64;
    layout.fat16 = true;
    layout.mediaDescriptor = 0xF8;
    VolumeBuilder b(layout);
    ASSERT_EQ(b.addFile("", "LONG.DAT", filled(512, 'L')), 2);
    std::vector<std::uint8_t> image = b.image();
    // Both FAT copies get the same chain, so the result does not depend on which is read. The
    // second starts at sector 65.
    for (std::uint8_t copy = 0; copy < 2; ++copy) {
        const std::size_t fat = (1 + std::size_t{copy} * 64) * 512;
        auto put = [&](std::size_t entry, std::uint16_t value) {
            image[fat + 2 * entry] = static_cast<std::uint8_t>(value & 0xFF);
            image[fat + 2 * entry + 1] = static_cast<std::uint8_t>(value >> 8);
        };
        // Entries 2 to 16382 link to their neighbour. The lines after it lead from 16383 through 0
        // and 1 back to 2, so a reader that accepted those links would go round without end.
        for (std::size_t entry = 2; entry < 16383; ++entry) put(entry, static_cast<std::uint16_t>(entry + 1));
        put(16383, 0);
        put(0, 1);
        put(1, 2);
    }
    ProgramRun run = open(image, "LONG.DAT");
    ASSERT_EQ(run.program->geometry.clusterCount, 16382);
    // Read by index and not with chain(), which would stop at cluster 4088, that is 0FF8h. Entry i
    // holds cluster i + 2, so 16383 stands at 16381, with the FAT16 end mark after it.
    const ClusterList& list = run.program->clusterList;
    EXPECT_EQ(list.at(0), 2);
    EXPECT_EQ(list.at(16381), 16383);
    EXPECT_EQ(list.at(16382), 0xFFFF) << "the list's last entry is an end-of-chain value";
    EXPECT_EQ(run.program->position.currentCluster, 2);
    EXPECT_EQ(run.row(1), std::string(32, ' ') + "FILE MODE");
}

TEST_P(FileMode, RefusesAVolumeWhoseUnitsOutgrowTheBuffers) {
    VolumeLayout bigClusters = VolumeLayout::fat16Volume();
    bigClusters.sectorsPerCluster = 64;  // 32768-byte clusters: more than the sector buffer
    // Some 64000 sectors in clusters of 64 make about 1000 clusters, a number that FAT12 is used
    // for.
    bigClusters.fat16 = false;
    VolumeLayout bigFat = VolumeLayout::fat16Volume();
    bigFat.sectorsPerCluster = 2;  // some 32000 clusters: a FAT of 128 sectors
    for (const VolumeLayout& layout : {bigClusters, bigFat}) {
        VolumeBuilder b(layout);
        b.addFile("", "FILE.DAT", filled(100, 'f'));
        ProgramRun run(GetParam());
        run.withVolume(b.image());
        // No name is typed: the refusal has to come from F4 alone.
        EXPECT_TRUE(run.run("RET F4"));
        EXPECT_EQ(run.row(24), "** VOLUME TOO LARGE FOR FILE MODE **") << "refused before the name is asked";
        EXPECT_EQ(run.row(0), mainMenuTitle);
        EXPECT_EQ(run.row(16), "Function:");
        EXPECT_EQ(run.errorSounds(), 1u);
    }
}

// The bytes of each cluster shown are those mtype reads at that place of the file, on a
// volume mkfs.fat made and mcopy filled with a file broken into pieces.
TEST_P(FileMode, EachClusterShowsTheBytesMtypeReads) {
    if (!requireTool("mkfs.fat") || !requireTool("mcopy") || !requireTool("mdel") || !requireTool("mtype"))
        GTEST_SKIP() << "FAT tools not installed";
    TempDir folder;
    const std::string image = (folder.path() / "disk.img").string();
    const std::string i = " -i '" + image + "' ";
    // The file is written on the host at once, while the copy to the image is returned as a
    // command, so that the copies and the deletion run in the order they are joined below.
    auto put = [&](const std::string& name, std::size_t size, int seed) {
        std::vector<std::uint8_t> bytes(size);
        // 512 * 7 is a multiple of 256, so without k / 512 all clusters of a file would hold the
        // same bytes and a wrong cluster would go unnoticed.
        for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>((k * 7 + seed * 31 + k / 512) & 0xFF);
        const std::string path = (folder.path() / name).string();
        writeWholeFile(path, bytes);
        return "mcopy" + i + "'" + path + "' ::/" + name;
    };
    // TWO.DAT takes two clusters between its neighbours, and deleting it leaves a gap. BIG.DAT
    // needs ten, so it cannot fit there in one piece. The && stops at the first command that fails
    // and passes its status on.
    const std::string commands = "mkfs.fat -C '" + image + "' 1440 >/dev/null && " + put("ONE.DAT", 1500, 1) + " && " +
                                 put("TWO.DAT", 1000, 2) + " && " + put("THREE.DAT", 700, 3) + " && mdel" + i +
                                 "::/TWO.DAT && " + put("BIG.DAT", 5000, 4);
    ASSERT_EQ(runCommand(commands).status, 0);
    const auto typed = runCommand("mtype" + i + "::/BIG.DAT");
    ASSERT_EQ(typed.output.size(), 5000u);
    const std::vector<std::uint8_t> bytes = readWholeFile(image);

    std::vector<std::uint16_t> clusters;
    // 5000 bytes take ten clusters, so k runs from 0 to 9. A new run walks k steps from the first
    // cluster each time.
    for (std::size_t k = 0; k * 512 < 5000; ++k) {
        ProgramRun run = open(bytes, "BIG.DAT", times(static_cast<int>(k), next()));
        ASSERT_EQ(run.program->position.chainIndex, k);
        clusters.push_back(run.program->position.currentCluster);
        // The last cluster holds 5000 - 9 * 512 = 392 bytes of the file; mtype gives nothing to
        // compare the rest with.
        const std::size_t length = std::min<std::size_t>(512, 5000 - k * 512);
        EXPECT_EQ(std::string(run.program->sectorBuffer.begin(), run.program->sectorBuffer.begin() + length),
                  typed.output.substr(k * 512, length))
            << "cluster " << k;
        // The view's first row shows the cluster's first 16 bytes.
        std::string shown;
        // The hex pairs start at column 10 and take three columns apiece, two digits and a space.
        for (int column = 0; column < 16; ++column) shown += run.row(6).substr(10 + 3 * column, 2);
        char expected[33];
        // The terminating zero written after a pair is overwritten by the next pair, so 32 digits
        // and one zero fill the 33 characters.
        for (int column = 0; column < 16; ++column)
            std::snprintf(expected + 2 * column, 3, "%02X", static_cast<unsigned char>(typed.output[k * 512 + column]));
        EXPECT_EQ(shown, expected) << "cluster " << k;
    }
    // adjacent_find looks for two clusters that do not follow one another. If there were none, a
    // program that ignored the FAT and read straight on would pass the checks above.
    EXPECT_NE(std::adjacent_find(clusters.begin(), clusters.end(), [](auto a, auto b) { return b != a + 1; }),
              clusters.end())
        << "the file lies in pieces";
}

}  // namespace
}  // namespace korve::test
