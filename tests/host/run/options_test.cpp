/*
 * Checks how a list of command-line words turns into either an Options value or a CommandLineExit
 * carrying a status and a text. Two tables drive most of it: accepted lines are compared with the
 * expected options through a textual form, and refused lines must give status 2 and exactly one
 * line of text. Separate tests cover help and version, which win over mistakes elsewhere on the
 * line, and repeated parsing in one process, where getopt's global state could leak from one call
 * into the next.
 */
#include "host/run/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korve::host {
namespace {

using platform::MachineKind;

// Flattens the options into one string, so that a mismatch shows both sides in readable form. The
// comparisons see only what is written here: an option field left out could be wrong without a
// test failing. An unset optional prints as "-", which looks the same as one set to "-".
std::string describe(const Options& o) {
    std::ostringstream s;
    // Images are written in the order the vector holds them, so the comparison checks that order
    // as well as the drive of each. Drive 2 with hd.img gives "C:=hd.img".
    for (const auto& image : o.images) s << char('A' + image.drive) << ":=" << image.path << " ";
    // The start drive is a number counted from A, so 15 prints as P, whereas firstLetter further
    // down already is a character. With no --drive the field is unset and prints "-", which keeps
    // it apart from an explicit A.
    s << "start=" << (o.startDrive ? std::string(1, char('A' + *o.startDrive)) : "-")
      << " machine=" << (o.machine == MachineKind::Orvex ? "orvex" : "pc") << " printer=" << o.printerPath
      << " ro=" << o.readOnly << " sound=" << static_cast<int>(o.sound) << " demo=" << o.makeDemoPath.value_or("-")
      << " script=" << o.scriptPath.value_or("-") << " dump=" << o.screenDumpPath.value_or("-")
      << " journal=" << o.journalPath.value_or("-") << " undo=" << o.undoPath.value_or("-") << " force=" << o.force
      << " yes=" << o.yes << " speaker=" << o.speaker << " wav=" << o.soundWavPath.value_or("-")
      << " recover=" << o.recoverImage.value_or("-") << " to=" << o.copyTo.value_or("-")
      << " letter=" << (o.firstLetter ? std::string(1, char(*o.firstLetter)) : "-")
      << " likeliest=" << o.takeLikeliest;
    // One label for each path keeps the number and order of the paths visible in the result.
    for (const std::string& path : o.recoverPaths) s << " path=" << path;
    return s.str();
}

// For lines that give nothing but images: every other field keeps its default, so an option set by
// mistake shows up as a difference.
Options withImages(std::vector<DriveImage> images) {
    Options o;
    o.images = std::move(images);
    return o;
}

// An accepted line, without the program's name, and the options it must give.
struct Good {
    std::vector<std::string> arguments;
    Options expected;
};

// Puts the words after the program's name with blanks between and no quoting, so a word that
// itself holds a blank looks like two in a failure message.
void printArguments(const std::vector<std::string>& arguments, std::ostream* os) {
    *os << "korve";
    for (const std::string& argument : arguments) *os << ' ' << argument;
}
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Good. Without it a failing row would be shown as raw bytes.
void PrintTo(const Good& g, std::ostream* os) { printArguments(g.arguments, os); }

// Adds nothing to the base class; its name ties the TEST_P below to the table, and each row
// becomes a test of its own.
class GoodCommandLine : public ::testing::TestWithParam<Good> {};

TEST_P(GoodCommandLine, GivesTheOptions) {
    const auto parsed = parseCommandLine(GetParam().arguments);
    // This has to be an ASSERT, since the std::get on the next line would throw for a refused
    // line. The std::get in the message runs only when the check fails, which is when the variant
    // holds a CommandLineExit.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<CommandLineExit>(parsed).text;
    EXPECT_EQ(describe(std::get<Options>(parsed)), describe(GetParam().expected));
}

// Starts from default options and lets the given function change them, so a row names only the
// fields its words should affect. The parameter is auto because each lambda has a type of its own.
Options make(auto change) {
    Options o;
    change(o);
    return o;
}

// Fields a row does not set must come out at their defaults. The row with "--sound speaker"
// followed by "--sound errors" changes nothing, for example, which pins errors as the default mode
// and requires the speaker flag to be cleared again.
INSTANTIATE_TEST_SUITE_P(
    Options, GoodCommandLine,
    ::testing::Values(
        Good{{}, Options{}},
        Good{{"floppy.img"}, withImages({{0, "floppy.img"}})},
        Good{{"a.img", "b.img", "c.img"}, withImages({{0, "a.img"}, {1, "b.img"}, {2, "c.img"}})},
        Good{{"C:=hd.img", "--drive", "C"}, make([](Options& o) {
                 // Drives count from 0 for A, so C is 2, both for the image and for the start
                 // drive.
                 o.images = {{2, "hd.img"}};
                 o.startDrive = 2;
             })},
        // Letters either case, "--drive" with or without the colon, and the = form.
        Good{{"p:=last.img", "a:=first.img", "--drive=p:"}, make([](Options& o) {
                 // The images stay in the order they were given, P before A; they are not sorted
                 // by drive.
                 o.images = {{15, "last.img"}, {0, "first.img"}};
                 o.startDrive = 15;
             })},
        // Positional images count from A: whatever X:= words stand between them.
        Good{{"a.img", "D:=d.img", "b.img"}, withImages({{0, "a.img"}, {3, "d.img"}, {1, "b.img"}})},
        Good{{"--machine", "orvex", "x.img"}, make([](Options& o) {
                 o.machine = MachineKind::Orvex;
                 o.images = {{0, "x.img"}};
             })},
        Good{{"--machine=pc", "--sound=off", "--read-only", "--printer", "out.prn"}, make([](Options& o) {
                 o.sound = SoundMode::Off;
                 o.readOnly = true;
                 o.printerPath = "out.prn";
             })},
        Good{{"--sound", "all"}, make([](Options& o) { o.sound = SoundMode::All; })},
        Good{{"--sound", "errors", "--sound", "off"}, make([](Options& o) { o.sound = SoundMode::Off; })},
        // The speaker, with every sound on the bell for where no server answers; a later
        // --sound takes it back.
        Good{{"--sound=speaker"}, make([](Options& o) {
                 // The one word sets two fields: the mode becomes All and the speaker flag is
                 // raised beside it.
                 o.sound = SoundMode::All;
                 o.speaker = true;
             })},
        Good{{"--sound", "speaker", "--sound", "errors"}, make([](Options&) {})},
        // --sound is exact, so not the beginning of --sound-wav; --sound-w is.
        Good{{"--sound", "off", "--sound-w", "out.wav"}, make([](Options& o) {
                 o.sound = SoundMode::Off;
                 o.soundWavPath = "out.wav";
             })},
        Good{{"--make-demo", "demo.img"}, make([](Options& o) { o.makeDemoPath = "demo.img"; })},
        // --recover's other words are its paths wherever they stand, X:= and "--" ones too.
        Good{{"/DCIM", "--recover", "card.img@1", "C:=x", "--to", "out", "--first-letter", "r", "--", "-a"},
             make([](Options& o) {
                 // The @1 stays part of the image string at this stage; parsing the command line
                 // does not split it off.
                 o.recoverImage = "card.img@1";
                 // The paths are gathered from before and after --recover in the order they stand.
                 // C:=x is a path here, not an image for drive C:, and images stays empty.
                 o.recoverPaths = {"/DCIM", "C:=x", "-a"};
                 o.copyTo = "out";
                 // The lower-case r on the command line is stored as a capital.
                 o.firstLetter = 'R';
             })},
        Good{{"--recover", "c.img", "--take-likeliest", "/"}, make([](Options& o) {
                 o.recoverImage = "c.img";
                 o.recoverPaths = {"/"};
                 o.takeLikeliest = true;
             })},
        Good{{"--read-only", "--journal", "j", "--recover=c.img", "/"}, make([](Options& o) {
                 o.readOnly = true;
                 o.journalPath = "j";
                 o.recoverImage = "c.img";
                 o.recoverPaths = {"/"};
             })},
        Good{{"--script=keys.txt", "--screen-dump", "screen.txt"}, make([](Options& o) {
                 o.scriptPath = "keys.txt";
                 o.screenDumpPath = "screen.txt";
             })},
        // A value that looks like an option is still the value.
        Good{{"--printer", "--odd-name"}, make([](Options& o) { o.printerPath = "--odd-name"; })},
        // "=" inside a value is kept.
        Good{{"--printer=a=b"}, make([](Options& o) { o.printerPath = "a=b"; })},
        // Without images any start drive is taken: A: holds the demo, the program finds the rest empty.
        Good{{"--drive", "B"}, make([](Options& o) { o.startDrive = 1; })},
        // After "--" every word is an image path, even one that looks like an option or X:=.
        Good{{"--", "--help", "C:=x", "-"}, withImages({{0, "--help"}, {1, "C:=x"}, {2, "-"}})},
        // A plain "-" and words that are not X:= (no letter, no "=") are image paths.
        Good{{"-", "1:=x", "C:x"}, withImages({{0, "-"}, {1, "1:=x"}, {2, "C:x"}})},
        // A long option cut to a beginning no other option shares, with its value either way.
        Good{{"--read", "--mac=orvex", "--pr", "out.prn", "--scri=k.txt", "--scre", "s.txt", "--dr", "b", "a.img",
              "b.img"},
             make([](Options& o) {
                 // --read, --pr and --dr each begin one option only. --scri and --scre are the
                 // shortest forms that tell --script from --screen-dump, as --scr is refused as
                 // ambiguous in the table of bad lines.
                 o.readOnly = true;
                 o.machine = MachineKind::Orvex;
                 o.printerPath = "out.prn";
                 o.scriptPath = "k.txt";
                 o.screenDumpPath = "s.txt";
                 // The start drive B: is accepted because b.img, the second positional image,
                 // lands there. With a.img alone the same choice is refused.
                 o.startDrive = 1;
                 o.images = {{0, "a.img"}, {1, "b.img"}};
             })},
        // Options and images mixed: images keep their order, X:= words their drives.
        Good{{"a.img", "--read-only", "D:=d.img", "--sound=off", "b.img", "--", "-c.img"}, make([](Options& o) {
                 // The count of positional images runs on past D:=d.img and past "--": a.img gets
                 // 0, b.img 1 and -c.img 2, while d.img keeps 3. The vector still follows the
                 // order of the command line.
                 o.images = {{0, "a.img"}, {3, "d.img"}, {1, "b.img"}, {2, "-c.img"}};
                 o.readOnly = true;
                 o.sound = SoundMode::Off;
             })},
        // An exact name wins over the longer names it begins (--script is not --screen-dump's).
        Good{{"--script", "k.txt"}, make([](Options& o) { o.scriptPath = "k.txt"; })},
        Good{{"a.img", "--jour=undo.log"}, make([](Options& o) {
                 o.images = {{0, "a.img"}};
                 o.journalPath = "undo.log";
             })},
        Good{{"--force", "--un", "undo.log"}, make([](Options& o) {
                 // --force may stand before the option that permits it, so whether it is allowed
                 // can be judged only once the whole line is known.
                 o.undoPath = "undo.log";
                 o.force = true;
             })},
        Good{{"--yes", "--undo", "undo.log", "--force"}, make([](Options& o) {
                 o.undoPath = "undo.log";
                 o.force = true;
                 o.yes = true;
             })},
        Good{{"--make-demo", "d.img", "--force"}, make([](Options& o) {
                 o.makeDemoPath = "d.img";
                 o.force = true;
             })}));

// A refused line and the message it must give, written without the newline that the test adds.
struct Bad {
    std::vector<std::string> arguments;
    std::string line;
};

void PrintTo(const Bad& b, std::ostream* os) { printArguments(b.arguments, os); }

class BadCommandLine : public ::testing::TestWithParam<Bad> {};

TEST_P(BadCommandLine, RefusedWithOneLineAndStatusTwo) {
    const auto parsed = parseCommandLine(GetParam().arguments);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
    // Safe to take only after the ASSERT above, because std::get throws when the parse was
    // accepted. The reference points into parsed, which lives to the end of the test.
    const auto& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // The whole text is compared, not a part of it, so a second message or a missing newline fails
    // as well.
    EXPECT_EQ(exit.text, GetParam().line + "\n");
}

// The rows fix the wording along with the refusal. An abbreviation that fits one option is
// reported under the full name, so --mach is told as --machine, while an ambiguous one is repeated
// as typed with its candidates. A word with a single dash is read as a cluster of letters, hence
// -foo is refused as -f. Drives A to P make sixteen places, so the last row needs seventeen images
// to overflow them.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(
        Bad{{"--frobnicate"}, "korve: unknown option --frobnicate (see korve --help)"},
        Bad{{"-x"}, "korve: unknown option -x (see korve --help)"},
        Bad{{"-foo"}, "korve: unknown option -f (see korve --help)"},
        Bad{{"--frob=3", "x.img"}, "korve: unknown option --frob (see korve --help)"},
        Bad{{"--s", "off"}, "korve: ambiguous option --s (--sound, --sound-wav, --script or --screen-dump)"},
        Bad{{"--soun", "off"}, "korve: ambiguous option --soun (--sound or --sound-wav)"},
        Bad{{"--sound-wav="}, "korve: option --sound-wav needs a path"},
        Bad{{"--scr=k.txt"}, "korve: ambiguous option --scr (--script or --screen-dump)"},
        Bad{{"--ma=pc"}, "korve: ambiguous option --ma (--machine or --make-demo)"},
        Bad{{"--mach"}, "korve: option --machine needs a value"},
        Bad{{"--rea=1"}, "korve: option --read-only takes no value"},
        // A value is the next word, whatever it looks like: -h here is no request for help.
        Bad{{"--drive", "-h"}, "korve: bad drive '-h' for --drive (drives are A to P)"},
        Bad{{"--undo", "undo.log", "a.img"}, "korve: --undo PATH takes no other words but --force and --yes, not a.img"},
        Bad{{"--read-only", "--undo=undo.log"},
            "korve: --undo PATH takes no other words but --force and --yes, not --read-only"},
        Bad{{"--make-demo", "d.img", "--undo", "u.log"}, "korve: --make-demo PATH takes no other words but --force, not --undo"},
        Bad{{"--undo", "u.log", "--", "x"}, "korve: --undo PATH takes no other words but --force and --yes, not x"},
        Bad{{"--force", "a.img"}, "korve: --force goes only with --make-demo PATH or --undo PATH"},
        Bad{{"--yes", "a.img"}, "korve: --yes goes only with --undo PATH"},
        Bad{{"--make-demo", "d.img", "--yes"}, "korve: --yes goes only with --undo PATH"},
        Bad{{"--yes=1", "--undo", "u.log"}, "korve: option --yes takes no value"},
        Bad{{"--undo"}, "korve: option --undo needs a value"},
        Bad{{"--journal=", "a.img"}, "korve: option --journal needs a path"},
        Bad{{"--journal", "undo.log"}, "korve: --journal PATH needs an image (the demo diskette is never written to a file)"},
        Bad{{"--recover", "c.img"}, "korve: --recover IMAGE needs a PATH (/ for every erased file)"},
        Bad{{"--recover", "c.img", ""}, "korve: --recover: an empty PATH (/ names the root directory)"},
        Bad{{"--recover", "c.img", "/", "--drive", "B"},
            "korve: --recover IMAGE takes PATHs, --to, --journal, --read-only, --first-letter and --take-likeliest, "
            "not --drive"},
        Bad{{"--recover", "c.img", "/", "--to", "d", "--journal", "j"},
            "korve: --journal goes only with --recover in place: with --to DIR nothing is written to the image"},
        Bad{{"--to", "d", "x.img"}, "korve: --to DIR goes only with --recover IMAGE"},
        Bad{{"--first-letter", "a"}, "korve: --first-letter goes only with --recover IMAGE"},
        Bad{{"--take-likeliest", "a.img"}, "korve: --take-likeliest goes only with --recover IMAGE"},
        Bad{{"--recover", "c.img", "/", "--first-letter", "ab"},
            "korve: bad first letter 'ab' for --first-letter (a letter, a digit or one of !#$%&'()-@^_`{}~)"},
        Bad{{"--recover", "c.img", "/", "--first-letter", "."},
            "korve: bad first letter '.' for --first-letter (a letter, a digit or one of !#$%&'()-@^_`{}~)"},
        Bad{{"--undo", "u.log", "--recover", "c.img"},
            "korve: --undo PATH takes no other words but --force and --yes, not --recover"},
        // Of two mistakes the first is told.
        Bad{{"--sound", "loud", "--bogus"}, "korve: bad sound mode 'loud' for --sound (off, errors, all or speaker)"},
        Bad{{"--machine", "vax"}, "korve: bad machine 'vax' for --machine (pc or orvex)"},
        Bad{{"--machine=PC"}, "korve: bad machine 'PC' for --machine (pc or orvex)"},
        Bad{{"--machine"}, "korve: option --machine needs a value"},
        Bad{{"--sound", "loud"}, "korve: bad sound mode 'loud' for --sound (off, errors, all or speaker)"},
        Bad{{"--drive", "Q"}, "korve: bad drive 'Q' for --drive (drives are A to P)"},
        Bad{{"--drive", "AB"}, "korve: bad drive 'AB' for --drive (drives are A to P)"},
        Bad{{"--drive="}, "korve: bad drive '' for --drive (drives are A to P)"},
        Bad{{"--read-only=yes"}, "korve: option --read-only takes no value"},
        Bad{{"--version=2"}, "korve: option --version takes no value"},
        Bad{{"--printer="}, "korve: option --printer needs a path"},
        Bad{{"--script"}, "korve: option --script needs a value"},
        Bad{{"a.img", "A:=b.img"}, "korve: drive A: given twice"},
        Bad{{"c:=x.img", "C:=y.img"}, "korve: drive C: given twice"},
        Bad{{"Q:=x.img"}, "korve: no drive Q: (drives are A: to P:)"},
        Bad{{"B:="}, "korve: empty image path for drive B:"},
        Bad{{"a.img", "--drive", "B"}, "korve: no image on the start drive B: (use --drive A)"},
        // The default start drive is A: and must hold an image too.
        Bad{{"C:=hd.img"}, "korve: no image on the start drive A: (use --drive C)"},
        Bad{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"},
            "korve: too many images (drives are A: to P:)"}));

