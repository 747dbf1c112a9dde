// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/machine.h"

namespace korve::host {

enum class SoundMode { Off, Errors, All };

struct DriveImage {
    std::uint8_t drive = 0;  // 0 = A
    std::string path;
};

struct Options {
    std::vector<DriveImage> images;  // empty: the demo diskette on A:
    std::optional<std::uint8_t> startDrive;
    platform::MachineKind machine = platform::MachineKind::PcCompatible;
    std::string printerPath = "korve.prn";
    bool readOnly = false;
    SoundMode sound = SoundMode::Errors;
    // --sound speaker: the sound server plays the sounds; `sound` is then All, for the bell
    // that rings where no server answers.
    bool speaker = false;
    std::optional<std::string> soundWavPath;
    std::optional<std::string> makeDemoPath;
    std::optional<std::string> listPartitionsPath;
    std::optional<std::string> listErasedPath;  // IMAGE or IMAGE@N
    // --recover IMAGE[@N] PATH...: the erased files to bring back, in place or into copyTo.
    std::optional<std::string> recoverImage;
    std::vector<std::string> recoverPaths;
    std::optional<std::string> copyTo;
    std::optional<std::uint8_t> firstLetter;  // in capitals
    // In place too, a file whose first cluster is a choice takes the first-ranked candidate,
    // as a copy into copyTo always does.
    bool takeLikeliest = false;
    bool force = false;  // --make-demo may replace any file; --undo restores changed sectors
    bool yes = false;    // --undo writes without asking
    std::optional<std::string> journalPath;
    std::optional<std::string> undoPath;
    std::optional<std::string> scriptPath;
    std::optional<std::string> screenDumpPath;
};

// What the command line asks for: a run, or text to print and an exit status (--help,
// --version, a bad option).
struct CommandLineExit {
    int status = 0;
    std::string text;  // for stdout when status is 0, for stderr otherwise
};

std::variant<Options, CommandLineExit> parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace korve::host
