#include "host/run/options.h"

#include "host/run/error_text.h"
#include "unerase/long_names.h"
#include "version.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace korve::host {

namespace {

constexpr std::uint8_t driveCount = 16;  // A: to P:

// One line per option; the manual page describes each in full.
constexpr const char* usageText =
    "Usage: korve [OPTION]... [IMAGE | X:=IMAGE | X:=IMAGE@N]...\n"
    "A full-screen disk editor for FAT12, FAT16 and FAT32 volumes.\n"
    "\n"
    "  IMAGE                    an image file or block device: A:, then B:, ...\n"
    "  X:=IMAGE                 IMAGE on drive X (A to P)\n"
    "  X:=IMAGE@N               partition N of the disk IMAGE on drive X\n"
    "  --drive X                start on drive X (default A)\n"
    "  --machine pc|orvex       the machine family (default pc)\n"
    "  --read-only              make every drive a write-protected disk\n"
    "  --journal PATH           keep what each write replaces in the journal PATH\n"
    "  --undo PATH              undo the journal's writes, asking first, and exit\n"
    "  --yes                    with --undo: put the sectors back without asking\n"
    "  --force                  with --make-demo or --undo: go on where they refuse\n"
    "  --printer PATH           append printed listings to PATH (default korve.prn)\n"
    "  --sound off|errors|all|speaker  how the sounds are heard (default errors)\n"
    "  --sound-wav PATH         write the sounds to PATH as a WAV file\n"
    "  --script FILE            run headless, typing the keys listed in FILE\n"
    "  --screen-dump PATH       with --script: write the final screen to PATH\n"
    "  --make-demo PATH         write the demo diskette to PATH and exit\n"
    "  --list-partitions IMAGE  list the partitions of the disk IMAGE and exit\n"
    "  --list-erased IMAGE[@N]  list the erased files of the volume and exit\n"
    "  --recover IMAGE[@N] PATH...  bring back the erased files PATHs name and exit\n"
    "  --to DIR                 with --recover: copy the files into DIR instead\n"
    "  --first-letter C         with --recover: the first letter no long name gives\n"
    "  --take-likeliest         with --recover: choose the likeliest first cluster\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "  --                       every word after it is an IMAGE\n"
    "\n"
    "With no IMAGE, drive A: holds the built-in demo diskette, in memory.\n"
    "Every option, key, message and exit status: man korve\n";

CommandLineExit failure(const std::string& message) { return {2, "korve: " + printableText(message) + "\n"}; }

std::string driveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// "C", "c", "C:" or "c:" for drives A: to P:.
std::optional<std::uint8_t> parseDriveLetter(const std::string& word) {
    if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return std::nullopt;
    const int letter = std::toupper(static_cast<unsigned char>(word[0]));
    if (letter < 'A' || letter >= 'A' + driveCount) return std::nullopt;
    return static_cast<std::uint8_t>(letter - 'A');
}

// Every option's value for getopt_long; -h and -V are the short forms of --help and --version.
enum OptionId : int {
    Help = 'h',
    Version = 'V',
    Drive = 256,
    Machine,
    Printer,
    ReadOnly,
    Sound,
    SoundWav,
    MakeDemo,
    ListPartitions,
    ListErased,
    Recover,
    CopyTo,
    FirstLetter,
    TakeLikeliest,
    Force,
    Script,
    ScreenDump,
    JournalPath,
    UndoPath,
    Yes,
};

constexpr std::array<::option, 22> longOptions{{
    {"drive", required_argument, nullptr, Drive},
    {"machine", required_argument, nullptr, Machine},
    {"printer", required_argument, nullptr, Printer},
    {"read-only", no_argument, nullptr, ReadOnly},
    {"sound", required_argument, nullptr, Sound},
    {"sound-wav", required_argument, nullptr, SoundWav},
    {"make-demo", required_argument, nullptr, MakeDemo},
    {"list-partitions", required_argument, nullptr, ListPartitions},
    {"list-erased", required_argument, nullptr, ListErased},
    {"recover", required_argument, nullptr, Recover},
    {"to", required_argument, nullptr, CopyTo},
    {"first-letter", required_argument, nullptr, FirstLetter},
    {"take-likeliest", no_argument, nullptr, TakeLikeliest},
    {"force", no_argument, nullptr, Force},
    {"script", required_argument, nullptr, Script},
    {"screen-dump", required_argument, nullptr, ScreenDump},
    {"journal", required_argument, nullptr, JournalPath},
    {"undo", required_argument, nullptr, UndoPath},
    {"yes", no_argument, nullptr, Yes},
    {"help", no_argument, nullptr, Help},
    {"version", no_argument, nullptr, Version},
    {nullptr, 0, nullptr, 0},
}};

// "-": the words that are no options come back in their place on the line (as value 1), so
// that images count from A: in the order given whatever stands between them, and
// POSIXLY_CORRECT cannot make getopt stop at the first image. ":": a missing value is told
// apart from an unknown option, and getopt prints nothing itself.
constexpr const char* shortOptions = "-:hV";

std::string optionName(int id) {
    for (const ::option& option : longOptions)
        if (option.name && option.val == id) return std::string("--") + option.name;
    return "-" + std::string(1, static_cast<char>(id));
}

// What getopt_long refused: an unknown or ambiguous long option, a value given to a flag, an
// unknown letter. WORD is the word it stopped at.
CommandLineExit refusedOption(const std::string& word, int optopt) {
    if (!word.starts_with("--"))
        return failure("unknown option -" + std::string(1, static_cast<char>(optopt)) + " (see korve --help)");
    if (optopt != 0) return failure("option " + optionName(optopt) + " takes no value");
    const std::string typed = word.substr(0, word.find('='));
    std::vector<std::string> candidates;
    for (const ::option& option : longOptions) {
        if (!option.name) continue;
        const std::string name = std::string("--") + option.name;
        if (typed.size() > 2 && name.starts_with(typed)) candidates.push_back(name);
    }
    if (candidates.size() < 2) return failure("unknown option " + shortWord(typed) + " (see korve --help)");
    std::string choices;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        choices += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
    return failure("ambiguous option " + shortWord(typed) + " (" + choices + ")");
}

std::string& pathOption(Options& options, int id) {
    switch (id) {
    case MakeDemo:
        return options.makeDemoPath.emplace();
    case ListPartitions:
        return options.listPartitionsPath.emplace();
    case ListErased:
        return options.listErasedPath.emplace();
    case Recover:
        return options.recoverImage.emplace();
    case CopyTo:
        return options.copyTo.emplace();
    case Script:
        return options.scriptPath.emplace();
    case ScreenDump:
        return options.screenDumpPath.emplace();
    case JournalPath:
        return options.journalPath.emplace();
    case UndoPath:
        return options.undoPath.emplace();
    case SoundWav:
        return options.soundWavPath.emplace();
    default:
        return options.printerPath;
    }
}

// getopt keeps its place in globals: optind 0 makes glibc's getopt start afresh, so that
// the command line can be parsed more than once in a process.
class OptionScanner {
public:
    explicit OptionScanner(const std::vector<std::string>& arguments) : words_(arguments) {
        words_.insert(words_.begin(), "korve");
        for (std::string& word : words_) argv_.push_back(word.data());
        argv_.push_back(nullptr);
        ::optind = 0;
        ::opterr = 0;
    }

