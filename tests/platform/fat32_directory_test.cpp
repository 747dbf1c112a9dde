// The DOS directory services on FAT32 volumes made by mkfs.fat and filled by mtools: a root
// whose chain holds more entries than one cluster, sub-directories whose clusters lie past
// cluster 65535, judged by what mdir, mshowfat, mattrib and fsck.fat read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/boot_record.h"
#include "platform/machine.h"
#include "support/directory_oracle.h"
#include "support/fat32_mount.h"
#include "support/fat_oracle.h"
#include "support/scattered_directories.h"
#include "support/tools.h"
#include "support/wide_image.h"
#include "support/wide_images.h"

namespace korve::platform {
namespace {

// How a volume is made: mkfs.fat's options and size in kilobytes; a file of zeros copied
// first so that what follows lies far out; how many files the root holds besides; and how
// many empty files FAR holds, copied in batches of ten (scatteredDirectoryCommands).
struct Fat32Image {
    const char* name;
    const char* mkfs;
    unsigned kilobytes;
    unsigned largeFileMegabytes;
    unsigned rootFiles;
    unsigned filesInFar;
    bool past65535;  // FAR begins past cluster 65535
};

// GoogleTest finds this by argument-dependent lookup and prints the image's name for a parameter,
// where it would otherwise dump the struct's bytes.
void PrintTo(const Fat32Image& image, std::ostream* os) { *os << image.name; }

// Each recipe overfills the root's first cluster: a 512-byte cluster holds 16 entries against 30
// files, and a single 4096-byte sector holds 128 against 150. The 40 MB file takes 81920 clusters
// of one sector, which pushes whatever is copied after it past cluster 65535.
const std::array fat32Images{
    Fat32Image{"Of64MbInSectorClusters", "-s 1", 65536, 40, 30, 40, true},
    Fat32Image{"Of1GbInSectorClusters", "-s 1", 1048576, 40, 30, 40, true},
    Fat32Image{"Of1GbOfMkfsClusters", "", 1048576, 0, 150, 200, false},
    Fat32Image{"Of1GbIn4096ByteSectorsWithOneFat", "-S 4096 -s 1 -f 1", 1048576, 0, 150, 200, false},
};

// Starting at 1000 keeps the names equally long and within 8.3: k = 0 gives R1000.TXT, k = 29
// gives R1029.TXT.
std::string rootFile(unsigned k) { return "R" + std::to_string(1000 + k) + ".TXT"; }

// Each test gets a freshly made image file that the machine mounts and the tools read by path. No
// step copies changes between the two, so what DOS writes is judged in place, and a test can
// damage the file under the mounted volume.
class Fat32Directory : public ::testing::TestWithParam<Fat32Image> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mdir", "mshowfat", "fallocate"})
            if (!test::requireTool(tool)) GTEST_SKIP() << tool << " not installed";
        image = (folder.path() / "fat32.img").string();
        // An ASSERT inside makeImage returns from makeImage alone; this wrapper stops SetUp too,
        // so that no layout is read from an image that was not finished.
        ASSERT_NO_FATAL_FAILURE(makeImage(GetParam()));
        layout = test::parseFsckLayout(test::runCommand("fsck.fat -n -v '" + image + "' 2>&1").output);
        ASSERT_EQ(layout.entryBits, 32);
        mount();
        // Searches leave their results in this buffer, and listing() reads them from the same one.
        dos.setDiskTransferArea(dta);
    }

    void mount() {
        const auto mounted = test::mountFat32(machine, 0, test::openImage(image), image);
        ASSERT_NE(mounted, nullptr);
    }

