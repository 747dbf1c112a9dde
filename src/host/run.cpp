#include "host/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/sound.h"
#include "host/cp437.h"
#include "host/file_volume.h"
#include "host/headless_frontend.h"
#include "host/orvex_console.h"
#include "host/partitions.h"
#include "host/terminal_frontend.h"
#include "host/volume_builder.h"
#include "program.h"
#include "shell/shell.h"

namespace korve::host {

namespace {

constexpr int failureStatus = 2;

int fail(const std::string& reason) {
    std::fputs(("korve: " + reason + "\n").c_str(), stderr);
    return failureStatus;
}

// The whole file, or the reason it cannot be read.
std::optional<std::string> readFile(const std::string& path, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return path + ": " + std::strerror(errno);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return path + ": " + (error == EISDIR ? "is a directory" : std::strerror(error));
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

// Closes a file that failed, keeping the reason of the failure rather than the close's.
std::string closeFailed(int fd, const std::string& path, int error, const char* why = nullptr) {
    ::close(fd);
    return path + ": " + (why ? why : std::strerror(error));
}

// Writes the bytes, replacing the file or appending to it; the reason when it fails.
// A file is replaced only under the same lock an image open for writing holds, so that
// --make-demo cannot cut an image another KORVE is working on.
std::optional<std::string> writeFile(const std::string& path, std::span<const std::uint8_t> bytes, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0), 0666);
    if (fd < 0) return path + ": " + (errno == EISDIR ? "is a directory" : std::strerror(errno));
    if (!append) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return closeFailed(fd, path, errno, errno == EWOULDBLOCK ? "in use by another program (locked)" : nullptr);
        if (::ftruncate(fd, 0) != 0) return closeFailed(fd, path, errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return closeFailed(fd, path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // EINVAL: a pipe or a terminal, with nothing to sync.
    if (::fdatasync(fd) != 0 && errno != EINVAL) return closeFailed(fd, path, errno);
    if (::close(fd) != 0 && errno != EINTR) return path + ": " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> writeText(const std::string& path, const std::string& text, bool append) {
    return writeFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, append);
}

}  // namespace

// The demo diskette, or the images and partitions the command line names.
std::optional<std::string> mountDrives(const Options& options, platform::Machine& machine) {
    if (options.images.empty()) {
        auto demo = std::make_unique<platform::MemoryVolume>(demoDiskette());
        if (auto error = machine.mount(0, std::move(demo), "demo diskette", options.readOnly))
            return "demo diskette: " + *error;
        return std::nullopt;
    }
    DiskImages disks(options.readOnly);
    for (const DriveImage& image : options.images) {
        auto opened = disks.open(image.drive, image.path);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        OpenedVolume& volume = std::get<OpenedVolume>(opened);
        if (auto error = machine.mount(image.drive, std::move(volume.volume), image.path, volume.writeProtected))
            return image.path + ": " + *error;
    }
    return std::nullopt;
}

namespace {

// What the program's own exit left on the text screen (a failure message: the other exits
// clear it) is written to the terminal again once its own screen is back, since leaving
// the full-screen display takes the text screen away: the message then stands above the
// shell's next prompt, as it would above the operating system's.
void showWhatTheExitLeft(const platform::TextScreen& screen) {
    std::vector<std::string> rows;
    for (int row = 0; row < platform::TextScreen::rows; ++row) {
        std::string text = screen.rowText(row);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    const auto first = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return !r.empty(); });
    if (first == rows.end()) return;
    const auto last = std::find_if(rows.rbegin(), rows.rend(), [](const std::string& r) { return !r.empty(); });
    std::string out;
    for (auto row = first; row != last.base(); ++row) {
        for (char c : *row) out += cp437ToUtf8(static_cast<std::uint8_t>(c));
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Runs the program until it ends; the reason when something other than its own exit ended it.
std::optional<std::string> runUntilTerminated(platform::Machine& machine) {
    Program program{machine.services()};
    std::optional<std::string> failure;
    try {
        runProgram(program);
    } catch (const platform::Terminated&) {
        // The program's own exit, a signal, or a script that ran out of keys.
    } catch (const std::exception& e) {
        failure = std::string("internal error: ") + e.what();
    }
    // The hook's handler belongs to this program: a run that ended without the program's
    // own exit must not leave the vector pointing at it.
    removeTimerHook(program);
    return failure;
}

}  // namespace

int run(const Options& options) {
    if (options.makeDemoPath) {
        if (auto error = writeFile(*options.makeDemoPath, demoDiskette(), false)) return fail(*error);
        return 0;
    }
    if (options.listPartitionsPath) {
        auto table = readPartitionTable(*options.listPartitionsPath);
        if (auto* error = std::get_if<std::string>(&table)) return fail(*error);
        std::fputs(partitionListing(std::get<PartitionTable>(table)).c_str(), stdout);
        return 0;
    }

    // Everything that can be refused is refused here, before the terminal is touched.
    std::optional<KeyScript> scriptKeys;
    if (options.scriptPath) {
        std::string script;
        if (auto error = readFile(*options.scriptPath, script)) return fail(*error);
        auto parsed = parseKeyScript(script);
        if (auto* error = std::get_if<std::string>(&parsed)) return fail(*options.scriptPath + ": " + *error);
        scriptKeys = std::move(std::get<KeyScript>(parsed));
    }

    auto machine = makeMachine({.kind = options.machine, .currentDrive = options.startDrive.value_or(0)});
    if (auto error = mountDrives(options, *machine)) return fail(*error);

    int status = 0;
    std::optional<std::string> failure;
    std::string deferred;
    std::string printed;
    if (scriptKeys) {
        HeadlessFrontend frontend(std::move(*scriptKeys));
        machine->attachHost(&frontend);
        failure = runUntilTerminated(*machine);
        machine->attachHost(nullptr);
        printed = std::move(frontend.printed);
    } else {
        auto frontend = std::make_unique<TerminalFrontend>(options.sound, options.printerPath);
        std::string error;
        if (!frontend->start(error)) {
            frontend.reset();
            return fail(error);
        }
        machine->attachHost(frontend.get());
        failure = runUntilTerminated(*machine);
        machine->attachHost(nullptr);
        frontend->finish();  // the terminal is as it was from here on
        status = frontend->signalExitStatus();
        deferred = frontend->printerError();
        if (machine->terminateCount > 0) showWhatTheExitLeft(machine->screen);
    }

    if (!deferred.empty()) fail(deferred);
    if (failure) return fail(*failure);

    if (options.screenDumpPath) {
        if (auto error = writeText(*options.screenDumpPath, screenDump(machine->screen), false)) return fail(*error);
    }
    if (!printed.empty()) {
        if (auto error = writeText(options.printerPath, printed, true)) return fail(*error);
    }
    return status;
}

}  // namespace korve::host
