// A volume whose writes stay in memory: the volume under it is only ever read. The un-erase
// can then make its writes, and what it wrote be read back, on an image opened for reading
// only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/volume.h"

namespace korve::host {

class OverlayVolume final : public platform::Volume {
public:
    explicit OverlayVolume(std::unique_ptr<platform::Volume> under) : under_(std::move(under)) {}

    std::uint64_t size() const override { return under_->size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override;
    std::string lastFailure() const override { return under_->lastFailure(); }
    platform::TransferFault lastFault() const override { return under_->lastFault(); }

private:
    static constexpr std::uint64_t pageSize = 4096;
    // A page as the writes left it, read from the volume under it first.
    std::vector<std::uint8_t>* page(std::uint64_t number);

    std::unique_ptr<platform::Volume> under_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> pages_;  // by number
};

}  // namespace korve::host