    struct Found {
        int id;             // an OptionId, 1 for an image, '?' or ':' for a mistake
        std::string word;   // the word on the line it came from
        std::string value;  // the option's value, or the image
        int optopt = 0;     // the option a mistake concerns, 0 for an unknown long one
    };

    // The next option or image before "--", or nullopt at the end or at "--".
    std::optional<Found> next() {
        const int at = std::max(::optind, 1);
        const int id =
            ::getopt_long(static_cast<int>(words_.size()), argv_.data(), shortOptions, longOptions.data(), nullptr);
        if (id == -1) return std::nullopt;
        return Found{id, words_[static_cast<std::size_t>(at)], ::optarg ? ::optarg : "", ::optopt};
    }

    // The words after "--", every one an image.
    std::vector<std::string> rest() const {
        const auto first = std::min<std::size_t>(static_cast<std::size_t>(::optind), words_.size());
        return {words_.begin() + static_cast<std::ptrdiff_t>(first), words_.end()};
    }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

}  // namespace

std::variant<Options, CommandLineExit> parseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    std::array<bool, driveCount> given{};
    std::uint8_t nextPositional = 0;
    // -h and -V anywhere on the line win over everything else on it, mistakes included; the
    // first of them says which. Otherwise the first mistake is the one told.
    std::optional<int> shown;
    std::optional<CommandLineExit> mistake;
    auto refuse = [&](CommandLineExit exit) {
        if (!mistake) mistake = std::move(exit);
    };
    // --make-demo PATH and --undo PATH are runs of their own: they take no other words but
    // --force (and --undo --yes). The first of them, and the first other word.
    std::optional<int> alone;
    std::optional<std::string> besideAlone;
    auto note = [&](int id, const std::string& word) {
        if ((id == MakeDemo || id == UndoPath) && alone.value_or(id) == id)
            alone = id;
        else if (id != Force && id != Yes && !besideAlone)
            besideAlone = word;
    };

