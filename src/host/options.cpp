/*
 * Turns the words of a command line into an Options value, or into an exit code with the text to
 * print. One pass from left to right sorts each word into an option, looked up in a table, or an
 * image, which goes through a lambda that keeps a drive from being filled twice. The first bad
 * word ends the pass, so errors come in word order. Rules that depend on several words, such as
 * what may stand beside --make-demo and whether the start drive holds an image, wait until the
 * pass is over. Paths are stored as given; no file is opened here.
 */
#include "host/options.h"

#include "host/error_text.h"
#include "version.h"

#include <array>
#include <cctype>

namespace korve::host {

namespace {

// Sizes the table of filled drives and bounds both named and positional drives. The letters A to P
// are also spelled out in the usage text and in several messages, which must change with it.
constexpr std::uint8_t driveCount = 16;  // A: to P:

constexpr const char* usageText =
    "Usage: korve [OPTION]... [IMAGE]...\n"
    "A full-screen disk editor for FAT12 and FAT16 volumes.\n"
    "\n"
    "  IMAGE             an image file or block device; the first is A:, the next B:, ...\n"
    "  X:=IMAGE          put IMAGE on drive X (A to P)\n"
    "  X:=IMAGE@N        put primary partition N (1 to 4) of the disk IMAGE on drive X\n"
    "  --drive X         start on drive X (default A)\n"
    "  --machine pc|orvex\n"
    "                    the machine family to present (default pc)\n"
    "  --printer PATH    append printed listings to PATH (default korve.prn)\n"
    "  --read-only       make every drive a write-protected disk\n"
    "  --sound off|errors|all\n"
    "                    errors (default): the error sound and a bell character the\n"
    "                    program writes ring the terminal bell; all: every sound does\n"
    "  --make-demo PATH  write the built-in demo diskette to PATH and exit; an existing\n"
    "                    file that is not a 1.44 MB FAT image is kept\n"
    "  --force           with --make-demo: replace whatever PATH holds\n"
    "  --list-partitions IMAGE\n"
    "                    print the partition table of the disk IMAGE and exit\n"
    "  --script FILE     run headless, typing the keys listed in FILE (at most 1 MB;\n"
    "                    - or /dev/stdin: from standard input)\n"
    "  --screen-dump PATH\n"
    "                    write the final screen to PATH\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                every word after this is an IMAGE\n"
    "\n"
    "With no IMAGE, drive A: holds the built-in demo diskette, in memory. IMAGE@N names\n"
    "partition N of IMAGE (FAT12 or FAT16) unless a file of that very name exists.\n"
    "\n"
    "Exit status: 0 when you leave KORVE, 1 when it ends on a failure of its own (an unknown\n"
    "disk format, a fatal disk error, a failed start), 2 when it cannot run as asked (a bad\n"
    "option, an image or a file it cannot use), 128+N after signal N.\n";

// Exit code 2 is the "cannot run as asked" status of the usage text. The message may quote words
// from the command line, so it goes through printableText before it reaches the terminal.
CommandLineExit failure(const std::string& message) { return {2, "korve: " + printableText(message) + "\n"}; }

std::string driveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// "C", "c", "C:" or "c:" for drives A: to P:.
std::optional<std::uint8_t> parseDriveLetter(const std::string& word) {
    if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return std::nullopt;
    // The cast matters: toupper is undefined for a negative char, which a byte above 7Fh can be.
    const int letter = std::toupper(static_cast<unsigned char>(word[0]));
    // With 16 drives the first letter refused is 'A' + 16 = 'Q'.
    if (letter < 'A' || letter >= 'A' + driveCount) return std::nullopt;
    return static_cast<std::uint8_t>(letter - 'A');
}

enum class Kind { Flag, Value };

struct OptionInfo {
    const char* name;
    Kind kind;
};

// A name added here also needs its own branch in parseCommandLine: the last branch there stores
// whatever path option is left over as the screen dump path.
constexpr std::array<OptionInfo, 13> knownOptions{{
    {"--drive", Kind::Value},
    {"--machine", Kind::Value},
    {"--printer", Kind::Value},
    {"--read-only", Kind::Flag},
    {"--sound", Kind::Value},
    {"--make-demo", Kind::Value},
    {"--list-partitions", Kind::Value},
    {"--force", Kind::Flag},
    {"--script", Kind::Value},
    {"--screen-dump", Kind::Value},
    {"--help", Kind::Flag},
    {"--version", Kind::Flag},
    {"--", Kind::Flag},
}};

// Names must match in full; abbreviations are not recognised. The pointer refers to the constant
// table, so it stays valid.
const OptionInfo* findOption(const std::string& name) {
    for (const auto& option : knownOptions)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

std::variant<Options, CommandLineExit> parseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    std::array<bool, driveCount> given{};
    // Counts plain words only, so a named drive does not move it on. "A:=x y" fails, because y is
    // the first plain word and also asks for A:.
    std::uint8_t nextPositional = 0;
    bool optionsEnded = false;
    // The first word beside --make-demo PATH, which takes none but --force.
    std::optional<std::string> besideMakeDemo;

    // Both kinds of image word end here, which makes the duplicate check cover a mix of them. The
    // order of options.images is the order of the words, not of the drives.
    auto addImage = [&](std::uint8_t drive, const std::string& path) -> std::optional<CommandLineExit> {
        if (path.empty()) return failure("empty image path for drive " + driveName(drive));
        if (given[drive]) return failure("drive " + driveName(drive) + " given twice");
        given[drive] = true;
        options.images.push_back({drive, path});
        return std::nullopt;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];

        // A lone "-" is an image path, not an option, and so is an empty word, which addImage then
        // refuses.
        const bool looksLikeOption = word.size() > 1 && word[0] == '-';
        if (optionsEnded || !looksLikeOption) {
            // X:=IMAGE names its drive; a plain word takes the next drive in order. After "--"
            // every word is a plain image path, whatever it looks like.
            if (!optionsEnded && word.size() >= 3 && word[1] == ':' && word[2] == '=' &&
                std::isalpha(static_cast<unsigned char>(word[0]))) {
                // The prefix is already known to be a letter and a colon, so a failure means a
                // letter past P. "Q:=x" is an error, while "1:=x" has no letter and is taken as a
                // plain path.
                const auto drive = parseDriveLetter(word.substr(0, 2));
                if (!drive) return failure("no drive " + word.substr(0, 2) + " (drives are A: to P:)");
                if (auto error = addImage(*drive, word.substr(3))) return *error;
                if (!besideMakeDemo) besideMakeDemo = word;
                continue;
            }
            if (!besideMakeDemo) besideMakeDemo = word;
            // Checked before addImage, which indexes the table of filled drives without a bound of
            // its own.
            if (nextPositional >= driveCount) return failure("too many images (drives are A: to P:)");
            if (auto error = addImage(nextPositional++, word)) return *error;
            continue;
        }

        // Without an equals sign find gives npos, and substr then takes the whole word as the
        // name. Only the first sign splits, so a value may hold more of them.
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionInfo* option = findOption(name);
        if (!option) return failure("unknown option " + shortWord(name) + " (see korve --help)");

        std::string value;
        if (option->kind == Kind::Flag) {
            if (equals != std::string::npos) return failure("option " + name + " takes no value");
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else {
            if (i + 1 >= arguments.size()) return failure("option " + name + " needs a value");
            // The next word is the value whatever it looks like: "--printer --force" prints to a
            // file named "--force". The reference word still names the option after i moves on.
            value = arguments[++i];
        }

        if (name != "--make-demo" && name != "--force" && name != "--" && !besideMakeDemo) besideMakeDemo = word;
        if (name == "--") {
            optionsEnded = true;
        } else if (name == "--help" || name == "--version") {
            // Counts the whole command line, so --help must stand alone. A bad word before it is
            // reported first, since the pass has already stopped there.
            if (arguments.size() > 1) return failure(name + " takes no other words");
            return CommandLineExit{0, name == "--help" ? usageText : "korve " KORVE_VERSION ".D\n"};
        } else if (name == "--force") {
            options.force = true;
        } else if (name == "--read-only") {
            options.readOnly = true;
        } else if (name == "--drive") {
            // Accepts "c:" as well as "C". An empty value gives no drive and is refused too.
            const auto drive = parseDriveLetter(value);
            if (!drive) return failure("bad drive '" + shortWord(value) + "' for --drive (drives are A to P)");
            options.startDrive = drive;
        } else if (name == "--machine") {
            if (value == "pc")
                options.machine = platform::MachineKind::PcCompatible;
            else if (value == "orvex")
                options.machine = platform::MachineKind::Orvex;
            else
                return failure("bad machine '" + shortWord(value) + "' for --machine (pc or orvex)");
        } else if (name == "--sound") {
            if (value == "off")
                options.sound = SoundMode::Off;
            else if (value == "errors")
                options.sound = SoundMode::Errors;
            else if (value == "all")
                options.sound = SoundMode::All;
            else
                return failure("bad sound mode '" + shortWord(value) + "' for --sound (off, errors or all)");
        } else {
            // Catches "--printer=" and an empty next word. When an option is repeated, the later
            // value replaces the earlier one.
            if (value.empty()) return failure("option " + name + " needs a path");
            if (name == "--printer")
                options.printerPath = value;
            else if (name == "--make-demo")
                options.makeDemoPath = value;
            else if (name == "--list-partitions")
                options.listPartitionsPath = value;
            else if (name == "--script")
                options.scriptPath = value;
            else
                options.screenDumpPath = value;
        }
    }

    // Tested after the loop because --force and other words may come before --make-demo.
    if (options.makeDemoPath && besideMakeDemo)
        return failure("--make-demo PATH takes no other words but --force, not " + shortWord(*besideMakeDemo));
    if (options.force && !options.makeDemoPath) return failure("--force goes only with --make-demo PATH");

    // With images the start drive must hold one; without, A: holds the demo diskette and any
    // other start drive is left for the program to find empty.
    if (!options.images.empty()) {
        // Only "B:=x" on the command line leaves the start at A:, which is empty, so the message
        // suggests --drive B.
        const std::uint8_t start = options.startDrive.value_or(0);
        if (!given[start]) {
            // The loop needs no bound: an image was added, so at least one drive is marked.
            std::uint8_t first = 0;
            while (!given[first]) ++first;
            return failure("no image on the start drive " + driveName(start) + " (use --drive " +
                           std::string(1, static_cast<char>('A' + first)) + ")");
        }
    }
    return options;
}

}  // namespace korve::host