    // The order of the copies decides where things lie: the large file takes the low clusters,
    // then come the root's files, then FAR and DEEPER. The commands are chained with && so that
    // the first failure ends the run and shows in the status.
    void makeImage(const Fat32Image& recipe) {
        const auto files = folder.path() / "files";
        std::filesystem::create_directory(files);
        ASSERT_EQ(test::runCommand("mkfs.fat -F 32 " + std::string(recipe.mkfs) + " -C '" + image + "' " +
                                   std::to_string(recipe.kilobytes) + " >/dev/null")
                      .status,
                  0);
        std::string commands = "cd '" + files.string() + "'";
        if (recipe.largeFileMegabytes > 0)
            commands += " && " + test::largeFileCommand(image, files, recipe.largeFileMegabytes);
        commands += " && mcopy -i '" + image + "' ";
        for (unsigned k = 0; k < recipe.rootFiles; ++k) commands += test::volumeFile(files, rootFile(k), 3) + " ";
        commands += "::/ && " + test::scatteredDirectoryCommands(image, files, recipe.filesInFar, 10);
        // Turns runs of zeros, such as the large file's clusters, back into holes; the image reads
        // the same but takes less room on the host.
        commands += " && fallocate -d '" + image + "'";
        const auto made = test::runCommand(commands + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // Where a cluster's entry stands in a copy of the FAT, as fsck.fat reads the layout.
    std::streamoff fatEntryAt(long copy, std::uint32_t cluster) const {
        // The first term reaches the start of the chosen copy, the second the 4-byte entry within
        // it. With the first FAT at sector 32 of 512 bytes, cluster 70000 in copy 0 stands at
        // 16384 + 280000 = 296384.
        return static_cast<std::streamoff>((layout.firstFatSector + copy * layout.sectorsPerFat) * layout.bytesPerSector +
                                           std::int64_t{cluster} * 4);
    }

    std::uint32_t entriesPerCluster() const { return static_cast<std::uint32_t>(layout.bytesPerCluster / 32); }

    std::vector<std::string> listing() { return test::searchedNames(dos, dta); }

    // Declared first and so destroyed last, after the machine that has the image mounted.
    test::TempDir folder;
    std::string image;
    test::FsckLayout layout;
    Machine machine{{.arenaParagraphs = 0x1000}};
    // Bound to the machine's own services, so it must stay declared after machine.
    Dos& dos = machine.services().dos;
    std::array<std::uint8_t, 128> dta{};
};

TEST_P(Fat32Directory, ChangesIntoSubDirectoriesAndListsWhatMdirLists) {
    const std::vector<std::uint32_t> rootChain = test::mshowfatChain(image, "::/");
    const std::vector<std::uint32_t> farChain = test::mshowfatChain(image, "::/FAR");
    const std::vector<std::uint32_t> deeperChain = test::mshowfatChain(image, "::/FAR/DEEPER");
    ASSERT_GE(rootChain.size(), 2u) << "the root holds more entries than one cluster";
    ASSERT_GE(farChain.size(), 2u);
    ASSERT_EQ(deeperChain.size(), 1u);
    // An unbroken chain spans as many clusters as it has: 70000 to 70002 gives 3 for 3. One of
    // 70000, 70012 and 70024 spans 25 for 3, so reading on from the first cluster without the FAT
    // would go wrong.
    ASSERT_NE(farChain.back() - farChain.front() + 1, farChain.size()) << "FAR's chain is scattered";
    const std::uint32_t far = farChain.front(), deeper = deeperChain.front();
    if (GetParam().past65535) {
        ASSERT_GT(far, 0xFFFFu);
        ASSERT_GT(deeper, 0xFFFFu);
        // Both halves of the cluster number must matter: 70000 is 11170h, and without its high
        // word it would read as 1170h, cluster 4464.
        ASSERT_NE(far & 0xFFFF, 0u);
    }

    struct Step {
        const char* path;
        const char* mdirPath;
        // First clusters of the directories from the root down; the root itself is the empty list.
        std::vector<std::uint32_t> current;
    };
    // The steps depend on their order, as relative paths start where the step before ended: ".."
    // leaves DEEPER for FAR, and "DEEPER\..\DEEPER" starts in FAR and must end with two clusters,
    // not four.
    for (const Step& step : {Step{"\\", "::/", {}}, Step{"\\FAR\\DEEPER", "::/FAR/DEEPER", {far, deeper}},
                             Step{"..", "::/FAR", {far}}, Step{"\\", "::/", {}}, Step{"FAR", "::/FAR", {far}},
                             Step{"DEEPER\\..\\DEEPER", "::/FAR/DEEPER", {far, deeper}},
                             Step{"..\\..", "::/", {}}}) {
        ASSERT_TRUE(dos.setCurrentDirectory(step.path)) << step.path;
        EXPECT_EQ(machine.drives[0].currentDirectory, step.current) << step.path;
        const std::vector<std::string> byMdir = test::mdirEntryNames(image, step.mdirPath);
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(byMdir.empty()) << step.mdirPath;
        EXPECT_EQ(listing(), byMdir) << step.path;
    }
    EXPECT_FALSE(dos.setCurrentDirectory("\\FAR\\PLAIN.TXT")) << "a file is no directory";
    EXPECT_FALSE(dos.setCurrentDirectory("\\NOWHERE"));
    EXPECT_TRUE(machine.drives[0].currentDirectory.empty()) << "a failed change leaves it as it was";
}

TEST_P(Fat32Directory, AttributeChangesAreWhatMattribReadsAndLeaveTheVolumeClean) {
    const std::string lastRootFile = rootFile(GetParam().rootFiles - 1);
    const std::string lastFarFile = test::farFile(GetParam().filesInFar - 1);
    EXPECT_TRUE(dos.setAttributes("\\FAR\\DEEPER\\LOCKED.TXT", 0x20));
    // 07h is read-only, hidden and system without archive, so mattrib must show SHR and no A: the
    // new attributes replace the old ones.
    EXPECT_TRUE(dos.setAttributes("A:\\FAR\\" + lastFarFile, 0x07));
    EXPECT_TRUE(dos.setAttributes(lastRootFile, 0x03)) << "in the root's later clusters";
    EXPECT_TRUE(dos.setAttributes("FAR", 0x01)) << "a sub-directory keeps its directory bit";
    ASSERT_TRUE(dos.setCurrentDirectory("\\FAR\\DEEPER"));
    EXPECT_TRUE(dos.setAttributes("HIDDEN.SYS", 0x01));
    // The file does exist, but in the parent directory; a bare name is looked up in the current
    // directory only.
    EXPECT_FALSE(dos.setAttributes(lastFarFile, 0x01)) << "not in FAR\\DEEPER";
    EXPECT_EQ(machine.extendedError, doserror::fileNotFound);

    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/LOCKED.TXT"), "A");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/" + lastFarFile), "SHR");
    EXPECT_EQ(test::mattribLetters(image, "::/" + lastRootFile), "HR");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/HIDDEN.SYS"), "R");
    EXPECT_EQ(test::mattribLetters(image, "::/FAR/DEEPER/PLAIN.TXT"), "A");
    // mdir can reach DEEPER only through FAR, so a lost directory bit would show here.
    EXPECT_EQ(test::mdirEntryNames(image, "::/FAR/DEEPER").size(), 5u) << "FAR is still a directory";
    const auto check = test::runCommand("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
}

// What later DOS versions give for FAT32 at 1Ch: the cluster's true size, and a count of
// clusters clipped to the 16 bits of DX.
TEST_P(Fat32Directory, AllocationInformationClipsTheClusterCountTo16Bits) {
    // Drive numbers count from 1 here, with A: as 1, while mount() and machine.drives count from
    // 0.
    const AllocationInfo info = dos.allocationInformation(1);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.bytesPerSector, layout.bytesPerSector);
    EXPECT_EQ(std::int64_t{info.sectorsPerCluster} * info.bytesPerSector, layout.bytesPerCluster);
    // A gigabyte in 512-byte clusters has about two million of them, which must come back as 65535
    // and not as their low 16 bits.
    EXPECT_EQ(info.clusterCount, std::min<long>(layout.clusterCount, 0xFFFF));
    EXPECT_EQ(info.mediaDescriptor, 0xF8);
}