    // --recover IMAGE takes the words that are no options as its PATHs, and only the options
    // of its run beside them.
    bool recovering = false;
    for (OptionScanner first(arguments); auto found = first.next();) recovering = recovering || found->id == Recover;
    std::optional<std::string> besideRecover;
    auto noteRecovering = [&](int id, const std::string& word) {
        constexpr std::array ofTheRun{int(Recover),  int(CopyTo), int(FirstLetter), int(TakeLikeliest),
                                      int(JournalPath), int(ReadOnly), 1, int(Help), int(Version), int('?'), int(':')};
        if (recovering && !besideRecover && std::ranges::find(ofTheRun, id) == ofTheRun.end()) besideRecover = word;
    };

    auto addImage = [&](std::uint8_t drive, const std::string& path) {
        if (path.empty()) return refuse(failure("empty image path for drive " + driveName(drive)));
        if (given[drive]) return refuse(failure("drive " + driveName(drive) + " given twice"));
        given[drive] = true;
        options.images.push_back({drive, path});
    };
    auto addPositional = [&](const std::string& path) {
        if (nextPositional >= driveCount) return refuse(failure("too many images (drives are A: to P:)"));
        addImage(nextPositional++, path);
    };

    OptionScanner scanner(arguments);
    while (auto found = scanner.next()) {
        const std::string& value = found->value;
        note(found->id, found->word);
        noteRecovering(found->id, found->word);
        switch (found->id) {
        case 1:
            if (recovering) {
                options.recoverPaths.push_back(value);
                break;
            }
            // X:=IMAGE names its drive; a plain word takes the next drive in order.
            if (value.size() >= 3 && value[1] == ':' && value[2] == '=' &&
                std::isalpha(static_cast<unsigned char>(value[0]))) {
                const auto drive = parseDriveLetter(value.substr(0, 2));
                if (!drive) {
                    refuse(failure("no drive " + value.substr(0, 2) + " (drives are A: to P:)"));
                    break;
                }
                addImage(*drive, value.substr(3));
                break;
            }
            addPositional(value);
            break;
        case ':':
            refuse(failure("option " + optionName(found->optopt) + " needs a value"));
            break;
        case '?':
            refuse(refusedOption(found->word, found->optopt));
            break;
        case Help:
        case Version:
            if (!shown) shown = found->id;
            break;
        case Force:
            options.force = true;
            break;
        case Yes:
            options.yes = true;
            break;
        case TakeLikeliest:
            options.takeLikeliest = true;
            break;
        case ReadOnly:
            options.readOnly = true;
            break;
        case Drive:
            if (const auto drive = parseDriveLetter(value))
                options.startDrive = drive;
            else
                refuse(failure("bad drive '" + shortWord(value) + "' for --drive (drives are A to P)"));
            break;
        case Machine:
            if (value == "pc")
                options.machine = platform::MachineKind::PcCompatible;
            else if (value == "orvex")
                options.machine = platform::MachineKind::Orvex;
            else
                refuse(failure("bad machine '" + shortWord(value) + "' for --machine (pc or orvex)"));
            break;
        case FirstLetter: {
            const int letter = value.size() == 1 ? std::toupper(static_cast<unsigned char>(value[0])) : 0;
            if (letter > 0 && letter < 0x80 && longname::canBeginShortName(static_cast<std::uint8_t>(letter)))
                options.firstLetter = static_cast<std::uint8_t>(letter);
            else
                refuse(failure("bad first letter '" + shortWord(value) +
                               "' for --first-letter (a letter, a digit or one of !#$%&'()-@^_`{}~)"));
            break;
        }
        case Sound:
            options.speaker = value == "speaker";
            if (value == "off")
                options.sound = SoundMode::Off;
            else if (value == "errors")
                options.sound = SoundMode::Errors;
            else if (value == "all" || value == "speaker")
                options.sound = SoundMode::All;
            else
                refuse(failure("bad sound mode '" + shortWord(value) + "' for --sound (off, errors, all or speaker)"));
            break;
        default:
            if (value.empty()) {
                refuse(failure("option " + optionName(found->id) + " needs a path"));
                break;
            }
            pathOption(options, found->id) = value;
            break;
        }
    }
    // After "--" every word is a plain image path, whatever it looks like.
    for (const std::string& word : scanner.rest()) {
        note(1, word);
        if (recovering)
            options.recoverPaths.push_back(word);
        else
            addPositional(word);
    }

