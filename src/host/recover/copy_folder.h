// The folder that --recover --to DIR copies files into. Every name in it comes from the
// volume and is made safe first (hostName); every folder and file is opened relative to
// the one it lies in, never through a symbolic link, and a new file is created only where no
// file of its name is: a name that is taken gets a suffix, and nothing is ever replaced.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korve::host {

// A name from the volume, as the listing of erased files writes it (volumeText,
// shortNameText: no "/", no control character), as a file name: "." and ".." spelled
// \x2E, an empty name "_", and a name longer than the 255 bytes a file name may have cut
// to them, its extension kept.
std::string hostName(const std::string& listed);

// NAME with the suffix " (N)" before its extension, cut to 255 bytes too.
std::string withSuffix(const std::string& name, unsigned number);

// A FAT date and time as the host's time (local, as FAT keeps it); nothing for a date that
// names no day.
std::optional<std::time_t> fatTime(std::uint16_t date, std::uint16_t time);

class CopyFolder {
public:
    // DIR, made when it does not exist (its parent must); one line why not.
    static std::variant<CopyFolder, std::string> open(const std::string& path);
    CopyFolder(CopyFolder&& other) noexcept;
    CopyFolder& operator=(CopyFolder&&) = delete;
    ~CopyFolder();

    // A name as made in its folder: with a suffix when the one asked for was taken.
    struct Made {
        std::string name;
        bool renamed = false;
    };

    // The folder NAME in the folder at PARENT (names as made, from DIR): made, or the folder
    // of that name there already; a name that something else holds gets a suffix. FRESH
    // tells whether it was made.
    std::variant<Made, std::string> folder(const std::vector<std::string>& parent, const std::string& name,
                                           bool& fresh);

    // A new file NAME in the folder at PARENT, its bytes written by WRITE, on stable storage
    // and given the time MODIFIED. WRITE is given the open descriptor and returns 0, an errno
    // value when writing failed, or -1 when it gave up; the file is then removed again.
    struct Written {
        Made made;
        bool written = false;  // false: WRITE gave up, nothing left in DIR
    };
    template <typename Write>
    std::variant<Written, std::string> file(const std::vector<std::string>& parent, const std::string& name,
                                            std::optional<std::time_t> modified, Write write) {
        int fd = -1;
        int folderFd = -1;
        auto made = create(parent, name, folderFd, fd);
        if (auto* error = std::get_if<std::string>(&made)) return *error;
        const Made placed = std::get<Made>(made);
        return finish(parent, placed, folderFd, fd, write(fd), modified);
    }

    // Gives the folder at STEPS the time MODIFIED; false when it cannot be opened.
    bool setFolderTime(const std::vector<std::string>& steps, std::time_t modified) const;

    // The path of NAME in the folder at PARENT, from DIR, for the user.
    static std::string shown(const std::vector<std::string>& parent, const std::string& name);

private:
    CopyFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    // The folder at STEPS, each step opened without following a link; -1 and errno set.
    int openFolder(const std::vector<std::string>& steps) const;
    std::variant<Made, std::string> create(const std::vector<std::string>& parent, const std::string& name,
                                           int& folderFd, int& fd);
    std::variant<Written, std::string> finish(const std::vector<std::string>& parent, const Made& made, int folderFd,
                                              int fd, int wrote, std::optional<std::time_t> modified);
    std::string failure(const std::vector<std::string>& parent, const std::string& name, int error) const;

    int fd_ = -1;
    std::string path_;
};

}  // namespace korve::host