// With mirroring off (bit 7 of 28h), DOS reads only the copy that bits 0 to 3 name.
TEST_P(Fat32Directory, SearchesFollowTheFatCopyInUse) {
    if (layout.fatCount < 2) GTEST_SKIP() << "one FAT";
    // What mdir lists has to be taken before the FAT is damaged below.
    const std::vector<std::string> rootByMdir = test::mdirEntryNames(image, "::/");
    const std::vector<std::string> farByMdir = test::mdirEntryNames(image, "::/FAR");
    std::vector<std::uint32_t> clusters = test::mshowfatChain(image, "::/");
    ASSERT_GE(clusters.size(), 2u);
    const std::vector<std::uint32_t> farChain = test::mshowfatChain(image, "::/FAR");
    ASSERT_GE(farChain.size(), 2u);
    clusters.insert(clusters.end(), farChain.begin(), farChain.end());
    // The first copy's entries of both chains marked free, the second copy as it was.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uint32_t cluster : clusters) {
        file.seekp(fatEntryAt(0, cluster));
        file.write("\0\0\0\0", 4);
    }
    // 81h turns mirroring off and names copy 1, the undamaged one; 00h turns it on again, and the
    // search then reads the damaged first copy.
    for (const std::uint8_t flags : {std::uint8_t{0x81}, std::uint8_t{0x00}}) {
        file.seekp(0x28);
        file.put(static_cast<char>(flags));
        // The machine does not see the stream's buffer, so the byte must reach the file before the
        // next search.
        file.flush();
        machine.drives[0].bootRecord.clear();  // as a write of sector 0 through DOS would
        // The first round ends in FAR, so the second has to return to the root before it lists.
        ASSERT_TRUE(dos.setCurrentDirectory("\\"));
        if (flags == 0x81) {
            EXPECT_EQ(listing(), rootByMdir);
            ASSERT_TRUE(dos.setCurrentDirectory("\\FAR"));
            EXPECT_EQ(listing(), farByMdir);
        } else {
            EXPECT_EQ(listing().size(), entriesPerCluster()) << "the first copy ends the root at its first cluster";
        }
    }
}