    if (shown) return CommandLineExit{0, *shown == Help ? usageText : "korve " KORVE_VERSION ".D\n"};
    if (mistake) return *mistake;

    if (alone && besideAlone)
        return failure(optionName(*alone) + " PATH takes no other words but " +
                       (*alone == UndoPath ? "--force and --yes" : "--force") + ", not " + shortWord(*besideAlone));
    if (options.force && !alone) return failure("--force goes only with --make-demo PATH or --undo PATH");
    if (options.yes && alone != UndoPath) return failure("--yes goes only with --undo PATH");
    if (options.recoverImage) {
        if (besideRecover)
            return failure("--recover IMAGE takes PATHs, --to, --journal, --read-only, --first-letter and "
                           "--take-likeliest, not " +
                           shortWord(*besideRecover));
        if (options.recoverPaths.empty()) return failure("--recover IMAGE needs a PATH (/ for every erased file)");
        if (std::ranges::find(options.recoverPaths, "") != options.recoverPaths.end())
            return failure("--recover: an empty PATH (/ names the root directory)");
        if (options.copyTo && options.journalPath)
            return failure("--journal goes only with --recover in place: with --to DIR nothing is written to the image");
    } else if (options.copyTo) {
        return failure("--to DIR goes only with --recover IMAGE");
    } else if (options.firstLetter) {
        return failure("--first-letter goes only with --recover IMAGE");
    } else if (options.takeLikeliest) {
        return failure("--take-likeliest goes only with --recover IMAGE");
    }
    // The demo diskette lives in memory and is gone at exit: there is nothing to undo on it.
    if (options.journalPath && options.images.empty() && !options.listPartitionsPath && !options.listErasedPath &&
        !options.recoverImage)
        return failure("--journal PATH needs an image (the demo diskette is never written to a file)");

    // With images the start drive must hold one; without, A: holds the demo diskette and any
    // other start drive is left for the program to find empty.
    if (!options.images.empty()) {
        const std::uint8_t start = options.startDrive.value_or(0);
        if (!given[start]) {
            std::uint8_t first = 0;
            while (!given[first]) ++first;
            return failure("no image on the start drive " + driveName(start) + " (use --drive " +
                           std::string(1, static_cast<char>('A' + first)) + ")");
        }
    }
    return options;
}

}  // namespace korve::host
