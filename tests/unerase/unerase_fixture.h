// A fresh program on a fresh PC-compatible machine with a fixture volume loaded on A:, and
// the lookup of the un-erase made on it as the dialogue makes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/sound.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "host/volumes/volume_builder.h"
#include "platform/machine.h"
#include "program.h"
#include "unerase/unerase.h"

namespace korve::test {

// The two entry widths, on volumes of the usual shapes.
struct FatKind {
    const char* name;
    host::VolumeLayout layout;
};
inline void PrintTo(const FatKind& kind, std::ostream* out) { *out << kind.name; }
inline const FatKind fat12{"Fat12", host::VolumeLayout::diskette1440k()};
inline const FatKind fat16{"Fat16", host::VolumeLayout::fat16Volume(20000)};

// The drive byte and the 11 characters DOS function 29h makes of a plain name.
inline std::array<std::uint8_t, 12> parsedName(const std::string& name) {
    std::array<std::uint8_t, 12> block{};
    std::fill(block.begin() + 1, block.end(), std::uint8_t{' '});
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::copy(base.begin(), base.end(), block.begin() + 1);
    std::copy(extension.begin(), extension.end(), block.begin() + 9);
    return block;
}

// Where the first root directory entry of that 11-character name lies in the image.
inline std::size_t rootEntry(const host::VolumeBuilder& builder, const std::vector<std::uint8_t>& image,
                             const std::string& name11) {
    const std::size_t root = std::size_t{builder.firstRootSector()} * builder.layout().bytesPerSector;
    for (std::size_t at = root; at < root + std::size_t{builder.layout().rootEntries} * 32; at += 32)
        if (std::equal(name11.begin(), name11.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return at;
    ADD_FAILURE() << "no entry " << name11;
    return root;
}

class UneraseTest : public ::testing::Test {
protected:
    UneraseTest() {
        p.machineFamily = MachineFamily::PcCompatible;
        p.fatBuffer = fatBlock;
        p.clusterList.attach(clusterBlock);
        installTimerHook(p);
    }

    platform::MemoryVolume& load(std::vector<std::uint8_t> bytes) {
        auto volume = std::make_unique<platform::MemoryVolume>(std::move(bytes));
        platform::MemoryVolume& kept = *volume;
        EXPECT_EQ(machine.mount(0, std::move(volume), "test.img", false), std::nullopt);
        p.geometry.drive = 0;
        loadGeometry(p);
        return kept;
    }

    // Steps 3 and 5 of the dialogue for the root directory.
    UneraseSearch lookInRoot(const std::string& typed) {
        UneraseSearch search;
        readRootDirectory(p);
        readFat(p);
        return match(search, typed);
    }

    // Steps 4.8, 4.9 and 5 for the sub-directory starting at that cluster.
    UneraseSearch lookInSubdirectory(std::uint16_t firstCluster, const std::string& typed) {
        UneraseSearch search;
        search.inSubdirectory = true;
        search.subdirectoryCluster = firstCluster;
        readFat(p);
        buildDirectoryChain(p, firstCluster);
        p.position.chainIndex = 0;
        p.position.currentCluster = p.clusterList.at(0);
        readCluster(p);
        return match(search, typed);
    }

    std::string status() const {
        std::string text = machine.screen.rowText(24);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    std::vector<std::uint16_t> clusterListUpTo(std::size_t count) const {
        std::vector<std::uint16_t> list;
        for (std::size_t i = 0; i < count; ++i) list.push_back(p.clusterList.at(i));
        return list;
    }

    platform::Machine machine;
    std::vector<std::uint8_t> fatBlock = std::vector<std::uint8_t>(fatBufferSize);
    std::vector<std::uint8_t> clusterBlock = std::vector<std::uint8_t>(clusterListSize);
    Program p{machine.services()};

private:
    UneraseSearch match(UneraseSearch& search, const std::string& typed) {
        search.recoverName = parsedName(typed);
        takePattern(search);
        findCandidates(p, search);
        return search;
    }
};

}  // namespace korve::test
