// The recovery: the free chain, the FAT and directory written, and every refusal leaving
// the disk as it was.
#include <gtest/gtest.h>

#include <functional>

#include "support/recording_volume.h"
#include "unerase/unerase_fixture.h"

namespace korve::test {
namespace {

// Runs the un-erase recovery against built FAT12 and FAT16 images and compares the resulting
// volume with bytes worked out beforehand. Two tests call buildFreeChain directly on a FAT that
// has been read in. The others mount an image, look a typed name up in the root or a
// sub-directory, and pass the resulting UneraseSearch with a candidate number to recoverEntry. The
// lookup must come first, since it reads the FAT and directory into the shared program p and fills
// the candidate table. Success and refusal return the same MenuEntry, so the status line and the
// volume bytes tell them apart.
constexpr const char* cannotRecover = "** CAN'T RECOVER THE FILE!!! **";
constexpr const char* recovered = "*** FILE RECOVERY COMPLETE ***";

// Fills with a repeatable pattern that wraps at 256: seed 9 gives 9, 16, 23 and so on. Different
// seeds start differently, so the files of one image can be told apart.
std::vector<std::uint8_t> bytesOf(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class Recovery : public UneraseTest, public ::testing::WithParamInterface<FatKind> {
protected:
    // The value expected in the last FAT entry of a chain, which depends on the entry width of the
    // current parameter.
    std::uint16_t endMarker() const { return GetParam().layout.fat16 ? 0xFFFF : 0x0FFF; }
    // Data clusters are numbered from 2, so a volume of 100 clusters ends at cluster 101, not 100.
    std::uint16_t lastCluster(const host::VolumeBuilder& builder) const {
        return static_cast<std::uint16_t>(builder.clusterCount() + 1);
    }
    // Candidate numbers count from 1, as the dialogue shows them. The number is stored in the
    // caller's search, which is why this takes a non-const reference.
    MenuEntry recover(UneraseSearch& search, std::uint8_t number) {
        search.selectedNumber = number;
        return recoverEntry(p, search);
    }
    // The volume is left exactly as it was, and the refusal said so.
    void expectRefused(UneraseSearch search, const platform::MemoryVolume& volume, const std::string& what,
                       std::uint8_t number = 1) {
        // Copied before the recovery runs, because volume refers to the mounted disk itself and
        // would show any change. The search is taken by value, so callers can pass a const or
        // temporary one.
        const std::vector<std::uint8_t> before = volume.bytes();
        EXPECT_EQ(recover(search, number), MenuEntry::KeepStatus) << what;
        EXPECT_EQ(status(), cannotRecover) << what;
        EXPECT_TRUE(volume.bytes() == before) << what << ": the disk changed";
    }
};

// Runs each test once per entry width, with Fat12 or Fat16 as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Widths, Recovery, ::testing::Values(fat12, fat16), [](const auto& info) { return info.param.name; });

TEST_P(Recovery, BuildFreeChainTakesFreeClustersUpwardsAndWrapsAfterTheLast) {
    struct Case {
        const char* what;
        std::function<std::vector<std::uint16_t>(host::VolumeBuilder&)> prepare;  // the chain expected
    };
    const Case cases[] = {
        {"contiguous", [](host::VolumeBuilder&) { return std::vector<std::uint16_t>{10, 11, 12}; }},
        {"over a used cluster",
         [](host::VolumeBuilder& b) {
             // Any nonzero entry makes a cluster used. With 11 taken and 13 and 14 forming another
             // file's chain, a walk from 10 has to yield 10, 12, 15.
             b.setFatEntry(11, 0x0FF7);
             b.setFatEntry(13, 14);
             b.setFatEntry(14, b.layout().fat16 ? 0xFFFF : 0x0FFF);
             return std::vector<std::uint16_t>{10, 12, 15};
         }},
        {"past the last cluster",
         [this](host::VolumeBuilder& b) {
             // The loop marks clusters 2 to last - 2 as used, then 2 and 4 are freed again.
             // Starting at last - 1 the walk takes last, wraps to 2, passes over 3 and ends on 4.
             const std::uint16_t last = lastCluster(b);
             for (std::uint16_t c = 2; c < last - 1; ++c) b.setFatEntry(c, 0x0FF7);
             b.setFatEntry(2, 0);
             b.setFatEntry(4, 0);
             return std::vector<std::uint16_t>{static_cast<std::uint16_t>(last - 1), last, 2, 4};
         }},
    };
    for (const Case& c : cases) {
        host::VolumeBuilder builder(GetParam().layout);
        const std::vector<std::uint16_t> chain = c.prepare(builder);
        load(builder.image());
        // load does not read the FAT, so this has to come before buildFreeChain, which looks for
        // free entries in it.
        readFat(p);
        ASSERT_TRUE(buildFreeChain(p, chain.front(), static_cast<std::uint16_t>(chain.size()))) << c.what;
        std::vector<std::uint16_t> expected = chain;
        // The finished list carries an end marker after its last cluster, so one element more than
        // the chain is compared.
        expected.push_back(endMarker());
        EXPECT_EQ(clusterListUpTo(expected.size()), expected) << c.what;
    }
}

TEST_P(Recovery, BuildFreeChainFailsWhenTheVolumeHasTooFewFreeClusters) {
    host::VolumeBuilder builder(GetParam().layout);
    const std::uint16_t last = lastCluster(builder);
    for (std::uint16_t c = 2; c <= last; ++c) builder.setFatEntry(c, 0x0FF7);
    // Three clusters stay free, one of them below the start. Asking for three from 7 gives 7, 8
    // and, after the wrap, 3; asking for four has to come back with false instead of circling
    // forever.
    for (std::uint16_t c : {std::uint16_t{7}, std::uint16_t{8}, std::uint16_t{3}}) builder.setFatEntry(c, 0);
    load(builder.image());
    readFat(p);
    EXPECT_TRUE(buildFreeChain(p, 7, 3));
    EXPECT_EQ(clusterListUpTo(4), (std::vector<std::uint16_t>{7, 8, 3, endMarker()}));
    EXPECT_FALSE(buildFreeChain(p, 7, 4));
    EXPECT_FALSE(buildFreeChain(p, 9, 4)) << "starting on a used cluster, around the whole volume";
}

// An erased file comes back as the volume held it before the erasure: every byte of the
// image equal, both FAT copies included, its 12-bit neighbours kept.
TEST_P(Recovery, AFileComesBackExactlyAsItWasBeforeTheErasure) {
    // A throwaway builder supplies the cluster size, so the sizes below fall on cluster boundaries
    // at either width.
    const std::uint32_t cluster = host::VolumeBuilder(GetParam().layout).bytesPerCluster();
    struct Case {
        const char* what;
        std::string path;
        // These must be the clusters the free chain will pick from the first one upwards, given
        // what build puts in use. From 5, for example, cluster 6 belongs to C.TXT, so three
        // clusters are 5, 7, 8.
        std::vector<std::uint16_t> clusters;
        std::size_t size;
    };
    const Case cases[] = {
        {"one byte", "", {9}, 1},
        {"exactly one cluster", "", {9}, cluster},
        {"one byte more: two clusters, odd and even", "", {9, 10}, cluster + 1},
        {"over a used neighbour", "", {5, 7, 8}, 2 * cluster + 100},
        {"in a sub-directory", "SUB", {12, 13, 14}, 3 * cluster},
    };
    for (const Case& c : cases) {
        // Builds the same volume twice, with REPORT.TXT live or erased. The order of the additions
        // is the same in both, so directory slots and clusters agree and the live image is the
        // exact result expected.
        auto build = [&](bool erased) {
            host::VolumeBuilder b(GetParam().layout);
            b.addDirectory("", "SUB");           // cluster 2
            b.addTextFile("", "A.TXT", "a");     // cluster 3
            b.addFileInClusters("", "B.TXT", bytesOf(10, 1), {4});
            b.addFileInClusters("", "C.TXT", bytesOf(10, 2), {6});
            b.addFileInClusters("", "D.TXT", bytesOf(10, 3), {11});
            const auto data = bytesOf(c.size, 9);
            if (erased)
                b.addErasedFileInClusters(c.path, "REPORT.TXT", data, c.clusters);
            else
                b.addFileInClusters(c.path, "REPORT.TXT", data, c.clusters);
            return b.image();
        };
        const std::vector<std::uint8_t> before = build(false);
        const platform::MemoryVolume& volume = load(build(true));
        UneraseSearch search = c.path.empty() ? lookInRoot("REPORT.TXT") : lookInSubdirectory(2, "REPORT.TXT");
        ASSERT_EQ(search.candidateCount, 1) << c.what;
        EXPECT_EQ(recover(search, 1), MenuEntry::KeepStatus) << c.what;
        EXPECT_EQ(status(), recovered) << c.what;
        EXPECT_TRUE(volume.bytes() == before) << c.what;
        // Asks the program for the entry too, besides comparing the bytes on the volume.
        EXPECT_EQ(getFatEntry(p, c.clusters.back()), endMarker()) << c.what;
    }
}

// Where a write went: a FAT copy, the root directory or SUB's cluster, each written whole.
std::string placeOf(const host::VolumeBuilder& b, std::uint16_t sub, const RecordingVolume::Write& write) {
    // A place gets its name only if the write starts at its first sector and has its full length.
    // With a first FAT sector of 1 and 9 sectors per FAT, copy 2 is a 9-sector write at sector 10.
    // A partial write falls through to a sector number, which then shows up in the failed
    // comparison.
    const std::uint32_t sectorBytes = b.layout().bytesPerSector;
    const std::uint64_t sector = write.offset / sectorBytes;
    for (std::uint8_t copy = 0; copy < b.layout().fatCount; ++copy)
        if (sector == b.firstFatSector() + std::uint64_t{copy} * b.sectorsPerFat() &&
            write.length == std::size_t{b.sectorsPerFat()} * sectorBytes)
            return "FAT copy " + std::to_string(copy + 1);
    if (sector == b.firstRootSector() && write.length == std::size_t{b.rootDirSectors()} * sectorBytes) return "root";
    if (sector == b.clusterToSector(sub) && write.length == b.bytesPerCluster()) return "SUB";
    return "sector " + std::to_string(sector);
}

TEST_P(Recovery, WritesEveryFatCopyBeforeTheEntry) {
    // Cut off after the FAT copies, a recovery leaves clusters in use that no entry names
    // and the entry still erased; cut off after the entry, it would leave the entry naming
    // free clusters, which fsck.fat truncates to nothing.
    for (const std::string directory : {"", "SUB"}) {
        host::VolumeBuilder b(GetParam().layout);
        const std::uint16_t sub = b.addDirectory("", "SUB");
        // Two clusters and five bytes need a chain of three clusters.
        b.addErasedFile(directory, "REPORT.TXT", bytesOf(2 * b.bytesPerCluster() + 5, 4));
        auto recording = std::make_unique<RecordingVolume>(b.image());
        // The machine takes ownership of the volume on mounting, so the reference is taken before
        // the move in order to read the writes afterwards.
        const RecordingVolume& volume = *recording;
        ASSERT_EQ(machine.mount(0, std::move(recording), "test.img", false), std::nullopt);
        loadGeometry(p);
        UneraseSearch search = directory.empty() ? lookInRoot("REPORT.TXT") : lookInSubdirectory(sub, "REPORT.TXT");
        ASSERT_EQ(search.candidateCount, 1);
        EXPECT_EQ(recover(search, 1), MenuEntry::KeepStatus);
        EXPECT_EQ(status(), recovered);

        std::vector<std::string> places;
        for (const auto& write : volume.writes) places.push_back(placeOf(b, sub, write));
        // Comparing the whole list checks the order and also that nothing else was written, either
        // by the lookup or by the recovery.
        EXPECT_EQ(places, (std::vector<std::string>{"FAT copy 1", "FAT copy 2", directory.empty() ? "root" : "SUB"}));
    }
}

TEST_P(Recovery, TheFirstCharacterTypedIsTheOneWrittenBackAndOnlyTheChosenEntryChanges) {
    host::VolumeBuilder builder(GetParam().layout);
    builder.addErasedTextFile("", "FOO.TXT", "first");
    builder.addErasedTextFile("", "BOO.TXT", "second");
    builder.addErasedTextFile("", "ZOO.TXT", "third");
    std::vector<std::uint8_t> image = builder.image();
    const platform::MemoryVolume& volume = load(image);
    // Erasing overwrites the first character, so FOO, BOO and ZOO all read as ?OO.TXT and match
    // COO.TXT. Number 2 is the entry that was BOO.TXT.
    UneraseSearch search = lookInRoot("COO.TXT");
    ASSERT_EQ(search.candidateCount, 3);
    EXPECT_EQ(recover(search, 2), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered);

    // rootEntry stops at the first match, which was FOO.TXT; entries are 32 bytes long, so the
    // next one is the second candidate.
    const std::size_t second = rootEntry(builder, image, "\xE5OO     TXT") + 32;
    image[second] = 'C';
    // The first cluster is a little-endian word at offset 26 of the entry. The file fits in one
    // cluster, so that cluster's FAT entry has to be the end marker.
    const std::uint16_t first = static_cast<std::uint16_t>(image[second + 26] | (image[second + 27] << 8));
    EXPECT_EQ(getFatEntry(p, first), endMarker());
    // Covers 96 bytes, the chosen entry and its neighbour on each side. In the chosen one nothing
    // but the first character may differ from the erased image.
    EXPECT_EQ(std::vector(volume.bytes().begin() + static_cast<std::ptrdiff_t>(second - 32),
                          volume.bytes().begin() + static_cast<std::ptrdiff_t>(second + 64)),
              std::vector(image.begin() + static_cast<std::ptrdiff_t>(second - 32),
                          image.begin() + static_cast<std::ptrdiff_t>(second + 64)))
        << "the first and third stay erased";
}

TEST_P(Recovery, AnErasedVolumeLabelIsNoCandidate) {
    // A label erased with a chain of clusters, then a file of the same name.
    host::VolumeBuilder builder(GetParam().layout);
    builder.addErasedFile("", "OLDLABEL", bytesOf(700, 1), 0x08);
    builder.addErasedTextFile("", "OLDLABEL", "the file");
    std::vector<std::uint8_t> image = builder.image();
    const platform::MemoryVolume& volume = load(image);
    const std::size_t label = rootEntry(builder, image, "\xE5LDLABEL   ");
    // Makes sure the entry found is the label, since the erased file after it has the same eleven
    // characters.
    ASSERT_EQ(image[label + 11], 0x08);

    UneraseSearch search = lookInRoot("OLDLABEL");
    ASSERT_EQ(search.candidateCount, 1);
    EXPECT_EQ(search.candidateTable[0].entry.bytes[11], 0x20);
    EXPECT_EQ(recover(search, 1), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered);
    EXPECT_EQ(volume.bytes()[label], 0xE5) << "the label stays erased";
    EXPECT_EQ(volume.bytes()[label + 32], 'O') << "the file is back";
}

TEST_P(Recovery, AnEmptyFileComesBackOwningNoCluster) {
    host::VolumeBuilder builder(GetParam().layout);
    builder.addTextFile("", "LIVE.TXT", "live");  // cluster 2
    builder.addErasedTextFile("", "EMPTY.TXT", "");
    std::vector<std::uint8_t> image = builder.image();
    const std::size_t entry = rootEntry(builder, image, "\xE5MPTY   TXT");
    // Sets the low byte of the first cluster. Cluster 2 is in use, which would refuse a file with
    // data; with size 0 the recovery has to ignore the number and clear it.
    image[entry + 26] = 2;  // a stale first cluster, owned by LIVE.TXT
    const platform::MemoryVolume& volume = load(image);
    UneraseSearch search = lookInRoot("EMPTY.TXT");
    EXPECT_EQ(recover(search, 1), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered);
    image[entry] = 'E';
    image[entry + 26] = 0;
    EXPECT_TRUE(volume.bytes() == image) << "the entry alone changes: no FAT write";
}

TEST_P(Recovery, ASubdirectoryComesBackWithItsOneClusterWhileItsDataStillNameIt) {
    auto build = [&](host::VolumeBuilder& b) {
        b.addTextFile("", "A.TXT", "a");
        const std::uint16_t old = b.addDirectory("", "OLD");
        b.addTextFile("OLD", "KEPT.TXT", "kept inside");
        return old;
    };
    host::VolumeBuilder builder(GetParam().layout);
    const std::uint16_t old = build(builder);
    const std::vector<std::uint8_t> before = builder.image();
    // Frees the directory's own cluster but leaves its contents and the chain of KEPT.TXT alone,
    // so one FAT entry and one name byte are all that has to be restored.
    builder.setFatEntry(old, 0);
    std::vector<std::uint8_t> erased = builder.image();
    // The copy still holds the live name, so it must be searched for before the first byte is
    // overwritten.
    const std::size_t entry = rootEntry(builder, erased, "OLD        ");
    erased[entry] = 0xE5;

    const platform::MemoryVolume& volume = load(erased);
    UneraseSearch search = lookInRoot("OLD");
    ASSERT_EQ(search.candidateCount, 1);
    EXPECT_EQ(recover(search, 1), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered);
    EXPECT_TRUE(volume.bytes() == before);
}

TEST_P(Recovery, RefusesWhatItCannotBringBackAndWritesNothing) {
    using Image = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        // REPORT.TXT lies erased in clusters 10 and 11, the erased sub-directory OLD in its
        // one cluster with its "." entry intact; each case spoils one of them.
        std::function<void(host::VolumeBuilder&, std::uint16_t old)> onBuilder;
        // Runs on the finished image, for damage to raw bytes, while onBuilder runs before the
        // image is made. A null hook is skipped.
        std::function<void(Image&, std::size_t reportEntry, std::size_t oldData)> onImage;
        const char* typed = "REPORT.TXT";
    };
    const host::VolumeBuilder shape(GetParam().layout);
    const std::uint32_t clusterBytes = shape.bytesPerCluster();
    // One more than the highest valid cluster number: with 100 clusters the last is 101 and this
    // is 102.
    const auto beyond = static_cast<std::uint16_t>(shape.clusterCount() + 2);
    // Stores the low byte first, as FAT structures need: 0x1234 in two bytes becomes 34 12.
    auto put = [](Image& image, std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    auto setWord = [put](Image& image, std::size_t at, std::uint16_t value) { put(image, at, value, 2); };
    auto setLong = [put](Image& image, std::size_t at, std::uint32_t value) { put(image, at, value, 4); };
    // In a directory entry the first cluster is at offset 26 and the four-byte size at 28. The
    // same offset 26 in OLD's data falls in its "." entry, which must name OLD's own cluster, so
    // writing 40 there makes it another directory's data.
    const Case cases[] = {
        {"first cluster taken by a later file", [](auto& b, auto) { b.setFatEntry(10, 0x0FFF); }, nullptr},
        {"first cluster 0", nullptr, [&](Image& image, std::size_t r, std::size_t) { setWord(image, r + 26, 0); }},
        {"first cluster 1", nullptr, [&](Image& image, std::size_t r, std::size_t) { setWord(image, r + 26, 1); }},
        {"first cluster past the last", nullptr,
         [&](Image& image, std::size_t r, std::size_t) { setWord(image, r + 26, beyond); }},
        {"16384 clusters", nullptr,
         [&](Image& image, std::size_t r, std::size_t) { setLong(image, r + 28, 16384 * clusterBytes); }},
        {"the largest size", nullptr, [&](Image& image, std::size_t r, std::size_t) { setLong(image, r + 28, 0xFFFFFFFF); }},
        {"too few free clusters",
         [](auto& b, auto) {
             // REPORT.TXT is one byte longer than a cluster and needs two, but only its first
             // cluster, 10, is left free.
             for (std::uint16_t c = 2; c <= b.clusterCount() + 1; ++c)
                 if (c != 10) b.setFatEntry(c, 0x0FF7);
         },
         nullptr},
        {"a live file of the name typed", [](auto& b, auto) { b.addTextFile("", "REPORT.TXT", ""); }, nullptr},
        {"sub-directory cluster taken", [](auto& b, std::uint16_t old) { b.setFatEntry(old, 0x0FFF); }, nullptr, "OLD"},
        {"sub-directory data overwritten", nullptr, [](Image& image, std::size_t, std::size_t data) { image[data] = 'X'; },
         "OLD"},
        {"sub-directory data of another directory", nullptr,
         [&](Image& image, std::size_t, std::size_t data) { setWord(image, data + 26, 40); }, "OLD"},
    };
    for (const Case& c : cases) {
        host::VolumeBuilder builder(GetParam().layout);
        builder.addErasedFileInClusters("", "REPORT.TXT", bytesOf(clusterBytes + 1, 4), {10, 11});
        const std::uint16_t old = builder.addDirectory("", "OLD");
        builder.setFatEntry(old, 0);
        // Has to follow the freeing of OLD's cluster, because one case marks that cluster as used
        // again.
        if (c.onBuilder) c.onBuilder(builder, old);
        Image image = builder.image();
        image[rootEntry(builder, image, "OLD        ")] = 0xE5;
        const std::size_t oldData = std::size_t{builder.clusterToSector(old)} * builder.layout().bytesPerSector;
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \xE5 escape.
        if (c.onImage) c.onImage(image, rootEntry(builder, image, "\xE5" "EPORT  TXT"), oldData);
        const platform::MemoryVolume& volume = load(image);
        const UneraseSearch search = lookInRoot(c.typed);
        // The lookup must still offer the entry in each case, so that the refusal comes from the
        // recovery and not from an empty candidate list.
        ASSERT_EQ(search.candidateCount, 1) << c.what;
        expectRefused(search, volume, c.what);
    }
}

// Two entries of one name in a directory: DOS finds only the first, fsck.fat calls it damage.
TEST_P(Recovery, RefusesANameThatALiveFileOfTheSubdirectoryHasInAnyOfItsClusters) {
    host::VolumeBuilder builder(GetParam().layout);
    const std::uint16_t sub = builder.addDirectory("", "SUB");
    builder.addTextFile("SUB", "DRAFT.TXT", "the draft kept");
    builder.addTextFile("SUB", "VOLUME.TXT", "", 0x08);  // a label's name is no file's
    // Adds a full cluster's worth of entries, so the erased ones land in a later cluster of SUB
    // than the live DRAFT.TXT. With 512-byte clusters that is 16 fillers. A name check that looked
    // just at the candidate's own cluster would miss the clash.
    for (std::size_t i = 0; i < builder.bytesPerCluster() / 32; ++i)
        builder.addTextFile("SUB", "F" + std::to_string(i) + ".TXT", "filler");
    builder.addErasedTextFile("SUB", "DRAFT.TXT", "an older draft");
    builder.addErasedTextFile("SUB", "VOLUME.TXT", "a file");
    const platform::MemoryVolume& volume = load(builder.image());

    expectRefused(lookInSubdirectory(sub, "DRAFT.TXT"), volume, "DRAFT.TXT twice");
    // The same erased DRAFT.TXT entry as above, now typed with another first letter; no live file
    // has that name, so it can come back.
    UneraseSearch other = lookInSubdirectory(sub, "CRAFT.TXT");
    EXPECT_EQ(recover(other, 1), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered) << "under a name of its own";
    // Looks up afresh, since the recovery of CRAFT.TXT has just changed the FAT and the directory.
    UneraseSearch label = lookInSubdirectory(sub, "VOLUME.TXT");
    EXPECT_EQ(recover(label, 1), MenuEntry::KeepStatus);
    EXPECT_EQ(status(), recovered) << "beside a volume label of that name";
}

TEST_P(Recovery, RefusesWhenTheChosenEntryIsGoneFromTheDiskSinceTheLookup) {
    host::VolumeBuilder builder(GetParam().layout);
    builder.addErasedTextFile("", "FOO.TXT", "first");
    builder.addErasedTextFile("", "BOO.TXT", "second");
    const std::vector<std::uint8_t> image = builder.image();
    platform::MemoryVolume& volume = load(image);
    // This result is kept while the disk changes beneath it, so its table still lists two
    // candidates when the recovery starts.
    const UneraseSearch search = lookInRoot("COO.TXT");
    ASSERT_EQ(search.candidateCount, 2);
    // Another disk in the drive: the second entry is now a live file.
    volume.bytes()[rootEntry(builder, image, "\xE5OO     TXT") + 32] = 'B';
    // The bytes to compare with are copied inside expectRefused, after the edit above, so that
    // edit does not count as a change made by the recovery.
    expectRefused(search, volume, "second of two, now one", 2);
}

}  // namespace
}  // namespace korve::test
