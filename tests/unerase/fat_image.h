// What the un-erase's tests on images the FAT tools made share: the image's bytes patched
// in place and shown as the un-erase shows them, and mtype's and fsck.fat's reading of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fat_oracle.h"

namespace korve::test {

inline std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// In eight hex digits, as the choice of first cluster lists a cluster.
inline std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Where CLUSTER's data begins in the image, by fsck.fat's account of its layout.
inline std::uint64_t clusterOffset(const FsckLayout& layout, std::uint32_t cluster) {
    return std::uint64_t(layout.firstDataSector) * layout.bytesPerSector +
           std::uint64_t(cluster - 2) * layout.bytesPerCluster;
}

inline void patch(const std::string& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(writeBytesAt(image, offset, bytes)) << image << " at " << offset;
}

// The file at PATH ("::SUB/NAME.TXT") as mtype reads it; nothing where it names none.
inline std::string mtype(const std::string& image, const std::string& path) {
    return runCommand("mtype -i '" + image + "' '" + path + "' 2>/dev/null").output;
}

inline void expectFsckClean(const std::string& image) {
    const CommandResult fsck = runCommand("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace korve::test
