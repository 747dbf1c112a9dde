// The volume --recover --to works on: its writes are read back, across and inside pages and at
// a short last page, and never reach the volume under it.
#include "host/volumes/overlay_volume.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korve::host {
namespace {

TEST(OverlayVolume, ReadsBackItsWritesAndLeavesTheVolumeUnderItAsItWas) {
    std::vector<std::uint8_t> bytes(3 * 4096 + 1000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::vector<std::uint8_t> original = bytes;
    auto under = std::make_unique<platform::MemoryVolume>(bytes);
    const platform::MemoryVolume& seen = *under;
    OverlayVolume overlay(std::move(under));
    std::vector<std::uint8_t> expected = original;

    struct Write {
        std::uint64_t offset;
        std::size_t length;
        std::uint8_t value;
    };
    for (const Write& w : {Write{4000, 512, 0xA1}, Write{512, 512, 0xB2}, Write{3 * 4096 + 488, 512, 0xC3},
                           Write{8192, 4096, 0xD4}}) {
        const std::vector<std::uint8_t> data(w.length, w.value);
        ASSERT_TRUE(overlay.write(w.offset, data));
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(w.offset), w.length, w.value);
    }
    // Whole, and in pieces that begin and end inside pages written and not.
    std::vector<std::uint8_t> all(expected.size());
    ASSERT_TRUE(overlay.read(0, all));
    EXPECT_TRUE(all == expected);
    for (const auto& [offset, length] : {std::pair{100ull, 700ull}, {4090ull, 20ull}, {7000ull, 6000ull}}) {
        std::vector<std::uint8_t> piece(length);
        ASSERT_TRUE(overlay.read(offset, piece));
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)))
            << offset;
    }
    EXPECT_TRUE(seen.bytes() == original);
    std::vector<std::uint8_t> past(2);
    EXPECT_FALSE(overlay.read(expected.size() - 1, past));
    EXPECT_FALSE(overlay.write(expected.size() - 1, past));
}

}  // namespace
}  // namespace korve::host
