// The terminal's keys: the sequences terminals send, decoded into host keys, and the key
// words they give waiting in a type-ahead until the machine's keyboard buffer has room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "host/frontend/keymap.h"
#include "platform/machine.h"

namespace korve::host {

// Key words typed ahead of the BIOS buffer's sixteen.
class TypeAhead {
public:
    static constexpr std::size_t capacity = 256;

    // Queues the key word of the key on this machine; a key the machine lacks is dropped.
    void queue(const HostKey& key, platform::MachineKind kind);
    bool full() const { return keys_.size() >= capacity; }
    // As many keys as the machine's keyboard buffer takes.
    void deliver(platform::Machine& machine);
    void clear() { keys_.clear(); }
    std::size_t size() const { return keys_.size(); }
    // Throws away the keys queued after the first COUNT.
    void keepFirst(std::size_t count) {
        if (keys_.size() > count) keys_.resize(count);
    }

private:
    std::deque<std::uint16_t> keys_;
};

// Teaches ncurses the sequences terminals commonly send and how long an Escape waits for
// the rest of one; on a terminal ncurses has just taken.
void setUpKeyDecoding();

// Reads what the terminal has sent, until the type-ahead is full; keys beyond its room stay
// unread in the terminal until the program has taken some, so a paste of any length arrives
// whole. True when ncurses reported a new terminal size among them.
bool readTerminalKeys(TypeAhead& typeAhead, platform::MachineKind kind);

}  // namespace korve::host
