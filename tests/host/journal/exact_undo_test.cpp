// The undo puts back exactly what every sector held before the journal's first write to it:
// random sequences of overlapping writes of random spans (a sector, a cluster, runs of
// sectors), over several runs of one journal, on whole images and on two partitions of one
// disk, with sector sizes that change between runs, a run cut off between its last record and
// that record's write, and sectors an earlier undo already put back. The images are files
// in a scratch folder, written through the journalled volumes the drives get, and the undone
// files are compared with the originals byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "host/journal/journal.h"
#include "host/volumes/file_volume.h"
#include "host/volumes/partitions.h"
#include "support/korve_binary.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

// A volume of an image: where it begins and how long it is.
struct VolumePlace {
    const char* image;
    std::uint64_t offset;
    std::uint64_t length;
};

// Two whole images, and a disk with two partitions and bytes outside them.
constexpr std::uint64_t kib = 1024;
constexpr VolumePlace places[] = {
    {"a.img", 0, 512 * kib},
    {"b.img", 0, 256 * kib},
    {"disk.img", 128 * kib, 256 * kib},
    {"disk.img", 512 * kib, 384 * kib},
};
constexpr std::uint64_t imageSizes[] = {512 * kib, 256 * kib, 1024 * kib};
constexpr const char* imageNames[] = {"a.img", "b.img", "disk.img"};

class ExactUndo : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    // The sector size a volume's boot record gives it: a capital at 03h and the size at 0Bh.
    static void putSectorSize(std::string& bytes, std::uint64_t at, std::uint16_t size) {
        bytes[at + 3] = 'K';
        bytes[at + 0x0B] = static_cast<char>(size & 0xFF);
        bytes[at + 0x0C] = static_cast<char>(size >> 8);
    }

    void makeImages() {
        for (std::size_t i = 0; i < 3; ++i) {
            std::string bytes(imageSizes[i], '\0');
            for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
            originals[i] = bytes;
        }
        putSectorSize(originals[0], 0, 512);
        putSectorSize(originals[1], 0, 512);
        putSectorSize(originals[2], places[2].offset, 512);
        putSectorSize(originals[2], places[3].offset, 4096);
        for (std::size_t i = 0; i < 3; ++i) writeAll(at(imageNames[i]), originals[i]);
    }

    std::vector<std::uint8_t> randomBytes(std::size_t length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
        return bytes;
    }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

    // One run of KORVE with the journal: the drives' volumes, journalled as the run makes
    // them, and WRITES random writes through them. A.img's run ends by giving its boot record
    // the sector size of the next run; CUT ends the run with a record whose write never came.
    void oneRun(int writes, std::uint16_t nextSectorSize, bool cut) {
        auto opened = Journal::open(at("undo.log"));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Journal>>(opened)) << std::get<std::string>(opened);
        std::shared_ptr<Journal> journal = std::move(std::get<std::unique_ptr<Journal>>(opened));
        std::map<std::string, std::shared_ptr<platform::Volume>> disks;
        std::map<std::string, int> descriptors;
        for (const char* name : imageNames) {
            auto volume = openVolume(at(name), false);
            ASSERT_TRUE(std::holds_alternative<OpenedVolume>(volume));
            descriptors[name] = std::get<OpenedVolume>(volume).descriptor;
            disks[name] = std::move(std::get<OpenedVolume>(volume).volume);
        }
        std::vector<std::unique_ptr<platform::Volume>> drives;
        std::vector<std::uint32_t> sectorSizes;
        for (const VolumePlace& place : places) {
            auto image = journalImageOf(descriptors[place.image], at(place.image), disks[place.image]->size(), place.offset);
            ASSERT_TRUE(std::holds_alternative<JournalImage>(image));
            drives.push_back(journalledVolume(extentVolume(disks[place.image], {place.offset, place.length}), journal,
                                              std::get<JournalImage>(image)));
            std::vector<std::uint8_t> boot(512);
            ASSERT_TRUE(drives.back()->read(0, boot));
            sectorSizes.push_back(static_cast<std::uint32_t>(boot[0x0B] | boot[0x0C] << 8));
        }

        for (int w = 0; w < writes; ++w) {
            const std::size_t d = below(drives.size());
            const std::uint64_t sector = sectorSizes[d];
            const std::uint64_t sectors = places[d].length / sector;
            // A sector, a cluster of four, or a run of up to twelve; never the boot record,
            // whose sector size the next runs read.
            const std::size_t kind = below(3);
            const std::uint64_t count = kind == 0 ? 1 : kind == 1 ? 4 : 1 + below(12);
            const std::uint64_t first = 1 + below(static_cast<std::size_t>(sectors - count - 1));
            std::vector<std::uint8_t> bytes(count * sector);
            ASSERT_TRUE(drives[d]->read(first * sector, bytes));
            // New bytes, the same ones again (an attribute put back), or a few bytes changed.
            const std::size_t how = below(4);
            if (how == 0) {
                bytes = randomBytes(bytes.size());
            } else if (how == 1) {
                for (int i = 0; i < 3; ++i) bytes[below(bytes.size())] ^= 0x5A;
            }
            ASSERT_TRUE(drives[d]->write(first * sector, bytes)) << drives[d]->lastFailure();
        }
        std::vector<std::uint8_t> boot(sectorSizes[0]);
        ASSERT_TRUE(drives[0]->read(0, boot));
        boot[0x0B] = static_cast<std::uint8_t>(nextSectorSize & 0xFF);
        boot[0x0C] = static_cast<std::uint8_t>(nextSectorSize >> 8);
        ASSERT_TRUE(drives[0]->write(0, boot));

        if (cut) {
            // The run ended after its record reached the journal and before its write.
            const std::size_t d = below(drives.size());
            auto image = journalImageOf(descriptors[places[d].image], at(places[d].image), disks[places[d].image]->size(),
                                        places[d].offset);
            JournalRecord record{std::get<JournalImage>(image), sectorSizes[d] * 3,
                                 std::vector<std::uint8_t>(sectorSizes[d] * 2), randomBytes(sectorSizes[d] * 2)};
            record.image.sectorSize = sectorSizes[d];
            ASSERT_TRUE(drives[d]->read(record.offset, record.before));
            ASSERT_TRUE(journal->append(record));
        }
    }

    // What an undo cut off part of the way leaves: some sectors put back already.
    void putBackSome() {
        for (std::size_t i = 0; i < 3; ++i) {
            std::string now = readAll(at(imageNames[i]));
            for (std::uint64_t piece = 0; piece < now.size(); piece += 512)
                if (below(8) == 0) now.replace(piece, 512, originals[i], piece, 512);
            writeAll(at(imageNames[i]), now);
        }
    }

    test::TempDir dir;
    std::mt19937 random;
    std::string originals[3];
};

