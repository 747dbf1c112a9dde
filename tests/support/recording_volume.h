// A volume that keeps every write in the order it came, and can fail one of them: the write
// numbered `failing` (0 the first) lands nothing and reports an I/O error, as a host whose
// disk gives out at that point would. Later writes land again. It holds bytes in memory, or
// stands in front of another volume (an image file) that the writes that land go on to.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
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
        : RecordingVolume(std::make_unique<platform::MemoryVolume>(std::move(bytes)), failing) {
        memory_ = static_cast<platform::MemoryVolume*>(inner_.get());
    }
    explicit RecordingVolume(std::unique_ptr<platform::Volume> inner, std::optional<std::size_t> failing = std::nullopt)
        : inner_(std::move(inner)), failing_(failing) {}

    std::uint64_t size() const override { return inner_->size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override { return inner_->read(offset, into); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        const bool fails = failing_ == writes.size();
        writes.push_back({.offset = offset, .length = from.size(), .failed = fails});
        return !fails && inner_->write(offset, from);
    }

    // The bytes of a volume held in memory.
    const std::vector<std::uint8_t>& bytes() const {
        assert(memory_ != nullptr);
        return memory_->bytes();
    }
    std::vector<Write> writes;

private:
    std::unique_ptr<platform::Volume> inner_;
    platform::MemoryVolume* memory_ = nullptr;
    std::optional<std::size_t> failing_;
};

}  // namespace korve::test
