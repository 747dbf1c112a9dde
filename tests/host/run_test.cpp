// The korve binary as a user runs it: refusals before the terminal is touched, the demo
// diskette written to a file, and a headless run that leaves its final screen behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/file_volume.h"
#include "support/korve_binary.h"
#include "host/volume_builder.h"
#include "support/tools.h"

namespace korve::host {
namespace {

namespace fs = std::filesystem;

// The bytes are copied into a string by range, so zero bytes inside the image are kept and the
// file gets the diskette's full length.
void writeDemo(const fs::path& path) {
    const auto bytes = demoDiskette();
    writeAll(path, std::string(bytes.begin(), bytes.end()));
}

class RunTest : public KorveBinaryTest {};

TEST_F(RunTest, RefusalsAreOneLineOnStderrWithStatusTwoAndNothingOnTheTerminal) {
    writeDemo(at("floppy.img"));
    fs::create_directory(at("dir"));
    writeAll(at("big.img"), "");
    // Growing the empty file gives it a length of 70000 * 512 = 35,840,000 bytes without writing
    // them out; that is 4465 sectors past the 65535 limit.
    fs::resize_file(at("big.img"), 70000ull * 512);
    // The first line is valid and so is F1, so the message has to count lines and pick out the one
    // bad key.
    writeAll(at("bad-keys.txt"), "RET\nF1 F11\n");

    struct Case {
        std::string arguments;
        std::string line;
    };
    // Each message repeats the name as it was typed. The two-drive case spells one file in two
    // ways, so comparing the names as text would not find the clash.
    for (const Case& c : {
             Case{"missing.img", "korve: missing.img: No such file or directory"},
             Case{"dir", "korve: dir: is a directory"},
             Case{"floppy.img B:=dir", "korve: dir: is a directory"},
             Case{"big.img", "korve: big.img: has 70000 sectors; at most 65535 can be addressed"},
             Case{"A:=floppy.img B:=./floppy.img", "korve: ./floppy.img: already on drive A: (use --read-only to show it on both)"},
             Case{"--script bad-keys.txt", "korve: bad-keys.txt: line 2: unknown key \"F11\""},
             Case{"--script nokeys.txt", "korve: nokeys.txt: No such file or directory"},
             Case{"--make-demo dir", "korve: dir: is a directory"},
             Case{"--sound loud", "korve: bad sound mode 'loud' for --sound (off, errors or all)"},
         }) {
        const Outcome o = korve(c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments;
        // Comparing the whole of stderr, newline included, also fails on a second line or a usage
        // text after the refusal.
        EXPECT_EQ(o.err, c.line + "\n") << c.arguments;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

TEST_F(RunTest, SecondWriterOfAnImageIsRefused) {
    writeDemo(at("floppy.img"));
    writeAll(at("keys.txt"), "RET");
    // The variable has to live until the end of the test, since both runs below need the volume
    // still held.
    auto held = openVolume(at("floppy.img").string(), false);  // this process stands for the first KORVE
    ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));

    // The script exists and its key is valid, which leaves the image as the only thing to refuse.
    const Outcome o = korve("--script keys.txt floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: floppy.img: in use by another program (locked)\n");
    // Nor may a reader look at sectors that change under it.
    const Outcome reader = korve("--read-only --script keys.txt floppy.img");
    EXPECT_EQ(reader.status, 2);
    EXPECT_EQ(reader.err, "korve: floppy.img: open for writing in another program (locked)\n");
}

TEST_F(RunTest, MakeDemoLeavesAnImageAnotherKorveHoldsAlone) {
    const std::string before(368640, 'x');  // not the demo, so that any overwrite shows
    writeAll(at("floppy.img"), before);
    auto held = openVolume(at("floppy.img").string(), false);
    ASSERT_TRUE(std::holds_alternative<OpenedVolume>(held));
    const Outcome o = korve("--make-demo floppy.img");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "korve: floppy.img: in use by another program (locked)\n");
    // The status and message alone would not show a file that was cut or partly written before the
    // refusal.
    EXPECT_EQ(readAll(at("floppy.img")), before);
}

TEST_F(RunTest, MakeDemoWritesTheDemoDisketteOverAnyOldFile) {
    writeAll(at("demo.img"), std::string(3'000'000, 'x'));  // longer than a diskette: must be cut
    const Outcome o = korve("--make-demo demo.img");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string bytes = readAll(at("demo.img"));
    const auto expected = demoDiskette();
    // The sizes must match before the bytes are compared: std::equal gets no end for the expected
    // bytes and would read past them if the file were longer.
    ASSERT_EQ(bytes.size(), expected.size());
    // Where char is signed, a byte such as 0xE5 reads as -27 and would not equal 229; the cast
    // makes both sides 229.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(RunTest, HeadlessRunEndsWhenTheKeysRunOutAndDumpsTheScreen) {
    writeAll(at("keys.txt"), "RET  # past the banner\n");
    for (const char* machine : {"pc", "orvex"}) {
        // Without this, the second machine could pass on the dump the first one left.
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
