#include "host/run/exit_report.h"

#include <algorithm>

#include "host/volumes/partitions.h"

namespace korve::host {

namespace {

std::string driveLetter(std::size_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// The file as the program named it, without the blanks typed before the minus sign.
std::string fileNamed(const std::string& path) { return path.substr(0, path.find_last_not_of(' ') + 1); }

std::string failedAttributeWrite(const std::string& image, const platform::FailedWrite& write) {
    const std::string file = fileNamed(write.file);
    if (write.restored)
        return image + ": " + write.failure + "; the old sector was written back, so the attributes of " + file +
               " are as they were";
    const std::string again =
        write.restoreFailure == write.failure ? "failed the same way" : "failed too (" + write.restoreFailure + ")";
    return image + ": " + write.failure + "; writing the old sector back " + again + ": the attribute byte of " + file +
           " on the disk may be the new one";
}

void addOnce(std::vector<std::string>& lines, const std::string& line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
}

// What the host said about the transfers it failed, one line per image file: drives showing
// partitions of one image share its file, and its failure.
void addFailures(std::vector<std::string>& lines, const platform::Drive& drive) {
    const std::string image = splitPartitionName(drive.name).path;
    const std::string failure = drive.volume->lastFailure();
    bool told = false;
    for (const platform::FailedWrite& write : drive.failedAttributeWrites) {
        addOnce(lines, failedAttributeWrite(image, write));
        told = told || failure == write.failure || failure == write.restoreFailure;
    }
    if (!failure.empty() && !told) addOnce(lines, image + ": " + failure);
}

std::string drivesWithVolumes(const platform::Machine& machine) {
    std::string list;
    for (std::size_t n = 0; n < machine.drives.size(); ++n) {
        if (!machine.drives[n].volume) continue;
        list += (list.empty() ? "" : ", ") + driveLetter(n) + " (" + machine.drives[n].name + ")";
    }
    return list.empty() ? "none" : list;
}

}  // namespace

std::vector<std::string> driveReport(const platform::Machine& machine, const WriteProtections& protections) {
    std::vector<std::string> lines;
    for (std::size_t n = 0; n < machine.drives.size(); ++n) {
        const platform::Drive& drive = machine.drives[n];
        if (!drive.volume) continue;
        if (drive.writeRefused) {
            const std::string why = protections[n].empty() ? "" : ": " + protections[n];
            lines.push_back("drive " + driveLetter(n) + " (" + drive.name + ") is write-protected" + why);
        }
        addFailures(lines, drive);
    }
    if (machine.driveWithoutVolume)
        lines.push_back("drive " + driveLetter(*machine.driveWithoutVolume) + " holds no volume; drives with one: " +
                        drivesWithVolumes(machine));
    return lines;
}

// The message alone, for stderr after a headless run. The program writes each failure
// message on the last line above the status line, and the line ends after it scroll it up
// over blank lines: it is the lowest text there. What stands above it is the screen of the
// mode the failure ended, and the status line may still hold that mode's prompt.
std::string failureLine(const platform::TextScreen& screen) {
    for (int row = platform::TextScreen::rows - 2; row >= 0; --row) {
        const std::string text = screen.rowText(row);
        const auto start = text.find_first_not_of(' ');
        if (start != std::string::npos) return text.substr(start, text.find_last_not_of(' ') + 1 - start);
    }
    return {};
}

// After "UNKNOWN DISK FORMAT!!", what the current drive's image holds instead, when the host
// can tell: the program ends there on the drive whose boot record it could not read.
std::vector<std::string> unknownFormatHints(const platform::Machine& machine, const std::vector<std::string>& message) {
    const bool unknownFormat = std::any_of(message.begin(), message.end(), [](const std::string& row) {
        return row.find("UNKNOWN DISK FORMAT!!") != std::string::npos;
    });
    const platform::Drive& drive = machine.drives[machine.currentDrive];
    if (!unknownFormat || !drive.volume || drive.name == "demo diskette") return {};
    return notAVolumeHints(drive.name);
}

}  // namespace korve::host