TEST(CommandLine, HelpAndVersionPrintToStdoutWithStatusZero) {
    // std::get throws if the parse gave Options instead, which GoogleTest reports as a failure of
    // this test.
    const auto version = std::get<CommandLineExit>(parseCommandLine({"--version"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.text, "korve 1.0.D\n");

    // The usage, then one line for each option, each within 80 columns, and where to read more.
    const auto help = std::get<CommandLineExit>(parseCommandLine({"--help"}));
    EXPECT_EQ(help.status, 0);
    // With a start position of 0, rfind can match only at the very beginning, so this checks a
    // prefix and does not search the whole text.
    EXPECT_EQ(help.text.rfind("Usage: korve", 0), 0u) << help.text;
    // Each entry ends in a blank so that a longer one cannot stand in for it: "X:=IMAGE " is not
    // found in the line for X:=IMAGE@N. The newline and two blanks put in front below tie the
    // match to the start of an option's line, so a mention inside a description does not count.
    for (const char* option : {"IMAGE ", "X:=IMAGE ", "X:=IMAGE@N ", "--drive X ", "--machine pc|orvex ",
                               "--read-only ", "--journal PATH ", "--undo PATH ", "--yes ", "--force ", "--printer PATH ",
                               "--sound off|errors|all|speaker ", "--sound-wav PATH ", "--script FILE ",
                               "--screen-dump PATH ", "--make-demo PATH ", "--list-partitions IMAGE ",
                               "--list-erased IMAGE[@N] ", "--recover IMAGE[@N] PATH... ", "--to DIR ",
                               "--first-letter C ",
                               "-h, --help ", "-V, --version ", "-- "})
        EXPECT_NE(help.text.find(std::string("\n  ") + option), std::string::npos) << option;
    std::istringstream lines(help.text);
    // size() counts bytes, which equals columns as long as the help text is plain ASCII.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(help.text.ends_with("man korve\n")) << help.text;

    // Anywhere on the line, in either form, abbreviated, beside images and mistakes: the first
    // of them is what is shown. After "--" they are image names.
    struct Case {
        std::vector<std::string> words;
        // Refers to help or version above, which outlive the loop; a temporary must not be bound
        // here.
        const CommandLineExit& shown;
    };
    // The first help or version request decides, even inside one cluster: -hV shows help and -Vh
    // the version. Mistakes before it do not count, so the bad drive Q ahead of -V still gives the
    // version. A word taken as an option's value is no request, which is why "--sound -h -V" shows
    // the version.
    for (const Case& c : std::vector<Case>{
             {{"-h"}, help},
             {{"-V"}, version},
             {{"--he"}, help},
             {{"--vers"}, version},
             {{"x.img", "--help"}, help},
             {{"--help", "--bogus"}, help},
             {{"--bogus", "-V"}, version},
             {{"--version", "--"}, version},
             {{"--read-only", "--version"}, version},
             {{"--make-demo", "d.img", "x.img", "-h"}, help},
             {{"--force", "--drive", "Q", "-V", "--help"}, version},
             {{"-hV"}, help},
             {{"a.img", "a.img", "-Vh"}, version},
             {{"--sound", "-h", "-V"}, version},  // -h is the value of --sound
         }) {
        const auto parsed = parseCommandLine(c.words);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.words[0];
        const auto& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 0) << c.words[0] << ": " << exit.text;
        // Comparing with the text of the plain --help or --version shows that the other words on
        // the line leave no trace in the output.
        EXPECT_EQ(exit.text, c.shown.text) << c.words[0];
    }
}

// getopt keeps its state between calls; every parse starts afresh all the same.
TEST(CommandLine, ParsesAgainFromTheStartAfterAnyEarlierParse) {
    // An abbreviated option, an option with a separate value and images on both sides of it: a
    // scan that began at a leftover position would lose or misplace at least one of them.
    const std::vector<std::string> line{"--read", "a.img", "--sound", "off", "b.img"};
    const std::string expected = describe(make([](Options& o) {
        o.readOnly = true;
        o.sound = SoundMode::Off;
        o.images = {{0, "a.img"}, {1, "b.img"}};
    }));
    // The earlier lines end in different ways: a missing value, a cluster of two letters, words
    // after "--", an unknown option with more words behind it, and a line that parses without a
    // mistake. Each could leave getopt at another position.
    for (const std::vector<std::string>& before : std::vector<std::vector<std::string>>{
             {"--sound"}, {"-hV"}, {"x.img", "--", "y.img"}, {"--bogus", "z.img", "--drive"}, {"--printer", "p", "-"}}) {
        // The result is dropped unchecked; only what the call may leave behind in getopt matters
        // here.
        parseCommandLine(before);
        const auto parsed = parseCommandLine(line);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << before[0];
        // The expected text is worked out once, before any parse, so each round is held against
        // the same answer whatever came before it.
        EXPECT_EQ(describe(std::get<Options>(parsed)), expected) << "after " << before[0];
    }
}

}  // namespace
}  // namespace korve::host
