/*
 * Judges by a file's type, owner and permission bits whether it may serve as a journal, and words
 * each refusal to follow the path and a colon. The undo passes the status of the descriptor it has
 * already opened, so the verdict holds for the very file it then reads.
 */
#include "host/journal/journal_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korve::host {

namespace {

std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A lookup can succeed and still find no entry, hence the test of found; pw_name points into
    // buffer, so it is copied out before the return.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string octalMode(mode_t mode) {
    char text[8];
    // The mask drops the file type: 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::string> journalFileRefusal(const struct stat& status, JournalUse use) {
    if (!S_ISREG(status.st_mode)) return "not a regular file (a journal is a file)";
    const bool append = use == JournalUse::Append;
    // Root can write any file already: a journal of root's gives no one a way in.
    const bool ownersOwn = status.st_uid == ::geteuid() || (!append && status.st_uid == 0);
    if (!ownersOwn)
        return "belongs to " + userName(status.st_uid) + ", not to you (" +
               (append ? "--journal adds only to a journal of yours"
                       : "--undo writes what a journal holds into the files it names, so it takes only a journal of yours") +
               ")";
    // Mode 0640 leaves 040 under 077, so appending is refused, but 0 under 022, so an undo may
    // read it.
    const mode_t others = append ? 077 : 022;
    if ((status.st_mode & others) != 0)
        return std::string(append ? "others may read or write it" : "others may write it") + " (mode " +
               octalMode(status.st_mode) + "; " +
               (append ? "a journal holds sectors of your disks: chmod 600 it, or give --journal a new file"
                       : "anyone who may write it could choose what --undo writes: chmod go-w it") +
               ")";
    return std::nullopt;
}

std::string journalOpenFailure(int error) {
    if (error == ELOOP) return "is a symbolic link (a journal is never reached through one: name the file itself)";
    // Only an open for writing fails this way; a read-only one succeeds on a directory, so the
    // undo tests for that itself.
    if (error == EISDIR) return "is a directory";
    return std::strerror(error);
}

}  // namespace korve::host
