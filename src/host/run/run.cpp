#include "host/run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/sound.h"
#include "host/frontend/cp437.h"
#include "host/recover/recover_run.h"
#include "host/run/erased_listing.h"
#include "host/run/error_text.h"
#include "host/run/exit_report.h"
#include "host/volumes/file_volume.h"
#include "host/frontend/headless_frontend.h"
#include "host/frontend/orvex_console.h"
#include "host/run/output_files.h"
#include "host/volumes/partitions.h"
#include "host/run/printer_file.h"
#include "host/run/undo_run.h"
#include "host/sound/sound_outputs.h"
#include "host/frontend/terminal_frontend.h"
#include "host/volumes/volume_builder.h"
#include "program.h"
#include "shell/shell.h"

namespace korve::host {

namespace {

// A key script is small; this bounds what a mistaken path (a device, a huge file) can cost.
constexpr std::size_t keyScriptLimit = 1 << 20;

// The key script, or the reason it cannot be read. It comes from a regular file, or from the
// standard input when the path is "-" or /dev/stdin (a pipe or a redirected file): never from
// a device or a named pipe, which could hang the run or never end.
std::optional<std::string> readKeyScript(const std::string& path, std::string& contents) {
    const bool standardInput = path == "-" || path == "/dev/stdin";
    const std::string name = path == "-" ? "standard input" : path;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        // O_NONBLOCK: opening a named pipe must not wait for a writer before it is refused.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return name + ": " + std::strerror(errno);
    }
    auto done = [&](std::optional<std::string> error) {
        if (!standardInput) ::close(fd);
        return error;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return done(name + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return done(name + ": is a directory");
    const bool allowed = S_ISREG(status.st_mode) || (standardInput && S_ISFIFO(status.st_mode));
    if (!allowed)
        return done(name + ": not a regular file (a key script is a file, or a pipe given as - or /dev/stdin)");
    if (!standardInput) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return done(name + ": " + std::strerror(errno));
    }
    const std::string tooLarge = name + ": larger than 1 MB, the most a key script may hold";
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > keyScriptLimit) return done(tooLarge);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done(name + ": " + std::strerror(errno));
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > keyScriptLimit) return done(tooLarge);
    }
    return done(std::nullopt);
}

// The printer file and the screen dump are text: over an image of this very run they would
// change the volume it shows, and on a block device they would be written over the disk's
// first sectors. The path is followed through symbolic links as the write follows it, so a
// link to an image is refused like the image.
std::optional<std::string> textOverAVolume(const std::string& path, const std::string& what, const char* onAnImage,
                                           const Options& options) {
    struct stat output {};
    if (::stat(path.c_str(), &output) != 0) return std::nullopt;  // a new file is no volume
    if (S_ISBLK(output.st_mode)) return path + ": is a block device (" + what + " would overwrite the disk's first sectors)";
    for (const DriveImage& image : options.images) {
        struct stat status {};
        const bool same = ::stat(splitPartitionName(image.path).path.c_str(), &status) == 0 &&
                          status.st_dev == output.st_dev && status.st_ino == output.st_ino;
        if (same)
            return path + ": is the image on drive " + std::string(1, static_cast<char>('A' + image.drive)) + ": (" +
                   what + " " + onAnImage + ")";
    }
    return std::nullopt;
}

std::optional<std::string> outputOverAVolume(const Options& options) {
    if (options.screenDumpPath) {
        if (auto error = textOverAVolume(*options.screenDumpPath, "the screen dump", "would overwrite it", options))
            return error;
    }
    if (options.soundWavPath) {
        if (auto error = textOverAVolume(*options.soundWavPath, "the sound file", "would overwrite it", options))
            return error;
    }
    return textOverAVolume(options.printerPath, "printed listings", "would be appended to it", options);
}

}  // namespace

// The demo diskette, or the images and partitions the command line names.
std::optional<std::string> mountDrives(const Options& options, platform::Machine& machine,
                                       std::shared_ptr<Journal> journal, WriteProtections* protections) {
    WriteProtections unused;
    WriteProtections& why = protections ? *protections : unused;
    if (options.images.empty()) {
        auto demo = std::make_unique<platform::MemoryVolume>(demoDiskette());
        if (auto error = machine.mount(0, std::move(demo), "demo diskette", options.readOnly))
            return "demo diskette: " + *error;
        if (options.readOnly) why[0] = "--read-only was given";
        return std::nullopt;
    }
    DiskImages disks(options.readOnly, std::move(journal));
    for (const DriveImage& image : options.images) {
        auto opened = disks.open(image.drive, image.path);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        OpenedVolume& volume = std::get<OpenedVolume>(opened);
        if (auto error = machine.mount(image.drive, std::move(volume.volume), image.path, volume.writeProtected))
            return image.path + ": " + *error;
        why[image.drive] = volume.writeProtection;
    }
    return std::nullopt;
}

namespace {

// The rows the program's own exit left on the text screen, trailing blanks cut: a failure
// message, since every other exit clears the screen first. Empty for those.
std::vector<std::string> whatTheExitLeft(const platform::TextScreen& screen) {
    std::vector<std::string> rows;
    for (int row = 0; row < platform::TextScreen::rows; ++row) {
        std::string text = screen.rowText(row);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    const auto first = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return !r.empty(); });
    if (first == rows.end()) return {};
    const auto last = std::find_if(rows.rbegin(), rows.rend(), [](const std::string& r) { return !r.empty(); });
    return {first, last.base()};
}

