// What a journal file must be before KORVE writes into it or undoes it: the sectors it holds
// are the user's, and an undo writes them into the files it names, so a journal that someone
// else could have written, or that a link leads to, is refused.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace korve::host {

enum class JournalUse {
    Append,  // --journal: a file of this user's that no one else may read or write
    Undo,    // --undo: a file of this user's or root's that no one else may write
};

// Why the file (the descriptor's status) may not be used so; nothing when it may.
std::optional<std::string> journalFileRefusal(const struct stat& status, JournalUse use);

// Why opening the path failed, in words that say more than the system's where they can (a
// symbolic link, refused by O_NOFOLLOW, says ELOOP).
std::string journalOpenFailure(int error);

}  // namespace korve::host
