#include "host/run/printer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>

#include "host/run/output_files.h"

namespace korve::host {

namespace {

std::string listings(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " printed listing was" : " printed listings were");
}

}  // namespace

PrinterFile::~PrinterFile() {
    if (fd_ >= 0) ::close(fd_);
}

void PrinterFile::endListing() {
    if (listing_.empty()) return;
    const auto failure = append(listing_);
    listing_.clear();
    if (!failure) {
        ++appended_;
        return;
    }
    ++lost_;
    if (firstFailure_.empty()) firstFailure_ = *failure;
}

// A listing cut short by a full disk is cut off again, so that the file holds only whole
// listings; unless another run appended after it meanwhile, which its size tells.
std::optional<std::string> PrinterFile::append(const std::string& listing) {
    if (fd_ < 0) {
        std::string error;
        // Opened without waiting: a named pipe that nobody reads must not hang the run.
        fd_ = openTextOutput(path_, O_CREAT | O_APPEND, error);
        if (fd_ < 0) return error;
    }
    struct stat before {};
    const bool regular = ::fstat(fd_, &before) == 0 && S_ISREG(before.st_mode);
    std::size_t written = 0;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size());
    const int error = writeAllAndSync(fd_, bytes, written);
    if (error == 0) return std::nullopt;
    std::string failure = path_ + ": " + std::strerror(error);
    if (written == listing.size()) {
        failure += " (the listing may not be on the disk)";
    } else if (written > 0) {
        struct stat after {};
        const bool cutOff = regular && ::fstat(fd_, &after) == 0 &&
                            after.st_size == before.st_size + static_cast<off_t>(written) &&
                            ::ftruncate(fd_, before.st_size) == 0;
        if (!cutOff) failure += " (the first " + std::to_string(written) + " bytes of a listing are in it)";
    }
    ::close(fd_);  // opened again for the next listing, which may fare better
    fd_ = -1;
    return failure;
}

std::vector<std::string> PrinterFile::report() const {
    std::vector<std::string> lines;
    if (lost_ > 0) lines.push_back(firstFailure_ + "; " + listings(lost_) + " not appended");
    if (appended_ > 0) lines.push_back(listings(appended_) + " appended to " + path_);
    return lines;
}

}  // namespace korve::host