// The top four bits of a FAT32 entry are reserved: a chain follows the low 28 alone.
TEST_P(Fat32Directory, SearchesFollowTheLow28BitsOfEachFatEntry) {
    const std::vector<std::string> farByMdir = test::mdirEntryNames(image, "::/FAR");
    const std::vector<std::uint32_t> farChain = test::mshowfatChain(image, "::/FAR");
    ASSERT_GE(farChain.size(), 2u);
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    for (long copy = 0; copy < layout.fatCount; ++copy)
        for (std::uint32_t cluster : farChain) {
            // Entries are little-endian, so the reserved bits are the upper half of the fourth
            // byte: 00011171h becomes F0011171h and must still lead to cluster 11171h.
            const std::streamoff top = fatEntryAt(copy, cluster) + 3;
            file.seekg(top);
            const int high = file.get();
            // A file stream needs a seek between reading and writing, and the read has moved the
            // position on by one.
            file.seekp(top);
            file.put(static_cast<char>(high | 0xF0));
        }
    file.close();
    ASSERT_TRUE(dos.setCurrentDirectory("\\FAR"));
    EXPECT_EQ(listing(), farByMdir);
}

// A damaged FAT that sends a directory's chain back on itself ends the directory there.
TEST_P(Fat32Directory, AChainBackOnItselfEndsTheDirectory) {
    std::vector<std::string> names = test::mdirEntryNames(image, "::/FAR");
    const std::vector<std::uint32_t> farChain = test::mshowfatChain(image, "::/FAR");
    ASSERT_GE(farChain.size(), 2u);
    // Without a second cluster's worth of names, the shortened list below would equal the full
    // one.
    ASSERT_GT(names.size(), entriesPerCluster());
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    for (long copy = 0; copy < layout.fatCount; ++copy) {
        file.seekp(fatEntryAt(copy, farChain.front()));
        // Writes the first cluster's own number as its successor, low byte first: 70000 goes out
        // as 70h, 11h, 01h, 00h. Every copy gets it, so the loop is met whichever one is read.
        for (int shift = 0; shift < 32; shift += 8) file.put(static_cast<char>(farChain.front() >> shift));
    }
    file.close();
    ASSERT_TRUE(dos.setCurrentDirectory("\\FAR"));
    names.resize(entriesPerCluster());
    EXPECT_EQ(listing(), names) << "the first cluster's entries, once";
}

// GoogleTest builds the test names from these strings, so each must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mkfs, Fat32Directory, ::testing::ValuesIn(fat32Images),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korve::platform
