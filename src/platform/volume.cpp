/*
 * Bounds-checked copies between a caller's span and the volume's bytes in memory; a refused
 * transfer copies nothing.
 */
#include "platform/volume.h"

#include <algorithm>

namespace korve::platform {

bool MemoryVolume::read(std::uint64_t offset, std::span<std::uint8_t> into) {
    // Subtracting only after the offset test avoids wraparound: with 512 bytes, offset 512 takes
    // only an empty span.
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
}

bool MemoryVolume::write(std::uint64_t offset, std::span<const std::uint8_t> from) {
    if (offset > bytes_.size() || from.size() > bytes_.size() - offset) return false;
    std::copy(from.begin(), from.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

}  // namespace korve::platform
