// What the DOS services make of a transfer the volume fails: the error code interrupts 25h
// and 26h report for each kind of failure, and an attribute change whose write failed,
// perhaps after its bytes reached the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/volumes/volume_builder.h"
#include "platform/machine.h"
#include "support/faulty_volume.h"

namespace korve::platform {
namespace {

using test::FaultyVolume;
using Write = FaultyVolume::Write;

std::vector<std::uint8_t> diskette() {
    host::VolumeBuilder b(host::VolumeLayout::diskette1440k());
    b.addTextFile("", "NOTE.TXT", "a note", 0x20);
    b.addDirectory("", "SUB");
    b.addTextFile("SUB", "DEEP.TXT", "deep", 0x20);
    return b.image();
}

// The attribute byte of the entry with this 11-character name, wherever it lies.
std::uint8_t attributeOf(const std::vector<std::uint8_t>& image, std::string_view name11) {
    for (std::size_t at = 0; at + 32 <= image.size(); at += 32)
        if (std::equal(name11.begin(), name11.end(), image.begin() + static_cast<std::ptrdiff_t>(at)))
            return image[at + 11];
    return 0xFF;
}

class FailedTransfer : public ::testing::Test {
protected:
    Machine machine{{.arenaParagraphs = 0x1000}};
    Dos& dos = machine.services().dos;
    FaultyVolume* volume = nullptr;

    void SetUp() override {
        auto faulty = std::make_unique<FaultyVolume>(diskette());
        volume = faulty.get();
        ASSERT_EQ(machine.mount(0, std::move(faulty), "faulty.img", false), std::nullopt);
    }
};

TEST_F(FailedTransfer, AbsoluteReadAndWriteReportTheDosCodeOfTheVolumesFault) {
    struct Case {
        std::optional<TransferFault> fault;
        std::uint8_t code;
    };
    std::vector<std::uint8_t> buffer(512);
    for (const Case& c : {Case{TransferFault::WriteProtected, 0}, Case{TransferFault::NotReady, 2},
                          Case{TransferFault::SectorNotFound, 8}, Case{TransferFault::GeneralFailure, 12},
                          Case{std::nullopt, 12}}) {
        SCOPED_TRACE(c.code);
        volume->fault = c.fault;
        volume->failReads = true;
        const AbsoluteDiskResult read = dos.absoluteRead(0, 5, 1, buffer);
        EXPECT_TRUE(read.failed);
        EXPECT_EQ(read.errorCode & 0xFF, c.code);
        volume->failReads = false;
        volume->writes = {Write::FailsUntouched};
        const AbsoluteDiskResult written = dos.absoluteWrite(0, 5, 1, buffer);
        EXPECT_TRUE(written.failed);
        EXPECT_EQ(written.errorCode & 0xFF, c.code);
    }
    EXPECT_FALSE(machine.drives[0].writeRefused) << "the drive itself refused nothing";
}

// The machine keeps for the host what the program's "FATAL ERROR" cannot say: a write the
// write-protect tab refused, and a drive asked for that holds no volume.
TEST_F(FailedTransfer, TheMachineRemembersARefusedWriteAndAnEmptyDrive) {
    ASSERT_EQ(machine.mount(1, std::make_unique<MemoryVolume>(diskette()), "protected.img", true), std::nullopt);
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(dos.absoluteWrite(1, 5, 1, buffer).errorCode & 0xFF, 0);
    EXPECT_TRUE(machine.drives[1].writeRefused);
    EXPECT_FALSE(machine.drives[0].writeRefused);
    EXPECT_EQ(machine.driveWithoutVolume, std::nullopt);
    EXPECT_EQ(dos.absoluteRead(2, 0, 1, buffer).errorCode & 0xFF, 2);
    EXPECT_EQ(machine.driveWithoutVolume, 2);
    EXPECT_FALSE(dos.setAttributes("B:NOTE.TXT", 0x01));
    EXPECT_EQ(dos.extendedError(), doserror::writeProtect);
}

// A write that fails may have put the changed byte on the disk all the same, and so may one
// whose flush failed; the old sector is written back once, so that a failure the program
// reports leaves the entry as it was. Only when that write fails too is the byte on the disk
// unknown, and DOS says so. Each write that landed is flushed before the call returns.
TEST_F(FailedTransfer, AnAttributeChangeWhoseWriteFailedIsUndone) {
    struct Case {
        const char* name;
        std::deque<Write> writes;
        std::deque<bool> flushes;  // failing ones
        std::string_view path;
        std::string_view name11;
        bool changed;
        std::uint8_t onDisk;
        std::uint16_t error;  // of function 59h after a failure
        bool restored;
        std::vector<std::size_t> flushedAfter;
        const char* failure;
        const char* restoreFailure;
    };
    for (const Case& c : {
             Case{"short write, undone", {Write::LandsThenFails}, {}, "NOTE.TXT", "NOTE    TXT", false, 0x20,
                  doserror::generalFailure, true, {2}, "writing failed (1)", ""},
             Case{"in a sub-directory", {Write::LandsThenFails}, {}, "SUB\\DEEP.TXT", "DEEP    TXT", false, 0x20,
                  doserror::generalFailure, true, {2}, "writing failed (1)", ""},
             Case{"nothing written, undone all the same", {Write::FailsUntouched}, {}, "NOTE.TXT", "NOTE    TXT",
                  false, 0x20, doserror::generalFailure, true, {2}, "writing failed (1)", ""},
             Case{"not flushed, undone", {}, {true}, "NOTE.TXT", "NOTE    TXT", false, 0x20, doserror::generalFailure,
                  true, {1, 2}, "flushing failed (1)", ""},
             Case{"the old sector could not go back", {Write::LandsThenFails, Write::FailsUntouched}, {}, "NOTE.TXT",
                  "NOTE    TXT", false, 0x21, doserror::writeFault, false, {}, "writing failed (1)",
                  "writing failed (2)"},
             Case{"the old sector could not be flushed", {}, {true, true}, "NOTE.TXT", "NOTE    TXT", false, 0x20,
                  doserror::writeFault, false, {1, 2}, "flushing failed (1)", "flushing failed (2)"},
             Case{"written", {}, {}, "NOTE.TXT", "NOTE    TXT", true, 0x21, 0, false, {1}, "", ""},
         }) {
        SCOPED_TRACE(c.name);
        SetUp();
        volume->writes = c.writes;
        volume->flushes = c.flushes;
        EXPECT_EQ(dos.setAttributes(c.path, 0x21), c.changed);
        EXPECT_EQ(attributeOf(volume->bytes(), c.name11), c.onDisk);
        EXPECT_EQ(volume->flushedAfter, c.flushedAfter);
        const auto& failed = machine.drives[0].failedAttributeWrites;
        if (c.changed) {
            EXPECT_TRUE(failed.empty());
            EXPECT_EQ(volume->writtenAt.size(), 1u);
            continue;
        }
        EXPECT_EQ(dos.extendedError(), c.error);
        ASSERT_EQ(volume->writtenAt.size(), 2u) << "the change, then the old sector once";
        EXPECT_EQ(volume->writtenAt[0], volume->writtenAt[1]);
        EXPECT_EQ(volume->writtenAt[0] % 512, 0u) << "whole sectors";
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].file, c.path);
        EXPECT_EQ(failed[0].failure, c.failure);
        EXPECT_EQ(failed[0].restored, c.restored);
        EXPECT_EQ(failed[0].restoreFailure, c.restoreFailure);
    }
}

