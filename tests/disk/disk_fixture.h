// A fresh program on a fresh PC-compatible machine, with volumes mounted from bytes and a
// FatBuffer of its own: what the disk tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/sound.h"
#include "disk/records.h"
#include "platform/machine.h"
#include "program.h"

namespace korve::test {

class DiskTest : public ::testing::Test {
protected:
    DiskTest() { prepare(p, fatBlock); }

    // What start-up has done before any disk access: the family known, the FatBuffer
    // allocated and the timer hook in place (the error sound counts its ticks).
    static void prepare(Program& program, std::span<std::uint8_t> fatBuffer) {
        program.machineFamily = MachineFamily::PcCompatible;
        program.fatBuffer = fatBuffer;
        installTimerHook(program);
    }

    // The volume stays reachable after the machine takes it, so a test can look at what
    // the program wrote.
    platform::MemoryVolume& mount(std::vector<std::uint8_t> bytes, std::uint8_t drive = 0,
                                  bool writeProtected = false) {
        auto volume = std::make_unique<platform::MemoryVolume>(std::move(bytes));
        platform::MemoryVolume& kept = *volume;
        const auto error = machine.mount(drive, std::move(volume), "test.img", writeProtected);
        EXPECT_EQ(error, std::nullopt) << *error;
        return kept;
    }

    // Screen line 1 to 25, trailing blanks dropped.
    std::string line(int number) const {
        std::string text = machine.screen.rowText(number - 1);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    platform::Machine machine;
    std::vector<std::uint8_t> fatBlock = std::vector<std::uint8_t>(fatBufferSize);
    Program p{machine.services()};
};

}  // namespace korve::test
