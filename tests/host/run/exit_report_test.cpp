// The lines the host writes about the drives once a run is over, from what the machine kept
// of the transfers it refused and the volumes failed.
#include "host/run/exit_report.h"

#include <gtest/gtest.h>

#include "host/volumes/volume_builder.h"
#include "support/faulty_volume.h"

namespace korve::host {
namespace {

using test::FaultyVolume;
using Write = FaultyVolume::Write;

// Holds one file, NOTE.TXT, so the tests have a directory entry whose attributes can be changed.
// Each call builds the bytes anew, so no two volumes share contents.
std::vector<std::uint8_t> diskette() {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addTextFile("", "NOTE.TXT", "a note");
    return b.image();
}

class ExitReport : public ::testing::Test {
protected:
    platform::Machine machine{{.arenaParagraphs = 0x1000}};
    platform::Dos& dos = machine.services().dos;
    // Indexed by drive number: entry 1 holds the reason for B:. A drive left without an entry is
    // reported as write-protected with no reason after it.
    WriteProtections protections;

    // The reference is taken before the move, because the unique_ptr is null afterwards. The
    // machine then owns the volume, so the reference serves only as long as the machine keeps that
    // volume.
    FaultyVolume& mountFaulty(std::uint8_t drive, const std::string& name) {
        auto volume = std::make_unique<FaultyVolume>(diskette());
        FaultyVolume& faulty = *volume;
        EXPECT_EQ(machine.mount(drive, std::move(volume), name, false), std::nullopt);
        return faulty;
    }
};

TEST_F(ExitReport, SaysWhatTheDiskHoldsAfterAFailedAttributeWrite) {
    struct Case {
        std::deque<Write> writes;
        std::string line;
    };
    for (const Case& c : {
             // One scripted outcome covers the first write only; the write that puts the old
             // sector back then succeeds. The second case scripts both, so its line numbers the
             // failures (1) and (2).
             Case{{Write::LandsThenFails},
                  "a.img: writing failed (1); the old sector was written back, so the attributes of NOTE.TXT are as "
                  "they were"},
             Case{{Write::LandsThenFails, Write::FailsUntouched},
                  "a.img: writing failed (1); writing the old sector back failed too (writing failed (2)): the "
                  "attribute byte of NOTE.TXT on the disk may be the new one"},
         }) {
        FaultyVolume& volume = mountFaulty(0, "a.img");
        volume.writes = c.writes;
        // The expected lines name NOTE.TXT without these blanks.
        EXPECT_FALSE(dos.setAttributes("NOTE.TXT   ", 0x01)) << "the blanks typed before the minus sign";
        EXPECT_EQ(driveReport(machine, protections), std::vector<std::string>{c.line});
    }
}

TEST_F(ExitReport, NamesTheWriteProtectedDriveAndWhyAndTheDrivesWithAVolume) {
    ASSERT_EQ(machine.mount(1, std::make_unique<platform::MemoryVolume>(diskette()), "b.img", true), std::nullopt);
    ASSERT_EQ(machine.mount(3, std::make_unique<platform::MemoryVolume>(diskette()), "d.img", true), std::nullopt);
    protections[1] = "--read-only was given";
    std::vector<std::uint8_t> sector(512);
    // Mounting a volume as protected is not reported by itself; it takes a refused transfer.
    EXPECT_EQ(driveReport(machine, protections), std::vector<std::string>{}) << "nothing refused yet";
    EXPECT_TRUE(dos.absoluteWrite(1, 0, 1, sector).failed);
    // D: is drive 3, which has no entry in protections, so its line ends without a reason.
    EXPECT_FALSE(dos.setAttributes("D:NOTE.TXT", 0x01));
    // Drive 2 is C:, where nothing was mounted.
    EXPECT_TRUE(dos.absoluteRead(2, 0, 1, sector).failed);
    EXPECT_EQ(driveReport(machine, protections),
              (std::vector<std::string>{
                  "drive B: (b.img) is write-protected: --read-only was given",
                  "drive D: (d.img) is write-protected",
                  "drive C: holds no volume; drives with one: B: (b.img), D: (d.img)"}));
}

TEST_F(ExitReport, TellsTheHostsOwnWordsForATransferThatEndedTheRun) {
    // The @2 belongs to the mounted name, yet the expected line says disk.img alone.
    FaultyVolume& volume = mountFaulty(0, "disk.img@2");
    volume.writes = {Write::FailsUntouched};
    std::vector<std::uint8_t> sector(512);
    // A plain sector write has no old sector to put back, so the line stops after the reason.
    EXPECT_TRUE(dos.absoluteWrite(0, 5, 1, sector).failed);
    EXPECT_EQ(driveReport(machine, protections), std::vector<std::string>{"disk.img: writing failed (1)"});
}

}  // namespace
}  // namespace korve::host
