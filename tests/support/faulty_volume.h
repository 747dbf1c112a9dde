// A volume in memory whose transfers fail as a test says: a write may put its bytes on the
// volume and still fail, as a short write does on a real disk, and a flush may fail, as a
// sync that did not reach the disk does.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/volume.h"

namespace korve::test {

class FaultyVolume final : public platform::Volume {
public:
    enum class Write { Succeeds, LandsThenFails, FailsUntouched };

    explicit FaultyVolume(std::vector<std::uint8_t> bytes) : memory_(std::move(bytes)) {}

    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        readsAt.emplace_back(offset, into.size());
        if (failReads || (offset < badBytes.second && offset + into.size() > badBytes.first)) return fail("reading");
        return memory_.read(offset, into);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> from) override {
        writtenAt.push_back(offset);
        const Write outcome = writes.empty() ? Write::Succeeds : writes.front();
        if (!writes.empty()) writes.pop_front();
        if (outcome != Write::FailsUntouched && !memory_.write(offset, from)) return fail("writing");
        return outcome == Write::Succeeds || fail("writing");
    }
    bool flush() override {
        flushedAfter.push_back(writtenAt.size());
        const bool fails = !flushes.empty() && flushes.front();
        if (!flushes.empty()) flushes.pop_front();
        return !fails || fail("flushing");
    }
    std::string lastFailure() const override { return lastFailure_; }
    platform::TransferFault lastFault() const override { return fault ? *fault : Volume::lastFault(); }

    const std::vector<std::uint8_t>& bytes() const { return memory_.bytes(); }

    // What the next writes do, in order; every write after them succeeds.
    std::deque<Write> writes;
    bool failReads = false;
    std::pair<std::uint64_t, std::uint64_t> badBytes{0, 0};  // from, to: a read of any of them fails
    // The kind the failures are of; unset, the interface's own answer.
    std::optional<platform::TransferFault> fault;
    std::vector<std::pair<std::uint64_t, std::size_t>> readsAt;  // the offset and length of each read asked for
    std::vector<std::uint64_t> writtenAt;  // the offset of each write asked for
    // Whether each of the next flushes fails; every flush after them succeeds.
    std::deque<bool> flushes;
    std::vector<std::size_t> flushedAfter;  // for each flush, the writes asked for before it

private:
    bool fail(const char* doing) {
        lastFailure_ = std::string(doing) + " failed (" + std::to_string(++failures_) + ")";
        return false;
    }

    platform::MemoryVolume memory_;
    std::string lastFailure_;
    int failures_ = 0;
};

}  // namespace korve::test
