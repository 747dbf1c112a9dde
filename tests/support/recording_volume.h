// A volume in memory that keeps every write in the order it came, and can fail one of them:
// the write numbered `failing` (0 the first) lands nothing and reports an I/O error, as a
// host whose disk gives out at that point would. Later writes land again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/volume.h"

namespace korve::test {

class RecordingVolume final : public platform::Volume {
public:
    struct Write {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        bool failed = false;
    };

    explicit RecordingVolume(std::vector<std::uint8_t> bytes, std::optional<std::size_t> failing = std::nullopt)
        : memory_(std::move(bytes)), failing_(failing) {}

    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override { return memory_.read(offset, into); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        const bool fails = failing_ == writes.size();
        writes.push_back({.offset = offset, .length = from.size(), .failed = fails});
        return !fails && memory_.write(offset, from);
    }

    const std::vector<std::uint8_t>& bytes() const { return memory_.bytes(); }
    std::vector<Write> writes;

private:
    platform::MemoryVolume memory_;
    std::optional<std::size_t> failing_;
};

}  // namespace korve::test
