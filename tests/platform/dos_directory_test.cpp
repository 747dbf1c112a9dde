// The DOS directory services on fixture volumes: searches by extended control block,
// file-name parsing, the current directory and attribute changes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/volumes/volume_builder.h"
#include "platform/machine.h"
#include "support/directory_oracle.h"
#include "support/fat_oracle.h"
#include "support/tools.h"

namespace korve::platform {
namespace {

using namespace std::literals;
using host::VolumeBuilder;
using host::VolumeLayout;

// All attribute bits but the volume label's: 0x01 + 0x02 + 0x04 + 0x10 + 0x20. With 0x08 added, a
// labelled root would list its label too.
constexpr std::uint8_t everything = 0x37;

// Searches run through three pieces: block builds the control block that holds the pattern and the
// search's position, the DOS service puts the entry it finds into dta, and foundName reads the
// name from there. A further hit overwrites dta, so a result has to be read before the next call.
class DosDirectoryTest : public ::testing::Test {
protected:
    // 0x1000 paragraphs of 16 bytes are 64 KB of program memory, from which BootRecordWrite
    // allocates its buffers.
    Machine machine{{.arenaParagraphs = 0x1000}};
    Dos& dos = machine.services().dos;
    std::array<std::uint8_t, 128> dta{};
    // The volume on drive A:, for tests that look at or change its bytes behind the services'
    // back. It is null until mount has put one there, and the machine owns it.
    MemoryVolume* volume = nullptr;

    // Done once for the whole test: the searches below all deliver into this one area.
    DosDirectoryTest() { dos.setDiskTransferArea(dta); }

    // Drives count from 0 here, so 1 is B:. The ASSERT returns from this helper alone: after a
    // failed mount the test is marked as failed but its body goes on.
    void mount(const VolumeBuilder& builder, std::uint8_t drive = 0, bool writeProtected = false) {
        auto bytes = std::make_unique<MemoryVolume>(builder.image());
        // The pointer must be taken before the move below, which leaves bytes empty.
        if (drive == 0) volume = bytes.get();
        ASSERT_EQ(machine.mount(drive, std::move(bytes), "fixture", writeProtected), std::nullopt);
    }

    // Builds an extended file control block: 0xFF in byte 0 marks the form, byte 6 is the
    // attribute mask, byte 7 the drive (0 = current, 1 = A) and bytes 8 to 18 the name, padded
    // with blanks. The pattern may have at most 11 characters, as the copy would run on into the
    // bytes behind the name.
    static std::array<std::uint8_t, 44> block(std::string_view pattern, std::uint8_t mask = everything,
                                              std::uint8_t drive = 0) {
        std::array<std::uint8_t, 44> fcb{};
        fcb[0] = 0xFF;
        fcb[6] = mask;
        fcb[7] = drive;
        std::fill_n(fcb.begin() + 8, 11, std::uint8_t{' '});
        std::copy(pattern.begin(), pattern.end(), fcb.begin() + 8);
        return fcb;
    }

    // The result has the layout of the extended block, so the 11 name characters stand at bytes 8
    // to 18 here too.
    std::string foundName() const { return std::string(dta.begin() + 8, dta.begin() + 19); }

    // Every entry a search finds, by its 11 name characters, in the order DOS gives them.
    std::vector<std::string> search(std::string_view pattern = "???????????", std::uint8_t mask = everything,
                                    std::uint8_t drive = 0) {
        // One block serves the whole search, because searchNext goes on from the position kept in
        // it.
        auto fcb = block(pattern, mask, drive);
        std::vector<std::string> names;
        for (std::uint8_t code = dos.searchFirst(fcb); code == 0; code = dos.searchNext(fcb)) {
            names.push_back(foundName());
            // More than the 65536 entries a directory can number, so no proper listing is cut
            // short by it.
            if (names.size() > 70000) break;  // a search that does not end
        }
        return names;
    }

