// What backs a drive: an image file, a block device or bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korve::platform {

// What kind of failure a volume met, as a disk drive reports it; the DOS services turn it
// into their error code.
enum class TransferFault {
    WriteProtected,  // the medium takes no writes
    NotReady,        // no medium or device answers
    SectorNotFound,  // the bytes are not where the volume says they are
    GeneralFailure,  // anything else: an I/O error, a full disk, a failed sync
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual std::uint64_t size() const = 0;
    // False on an I/O error of the host. A short read past the end also fails.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
    // Puts the bytes on the volume, where every read finds them at once; they are on stable
    // storage once a flush after them has succeeded. False on an I/O error.
    virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> from) = 0;
    // Returns once every write before it is on stable storage; false when the host could not
    // make them so (they may or may not be on the disk), told as the last failure. A volume
    // whose writes are there at once has nothing to do.
    virtual bool flush() { return true; }
    // What the host said about the last transfer it failed, for the user once the run is
    // over; empty when it failed none.
    virtual std::string lastFailure() const { return {}; }
    // The kind of the last transfer it failed; a volume that cannot tell them apart has only
    // general failures.
    virtual TransferFault lastFault() const { return TransferFault::GeneralFailure; }
};

class MemoryVolume final : public Volume {
public:
    explicit MemoryVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace korve::platform
