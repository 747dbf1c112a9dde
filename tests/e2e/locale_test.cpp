// The real binary on a terminal of the user's locale, in a pseudo-terminal of its own with
// every byte it writes kept: the demo diskette's sector mode under TERM=vt100.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/locales.h"
#include "support/pty.h"

namespace korve::test {
namespace {

// The child: korve on the demo diskette, with only the locale given and TERM=vt100 around it.
[[noreturn]] void korveUnder(const std::vector<std::string>& environment) {
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KORVE_BINARY), nullptr};
    ::execve(KORVE_BINARY, argv, env.data());
    ::_exit(127);
}

// Into sector mode with Return and F3, out with F9 twice (Escape and a digit, as on any
// terminal); all korve wrote on the way.
std::string sectorModeUnder(const std::vector<std::string>& environment) {
    return converse([&] { korveUnder(environment); },
                    {{"cross the river STYX", "\r"},
                     {"Sector Mode", "\0333"},
                     {"Enter Command Or Data:", "\0339"},
                     {"Exit To MS-DOS", "\0339"}},
                    "");
}

// The frame's top line from its left corner to the first tee: "┌──────┬".
const std::string frameTop = "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u252C";

TEST(LocaleTerminal, OnATerminalOfPlainAsciiTheFrameIsItsLineDrawingAndNoByteAbove7FhGoesOut) {
    const std::string sent = sectorModeUnder({"TERM=vt100", "LANG=C"});
    ASSERT_NE(sent.find("Enter Command Or Data:"), std::string::npos) << sent.substr(0, 2000);
    for (const char byte : sent)
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "a byte beyond ASCII went out: " << std::hex
                                                          << int{static_cast<unsigned char>(byte)};
    // The vt100 gets its line drawing as its second character set (ESC ) 0), shifted in with
    // SO and out with SI: the frame's top line from corner to tee is "lqqqqqqw" there.
    EXPECT_NE(sent.find("\033)0"), std::string::npos);
    EXPECT_NE(sent.find("\016lqqqqqqw"), std::string::npos) << sent.substr(0, 2000);
    EXPECT_NE(sent.find('\017'), std::string::npos);
    EXPECT_EQ(sent.find(frameTop), std::string::npos);
}

TEST(LocaleTerminal, OnALatin1TerminalNoC1ControlGoesOutAndTheFrameIsItsLineDrawing) {
    const MadeLocale* latin1 = latin1Locale();
    if (latin1 == nullptr) GTEST_SKIP() << "no Latin-1 locale can be made here (localedef, Debian's locales)";
    const std::string sent = sectorModeUnder({"TERM=vt100", "LANG=" + latin1->name, "LOCPATH=" + latin1->folder});
    ASSERT_NE(sent.find("Enter Command Or Data:"), std::string::npos) << sent.substr(0, 2000);
    for (const char byte : sent) {
        const auto b = static_cast<unsigned char>(byte);
        ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "a C1 control byte went out: " << std::hex << int{b};
    }
    EXPECT_NE(sent.find("\016lqqqqqqw"), std::string::npos) << sent.substr(0, 2000);
}

TEST(LocaleTerminal, OnAUtf8TerminalTheFrameIsUnicodeBoxDrawing) {
    const std::string sent = sectorModeUnder({"TERM=vt100", "LANG=C.UTF-8"});
    ASSERT_NE(sent.find("Enter Command Or Data:"), std::string::npos) << sent.substr(0, 2000);
    EXPECT_NE(sent.find(frameTop), std::string::npos) << sent.substr(0, 2000);
    EXPECT_EQ(sent.find("\016lqqqqqqw"), std::string::npos);
}

}  // namespace
}  // namespace korve::test