    // Reads the attribute back through a search, so the name must be in 11-character form and lie
    // in the current directory. The directory entry starts at byte 8 of dta and its attribute is
    // at offset 11, which makes byte 19. 0xFF stands for a name that was not found; no test here
    // expects it as an attribute.
    std::uint8_t attributeOnVolume(const std::string& name) {
        auto fcb = block(name);
        if (dos.searchFirst(fcb) != 0) return 0xFF;
        return dta[19];
    }
};

// A root with one entry of each kind the attribute mask tells apart.
VolumeBuilder mixedRoot() {
    // The order of the calls below is the order in which the expected lists name the entries.
    // GONE.TXT appears in none of them, as an erased entry must not be found under any mask.
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.volumeLabel = "MYDISK";
    VolumeBuilder b(layout);
    b.addTextFile("", "PLAIN.TXT", "plain");
    // 0x20 is the archive bit, so 0x21, 0x22 and 0x24 add read-only, hidden and system to it.
    b.addTextFile("", "READONLY.TXT", "ro", 0x21);
    b.addTextFile("", "HIDDEN.SYS", "hidden", 0x22);
    b.addTextFile("", "SYSTEM.SYS", "system", 0x24);
    b.addDirectory("", "TOOLS");
    b.addErasedTextFile("", "GONE.TXT", "erased");
    b.addTextFile("", "NOBITS", "none", 0x00);
    return b;
}

struct MaskCase {
    const char* name;
    std::uint8_t mask;
    std::vector<std::string> found;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MaskCase. Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class SearchAttributeMask : public DosDirectoryTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(SearchAttributeMask, FindsNormalFilesAlwaysAndSpecialEntriesOnlyWithTheirBit) {
    mount(mixedRoot());
    EXPECT_EQ(search("???????????", GetParam().mask), GetParam().found);
}

// An entry is left out when it has a hidden, system or directory bit that the mask lacks. With
// mask 0x02, HIDDEN.SYS (0x22) is listed and SYSTEM.SYS (0x24) is not. The read-only and archive
// bits hide nothing, so READONLY.TXT is found with mask 0. Mask 0x08 alone is the exception: it
// lists the label and no files, while in 0x3F the label comes in addition to them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchAttributeMask,
    ::testing::Values(
        MaskCase{"NoBits", 0x00, {"PLAIN   TXT", "READONLYTXT", "NOBITS     "}},
        MaskCase{"Hidden", 0x02, {"PLAIN   TXT", "READONLYTXT", "HIDDEN  SYS", "NOBITS     "}},
        MaskCase{"System", 0x04, {"PLAIN   TXT", "READONLYTXT", "SYSTEM  SYS", "NOBITS     "}},
        MaskCase{"Directory", 0x10, {"PLAIN   TXT", "READONLYTXT", "TOOLS      ", "NOBITS     "}},
        MaskCase{"Program", 0x37,
                 {"PLAIN   TXT", "READONLYTXT", "HIDDEN  SYS", "SYSTEM  SYS", "TOOLS      ", "NOBITS     "}},
        MaskCase{"LabelOnly", 0x08, {"MYDISK     "}},
        MaskCase{"EverythingWithLabel", 0x3F,
                 {"MYDISK     ", "PLAIN   TXT", "READONLYTXT", "HIDDEN  SYS", "SYSTEM  SYS", "TOOLS      ",
                  "NOBITS     "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosDirectoryTest, PatternsMatchWithQuestionMarksAndTheResultCarriesTheWholeEntry) {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addTextFile("", "REPORT.TXT", "a");
    b.addTextFile("", "REPORT.DOC", "b");
    b.addTextFile("", "RECORD.TXT", "c");
    const std::uint16_t cluster = b.addTextFile("", "NOTES", "d", 0x21);
    mount(b);
    // Names are compared in their padded form, so the two blanks after REPORT are part of the
    // pattern.
    EXPECT_EQ(search("REPORT  ???"), (std::vector<std::string>{"REPORT  TXT", "REPORT  DOC"}));
    // RECORD fits the first five places but has D where the pattern wants T, and REPORT.DOC fails
    // in the extension.
    EXPECT_EQ(search("RE?O?T  TXT"), (std::vector<std::string>{"REPORT  TXT"}));
    EXPECT_EQ(search("????????TXT"), (std::vector<std::string>{"REPORT  TXT", "RECORD  TXT"}));
    EXPECT_EQ(search("report  doc"), (std::vector<std::string>{"REPORT  DOC"}));
    EXPECT_TRUE(search("MISSING    ").empty());

    auto fcb = block("NOTES      ");
    ASSERT_EQ(dos.searchFirst(fcb), 0);
    EXPECT_EQ(dta[0], 0xFF);
    // The block asked for drive 0, the current one; the result names the real drive.
    EXPECT_EQ(dta[7], 1) << "the drive, 1 = A";
    EXPECT_EQ(dta[19], 0x21);
    // The first cluster is at offset 26 of a directory entry, low byte first: 8 + 26 makes bytes
    // 34 and 35.
    EXPECT_EQ(dta[34] | (dta[35] << 8), cluster);
    EXPECT_EQ(dos.searchNext(fcb), 0xFF);
    EXPECT_EQ(dos.searchNext(fcb), 0xFF) << "a finished search stays finished";
}

TEST_F(DosDirectoryTest, SearchSkipsErasedEntriesAndEndsAtTheFirstNeverUsedOne) {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addTextFile("", "FIRST.TXT", "1");
    b.addErasedTextFile("", "ERASED.TXT", "2");
    b.addTextFile("", "SECOND.TXT", "3");
    b.addTextFile("", "THIRD.TXT", "4");
    mount(b);
    EXPECT_EQ(search(), (std::vector<std::string>{"FIRST   TXT", "SECOND  TXT", "THIRD   TXT"}));
    // A 00h first byte ends the directory, whatever stands after it.
    const std::size_t third = std::size_t{b.firstRootSector()} * 512 + 3 * 32;
    // THIRD.TXT is entry 3, since the erased entry still takes up slot 1: 3 * 32 puts it 96 bytes
    // into the root. The byte is changed in the mounted volume itself, so the next search must see
    // it without a new mount.
    volume->bytes()[third] = 0x00;
    EXPECT_EQ(search(), (std::vector<std::string>{"FIRST   TXT", "SECOND  TXT"}));
}

TEST_F(DosDirectoryTest, SearchesKeepTheirStateInTheirOwnBlocks) {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) b.addTextFile("", name, name);
    b.addDirectory("", "SUB");
    b.addTextFile("SUB", "INNER.TXT", "x");
    mount(b);
    // Two equal blocks, stepped in turn. They share dta, so foundName tells what the latest call
    // found, whichever block it used.
    auto first = block("???????????");
    auto second = block("???????????");
    ASSERT_EQ(dos.searchFirst(first), 0);
    EXPECT_EQ(foundName(), "A       TXT");
    ASSERT_EQ(dos.searchFirst(second), 0);
    ASSERT_EQ(dos.searchNext(second), 0);
    EXPECT_EQ(foundName(), "B       TXT");
    // A change of directory in between does not move a search under way.
    ASSERT_TRUE(dos.setCurrentDirectory("SUB"));
    // second stands at B.TXT already. With a position shared between the blocks, first would find
    // C.TXT here; with one tied to the current directory, it would find entries of SUB.
    ASSERT_EQ(dos.searchNext(first), 0);
    EXPECT_EQ(foundName(), "B       TXT");
    ASSERT_EQ(dos.searchNext(second), 0);
    EXPECT_EQ(foundName(), "C       TXT");

    auto unstarted = block("???????????");
    EXPECT_EQ(dos.searchNext(unstarted), 0xFF) << "12h without 11h finds nothing";
    // A new search, unlike those under way, starts in the directory that is current now.
    EXPECT_EQ(search(), (std::vector<std::string>{".          ", "..         ", "INNER   TXT"}));
}

TEST_F(DosDirectoryTest, TheRootHasNoDotEntriesAndAnEmptySubDirectoryListsBoth) {
    VolumeBuilder b(VolumeLayout::diskette360k());
    b.addDirectory("", "EMPTY");
    mount(b);
    EXPECT_EQ(search(), (std::vector<std::string>{"EMPTY      "}));
    ASSERT_TRUE(dos.setCurrentDirectory("EMPTY"));
    EXPECT_EQ(search(), (std::vector<std::string>{".          ", "..         "}));
    // The dot entries carry the directory bit 0x10, so mask 0 leaves nothing of an empty
    // sub-directory.
    EXPECT_EQ(search("???????????", 0x00), std::vector<std::string>{}) << "dot entries are sub-directories";
}

// Adding 1000 and dropping the first digit pads the number with zeros: 7 becomes 1007, then 007,
// and the name FILE007.DAT. Names stay distinct up to a count of 1000; number 1000 would give 000
// again.
std::vector<std::string> numberedNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("FILE" + std::to_string(1000 + i).substr(1) + ".DAT");
    return names;
}

// Turns a name into the 11 characters a search reports: FILE007.DAT becomes "FILE007 DAT". Longer
// parts are cut to 8 and 3. The split is at the first dot, so this does not suit the entries "."
// and "..", which the tests write out themselves.
std::string fcbName(const std::string& name) {
    const auto dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    extension.resize(3, ' ');
    return base + extension;
}

TEST_F(DosDirectoryTest, ASubDirectoryOverSeveralScatteredClustersIsListedWhole) {
    // One-sector clusters hold 16 entries: 40 files and the dot entries take three clusters,
    // and files written in between scatter them.
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addDirectory("", "BIG");
    std::vector<std::string> expected{".          ", "..         "};
    int n = 0;
    for (const std::string& name : numberedNames(40)) {
        b.addTextFile("BIG", name, name);
        // Spacers follow files 15 and 30. Counting the dot entries, file 15 is the 17th entry and
        // so the first of the second cluster, and file 31 is the 33rd, the first of the third.
        if (++n % 15 == 0) b.addTextFile("", "SPACER" + std::to_string(n) + ".TXT", "x");
        expected.push_back(fcbName(name));
    }
    mount(b);
    ASSERT_TRUE(dos.setCurrentDirectory("\\BIG"));
    EXPECT_EQ(search(), expected);
}

// The data of a directory of one-sector clusters whose k-th cluster holds 16 entries named
// with the k-th letter, so that a wrong next cluster shows in the listing; and the listing.
struct LetteredDirectory {
    std::vector<std::uint8_t> data;
    std::vector<std::string> names;
};

// The letter fills whole entries, so it is their attribute byte as well. 'A' to 'G' (0x41 to 0x47)
// have no bits that the default mask leaves out; 'H' (0x48) would bring in the label bit. Up to
// seven clusters therefore list in full.
LetteredDirectory letteredDirectory(std::size_t clusters) {
    LetteredDirectory directory;
    for (std::size_t k = 0; k < clusters; ++k) {
        const auto letter = static_cast<char>('A' + k);
        directory.data.insert(directory.data.end(), 512, static_cast<std::uint8_t>(letter));
        directory.names.insert(directory.names.end(), 16, std::string(11, letter));
    }
    return directory;
}

TEST_F(DosDirectoryTest, ATwelveBitChainWhoseEntriesStraddleFatSectorsIsFollowed) {
    // The 12-bit entries of clusters 341, 682 and 1365 each begin in the last byte of a FAT
    // sector and end in the next one.
    VolumeBuilder b(VolumeLayout::diskette1440k());
    // Entry n begins at byte n * 3 / 2: 341 gives 511, 682 gives 1023 and 1365 gives 2047, each
    // the last byte of a 512-byte sector. Both odd and even numbers are among them, since an odd
    // entry takes the upper 12 bits of its two bytes and an even one the lower 12.
    const std::vector<std::uint16_t> clusters{341, 682, 1365, 2000};
    const LetteredDirectory directory = letteredDirectory(clusters.size());
    // Attribute 0x10 makes the file a sub-directory. Its data is the lettered entries alone, so no
    // dot entries are expected in the listing.
    b.addFileInClusters("", "STRADDLE", directory.data, clusters, 0x10);
    mount(b);
    ASSERT_TRUE(dos.setCurrentDirectory("STRADDLE"));
    EXPECT_EQ(search(), directory.names);
}

TEST_F(DosDirectoryTest, ASixteenBitChainOnAVolumeOfTheFewestClustersForItIsFollowed) {
    // 4085 clusters take 16-bit entries; read as 12-bit ones, the chain goes astray at its
    // first link.
    VolumeLayout layout;
    layout.totalSectors = 4132;
    layout.mediaDescriptor = 0xF8;
    layout.fat16 = true;
    VolumeBuilder b(layout);
    // The width of the entries follows from this count: 4084 clusters would make a 12-bit volume.
    // The check keeps the test on that border if the builder lays out its sectors differently.
    ASSERT_EQ(b.clusterCount(), 4085);
    // Clusters are numbered from 2, so 4086 is the last of the 4085.
    const std::vector<std::uint16_t> clusters{100, 2000, 4086};
    const LetteredDirectory directory = letteredDirectory(clusters.size());
    b.addFileInClusters("", "WIDE", directory.data, clusters, 0x10);
    mount(b);
    ASSERT_TRUE(dos.setCurrentDirectory("WIDE"));
    EXPECT_EQ(search(), directory.names);
}

TEST_F(DosDirectoryTest, ADirectoryChainThatComesBackOnItselfIsReadOnce) {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    const std::uint16_t first = b.addDirectory("", "LOOP");
    std::vector<std::string> expected{".          ", "..         "};
    for (const std::string& name : numberedNames(20)) {
        // The files are empty, so the directory itself is what needs room: 22 entries with the dot
        // ones, 16 in its first cluster and 6 in its second.
        b.addTextFile("LOOP", name, "");
        expected.push_back(fcbName(name));
    }
    // The directory's second cluster points back at its first.
    const std::uint16_t second = b.fatEntry(first);
    ASSERT_GE(second, 2);
    b.setFatEntry(second, first);
    mount(b);
    ASSERT_TRUE(dos.setCurrentDirectory("LOOP"));
    EXPECT_EQ(search(), expected);
    EXPECT_FALSE(dos.setAttributes("NOTHERE.DAT", 0)) << "a lookup of a missing name ends too";
}

// A volume that counts how often it is read, and how often its boot sector (of 512 bytes).
class CountingVolume final : public Volume {
public:
    explicit CountingVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // Counts calls, not bytes: a whole cluster fetched at once is one read. The counting comes
    // before the read itself, so a failed one counts as well.
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        ++reads;
        if (offset < 512) ++bootSectorReads;
        return bytes_.read(offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override { return bytes_.write(offset, from); }
    // Lets a test look at the contents without adding to the counts.
    const std::vector<std::uint8_t>& bytes() const { return bytes_.bytes(); }
    void restartCounts() { reads = bootSectorReads = 0; }
    std::size_t reads = 0;
    std::size_t bootSectorReads = 0;

private:
    MemoryVolume bytes_;
};

// Drive A: holds the builder's volume, counting its reads from after the mount on.
CountingVolume& mountCounted(Machine& machine, const VolumeBuilder& builder) {
    auto counted = std::make_unique<CountingVolume>(builder.image());
    // Taken before the move, as the machine owns the volume afterwards. The reference is good for
    // as long as the volume stays mounted.
    CountingVolume& volume = *counted;
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so fits only functions
    // returning void.
    EXPECT_EQ(machine.mount(0, std::move(counted), "counted", false), std::nullopt);
    volume.restartCounts();
    return volume;
}

// Drive A: holds a FAT16 volume of one-sector clusters whose root has a file marked as the
// sub-directory NAME: `clusters` clusters of junk, 16 entries each, none of them 00h. The
// volume counts its reads.
CountingVolume& mountJunkDirectory(Machine& machine, const std::string& name, std::size_t clusters) {
    VolumeLayout layout = VolumeLayout::fat16Volume(20000);
    layout.sectorsPerCluster = 1;
    VolumeBuilder b(layout);
    // Each 32-byte piece of 'A' reads as an entry named AAAAAAAAAAA with attribute 0x41, which the
    // default mask accepts. As no 00h ends the directory early, a search for another name has to
    // go on to the end of the chain or to the service's own limit.
    b.addFile("", name, std::vector<std::uint8_t>(clusters * 512, 'A'), 0x10);
    return mountCounted(machine, b);
}

TEST_F(DosDirectoryTest, ADamagedDirectoryOfThousandsOfClustersIsWalkedInOnePass) {
    // More entries than a directory can number. Each service looks through it to its limit;
    // the walk must not start the chain over at every cluster it crosses.
    CountingVolume& reads = mountJunkDirectory(machine, "JUNK", 4100);
    // 4100 clusters of 16 entries make 65600, 64 more than this.
    constexpr std::size_t entries = 0x10000;
    // The service has already run when the lambda is entered, as its result is an argument, so
    // reads holds the cost of that call. It is set back to 0 for the next one. The bound is 131072
    // reads; following the chain from its start at each of 4100 clusters would take about 8.4
    // million links.
    auto withinOnePass = [&](const char* what, bool result) {
        EXPECT_FALSE(result) << what;
        EXPECT_LE(reads.reads, 2 * entries) << what;
        reads.reads = 0;
    };
    withinOnePass("43h", dos.setAttributes("JUNK\\MISSING.TXT", 0x01));
    withinOnePass("3Bh", dos.setCurrentDirectory("JUNK\\MISSING"));
    ASSERT_TRUE(dos.setCurrentDirectory("JUNK"));
    // The change of directory above read the volume too, and its reads must not count against the
    // search.
    reads.reads = 0;
    auto fcb = block("MISSING TXT");
    withinOnePass("11h", dos.searchFirst(fcb) == 0);
}

TEST_F(DosDirectoryTest, AListingOfADirectoryOfManyClustersReadsTheVolumeAFewTimesAnEntry) {
    // Every search next that crosses into a further cluster checks the chain from its start
    // again; read an entry at a time, the listing reads the FAT about as often as the square
    // of the clusters.
    CountingVolume& reads = mountJunkDirectory(machine, "WIDE", 300);
    ASSERT_TRUE(dos.setCurrentDirectory("WIDE"));
    reads.reads = 0;
    const std::size_t listed = search().size();
    EXPECT_EQ(listed, 300u * 16);
    // The bound is 3 * 4800 = 14400 reads. Walking from the start at every crossing follows about
    // 300 * 299 / 2 = 44850 links, so a read for each link would exceed it.
    EXPECT_LE(reads.reads, 3 * listed);
}

TEST_F(DosDirectoryTest, AListingReadsEachClusterOfTheDirectoryOnceNotEachEntry) {
    constexpr std::size_t clusters = 300;
    CountingVolume& reads = mountJunkDirectory(machine, "WIDE", clusters);
    ASSERT_TRUE(dos.setCurrentDirectory("WIDE"));
    reads.reads = 0;
    EXPECT_EQ(search().size(), clusters * 16);
    // The cluster, and the FAT sectors of the chain walked when a search crosses into it.
    EXPECT_LE(reads.reads, 3 * clusters);
}

TEST_F(DosDirectoryTest, AListingOfALargeDirectoryReadsTheBootSectorOnce) {
    CountingVolume& reads = mountJunkDirectory(machine, "WIDE", 300);
    ASSERT_TRUE(dos.setCurrentDirectory("WIDE"));
    EXPECT_EQ(search().size(), 300u * 16);
    // Counted from after the mount: the change of directory and the 4801 search calls have to
    // share a single read.
    EXPECT_EQ(reads.bootSectorReads, 1u);
}

TEST_F(DosDirectoryTest, ServicesWorkOnVolumesLargerThanTheProgramsBuffers) {
    // 64 sectors of 512 bytes a cluster: 32768 bytes, more than the program's sector buffer.
    VolumeLayout layout = VolumeLayout::fat16Volume();
    layout.sectorsPerCluster = 64;
    // The width of the FAT entries depends on the number of clusters, and larger clusters mean
    // fewer of them, so this flag is set along with the cluster size.
    layout.fat16 = false;
    VolumeBuilder b(layout);
    b.addDirectory("", "DEEP");
    b.addDirectory("DEEP", "DEEPER");
    b.addTextFile("DEEP\\DEEPER", "END.TXT", "x");
    mount(b);
    ASSERT_TRUE(dos.setCurrentDirectory("DEEP\\DEEPER"));
    EXPECT_EQ(search(), (std::vector<std::string>{".          ", "..         ", "END     TXT"}));
    EXPECT_TRUE(dos.setAttributes("END.TXT", 0x01));
    EXPECT_EQ(attributeOnVolume("END     TXT"), 0x01);
}

struct PathCase {
    const char* name;
    std::vector<const char*> steps;  // each must succeed, in order
    const char* last;                // then this one
    bool lastSucceeds;
    std::vector<std::string> listed;  // what the current directory of A: then holds
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ChangeDirectory : public DosDirectoryTest, public ::testing::WithParamInterface<PathCase> {};

// The root holds SUB and a file; SUB holds DEEP and a file; DEEP holds one file.
VolumeBuilder nestedDirectories() {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addDirectory("", "SUB");
    b.addTextFile("", "ROOT.TXT", "r");
    b.addDirectory("SUB", "DEEP");
    b.addTextFile("SUB", "MIDDLE.TXT", "m");
    b.addTextFile("SUB\\DEEP", "BOTTOM.TXT", "b");
    return b;
}

// The three listings give the entries in the order nestedDirectories adds them, behind the dot
// entries. A change to that tree has to be made here too.
const std::vector<std::string> rootListing{"SUB        ", "ROOT    TXT"};
const std::vector<std::string> subListing{".          ", "..         ", "DEEP       ", "MIDDLE  TXT"};
const std::vector<std::string> deepListing{".          ", "..         ", "BOTTOM  TXT"};

TEST_P(ChangeDirectory, FollowsThePathOrLeavesTheDirectoryAsItWas) {
    const PathCase& c = GetParam();
    mount(nestedDirectories());
    for (const char* step : c.steps) ASSERT_TRUE(dos.setCurrentDirectory(step)) << step;
    // An EXPECT, so the listing is compared even if the result is wrong. For a path that must
    // fail, listed is the directory the steps led to.
    EXPECT_EQ(dos.setCurrentDirectory(c.last), c.lastSucceeds);
    EXPECT_EQ(search(), c.listed);
}

// A path counts as a whole: from SUB, "..\\.." reaches the root with its first part and fails on
// the second, and SUB stays current. A separator at the end is accepted, but an empty part between
// two of them is not. "A:" alone succeeds and changes nothing, whereas an empty path fails. No
// test mounts a volume on C:, so a path there fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeDirectory,
    ::testing::Values(PathCase{"Relative", {}, "SUB", true, subListing},
                      PathCase{"TwoLevels", {}, "SUB\\DEEP", true, deepListing},
                      PathCase{"RelativeFromASubDirectory", {"SUB"}, "DEEP", true, deepListing},
                      PathCase{"AbsoluteFromDeep", {"SUB\\DEEP"}, "\\SUB", true, subListing},
                      PathCase{"RootFromDeep", {"SUB\\DEEP"}, "\\", true, rootListing},
                      PathCase{"UpFromASubDirectory", {"SUB\\DEEP"}, "..", true, subListing},
                      PathCase{"UpTwice", {"SUB\\DEEP"}, "..\\..", true, rootListing},
                      PathCase{"UpFromTheRootFails", {}, "..", false, rootListing},
                      PathCase{"UpPastTheRootFails", {"SUB"}, "..\\..", false, subListing},
                      PathCase{"Dot", {"SUB"}, ".", true, subListing},
                      PathCase{"DotsInside", {}, "SUB\\.\\DEEP\\..\\DEEP", true, deepListing},
                      PathCase{"AnyCase", {}, "sub\\Deep", true, deepListing},
                      PathCase{"WithDrive", {}, "A:\\SUB", true, subListing},
                      PathCase{"DriveAlone", {"SUB"}, "A:", true, subListing},
                      PathCase{"TrailingSeparator", {}, "SUB\\", true, subListing},
                      PathCase{"ForwardSlashes", {}, "/SUB/DEEP", true, deepListing},
                      PathCase{"AFileIsNoDirectory", {}, "ROOT.TXT", false, rootListing},
                      PathCase{"MissingName", {"SUB"}, "NOWHERE", false, subListing},
                      PathCase{"NotInTheCurrentDirectory", {}, "DEEP", false, rootListing},
                      PathCase{"Empty", {"SUB"}, "", false, subListing},
                      PathCase{"DoubleSeparator", {}, "SUB\\\\DEEP", false, rootListing},
                      PathCase{"Wildcards", {}, "S?B", false, rootListing},
                      PathCase{"DriveWithoutVolume", {}, "C:\\", false, rootListing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosDirectoryTest, EachDriveKeepsItsOwnCurrentDirectory) {
    mount(nestedDirectories(), 0);
    mount(nestedDirectories(), 1);
    // Naming B: in the path changes that drive's directory without making B: the current drive.
    ASSERT_TRUE(dos.setCurrentDirectory("B:SUB\\DEEP"));
    EXPECT_EQ(search(), rootListing) << "A: stays at its root";
    // Control blocks count drives from 1, with 0 for the current one, so 2 is B:. mount and
    // selectDisk count from 0, so there B: is 1.
    EXPECT_EQ(search("???????????", everything, 2), deepListing);
    dos.selectDisk(1);
    EXPECT_EQ(search(), deepListing);
    // Without a drive letter the path applies to the current drive, now B:, and A: keeps its root.
    ASSERT_TRUE(dos.setCurrentDirectory(".."));
    EXPECT_EQ(search("???????????", everything, 2), subListing);
    EXPECT_EQ(search("???????????", everything, 1), rootListing);
}

// The services keep a drive's boot record from one call to the next, until sector 0 is
// written through interrupt 26h, in either of its forms.
enum class WriteForm { SectorInDx, Packet };

// Also supplies the ending of the test names, through PrintToString in the instantiation below.
void PrintTo(WriteForm form, std::ostream* os) { *os << (form == WriteForm::Packet ? "Packet" : "SectorInDx"); }

class BootRecordWrite : public DosDirectoryTest, public ::testing::WithParamInterface<WriteForm> {
protected:
    // The packet and a sector's buffer, in the program's memory as a DOS program lays them.
    std::span<std::uint8_t> packet;
    std::span<std::uint8_t> buffer;
    Cpu& cpu = machine.services().cpu;

    void SetUp() override {
        // The program's block is cut to 0x100 paragraphs, 4 KB, which leaves the rest of the arena
        // for the two allocations that follow.
        ASSERT_TRUE(dos.resizeMemoryBlock(0x100));
        // One paragraph is 16 bytes, enough for the 10 bytes of the packet; the 0x20 paragraphs
        // below are the 512 bytes of a sector. A failed allocation becomes an empty span, which
        // the size check on buffer then reports.
        packet = dos.allocateMemory(1).value_or(std::span<std::uint8_t>{});
        buffer = dos.allocateMemory(0x20).value_or(std::span<std::uint8_t>{});
        ASSERT_EQ(buffer.size(), 512u);
    }

    // Writes one sector to A: in the form under test. The packet holds a 32-bit sector number, a
    // 16-bit count and the buffer's offset and segment, all low byte first: sector 33 begins 21 00
    // 00 00 01 00. The bytes first go into buffer, since the packet needs a segment and offset in
    // the program's memory. They may be at most 512.
    AbsoluteDiskResult writeSector(std::uint16_t sector, std::span<const std::uint8_t> bytes) {
        if (GetParam() == WriteForm::SectorInDx) return dos.absoluteWrite(0, sector, 1, bytes);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        const FarAddress to = *cpu.addressOf(buffer);
        const std::array<std::uint8_t, diskPacketSize> fields{
            static_cast<std::uint8_t>(sector), static_cast<std::uint8_t>(sector >> 8), 0, 0, 1, 0,
            static_cast<std::uint8_t>(to.offset), static_cast<std::uint8_t>(to.offset >> 8),
            static_cast<std::uint8_t>(to.segment), static_cast<std::uint8_t>(to.segment >> 8)};
        std::copy(fields.begin(), fields.end(), packet.begin());
        return dos.absoluteWrite(0, *cpu.addressOf(packet));
    }
};

TEST_P(BootRecordWrite, OfSectorZeroIsReadAfreshByTheNextService) {
    CountingVolume& reads = mountCounted(machine, nestedDirectories());
    const std::vector<std::uint8_t> bootRecord(reads.bytes().begin(), reads.bytes().begin() + 512);
    // The first FAT sector as it stands. Writing it back changes nothing on the volume, so what
    // the next services do shows the effect of the write alone.
    const std::vector<std::uint8_t> fatSector(reads.bytes().begin() + 512, reads.bytes().begin() + 1024);
    ASSERT_TRUE(dos.setCurrentDirectory("SUB"));
    EXPECT_EQ(search(), subListing);
    ASSERT_FALSE(writeSector(1, fatSector).failed);
    EXPECT_EQ(search(), subListing);
    EXPECT_EQ(reads.bootSectorReads, 1u) << "another sector written: the boot record is kept";

    // Without a boot record no service finds a FAT volume on the drive.
    ASSERT_FALSE(writeSector(0, std::vector<std::uint8_t>(512)).failed);
    EXPECT_TRUE(search().empty());
    EXPECT_FALSE(dos.setCurrentDirectory("\\SUB"));
    EXPECT_FALSE(dos.setAttributes("\\ROOT.TXT", 0x01));

    ASSERT_FALSE(writeSector(0, bootRecord).failed);
    // Cleared after the write, so that the one read expected below belongs to the services.
    reads.restartCounts();
    // The current directory has outlasted the time without a boot record: SUB is listed without
    // another change to it.
    EXPECT_EQ(search(), subListing);
    EXPECT_TRUE(dos.setCurrentDirectory("DEEP"));
    EXPECT_TRUE(dos.setAttributes("BOTTOM.TXT", 0x01));
    EXPECT_EQ(search(), deepListing);
    EXPECT_EQ(reads.bootSectorReads, 1u) << "read once again, and kept again";
}

// A listing takes a sub-directory's entries from its cluster, read once: a write of any
// sector through the drive, the cluster's own among them, is seen by the next service.
TEST_P(BootRecordWrite, OfADirectorySectorIsSeenByTheNextService) {
    CountingVolume& reads = mountCounted(machine, nestedDirectories());
    ASSERT_TRUE(dos.setCurrentDirectory("SUB"));
    // This first listing matters: it has the directory's cluster read before the write, so that a
    // kept copy would show the old name below.
    EXPECT_EQ(search(), subListing);
    // The sector of SUB that holds MIDDLE.TXT's entry, with the name changed.
    const std::vector<std::uint8_t>& bytes = reads.bytes();
    const std::string name = "MIDDLE  TXT";
    // Sector 33 is the first of the data area on a 1440 KB diskette: 1 boot sector, 18 of FATs and
    // 14 of root. The search starts there.
    const auto at = std::search(bytes.begin() + 512 * 33, bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    const auto sector = static_cast<std::uint16_t>((at - bytes.begin()) / 512);
    std::vector<std::uint8_t> changed(bytes.begin() + sector * 512, bytes.begin() + (sector + 1) * 512);
    // The remainder is the place of the name inside its sector, where 'N' replaces the 'M'.
    changed[static_cast<std::size_t>(at - bytes.begin()) % 512] = 'N';
    ASSERT_FALSE(writeSector(sector, changed).failed);
    EXPECT_EQ(search(), (std::vector<std::string>{".          ", "..         ", "DEEP       ", "NIDDLE  TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, BootRecordWrite, ::testing::Values(WriteForm::SectorInDx, WriteForm::Packet),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST_F(DosDirectoryTest, AVolumeMountedOnADriveIsReadByItsOwnBootRecord) {
    // The root of a 1440 KB diskette lies at sector 19, that of a 360 KB one at sector 5.
    mount(nestedDirectories());
    ASSERT_EQ(search(), rootListing);
    VolumeBuilder smaller(VolumeLayout::diskette360k());
    smaller.addTextFile("", "OTHER.TXT", "o");
    // Takes the place of the first volume on A: with no step in between. A boot record kept from
    // the larger diskette would send the search to sector 19 instead of 5.
    mount(smaller);
    EXPECT_EQ(search(), std::vector<std::string>{"OTHER   TXT"});
}

TEST_F(DosDirectoryTest, SetAttributesWritesTheFourBitsAndKeepsTheOthers) {
    VolumeBuilder b = nestedDirectories();
    b.addTextFile("", "FLAGS.TXT", "f", 0x27);
    mount(b);
    // A copy, as the services change the mounted bytes in place.
    const std::vector<std::uint8_t> before = volume->bytes();

    // The four bits are replaced, not added to: 0x27 had all of them set, and 0x01 clears hidden,
    // system and archive.
    EXPECT_TRUE(dos.setAttributes("flags.txt", 0x01));
    EXPECT_EQ(attributeOnVolume("FLAGS   TXT"), 0x01);
    // The sv suffix keeps the length of the whole literal, so the NUL and the text after it do
    // reach the service. A plain string would have ended at the NUL before the call.
    EXPECT_TRUE(dos.setAttributes("A:\\SUB\\DEEP\\BOTTOM.TXT\0ignored"sv, 0x22)) << "the path ends at its NUL";
    ASSERT_TRUE(dos.setCurrentDirectory("SUB\\DEEP"));
    EXPECT_EQ(attributeOnVolume("BOTTOM  TXT"), 0x22);
    ASSERT_TRUE(dos.setCurrentDirectory("\\"));
    // A sub-directory keeps its directory bit; bits beyond the four are not taken.
    EXPECT_TRUE(dos.setAttributes("SUB", 0xFF));
    // 0xFF reduced to the four bits is 0x27, and the kept directory bit 0x10 makes it 0x37. Asking
    // for 0x00 then leaves 0x10.
    EXPECT_EQ(attributeOnVolume("SUB        "), 0x37);
    EXPECT_TRUE(dos.setAttributes("SUB", 0x00));
    EXPECT_EQ(attributeOnVolume("SUB        "), 0x10);

    // Only the attribute bytes changed, and on the volume itself.
    std::size_t changed = 0;
    // A comparison adds 1 for a byte that differs, so this counts changed bytes over the whole
    // image.
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != volume->bytes()[i];
    EXPECT_EQ(changed, 2u) << "FLAGS.TXT and BOTTOM.TXT; SUB is back as it was";
}

TEST_F(DosDirectoryTest, SetAttributesFailsWithoutChangingAnything) {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.volumeLabel = "LABEL";
    VolumeBuilder b(layout);
    b.addTextFile("", "FILE.TXT", "f");
    b.addErasedTextFile("", "GONE.TXT", "g");
    b.addDirectory("", "SUB");
    mount(b);
    const std::vector<std::uint8_t> before = volume->bytes();
    // Among the paths are an erased file, the volume label, wildcards, a file name that ends in a
    // separator and a drive without a volume. FILE.TXT exists in the root, so "SUB\\FILE.TXT" also
    // shows that the directory part is obeyed.
    for (const char* path : {"MISSING.TXT", "GONE.TXT", "LABEL", "FILE.TX?", "*.TXT", "SUB\\FILE.TXT",
                             "NODIR\\FILE.TXT", "FILE.TXT\\", "", ".", "C:FILE.TXT"})
        EXPECT_FALSE(dos.setAttributes(path, 0x01)) << path;
    EXPECT_EQ(volume->bytes(), before);

    // The same volume on B:, where the file does exist, so the write protection is what makes the
    // call fail.
    mount(b, 1, true);
    EXPECT_FALSE(dos.setAttributes("B:FILE.TXT", 0x01)) << "a write-protected disk";
}

struct ParseCase {
    const char* name;
    const char* text;
    // Bit 0x01 skips leading separators; 0x02, 0x04 and 0x08 keep the block's drive, name and
    // extension when the text gives none. 0x06 thus keeps drive and name, 0x09 skips separators
    // and keeps the extension.
    std::uint8_t options;
    // 0 for a plain name, 1 if it holds wildcards, 0xFF for an invalid drive.
    std::uint8_t code;
    std::uint8_t drive;
    const char* field;  // the 11 name and extension characters
    // How many characters of the text were passed over, leading separators included.
    std::size_t consumed;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseFileName : public DosDirectoryTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseFileName, FillsTheBlockByTheDosRules) {
    const ParseCase& c = GetParam();
    // Volumes on A: and B: make "b:" a valid drive, while Q: has none.
    mount(nestedDirectories(), 0);
    mount(nestedDirectories(), 1);
    std::array<std::uint8_t, 37> fcb{};
    // The old drive and name make visible which parts a call leaves alone and which it overwrites.
    // This is a plain block without the extended prefix, so the drive is byte 0 and the name
    // starts at byte 1.
    fcb[0] = 9;
    std::copy_n("OLDNAME OLD", 11, fcb.begin() + 1);
    const ParseResult result = dos.parseFileName(c.text, c.options, fcb);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(fcb[0], c.drive);
    EXPECT_EQ(std::string(fcb.begin() + 1, fcb.begin() + 12), c.field);
    EXPECT_EQ(result.consumed, c.consumed);
}

// In "A*BC.D" the star fills the name up to 8 places with question marks, BC is passed over and D
// becomes the extension, with all 6 characters consumed. "Q:" gives code 0xFF, yet drive 17 and
// the name are still filled in. "VERYLONGNAME.TEXT" is cut to 8 and 3 characters but consumed
// whole, 12 + 1 + 4 = 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFileName,
    ::testing::Values(ParseCase{"Plain", "report.txt", 1, 0, 0, "REPORT  TXT", 10},
                      ParseCase{"NoExtension", "NOTES", 1, 0, 0, "NOTES      ", 5},
                      ParseCase{"Drive", "b:data.bin", 1, 0, 2, "DATA    BIN", 10},
                      ParseCase{"InvalidDrive", "Q:DATA.BIN", 1, 0xFF, 17, "DATA    BIN", 10},
                      ParseCase{"StarFillsTheField", "*.TXT", 1, 1, 0, "????????TXT", 5},
                      ParseCase{"StarAfterLetters", "AB*.T*", 1, 1, 0, "AB??????T??", 6},
                      ParseCase{"CharactersAfterAStarArePassedOver", "A*BC.D", 1, 1, 0, "A???????D  ", 6},
                      ParseCase{"QuestionMark", "FILE?.TXT", 1, 1, 0, "FILE?   TXT", 9},
                      ParseCase{"LongNamesAreCut", "VERYLONGNAME.TEXT", 1, 0, 0, "VERYLONGTEX", 17},
                      ParseCase{"LeadingBlanksAndSeparatorSkipped", "  ; \tFILE.A", 1, 0, 0, "FILE    A  ", 11},
                      ParseCase{"SeparatorKeptWithoutOption", ";FILE", 0, 0, 0, "           ", 0},
                      ParseCase{"EndsAtATerminator", "NAME.EXT/X", 1, 0, 0, "NAME    EXT", 8},
                      ParseCase{"EndsAtABlank", "NAME EXT", 1, 0, 0, "NAME       ", 4},
                      ParseCase{"EmptyText", "", 1, 0, 0, "           ", 0},
                      ParseCase{"OnlyADrive", "B:", 1, 0, 2, "           ", 2},
                      ParseCase{"KeepDriveAndNameWhenAbsent", ".TXT", 0x06, 0, 9, "OLDNAME TXT", 4},
                      ParseCase{"KeepExtensionWhenAbsent", "NEW", 0x09, 0, 0, "NEW     OLD", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The FAT tools read what 43h wrote: the bits mattrib reports, and a volume fsck.fat finds
// nothing wrong with.
TEST_F(DosDirectoryTest, AttributeChangesAreWhatTheFatToolsRead) {
    if (!test::requireTool("mkfs.fat") || !test::requireTool("mattrib") || !test::requireTool("fsck.fat"))
        GTEST_SKIP() << "FAT tools not installed";
    test::TempDir folder;
    const std::string image = (folder.path() / "disk.img").string();
    const std::string text = (folder.path() / "text.txt").string();
    ASSERT_EQ(test::runCommand("mkfs.fat -C '" + image + "' 1440 >/dev/null").status, 0);
    test::writeWholeFile(text, {'h', 'i'});
    // The file starts out hidden and system, so the letters AR at the end also prove that 43h
    // cleared both.
    ASSERT_EQ(test::runCommand("mmd -i '" + image + "' ::/WORK && mcopy -i '" + image + "' '" + text +
                               "' ::/WORK/NOTE.TXT && mattrib -i '" + image + "' +h +s ::/WORK/NOTE.TXT")
                  .status,
              0);
    ASSERT_EQ(machine.mount(0, std::make_unique<MemoryVolume>(test::readWholeFile(image)), "disk", false),
              std::nullopt);
    ASSERT_TRUE(dos.setCurrentDirectory("WORK"));
    ASSERT_TRUE(dos.setAttributes("NOTE.TXT", 0x21));
    auto* bytes = dynamic_cast<MemoryVolume*>(machine.drives[0].volume.get());
    // The services worked on the copy in memory, so it must go back to the file before the tools
    // can see the change.
    test::writeWholeFile(image, bytes->bytes());
    EXPECT_EQ(test::mattribLetters(image, "::/WORK/NOTE.TXT"), "AR");
    // With -n the tool checks the image without writing to it, and its messages are joined to the
    // output for the failure text.
    const auto check = test::runCommand("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
}

// Roots that end inside a sector: mkfs.fat and mtools put the data area after the root's
// whole sectors, and the entries in the part sector beyond them are no part of the root.
struct PartialRootCase {
    const char* name;
    const char* mkfs;
};

void PrintTo(const PartialRootCase& c, std::ostream* os) { *os << c.name; }

class PartialRoot : public DosDirectoryTest, public ::testing::WithParamInterface<PartialRootCase> {};

TEST_P(PartialRoot, SubDirectoriesAreReadAndChangedWhereMtoolsReadThem) {
    // Inside the loop the skip returns from the whole test, so it runs only with all six tools
    // present.
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdir", "mattrib", "mtype"})
        if (!test::requireTool(tool)) GTEST_SKIP() << tool << " not installed";
    test::TempDir folder;
    const std::string image = (folder.path() / "disk.img").string();
    const std::string i = " -i '" + image + "' ";
    const std::string text = (folder.path() / "text.txt").string();
    test::writeWholeFile(text, {'h', 'i'});
    ASSERT_EQ(test::runCommand("mkfs.fat " + std::string(GetParam().mkfs) + " -C '" + image + "' 1440 >/dev/null && " +
                               "mmd" + i + "::/SUB1 ::/SUB2 && mcopy" + i + "'" + text + "' ::/SUB1/ONE.TXT && mcopy" +
                               i + "'" + text + "' ::/SUB2/A.TXT && mcopy" + i + "'" + text + "' ::/SUB2/B.TXT")
                  .status,
              0);
    ASSERT_EQ(machine.mount(0, std::make_unique<MemoryVolume>(test::readWholeFile(image)), "disk", false),
              std::nullopt);

    // The first element spells out the pair's type, from which the type of the list is deduced;
    // the second can then do with braces.
    for (const auto& [directory, expected] :
         {std::pair<std::string, std::vector<std::string>>{"SUB1", {".          ", "..         ", "ONE     TXT"}},
          {"SUB2", {".          ", "..         ", "A       TXT", "B       TXT"}}}) {
        // The path starts at the root because SUB1 is still current when SUB2 has its turn.
        ASSERT_TRUE(dos.setCurrentDirectory("\\" + directory));
        EXPECT_EQ(search(), expected) << directory;
    }
    ASSERT_TRUE(dos.setCurrentDirectory("\\SUB1"));
    EXPECT_FALSE(dos.setAttributes("A.TXT", 0x01)) << "A.TXT is in SUB2, not SUB1";
    EXPECT_TRUE(dos.setAttributes("ONE.TXT", 0x01));
    EXPECT_TRUE(dos.setAttributes("\\SUB2\\B.TXT", 0x21));

    test::writeWholeFile(image, dynamic_cast<MemoryVolume&>(*machine.drives[0].volume).bytes());
    EXPECT_EQ(test::mattribLetters(image, "::/SUB1/ONE.TXT"), "R");
    // A.TXT was not touched after mcopy made it, so its letter shows that the changes went to the
    // right entries.
    EXPECT_EQ(test::mattribLetters(image, "::/SUB2/A.TXT"), "A");
    EXPECT_EQ(test::mattribLetters(image, "::/SUB2/B.TXT"), "AR");
    EXPECT_EQ(test::runCommand("mdir -b" + i + "::/SUB1").output, "::/SUB1/ONE.TXT\n");
    // The contents are compared as well: an attribute byte written into the wrong sector could
    // have landed in a file's data.
    for (const char* file : {"::/SUB1/ONE.TXT", "::/SUB2/A.TXT", "::/SUB2/B.TXT"})
        EXPECT_EQ(test::runCommand("mtype" + i + file).output, "hi") << file;
}

// At 32 bytes an entry, 17 entries are 544 bytes, one sector and 32 bytes more; 40 are 1280, two
// and a half sectors. 224 entries are 7168 bytes, 3.5 sectors of 2048 or 1.75 of 4096. The data
// area thus follows 1, 2, 3 and 1 root sectors; rounding up would read every cluster one sector
// too far on.
INSTANTIATE_TEST_SUITE_P(Shapes, PartialRoot,
                         ::testing::Values(PartialRootCase{"SeventeenEntries", "-r 17"},
                                           PartialRootCase{"FortyEntries", "-r 40"},
                                           PartialRootCase{"Sectors2048", "-S 2048 -r 224"},
                                           PartialRootCase{"Sectors4096", "-S 4096 -r 224"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korve::platform
