// A volume that keeps every write and flush in the order they came, and can fail one write:
// the write numbered `failing` (0 the first) lands nothing and reports an I/O error, as a
// host whose disk gives out at that point would. Later writes land again. Cut::PowerLost
// makes that write a crash instead: the writes since the last flush, which only the host's
// cache held, are lost with it. It holds bytes in memory, or stands in front of another
// volume (an image file) that the writes that land go on to.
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

    enum class Cut { WriteFails, PowerLost };

    explicit RecordingVolume(std::vector<std::uint8_t> bytes, std::optional<std::size_t> failing = std::nullopt,
                             Cut cut = Cut::WriteFails)
        : RecordingVolume(std::make_unique<platform::MemoryVolume>(std::move(bytes)), failing, cut) {
        memory_ = static_cast<platform::MemoryVolume*>(inner_.get());
    }
    explicit RecordingVolume(std::unique_ptr<platform::Volume> inner, std::optional<std::size_t> failing = std::nullopt,
                             Cut cut = Cut::WriteFails)
        : inner_(std::move(inner)), failing_(failing), cut_(cut) {}

    std::uint64_t size() const override { return inner_->size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override { return inner_->read(offset, into); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        const bool fails = failing_ == writes.size();
        writes.push_back({.offset = offset, .length = from.size(), .failed = fails});
        if (fails && cut_ == Cut::PowerLost) loseUnflushed();
        if (fails) return false;
        if (cut_ == Cut::PowerLost) {
            unflushed_.push_back({offset, std::vector<std::uint8_t>(from.size())});
            if (!inner_->read(offset, unflushed_.back().before)) return false;
        }
        return inner_->write(offset, from);
    }
    bool flush() override {
        if (writes.size() > (flushedAfter.empty() ? 0 : flushedAfter.back())) flushedAfter.push_back(writes.size());
        unflushed_.clear();
        return inner_->flush();
    }

    // The bytes of a volume held in memory.
    const std::vector<std::uint8_t>& bytes() const {
        assert(memory_ != nullptr);
        return memory_->bytes();
    }
    std::vector<Write> writes;
    // For each flush that had writes to make durable, the writes before it.
    std::vector<std::size_t> flushedAfter;

private:
    struct Unflushed {
        std::uint64_t offset;
        std::vector<std::uint8_t> before;
    };

    // Puts back what the writes since the last flush replaced, the latest first.
    void loseUnflushed() {
        for (auto w = unflushed_.rbegin(); w != unflushed_.rend(); ++w) inner_->write(w->offset, w->before);
        unflushed_.clear();
    }

    std::unique_ptr<platform::Volume> inner_;
    platform::MemoryVolume* memory_ = nullptr;
    std::optional<std::size_t> failing_;
    Cut cut_;
    std::vector<Unflushed> unflushed_;
};

}  // namespace korve::test
