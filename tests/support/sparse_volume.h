// A volume of any size that holds only the bytes written to it: the rest reads as zeros.
// Stands for disks of gigabytes in tests that touch a few of their sectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/volume.h"

namespace korve::test {

class SparseVolume final : public platform::Volume {
public:
    explicit SparseVolume(std::uint64_t size) : size_(size) {}

    std::uint64_t size() const override { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        if (!inside(offset, into.size())) return false;
        std::fill(into.begin(), into.end(), std::uint8_t{0});
        for (auto it = written_.lower_bound(offset); it != written_.end() && it->first < offset + into.size(); ++it)
            into[it->first - offset] = it->second;
        return true;
    }

    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        if (!inside(offset, from.size())) return false;
        for (std::size_t i = 0; i < from.size(); ++i) written_[offset + i] = from[i];
        return true;
    }

    // The bytes written so far, by offset: what a test checks a transfer left and where.
    const std::map<std::uint64_t, std::uint8_t>& written() const { return written_; }

private:
    bool inside(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    std::uint64_t size_;
    std::map<std::uint64_t, std::uint8_t> written_;
};

}  // namespace korve::test