// Function 0Dh flushes every drive's volume, and tells the code of the first one that failed;
// the drives after it are flushed all the same.
TEST_F(FailedTransfer, DiskResetFlushesEveryDriveAndTellsAFailure) {
    auto second = std::make_unique<FaultyVolume>(diskette());
    FaultyVolume* other = second.get();
    ASSERT_EQ(machine.mount(2, std::move(second), "other.img", false), std::nullopt);
    EXPECT_FALSE(dos.diskReset().failed);
    EXPECT_EQ(volume->flushedAfter.size(), 1u);
    EXPECT_EQ(other->flushedAfter.size(), 1u);

    struct Case {
        std::optional<TransferFault> fault;
        std::uint8_t code;
    };
    for (const Case& c : {Case{TransferFault::NotReady, 2}, Case{TransferFault::GeneralFailure, 12},
                          Case{std::nullopt, 12}}) {
        SCOPED_TRACE(c.code);
        volume->fault = c.fault;
        volume->flushes = {true};
        other->flushes = {true};
        other->fault = TransferFault::SectorNotFound;
        const AbsoluteDiskResult reset = dos.diskReset();
        EXPECT_TRUE(reset.failed);
        EXPECT_EQ(reset.errorCode & 0xFF, c.code) << "drive A:'s";
        EXPECT_TRUE(other->flushes.empty()) << "drive C: flushed too";
    }
}

TEST_F(FailedTransfer, AnUndoneAttributeChangeTellsTheVolumesFault) {
    volume->writes = {Write::LandsThenFails};
    volume->fault = TransferFault::NotReady;
    EXPECT_FALSE(dos.setAttributes("NOTE.TXT", 0x01));
    EXPECT_EQ(dos.extendedError(), doserror::notReady);
    EXPECT_EQ(attributeOf(volume->bytes(), "NOTE    TXT"), 0x20);
}

}  // namespace
}  // namespace korve::platform
