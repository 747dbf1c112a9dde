/*
 * Lays written pages over another volume: a write copies the 4096-byte pages it touches into a map
 * and changes them there. Reads then take each stretch from the map where a page is held and from
 * the volume below elsewhere. Both walk the range page by page, and both refuse a range that
 * leaves the volume before moving a byte.
 */
#include "host/volumes/overlay_volume.h"

#include <algorithm>

namespace korve::host {

std::vector<std::uint8_t>* OverlayVolume::page(std::uint64_t number) {
    const auto held = pages_.find(number);
    if (held != pages_.end()) return &held->second;
    // The last page of a volume whose size is no multiple of a page is shorter.
    const std::uint64_t start = number * pageSize;
    // The page is filled whole from below before it enters the map, so a write of a few bytes
    // keeps its neighbours. When that read fails, nothing is stored and a later call tries again.
    std::vector<std::uint8_t> bytes(std::min(pageSize, size() - start));
    if (!under_->read(start, bytes)) return nullptr;
    return &pages_.emplace(number, std::move(bytes)).first->second;
}

bool OverlayVolume::read(std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset > size() || into.size() > size() - offset) return false;
    // What no write touched is read from the volume under it, as long runs as it lies in.
    std::uint64_t at = offset;
    const std::uint64_t end = offset + into.size();
    while (at < end) {
        const std::uint64_t number = at / pageSize;
        const auto held = pages_.find(number);
        if (held != pages_.end()) {
            const std::uint64_t from = at - number * pageSize;
            const std::uint64_t length = std::min<std::uint64_t>(held->second.size() - from, end - at);
            std::copy_n(held->second.begin() + static_cast<std::ptrdiff_t>(from), length, into.begin() + (at - offset));
            at += length;
            continue;
        }
        // With page 1 held, a read of bytes 0 to 12287 takes 0 to 4095 from below, 4096 to 8191
        // from memory and the rest from below.
        const auto nextHeld = pages_.lower_bound(number);
        std::uint64_t runEnd = nextHeld == pages_.end() ? end : std::min(end, nextHeld->first * pageSize);
        if (!under_->read(at, into.subspan(at - offset, runEnd - at))) return false;
        at = runEnd;
    }
    return true;
}

bool OverlayVolume::write(std::uint64_t offset, std::span<const std::uint8_t> from) {
    if (offset > size() || from.size() > size() - offset) return false;
    std::uint64_t at = offset;
    const std::uint64_t end = offset + from.size();
    while (at < end) {
        const std::uint64_t number = at / pageSize;
        std::vector<std::uint8_t>* bytes = page(number);
        // Pages already changed by this call keep their new bytes when a later one cannot be read.
        if (!bytes) return false;
        const std::uint64_t into = at - number * pageSize;
        const std::uint64_t length = std::min<std::uint64_t>(bytes->size() - into, end - at);
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at - offset), length,
                    bytes->begin() + static_cast<std::ptrdiff_t>(into));
        at += length;
    }
    return true;
}

}  // namespace korve::host
