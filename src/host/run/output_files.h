// Files KORVE writes: the screen dump, the printer file, the sound file and the demo
// diskette. Opens never wait (a named pipe with no reader is refused at once), only regular
// files are cut, and every error is one line "PATH: reason".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korve::host {

// Opens PATH for writing with the extra open flags, never waiting for a pipe's reader; the
// descriptor, or -1 with the reason in error.
int openOutput(const std::string& path, int flags, std::string& error);

// The same for text (a listing, a screen dump): a block device is refused.
int openTextOutput(const std::string& path, int flags, std::string& error);

// Writes all the bytes to the descriptor, however the kernel splits them: 0, or the error
// that stopped it; written tells how many bytes went in.
int writeAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written);

// Writes all the bytes to the descriptor, however the kernel splits them, and puts them on
// stable storage (a pipe or a terminal has nothing to sync). 0, or the error that stopped
// it; written tells how many bytes went in.
int writeAllAndSync(int fd, std::span<const std::uint8_t> bytes, std::size_t& written);

// Opens PATH to be written from its start: a regular file is cut, under the lock an image
// open for writing holds (kept until the descriptor closes); a block device is refused.
int openReplacing(const std::string& path, std::string& error);

// Writes the bytes, replacing what a regular file held or appending to it; a pipe, a
// terminal or a character device just takes them. The reason when it fails.
std::optional<std::string> writeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool append);
std::optional<std::string> writeText(const std::string& path, const std::string& text, bool append);

// The demo diskette onto PATH: a new file, an empty one or a FAT image of its size is
// replaced (written beside it and renamed over it), any other file only with force; a block
// device is written in place, a pipe takes the bytes.
std::optional<std::string> makeDemo(const std::string& path, bool force);

}  // namespace korve::host