TEST_F(ExactUndo, RandomSequencesOfOverlappingWritesAreUndoneByteForByte) {
    constexpr std::uint16_t sizes[] = {512, 1024, 2048};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        random.seed(seed);
        fs::remove(at("undo.log"));
        makeImages();
        const std::size_t runs = 2 + below(3);
        for (std::size_t run = 0; run < runs; ++run) {
            ASSERT_NO_FATAL_FAILURE(oneRun(3 + static_cast<int>(below(10)), sizes[below(3)], below(3) == 0));
        }
        if (below(3) == 0) putBackSome();

        {
            auto prepared = prepareUndo(at("undo.log"), false);
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PreparedUndo>>(prepared)) << std::get<std::string>(prepared);
            auto& undo = *std::get<std::unique_ptr<PreparedUndo>>(prepared);
            EXPECT_FALSE(undo.summary().empty());
            auto done = undo.putBack();
            ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(done)) << std::get<std::string>(done);
        }  // the undo's locks are let go
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string now = readAll(at(imageNames[i]));
            ASSERT_EQ(now.size(), originals[i].size());
            const auto differs = std::mismatch(now.begin(), now.end(), originals[i].begin());
            EXPECT_TRUE(differs.first == now.end())
                << imageNames[i] << " differs from byte " << (differs.first - now.begin());
        }

        // Undone, the journal has nothing left to put back.
        auto again = prepareUndo(at("undo.log"), false);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PreparedUndo>>(again));
        EXPECT_TRUE(std::get<std::unique_ptr<PreparedUndo>>(again)->summary().empty());
    }
}

}  // namespace
}  // namespace korve::host