// The failure message is written to the terminal again once its own screen is back, since
// leaving the full-screen display takes the text screen away: the message then stands above
// the shell's next prompt, as it would above the operating system's.
void showOnTheTerminal(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) {
        for (char c : row) out += cp437ToUtf8(static_cast<std::uint8_t>(c));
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
    // Past a file-size limit (ulimit -f) a write must fail and be told, not kill the run
    // with the terminal still in KORVE's modes.
    std::signal(SIGXFSZ, SIG_IGN);
    if (options.makeDemoPath) {
        if (auto error = makeDemo(*options.makeDemoPath, options.force)) return fail(*error);
        return 0;
    }
    if (options.undoPath) return runUndo(options);
    if (options.listErasedPath) return listErased(*options.listErasedPath);
    if (options.recoverImage) return runRecover(options);
    if (options.listPartitionsPath) {
        auto table = readPartitionTable(*options.listPartitionsPath);
        if (auto* error = std::get_if<std::string>(&table)) return fail(*error);
        std::fputs(partitionListing(std::get<PartitionTable>(table)).c_str(), stdout);
        return 0;
    }

    // Everything that can be refused is refused here, before the terminal is touched.
    std::optional<KeyScriptReader> scriptKeys;
    if (options.scriptPath) {
        std::string script;
        if (auto error = readKeyScript(*options.scriptPath, script)) return fail(*error);
        scriptKeys.emplace(std::make_shared<const std::string>(std::move(script)));
        if (auto error = checkKeyScript(*scriptKeys))
            return fail((*options.scriptPath == "-" ? "standard input" : *options.scriptPath) + ": " + *error);
    }

    if (auto error = outputOverAVolume(options)) return fail(*error);

    // The journal is opened before the images: named in place of one, it is refused as no
    // journal rather than found locked.
    std::shared_ptr<Journal> journal;
    if (options.journalPath) {
        auto opened = Journal::open(*options.journalPath);
        if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
        journal = std::move(std::get<std::unique_ptr<Journal>>(opened));
    }
    auto machine = makeMachine({.kind = options.machine, .currentDrive = options.startDrive.value_or(0)});
    WriteProtections protections;
    if (auto error = mountDrives(options, *machine, journal, &protections)) return fail(*error);

    SoundOutputs sounds;
    if (auto error = sounds.open(options, !scriptKeys)) return fail(*error);

    int status = 0;
    std::optional<std::string> failure;
    PrinterFile printer(options.printerPath);
    if (scriptKeys) {
        HeadlessFrontend frontend(std::move(*scriptKeys));
        PrintingHost host(frontend, printer);
        sounds.handOnTo(host);
        machine->attachHost(&sounds);
        failure = runUntilTerminated(*machine);
        machine->attachHost(nullptr);
    } else {
        auto frontend = std::make_unique<TerminalFrontend>(options.sound, [&sounds] { return sounds.playsSpeaker(); });
        std::string error;
        if (!frontend->start(error)) {
            frontend.reset();
            return fail(error);
        }
        PrintingHost host(*frontend, printer);
        sounds.handOnTo(host);
        machine->attachHost(&sounds);
        failure = runUntilTerminated(*machine);
        machine->attachHost(nullptr);
        frontend->finish();  // the terminal is as it was from here on
        status = frontend->signalExitStatus();
    }
    printer.endListing();  // printed after the last wait, as the run ended
    const SoundOutputs::Closed soundsClosed = sounds.close(*machine);
    std::vector<std::string> failureMessage;
    if (machine->terminateCount > 0) failureMessage = whatTheExitLeft(machine->screen);
    if (!failureMessage.empty()) {
        if (scriptKeys)
            fail(failureLine(machine->screen));
        else
            showOnTheTerminal(failureMessage);
        for (const std::string& line : unknownFormatHints(*machine, failureMessage)) fail(line);
    }

    // A transfer the program reported ends it with its own status; one the directory services
    // met and got over (an attribute change refused) still tells the run failed.
    for (const std::string& line : driveReport(*machine, protections)) {
        fail(line);
        if (status == 0 && failureMessage.empty()) status = failureStatus;
    }
    if (soundsClosed.error) {
        fail(*soundsClosed.error);  // the sound file: the run went on without it
        if (status == 0) status = failureStatus;
    }
    if (soundsClosed.note) fail(*soundsClosed.note);  // the bell stood in for the server: no failure
    if (failure) {
        fail(*failure);
        status = failureStatus;
    } else {
        if (status == 0 && !failureMessage.empty()) status = programFailureStatus;
        if (options.screenDumpPath) {
            if (auto error = writeText(*options.screenDumpPath, screenDump(machine->screen), false)) {
                fail(*error);
                status = failureStatus;
            }
        }
    }
    // The printer file last: the run went on without the listings it could not take, and
    // the last line names the file the others went to.
    for (const std::string& line : printer.report()) fail(line);
    if (printer.lostListings() && status == 0) status = failureStatus;
    return status;
}

}  // namespace korve::host
