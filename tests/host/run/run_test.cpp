// The korve binary as a user runs it: refusals before the terminal is touched, the demo
// diskette written to a file, and a headless run that leaves its final screen behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include "host/volumes/file_volume.h"
#include "support/korve_binary.h"
#include "host/volumes/volume_builder.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

void writeDemo(const fs::path& path) {
    const auto bytes = demoDiskette();
    writeAll(path, std::string(bytes.begin(), bytes.end()));
}

bool holdsTheDemo(const std::string& bytes) {
    const auto expected = demoDiskette();
    return bytes.size() == expected.size() &&
           std::equal(bytes.begin(), bytes.end(), expected.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

class RunTest : public KorveBinaryTest {
protected:
    // Runs a shell command in the scratch folder, with $KORVE naming the binary; stderr is
    // korve's (the command's last part).
    Outcome shell(const std::string& command) {
        const auto err = at("stderr.txt");
        const auto result = test::runCommand("cd '" + dir.path().string() + "' && KORVE='" KORVE_BINARY "' && { " +
                                             command + "; } 2>'" + err.string() + "'");
        return {result.status, result.output, readAll(err)};
    }
};

TEST_F(RunTest, RefusalsAreOneLineOnStderrWithStatusTwoAndNothingOnTheTerminal) {
    writeDemo(at("floppy.img"));
    fs::create_directory(at("dir"));
    // One sector more than 32-bit sector numbers reach: a sparse file of 2 TB.
    writeAll(at("huge.img"), "");
    fs::resize_file(at("huge.img"), 4294967296ull * 512);
    writeAll(at("bad-keys.txt"), "RET\nF1 F11\n");
    writeAll(at("keys.txt"), "RET\n");
    writeDemo(at("demo.img"));
    fs::create_symlink("floppy.img", at("link.img"));

    struct Case {
        std::string arguments;
        std::string line;
    };
    for (const Case& c : {
             Case{"missing.img", "korve: missing.img: No such file or directory"},
             Case{"dir", "korve: dir: is a directory"},
             Case{"floppy.img B:=dir", "korve: dir: is a directory"},
             Case{"huge.img", "korve: huge.img: has 4294967296 sectors; at most 4294967295 can be addressed"},
             Case{"A:=floppy.img B:=./floppy.img", "korve: ./floppy.img: already on drive A: (use --read-only to show it on both)"},
             Case{"--script bad-keys.txt", "korve: bad-keys.txt: line 2: unknown key \"F11\""},
             Case{"--script nokeys.txt", "korve: nokeys.txt: No such file or directory"},
             Case{"--make-demo dir", "korve: dir: is a directory"},
             Case{"--sound loud", "korve: bad sound mode 'loud' for --sound (off, errors, all or speaker)"},
             Case{"--s off floppy.img", "korve: ambiguous option --s (--sound, --sound-wav, --script or --screen-dump)"},
             Case{"floppy.img --machine", "korve: option --machine needs a value"},
             Case{"-q floppy.img", "korve: unknown option -q (see korve --help)"},
             Case{"--make-demo new.img floppy.img", "korve: --make-demo PATH takes no other words but --force, not floppy.img"},
             Case{"--read-only --make-demo new.img", "korve: --make-demo PATH takes no other words but --force, not --read-only"},
             Case{"--force floppy.img", "korve: --force goes only with --make-demo PATH or --undo PATH"},
             Case{"--script keys.txt --screen-dump floppy.img demo.img B:=floppy.img --read-only",
                  "korve: floppy.img: is the image on drive B: (the screen dump would overwrite it)"},
             Case{"--script keys.txt --printer floppy.img floppy.img",
                  "korve: floppy.img: is the image on drive A: (printed listings would be appended to it)"},
             Case{"--script keys.txt --printer link.img C:=floppy.img --drive C",
                  "korve: link.img: is the image on drive C: (printed listings would be appended to it)"},
             Case{"--script keys.txt --sound-wav link.img floppy.img",
                  "korve: link.img: is the image on drive A: (the sound file would overwrite it)"},
             Case{"--script keys.txt --sound-wav dir", "korve: dir: is a directory"},
         }) {
        const Outcome o = korve(c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments;
        EXPECT_EQ(o.err, c.line + "\n") << c.arguments;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

// -h and -V anywhere on the line print to stdout and nothing else happens: no image is
// opened, no mistake beside them told.
TEST_F(RunTest, HelpAndVersionAnywhereOnTheLinePrintAndExitZero) {
    const std::string version = "korve 1.0.D\n";
    struct Case {
        std::string arguments;
        bool help;
    };
    for (const Case& c : {Case{"missing.img -h", true}, Case{"--bogus --make-demo new.img --vers", false},
                          Case{"--read-only -V missing.img", false}, Case{"--script nokeys.txt --he", true}}) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = korve(c.arguments);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        if (c.help)
            EXPECT_EQ(o.out.rfind("Usage: korve", 0), 0u) << o.out;
        else
            EXPECT_EQ(o.out, version);
    }
    EXPECT_FALSE(fs::exists(at("new.img")));
    // POSIXLY_CORRECT, which stops getopt at the first word that is no option, changes nothing.
    const Outcome posix = shell("POSIXLY_CORRECT=1 $KORVE missing.img -V");
    EXPECT_EQ(posix.status, 0);
    EXPECT_EQ(posix.out, version);
}

TEST_F(RunTest, AFat32VolumeOpensInSectorModeWithClusterNumbersInFull) {
    if (!test::requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    writeAll(at("keys.txt"), "RET F3");
    for (const char* kilobytes : {"66000", "1048576"}) {
        fs::remove(at("fat32.img"));
        ASSERT_EQ(shell("mkfs.fat -F 32 -n FAT32VOL -C fat32.img " + std::string(kilobytes) + " >/dev/null").status, 0);
        const Outcome o = korve("--script keys.txt --screen-dump screen.txt fat32.img");
        EXPECT_EQ(o.status, 0) << kilobytes << ": " << o.err;
        EXPECT_EQ(o.err, "") << kilobytes;
        const std::string screen = readAll(at("screen.txt"));
        EXPECT_NE(screen.find(" 0000 \u2502 EB 58 90 6D 6B 66 73 2E 66 61 74 "), std::string::npos) << screen;
        // mkfs.fat leaves the last sectors of a size that fits no whole cluster outside the volume.
        std::string bootRecord(512, '\0');
        std::ifstream(at("fat32.img"), std::ios::binary).read(bootRecord.data(), 512);
        std::uint32_t total = 0;
        for (int i = 3; i >= 0; --i) total = total << 8 | static_cast<std::uint8_t>(bootRecord[0x20 + i]);
        EXPECT_NE(screen.find("\n Drive: A   Cluster: ------------           Sector: 00 (00000000h) "),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("\n Max Sectors: " + std::to_string(total) + " "), std::string::npos) << screen;
    }
    // One formatted FAT32 with fewer clusters than 32-bit entries need (mkfs.fat makes it when
    // asked; mtools cannot read it either) is no format KORVE knows.
    fs::remove(at("fat32.img"));
    ASSERT_EQ(shell("mkfs.fat -F 32 -C fat32.img 20000 >/dev/null 2>&1").status, 0);
    const Outcome few = korve("--script keys.txt fat32.img");
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(few.err, "korve: UNKNOWN DISK FORMAT!!\n");
}

// Words of a script and of the command line reach the terminal only as printable ASCII, and
// a long one only in part.
TEST_F(RunTest, ErrorLinesShowUntrustedBytesEscapedAndLongWordsCut) {
    const std::string longWord(100000, 'Q');
    struct Case {
        std::string script;  // written to keys.txt when not empty
        std::string arguments;
        std::string line;
    };
    for (const Case& c : {
             Case{"RET \x1B]0;x\x07 F1\n", "--script keys.txt", R"(korve: keys.txt: line 1: unknown key "\x1B]0;x\x07")"},
             Case{std::string("F1\0X\n", 5), "--script keys.txt", R"(korve: keys.txt: line 1: unknown key "F1\x00X")"},
             Case{"RET " + longWord, "--script keys.txt",
                  "korve: keys.txt: line 1: unknown key \"" + std::string(40, 'Q') + "...\""},
             Case{"\"abc\"" + longWord, "--script keys.txt",
                  "korve: keys.txt: line 1: text after the closing quote: \"abc\"" + std::string(35, 'Q') + "..."},
             Case{"", "\"$(printf 'x\\033]0;t\\007.img')\"", R"(korve: x\x1B]0;t\x07.img: No such file or directory)"},
             Case{"", "--sound \"$(printf '\\033[2J')\"", R"(korve: bad sound mode '\x1B[2J' for --sound (off, errors, all or speaker))"},
             Case{"", "--" + longWord, "korve: unknown option --" + std::string(38, 'Q') + "... (see korve --help)"},
             Case{"", "--drive \"$(printf '\\303\\234')\"", R"(korve: bad drive '\xC3\x9C' for --drive (drives are A to P))"},
         }) {
        SCOPED_TRACE(c.arguments);
        if (!c.script.empty()) writeAll(at("keys.txt"), c.script);
        const Outcome o = korve(c.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.line + "\n");
    }
    // A byte order mark before the first word is no key.
    writeAll(at("keys.txt"), "\xEF\xBB\xBFRET\n");
    const Outcome o = korve("--script keys.txt --screen-dump screen.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(readAll(at("screen.txt")).find("F9 - Exit To MS-DOS"), std::string::npos);
}

// 0 when the user leaves or the keys run out, 1 when the program ends on a failure of its
// own, whose message a headless run writes as one line on stderr.
TEST_F(RunTest, ExitStatusTellsAFailureOfTheProgramFromLeaving) {
    writeDemo(at("floppy.img"));
    writeAll(at("blank.img"), std::string(368640, '\0'));
    // An alternate-layout boot record whose FAT lies beyond the one sector there is.
    std::string alternate(512, '\0');
    alternate[3] = 'x';
    alternate[4] = 0x00, alternate[5] = 0x02, alternate[6] = 1, alternate[9] = 2, alternate[0x0A] = 64;
    alternate[0x0C] = 100, alternate[0x10] = 20, alternate[0x13] = 10;
    writeAll(at("alternate.img"), alternate);
    // The demo diskette cut short after 195 of its 2880 sectors.
    writeDemo(at("short.img"));
    fs::resize_file(at("short.img"), 100000);
    struct Case {
        const char* keys;
        const char* image;
        int status;
        const char* err;
    };
    for (const char* machine : {"pc", "orvex"}) {
    for (const Case& c : {
             Case{"RET F9", "floppy.img", 0, ""},
             Case{"ESC", "floppy.img", 0, ""},
             Case{"RET F1", "floppy.img", 0, ""},
             Case{"RET", "blank.img", 1, "korve: UNKNOWN DISK FORMAT!!\n"},
             Case{"RET", "alternate.img", 1, "korve: FATAL ERROR #8\n"},
             // Failures after the banner leave a whole screen above the message: the line
             // is still the message alone.
             Case{"RET F6 \"c\" RET", "floppy.img", 1,
                  "korve: FATAL ERROR #2\nkorve: drive C: holds no volume; drives with one: A: (floppy.img)\n"},
             Case{"RET F3 F8 \"2000\" RET", "short.img", 1, "korve: FATAL ERROR #8\n"},
         }) {
        SCOPED_TRACE(std::string(machine) + ": " + c.keys + " on " + c.image);
        writeAll(at("keys.txt"), c.keys);
        fs::remove(at("screen.txt"));
        const Outcome o = korve(std::string("--machine ") + machine + " --script keys.txt --screen-dump screen.txt " + c.image);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(fs::exists(at("screen.txt")));  // the screen is dumped all the same
    }
    }
}

// The most memory a headless run of korve on the script held, in kilobytes; -1 when it did not run.
long peakMemoryOfAHeadlessRun(const fs::path& script) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string binary = KORVE_BINARY, option = "--script", path = script.string();
    char* arguments[] = {binary.data(), option.data(), path.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, binary.c_str(), &files, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// GCC tells of AddressSanitizer with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KORVE_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVE_ADDRESS_SANITIZER
#endif
#endif

TEST_F(RunTest, AHeadlessRunKeepsNothingForEachKeyItTypes) {
#if defined(KORVE_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer keeps freed memory aside";
#endif
    // Keys typed at the main menu, which ignores them: 10 thousand, then 600 thousand.
    writeAll(at("few.txt"), "RET \"" + std::string(10'000, 'x') + "\"\n");
    writeAll(at("many.txt"), "RET \"" + std::string(600'000, 'x') + "\"\n");
    const long few = peakMemoryOfAHeadlessRun(at("few.txt"));
    const long many = peakMemoryOfAHeadlessRun(at("many.txt"));
    ASSERT_GT(few, 0);
    ASSERT_GT(many, 0);
    // The script's own text is 0.6 MB; anything kept per key would be several bytes more each.
    EXPECT_LT(many - few, 3 * 1024) << few << " kB for 10 thousand keys, " << many << " kB for 600 thousand";
}

TEST_F(RunTest, SecondWriterOfAnImageIsRefused) {
    writeDemo(at("floppy.img"));
    writeAll(at("keys.txt"), "RET");
    auto held = openVolume(at("floppy.img").string(), false);  // this process stands for the first KORVE
    ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));

    const Outcome o = korve("--script keys.txt floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: floppy.img: in use by another program (locked)\n");
    // Nor may a reader look at sectors that change under it.
    const Outcome reader = korve("--read-only --script keys.txt floppy.img");
    EXPECT_EQ(reader.status, 2);
    EXPECT_EQ(reader.err, "korve: floppy.img: open for writing in another program (locked)\n");
}

// A write the host cannot make ends the run on the program's message, and the host's reason
// follows it; past a file-size limit that is a refusal, never the limit's signal.
TEST_F(RunTest, FailedWriteEndsOnTheProgramsMessageFollowedByTheHostsReason) {
    writeDemo(at("floppy.img"));
    writeAll(at("keys.txt"), "RET F3 F8 \"2000\" RET \"41\" F3 \"Y\" F9 F9\n");
    // 900 KB: below sector 2000, above what stderr takes.
    const Outcome o = shell("ulimit -f 900; $KORVE --script keys.txt floppy.img");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("FATAL ERROR #12"), std::string::npos) << o.err;
    const std::string reason = "korve: floppy.img: writing bytes 1024000 to 1024511: File too large\n";
    ASSERT_GE(o.err.size(), reason.size());
    EXPECT_EQ(o.err.substr(o.err.size() - reason.size()), reason);
    EXPECT_TRUE(holdsTheDemo(readAll(at("floppy.img"))));
}

// A write to a write-protected disk ends the run on the program's "FATAL ERROR #0" (an
// attribute change it refuses, on "** NO ATTRIBUTES CHANGED **"), and the line after it
// names the drive, the image and why it is write-protected.
TEST_F(RunTest, AWriteToAWriteProtectedDiskTellsWhichDiskAndWhy) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    writeDemo(at("floppy.img"));
    writeDemo(at("locked.img"));
    fs::permissions(at("locked.img"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeAll(at("write.txt"), "RET F3 F3 \"Y\"\n");
    writeAll(at("attributes.txt"), "RET F2 F4 \"README.TXT -R\" RET F9 F9\n");
    const std::string fatal = "korve: FATAL ERROR #0\n";
    struct Case {
        std::string command;
        int status;
        std::string err;
    };
    for (const Case& c : {
             Case{"$KORVE --read-only --script write.txt floppy.img", 1,
                  fatal + "korve: drive A: (floppy.img) is write-protected: --read-only was given\n"},
             Case{"$KORVE --script write.txt locked.img", 1,
                  fatal + "korve: drive A: (locked.img) is write-protected: its mode 0444 allows no writing\n"},
             Case{"$KORVE --read-only --script write.txt", 1,
                  fatal + "korve: drive A: (demo diskette) is write-protected: --read-only was given\n"},
             Case{"$KORVE --script write.txt --drive B floppy.img locked.img", 1,
                  fatal + "korve: drive B: (locked.img) is write-protected: its mode 0444 allows no writing\n"},
             Case{"$KORVE --read-only --script attributes.txt floppy.img", 2,
                  "korve: drive A: (floppy.img) is write-protected: --read-only was given\n"},
         }) {
        SCOPED_TRACE(c.command);
        const Outcome o = shell(c.command);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(holdsTheDemo(readAll(at("floppy.img"))));
        EXPECT_TRUE(holdsTheDemo(readAll(at("locked.img"))));
    }
    // An image its user may read but not write: root's, for a user who is not root.
    const std::string unprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (::geteuid() != 0 || shell(unprivileged + "true").status != 0)
        GTEST_SKIP() << "cannot run korve as a user who may not write the image";
    const Outcome user = shell(unprivileged + "$KORVE --script write.txt floppy.img");
    EXPECT_EQ(user.status, 1);
    EXPECT_EQ(user.err, fatal + "korve: drive A: (floppy.img) is write-protected: this user may not write it\n");
    EXPECT_TRUE(holdsTheDemo(readAll(at("floppy.img"))));
}

// An attribute change whose write fails goes on with the run; the message on the screen and
// the line at exit say the byte on the disk is not known, since the sector's old contents
// could not be written back either. Past a file-size limit nothing of either write lands.
TEST_F(RunTest, AFailedAttributeWriteTellsWhatTheDiskMayHold) {
    writeDemo(at("floppy.img"));
    writeAll(at("keys.txt"), "RET F2 F4 \"README.TXT -R\" RET\n");
    const Outcome o = shell("ulimit -f 9; $KORVE --script keys.txt --screen-dump /dev/stdout floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "korve: floppy.img: writing bytes 9728 to 10239: File too large; writing the old sector back failed the "
              "same way: the attribute byte of README.TXT on the disk may be the new one\n");
    EXPECT_NE(o.out.find("** ATTRIBUTES MAY HAVE BEEN MODIFIED **"), std::string::npos) << o.out;
    EXPECT_TRUE(holdsTheDemo(readAll(at("floppy.img"))));
}

// Each listing goes to the printer file whole, and the last line of the run names the file;
// one that cannot take a listing is named with why, the run going on to its end.
TEST_F(RunTest, ListingsAreAppendedWholeOrToldAndTheLastLineNamesThePrinterFile) {
    writeDemo(at("floppy.img"));
    // Two listings, and back to the main menu, where the keys run out.
    writeAll(at("two.txt"), "RET F3 F6 F8 \"1\" RET F6 F9\n");
    // A listing, then a drive without a volume ends the run.
    writeAll(at("fatal.txt"), "RET F3 F6 F9 F6 \"c\" RET\n");
    const std::string menu = "F9 - Exit To MS-DOS";
    struct Case {
        std::string command;
        int status;
        std::string err;
        const char* shown;  // on the screen the run ended with
    };
    for (const Case& c : {
             Case{"$KORVE --script two.txt --printer out.prn --screen-dump /dev/stdout floppy.img", 0,
                  "korve: 2 printed listings were appended to out.prn\n", menu.c_str()},
             Case{"$KORVE --script two.txt --printer /dev/full --screen-dump /dev/stdout floppy.img", 2,
                  "korve: /dev/full: No space left on device; 2 printed listings were not appended\n", menu.c_str()},
             Case{"$KORVE --script fatal.txt --printer out.prn --screen-dump /dev/stdout floppy.img", 1,
                  "korve: FATAL ERROR #2\nkorve: drive C: holds no volume; drives with one: A: (floppy.img)\n"
                  "korve: 1 printed listing was appended to out.prn\n",
                  "FATAL ERROR #2"},
         }) {
        SCOPED_TRACE(c.command);
        fs::remove(at("out.prn"));
        const Outcome o = shell(c.command);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
    }
    const std::string printed = readAll(at("out.prn"));
    EXPECT_EQ(printed.find("SECTOR  #00"), 28u);
    EXPECT_EQ(printed.find("SECTOR  #01"), std::string::npos) << "only the last run's listing";
}

// A listing the disk takes only part of is cut off again: the printer file holds whole
// listings. A file-size limit stands in for the full disk.
TEST_F(RunTest, AListingCutShortIsTakenOutOfThePrinterFile) {
    writeDemo(at("floppy.img"));
    const std::string earlier(3000, 'x');  // a listing of 32 lines of 79 bytes passes 4 KB
    writeAll(at("out.prn"), earlier);
    writeAll(at("keys.txt"), "RET F3 F6 F9 F9\n");
    const Outcome o = shell("ulimit -f 4; $KORVE --script keys.txt --printer out.prn floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: out.prn: File too large; 1 printed listing was not appended\n");
    EXPECT_EQ(readAll(at("out.prn")), earlier);
}

// Another KORVE's image is no printer file: listings appended to it would change the image
// under that program, as a screen dump or a sound file over it would.
TEST_F(RunTest, OutputsLeaveAnImageAnotherKorveHoldsAlone) {
    writeDemo(at("floppy.img"));
    writeAll(at("print.txt"), "RET F3 F6 F9 F9\n");
    auto held = openVolume(at("floppy.img").string(), false);
    ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));
    const std::string locked = "korve: floppy.img: in use by another program (locked)";
    struct Case {
        const char* output;
        std::string err;
    };
    // The listing that cannot go to the image goes nowhere; one beside a screen dump that
    // cannot goes to the printer file.
    for (const Case& c : {Case{"--printer", locked + "; 1 printed listing was not appended\n"},
                          Case{"--screen-dump", locked + "\nkorve: 1 printed listing was appended to korve.prn\n"},
                          // The sound file is opened before the run, which then does not start.
                          Case{"--sound-wav", locked + "\n"}}) {
        SCOPED_TRACE(c.output);
        const Outcome o = korve(std::string("--script print.txt ") + c.output + " floppy.img");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(holdsTheDemo(readAll(at("floppy.img"))));
    }
}

TEST_F(RunTest, MakeDemoLeavesAnImageAnotherKorveHoldsAlone) {
    const std::string before(368640, 'x');  // not the demo, so that any overwrite shows
    writeAll(at("floppy.img"), before);
    auto held = openVolume(at("floppy.img").string(), false);
    ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));
    const Outcome o = korve("--make-demo floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: floppy.img: in use by another program (locked)\n");
    EXPECT_EQ(readAll(at("floppy.img")), before);
}

TEST_F(RunTest, MakeDemoWritesTheDemoDisketteOverAnyOldFileOnlyWithForce) {
    writeAll(at("demo.img"), std::string(3'000'000, 'x'));  // longer than a diskette: must be cut
    const Outcome o = korve("--make-demo demo.img --force");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(holdsTheDemo(readAll(at("demo.img"))));
}

TEST_F(RunTest, MakeDemoKeepsAFileThatIsNotADisketteImage) {
    ASSERT_TRUE(test::requireTool("mkfs.fat"));
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && mkfs.fat -C fat1440.img 1440 >/dev/null && "
                               "mkfs.fat -C fat720.img 720 >/dev/null && ln -s fat1440.img link.img").status, 0);
    writeAll(at("notes.txt"), "my notes\n");
    writeAll(at("empty.img"), "");
    const std::string refused = ": not a 1.44 MB FAT image (use --force to replace it with the demo diskette)\n";
    struct Case {
        const char* file;
        bool replaced;
    };
    for (const Case& c : {Case{"notes.txt", false}, Case{"fat720.img", false}, Case{"fat1440.img", true},
                          Case{"empty.img", true}, Case{"new.img", true}, Case{"link.img", true}}) {
        SCOPED_TRACE(c.file);
        const std::string before = fs::exists(at(c.file)) ? readAll(at(c.file)) : "";
        const Outcome o = korve(std::string("--make-demo ") + c.file);
        EXPECT_EQ(o.status, c.replaced ? 0 : 2);
        EXPECT_EQ(o.err, c.replaced ? "" : "korve: " + std::string(c.file) + refused);
        EXPECT_EQ(holdsTheDemo(readAll(at(c.file))), c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(readAll(at(c.file)), before);
        }
    }
    // Through the link the file it names was replaced, and the link is still a link.
    EXPECT_TRUE(fs::is_symlink(at("link.img")));
    EXPECT_TRUE(holdsTheDemo(readAll(at("fat1440.img"))));
    // Nothing is left beside the targets.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".korve"), std::string::npos) << entry.path();
}

// An image no one may write is a write-protected disk to KORVE; the demo diskette does not
// take its place unless asked with --force.
TEST_F(RunTest, MakeDemoKeepsAWriteProtectedImageWithoutForce) {
    writeDemo(at("old.img"));
    writeAll(at("old.img"), readAll(at("old.img")).replace(0x2B, 5, "OLDER"));  // its volume label
    const std::string before = readAll(at("old.img"));
    fs::permissions(at("old.img"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome kept = korve("--make-demo old.img");
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(kept.err, "korve: old.img: write-protected (use --force to replace it with the demo diskette)\n");
    EXPECT_TRUE(readAll(at("old.img")) == before);
    const Outcome forced = korve("--make-demo old.img --force");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(holdsTheDemo(readAll(at("old.img"))));
}

// Files that are not regular files: devices, named pipes with and without a partner, and
// standard input and output as pipes. Nothing may hang, read for ever or fail on a truncate.
TEST_F(RunTest, SpecialFilesAreReadAndWrittenOrRefusedInOneLine) {
    writeAll(at("keys.txt"), "RET\n");
    writeAll(at("big.txt"), std::string((1 << 20) + 1, ' '));
    writeAll(at("limit.txt"), std::string((1 << 20) - 3, ' ') + "RET");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const std::string menu = "F9 - Exit To MS-DOS";
    struct Case {
        std::string command;
        int status;
        std::string err;
        std::string out;  // a part of standard output
    };
    for (const Case& c : {
             Case{"$KORVE --script /dev/zero", 2,
                  "korve: /dev/zero: not a regular file (a key script is a file, or a pipe given as - or /dev/stdin)\n", ""},
             Case{"$KORVE --script fifo", 2,
                  "korve: fifo: not a regular file (a key script is a file, or a pipe given as - or /dev/stdin)\n", ""},
             Case{"$KORVE --script big.txt", 2, "korve: big.txt: larger than 1 MB, the most a key script may hold\n", ""},
             Case{"head -c 1048577 /dev/zero | $KORVE --script -", 2,
                  "korve: standard input: larger than 1 MB, the most a key script may hold\n", ""},
             Case{"$KORVE --script - < /dev/null", 2,
                  "korve: standard input: not a regular file (a key script is a file, or a pipe given as - or /dev/stdin)\n", ""},
             Case{"$KORVE --script limit.txt --screen-dump /dev/stdout", 0, "", menu},
             Case{"$KORVE --script keys.txt --screen-dump fifo", 2, "korve: fifo: a named pipe that no program reads\n", ""},
             Case{"$KORVE --make-demo fifo", 2, "korve: fifo: a named pipe that no program reads\n", ""},
             Case{"echo RET F3 F6 > print.txt; $KORVE --script print.txt --printer fifo", 2,
                  "korve: fifo: a named pipe that no program reads; 1 printed listing was not appended\n", ""},
             Case{"echo RET F3 F6 > print.txt; $KORVE --script print.txt --printer /dev/stdout | grep -c 'SECTOR  #00'",
                  0, "korve: 1 printed listing was appended to /dev/stdout\n", "1\n"},
             Case{"echo RET | $KORVE --script - --screen-dump /dev/stdout | head -3", 0, "", "Abandon All Hope"},
             Case{"$KORVE --script /dev/stdin --screen-dump /dev/stdout < keys.txt", 0, "", menu},
             Case{"$KORVE --script keys.txt --screen-dump /dev/stdout | grep -c attributes", 0, "", "1\n"},
             Case{"$KORVE --make-demo /dev/stdout | wc -c", 0, "", "1474560"},
             // The shell holds the pipe open at both ends (fd 3) while korve opens it, so that a
             // reader is there however late cat starts; closing fd 3 then ends cat's input.
             Case{"cat fifo > piped.img & exec 3<>fifo; $KORVE --make-demo fifo 3>&-; exec 3>&-; wait; wc -c < piped.img",
                  0, "", "1474560"},
             Case{"$KORVE --make-demo /dev/null", 0, "", ""},
         }) {
        SCOPED_TRACE(c.command);
        const Outcome o = shell(c.command);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    }
}

// The printer file and the screen dump are text: on a block device they would be written over
// the disk's boot record and FAT, whether or not the run shows that disk.
TEST_F(RunTest, ListingsAndScreenDumpsNeverLandOnADisk) {
    if (test::runCommand("losetup -f >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no loop device to use (needs root)";
    writeDemo(at("backing.img"));
    writeAll(at("print.txt"), "RET F3 F6 F9 F9\n");
    const auto attached = test::runCommand("losetup -f --show '" + at("backing.img").string() + "'");
    ASSERT_EQ(attached.status, 0);
    const std::string device = attached.output.substr(0, attached.output.find('\n'));
    struct Case {
        std::string arguments;
        std::string refusal;  // after "korve: DEVICE: is a block device "
    };
    for (const Case& c : {
             Case{"--screen-dump " + device + " " + device, "(the screen dump would overwrite the disk's first sectors)"},
             Case{"--screen-dump " + device, "(the screen dump would overwrite the disk's first sectors)"},
             Case{"--printer " + device + " " + device, "(printed listings would overwrite the disk's first sectors)"},
             Case{"--printer " + device, "(printed listings would overwrite the disk's first sectors)"},
         }) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = korve("--script print.txt " + c.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "korve: " + device + ": is a block device " + c.refusal + "\n");
    }
    test::runCommand("losetup -d " + device);
    EXPECT_TRUE(holdsTheDemo(readAll(at("backing.img"))));
}

// A loop device stands for a real diskette drive: written in place, never truncated.
TEST_F(RunTest, MakeDemoWritesOntoABlockDevice) {
    if (test::runCommand("losetup -f >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no loop device to use (needs root)";
    struct Case {
        std::string contents;
        std::string options;
        int status;
        std::string reason;  // after "korve: DEVICE: "
    };
    const std::string blank(1474560 + 8192, '\0');
    for (const Case& c : {
             Case{blank, "", 0, ""},
             Case{std::string(1474560, 'x'), "", 2,
                  "a device that holds no FAT volume (use --force to write the demo diskette onto it)"},
             Case{std::string(1474560, 'x'), "--force", 0, ""},
             Case{std::string(368640, '\0'), "--force", 2, "smaller than the 1.44 MB demo diskette"},
         }) {
        SCOPED_TRACE(c.options + " on " + std::to_string(c.contents.size()) + " bytes");
        writeAll(at("backing.img"), c.contents);
        const auto attached = test::runCommand("losetup -f --show '" + at("backing.img").string() + "'");
        ASSERT_EQ(attached.status, 0);
        const std::string device = attached.output.substr(0, attached.output.find('\n'));
        const Outcome o = korve("--make-demo " + device + " " + c.options);
        test::runCommand("losetup -d " + device);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.err, c.status == 0 ? "" : "korve: " + device + ": " + c.reason + "\n");
        const std::string after = readAll(at("backing.img"));
        ASSERT_EQ(after.size(), c.contents.size());  // written in place, neither cut nor grown
        if (c.status == 0) {
            EXPECT_TRUE(holdsTheDemo(after.substr(0, 1474560)));
            EXPECT_EQ(after.substr(1474560), c.contents.substr(1474560));
        } else {
            EXPECT_EQ(after, c.contents);
        }
    }
    // A FAT32 volume is a stick's or a card's: kept unless --force, like any other disk.
    if (!test::requireTool("mkfs.fat")) GTEST_SKIP() << "dosfstools not installed";
    fs::remove(at("backing.img"));
    ASSERT_EQ(test::runCommand("mkfs.fat -F 32 -C '" + at("backing.img").string() + "' 66000 >/dev/null").status, 0);
    const std::string stick = readAll(at("backing.img"));
    const auto attached = test::runCommand("losetup -f --show '" + at("backing.img").string() + "'");
    ASSERT_EQ(attached.status, 0);
    const std::string device = attached.output.substr(0, attached.output.find('\n'));
    const Outcome o = korve("--make-demo " + device);
    test::runCommand("losetup -d " + device);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: " + device +
                         ": a device that holds a FAT32 volume (use --force to write the demo diskette onto it)\n");
    EXPECT_TRUE(readAll(at("backing.img")) == stick);
}

TEST_F(RunTest, HeadlessRunEndsWhenTheKeysRunOutAndDumpsTheScreen) {
    writeAll(at("keys.txt"), "RET  # past the banner\n");
    for (const char* machine : {"pc", "orvex"}) {
        fs::remove(at("screen.txt"));
        const Outcome o = korve(std::string("--machine ") + machine + " --script keys.txt --screen-dump screen.txt");
        EXPECT_EQ(o.status, 0) << machine << ": " << o.err;
        EXPECT_EQ(o.out, "") << machine;  // headless: nothing reaches the terminal
        const std::string dump = readAll(at("screen.txt"));
        EXPECT_NE(dump.find("F9 - Exit To MS-DOS"), std::string::npos) << machine << ":\n" << dump;
        EXPECT_NE(dump.find("\nattributes\n"), std::string::npos) << machine;
        EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 52) << machine;
        // Nothing was printed, so no printer file appears.
        EXPECT_FALSE(fs::exists(at("korve.prn"))) << machine;
    }
}

}  // namespace
}  // namespace korve::host
