// Keys, line input and the break check, on both families.

#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/output.h"
#include "console/sound.h"
#include "console_rig.h"

namespace korve {
namespace {

using test::ConsoleRig;
using test::familyName;

// The parameterised suite and the loops below all draw on this list. familyName tells just two
// families apart, so a third would need a name of its own there: the suite's test names are built
// from it and must not repeat.
constexpr MachineFamily bothFamilies[] = {MachineFamily::PcCompatible, MachineFamily::Orvex};

// --- readLine ---

struct LineCase {
    // Goes into the generated test name, so it has to be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    // Counts typed characters without the line ending. With 3, "abcd" rings at the d, the
    // backspace removes the c and the e takes its place; the buffer then holds 5 bytes, "abe" and
    // CR LF.
    std::uint8_t maximum;
    std::string keys;   // one key per character
    std::string text;   // the line buffer's count bytes afterwards
    std::string row0;   // the screen afterwards, rows 0 and 1 without trailing blanks
    std::string row1;
    // One bell for each character refused because the line is full: with a maximum of 1, "abc"
    // stores the a and rings for the b and the c.
    std::uint64_t bells;
    // Row 1 after a plain Return; row 2 where Ctrl-X or Ctrl-R had already moved the line down
    // once.
    int endRow;         // where the cursor stands afterwards, at column 0
};

// Some key strings are split after a hex escape because the escape takes in every hex digit that
// follows: "\x18c" would be one character, not Ctrl-X and then c. In CtrlXDropsTheLine, "ab" stays
// visible on row 0, the c is echoed on row 1 and Return leaves the cursor on row 2.
const LineCase lineCases[] = {
    {"PlainText", 12, "abc\r", "abc\r\n", "abc", "", 0, 1},
    {"ReturnAlone", 12, "\r", "\r\n", "", "", 0, 1},
    {"BackspaceErases", 12, "abc\b\bx\r", "ax\r\n", "ax", "", 0, 1},
    {"DelErases", 12, "abc\x7f\r", "ab\r\n", "ab", "", 0, 1},
    {"MaximumOneRingsAndErases", 1, "abc\r", "a\r\n", "a", "", 2, 1},
    {"FullLineStillEditable", 3, "abcd\be\r", "abe\r\n", "abe", "", 1, 1},
    {"LineFeedEndsLikeReturn", 12, "ab\n", "ab\r\n", "ab", "", 0, 1},
    {"CtrlXDropsTheLine", 12, "ab\x18" "c\r", "c\r\n", "ab", "c", 0, 2},
    {"CtrlXThenReturnIsEmpty", 12, "ab\x18\r", "\r\n", "ab", "", 0, 2},
    {"CtrlRRetypes", 12, "ab\x12" "c\r", "abc\r\n", "ab", "abc", 0, 2},
    {"CtrlRWithNothingStored", 12, "\x12" "a\r", "a\r\n", "", "a", 0, 2},
    {"OtherControlKeysIgnored", 12, "a\x01\t\x1b" "b\r", "ab\r\n", "ab", "", 0, 1},
    {"SpaceIsStored", 12, "a b\r", "a b\r\n", "a b", "", 0, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failing case is then reported by its name instead of a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The tuple's order, family and then case, must match the order of the generators given to Combine
// and the std::get indices in the name function.
class ReadLine : public ::testing::TestWithParam<std::tuple<MachineFamily, LineCase>> {};

TEST_P(ReadLine, FillsTheBufferAndEchoes) {
    const auto& [family, c] = GetParam();
    ConsoleRig rig(family);
    rig.type(c.keys);
    // readLine takes its limit from the buffer, so this has to be set before the call.
    rig.program.lineBuffer.maximum = c.maximum;
    readLine(rig.program);
    EXPECT_EQ(rig.typedText(), c.text);
    // The row is compared without trailing blanks, so erased characters must really be blanked on
    // the screen. In BackspaceErases the x covers the b, but a c left standing behind it would
    // give "axc".
    EXPECT_EQ(rig.row(0), c.row0);
    EXPECT_EQ(rig.row(1), c.row1);
    EXPECT_EQ(rig.machine->speaker.bells, c.bells);
    EXPECT_EQ(rig.cursor(), std::make_pair(c.endRow, 0));
    // The ending key was taken as well; left behind, it would answer whatever is asked next.
    EXPECT_TRUE(rig.machine->keyboard.empty());
}

// Two families times 13 cases give 26 tests, with names such as Orvex_PlainText.
INSTANTIATE_TEST_SUITE_P(BothFamilies, ReadLine,
                         ::testing::Combine(::testing::ValuesIn(bothFamilies), ::testing::ValuesIn(lineCases)),
                         [](const auto& info) {
                             return std::string(familyName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The text printed beforehand stands directly left of the input. A backspace or DEL that did not
// stop at the start of the line would wipe out the Y.
TEST(ReadLineTest, BackspaceOnEmptyLineProducesNoOutput) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    putString(rig.program, "XY");
    rig.type("\b\x7f\r");
    rig.program.lineBuffer.maximum = 5;
    readLine(rig.program);
    EXPECT_EQ(rig.row(0), "XY");
    EXPECT_EQ(rig.typedText(), "\r\n");
}

TEST(ReadLineTest, PcFunctionKeysAreIgnored) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    // The low byte is the character and the high byte the scan code. F1 and UP have a character of
    // 0, which is how they differ from the letters around them.
    rig.keys({0x1E61, 0x3B00, 0x4800, 0x3062, 0x1C0D});  // a F1 UP b Return
    rig.program.lineBuffer.maximum = 12;
    readLine(rig.program);
    EXPECT_EQ(rig.typedText(), "ab\r\n");
    EXPECT_EQ(rig.row(0), "ab");
}

// On this family a function key is a single byte above 7Fh, with no zero character to give it
// away, so it lands in the line as text would.
TEST(ReadLineTest, OrvexFunctionKeysAreStoredLikeCharacters) {
    ConsoleRig rig(MachineFamily::Orvex);
    rig.keys({'a', 0x97, 0xA5, '\r'});  // a F1 UP Return
    rig.program.lineBuffer.maximum = 12;
    readLine(rig.program);
    EXPECT_EQ(rig.typedText(), "a\x97\xA5\r\n");
    EXPECT_EQ(rig.machine->screen.cursorRow, 1);
}

TEST(ReadLineTest, LongLineAcrossManyKeysStopsAtTheMaximum) {
    // More keys than the BIOS buffer holds: the rest arrive while readLine waits.
    ConsoleRig rig(MachineFamily::PcCompatible);
    // 71 keys in all. Once the keyboard refuses one, push puts it and those after it in lateKeys,
    // and the order holds because nothing is read until readLine starts.
    rig.type(std::string(70, 'x') + "\r");
    rig.program.lineBuffer.maximum = 60;
    readLine(rig.program);
    // 60 characters and the CR LF, which are stored beyond the maximum.
    EXPECT_EQ(rig.program.lineBuffer.count, 62);
    EXPECT_EQ(rig.typedText(), std::string(60, 'x') + "\r\n");
    EXPECT_EQ(rig.row(0), std::string(60, 'x'));
    // 70 keys less the 60 stored.
    EXPECT_EQ(rig.machine->speaker.bells, 10u);
}

TEST(ReadLineTest, SelectsTheConsoleBeforeReading) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.program.outputRoute = OutputRoute::Printer;
    rig.type("\r");  // a key that waitKey leaves the route alone for
    rig.program.lineBuffer.maximum = 5;
    readLine(rig.program);
    EXPECT_EQ(rig.program.outputRoute, OutputRoute::Console);
    // The line ending was echoed too, so an empty printout and a cursor on row 1 show that the
    // switch came before any output.
    EXPECT_EQ(rig.host.printed, "");
    EXPECT_EQ(rig.cursor(), std::make_pair(1, 0));
}

TEST(ReadLineTest, WaitsForKeysInsteadOfSpinning) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.host.waitsPerKey = 3;
    // Put straight into lateKeys, past the keyboard, so that a key turns up only after the program
    // has waited for it. A loop that polled without waiting would never receive one.
    rig.host.lateKeys = {'o', 'k', '\r'};
    rig.program.lineBuffer.maximum = 5;
    readLine(rig.program);
    EXPECT_EQ(rig.typedText(), "ok\r\n");
    // Three keys at three waits each: one wait per unsuccessful poll, and none once a key is
    // there.
    EXPECT_EQ(rig.host.keyWaits, 9);
}

TEST(PromptLineTest, ReadsOnTheStatusLineAndRestoresTheScreen) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        // setCursor counts from 1 and the rig's cursor from 0, so 4, 11 is expected back as 3, 10
        // below.
        setCursor(rig.program, 4, 11);
        rig.type("12\r");
        rig.program.lineBuffer.maximum = 6;
        promptLine(rig.program, " Enter Sector Number: ");
        EXPECT_EQ(rig.typedText(), "12\r\n");
        // Row 24 is the 25th line; prompt and typed text are both gone from it once the line has
        // been read.
        EXPECT_EQ(rig.row(24), "");
        EXPECT_EQ(rig.row(0), "");
        EXPECT_EQ(rig.cursor(), std::make_pair(3, 10));
        EXPECT_EQ(rig.machine->speaker.tones.size(), 0u);  // no sound of its own
        EXPECT_EQ(rig.machine->speaker.bells, 0u);
    }
}

TEST(PromptLineTest, OnAPcCtrlXAndCtrlRStartOverAtTheStartOfTheStatusLine) {
    // A line feed on line 25 does nothing, so the new line begins over the prompt.
    struct Case {
        const char* keys;
        const char* statusLine;
    };
    // Both cases start from "Enter Drive: ab". Ctrl-X returns to column 0 and "xy" overwrites
    // "En"; Ctrl-R goes to the same place and retypes the stored "ab" there.
    for (const Case& c : {Case{"ab\x18" "xy", "xyter Drive: ab"}, Case{"ab\x12", "abter Drive: ab"}}) {
        SCOPED_TRACE(c.keys);
        ConsoleRig rig(MachineFamily::PcCompatible);
        rig.type(c.keys);
        rig.program.lineBuffer.maximum = 12;
        // No Return is queued, so the host throws when the keys run out. That leaves the status
        // line as it looked during input, before promptLine would clear it.
        EXPECT_THROW(promptLine(rig.program, "Enter Drive: "), platform::Terminated);
        EXPECT_EQ(rig.row(24), c.statusLine);
        EXPECT_EQ(rig.cursor().first, 24);
    }
}

TEST(PromptLineTest, TypedTextFollowsThePrompt) {
    // Seen at the moment the Return is awaited: the prompt and the echo on line 25.
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.type("a:");
    // With room for one character the colon is refused, and a refused character must not be echoed
    // either.
    rig.program.lineBuffer.maximum = 1;
    EXPECT_THROW(promptLine(rig.program, "Enter Drive: "), platform::Terminated);
    EXPECT_EQ(rig.row(24), "Enter Drive: a");
}

// --- waitKey ---

TEST(WaitKeyTest, EchoesPrintableKeysAndReturnsTheWholeWord) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.keys({0x1E61});
    EXPECT_EQ(waitKey(rig.program), 0x1E61);
    EXPECT_EQ(rig.row(0), "a");
    EXPECT_TRUE(rig.program.keyEcho);
}

// Turning the echo off lasts for one printable key. The y appears in column 0, so the hidden x did
// not even move the cursor.
TEST(WaitKeyTest, EchoOffHidesOnePrintableKeyThenTurnsOn) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        rig.type("xy");
        rig.program.keyEcho = false;
        EXPECT_EQ(characterOf(waitKey(rig.program)), 'x');
        EXPECT_TRUE(rig.program.keyEcho);
        EXPECT_EQ(rig.row(0), "");
        EXPECT_EQ(characterOf(waitKey(rig.program)), 'y');
        EXPECT_EQ(rig.row(0), "y");
    }
}

// Echo and route are both set away from what a printable key would leave, so a change to either
// shows. DEL, 7Fh, counts as a control key here although it lies above the printable ASCII
// characters.
TEST(WaitKeyTest, ControlAndPcFunctionKeysLeaveEchoAndRouteAlone) {
    const std::uint16_t keys[] = {0x1C0D, 0x3B00, 0x0E7F, 0x011B};  // Return, F1, DEL, Escape
    for (std::uint16_t key : keys) {
        SCOPED_TRACE(key);
        ConsoleRig rig(MachineFamily::PcCompatible);
        rig.keys({key});
        rig.program.keyEcho = false;
        rig.program.outputRoute = OutputRoute::Printer;
        EXPECT_EQ(waitKey(rig.program), key);
        EXPECT_FALSE(rig.program.keyEcho);
        EXPECT_EQ(rig.program.outputRoute, OutputRoute::Printer);
        EXPECT_EQ(rig.host.printed, "");
        EXPECT_EQ(rig.cursor(), std::make_pair(0, 0));
    }
}

TEST(WaitKeyTest, PrintableKeySelectsTheConsoleForItsEcho) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.program.outputRoute = OutputRoute::Printer;
    rig.type("q");
    waitKey(rig.program);
    EXPECT_EQ(rig.program.outputRoute, OutputRoute::Console);
    EXPECT_EQ(rig.host.printed, "");
    EXPECT_EQ(rig.row(0), "q");
}

TEST(WaitKeyTest, OrvexHighCodesCountAsPrintable) {
    ConsoleRig rig(MachineFamily::Orvex);
    rig.keys({0x9F, 0xA5});  // F9, UP
    EXPECT_EQ(characterOf(waitKey(rig.program)), 0x9F);
    // The echo is judged by the cursor moving one column, which does not depend on how the screen
    // shows a code this high.
    EXPECT_EQ(rig.cursor(), std::make_pair(0, 1));  // echoed
    rig.program.keyEcho = false;
    EXPECT_EQ(characterOf(waitKey(rig.program)), 0xA5);
    EXPECT_EQ(rig.cursor(), std::make_pair(0, 1));
    EXPECT_TRUE(rig.program.keyEcho);  // turned on again like after any printable key
}

TEST(WaitKeyTest, IdlesBetweenPollsUntilAKeyComes) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        rig.host.waitsPerKey = 4;
        rig.host.lateKeys = {'z'};
        // The key comes with the fourth wait. The tick count must stay 0 because waiting for a key
        // and waiting for the timer are separate requests to the host.
        EXPECT_EQ(characterOf(waitKey(rig.program)), 'z');
        EXPECT_EQ(rig.host.keyWaits, 4);
        EXPECT_EQ(rig.host.tickWaits, 0);
    }
}

TEST(WaitKeyTest, NoKeyEverMeansItNeverReturns) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    // With no key to come the host throws at the first wait, which is what lets a test of an
    // endless wait finish.
    EXPECT_THROW(waitKey(rig.program), platform::Terminated);
}

// --- pollKey ---

TEST(PollKeyTest, TakesAWaitingKeyAndNeverWaits) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        EXPECT_EQ(pollKey(rig.program), std::nullopt);
        rig.keys({0x1E61});
        const std::optional<KeyCode> key = pollKey(rig.program);
        // ASSERT and not EXPECT: the lines below dereference the optional.
        ASSERT_TRUE(key.has_value());
        // The Orvex firmware delivers one byte.
        EXPECT_EQ(*key, family == MachineFamily::Orvex ? 0x61 : 0x1E61);
        EXPECT_EQ(pollKey(rig.program), std::nullopt);
        // Covers the polls of an empty keyboard before and after the key; a wait of either kind
        // would be counted.
        EXPECT_EQ(rig.host.keyWaits + rig.host.tickWaits, 0);
    }
}

// --- pressAnyKey ---

TEST(PressAnyKeyTest, HoldsWithItsPromptAndSound) {
    struct Case {
        void (*operation)(Program&);
        const char* prompt;
    };
    const Case cases[] = {{pressAnyKey, "Press Any Key: "}, {pressAnyKeyForMore, "Press Any Key For More: "}};
    for (const Case& c : cases) {
        for (MachineFamily family : bothFamilies) {
            SCOPED_TRACE(std::string(familyName(family)) + " " + c.prompt);
            ConsoleRig rig(family);
            installTimerHook(rig.program);
            setCursor(rig.program, 10, 20);
            // The second key is there to be left alone: it must still be in the keyboard after the
            // prompt is answered.
            rig.type("xy");
            c.operation(rig.program);
            EXPECT_EQ(rig.row(24), std::string(c.prompt) + "x");  // the echo stays
            EXPECT_EQ(rig.cursor(), std::make_pair(9, 19));
            EXPECT_EQ(rig.machine->keyboard.size(), 1u);  // one key taken
            // The prompt sound differs by family: two tones from the speaker on a PC, one bell on
            // the Orvex.
            if (family == MachineFamily::PcCompatible) {
                EXPECT_EQ(rig.machine->speaker.tones.size(), 2u);
            } else {
                EXPECT_EQ(rig.machine->speaker.bells, 1u);
            }
        }
    }
}

TEST(PressAnyKeyTest, ControlKeyIsThrownAwayWithoutEcho) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    installTimerHook(rig.program);
    rig.keys({0x4300});  // F9
    pressAnyKey(rig.program);
    // The prompt ends in a blank, which row() strips. Anything echoed after it would show up here.
    EXPECT_EQ(rig.row(24), "Press Any Key:");
    EXPECT_TRUE(rig.machine->keyboard.empty());
}

// --- checkBreak ---

TEST(CheckBreakTest, NoKeyGoesOnAtOnce) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        EXPECT_TRUE(checkBreak(rig.program));
        EXPECT_EQ(rig.host.keyWaits + rig.host.tickWaits, 0);
    }
}

TEST(CheckBreakTest, CtrlCStops) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        // The low byte, 03h, is Ctrl-C; the scan code above it does not reach the program on the
        // Orvex.
        rig.keys({0x2E03});
        EXPECT_FALSE(checkBreak(rig.program));
        EXPECT_TRUE(rig.machine->keyboard.empty());
    }
}

TEST(CheckBreakTest, OtherKeyIsLost) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        rig.type("a");
        // A true result means go on: any key but Ctrl-C and Ctrl-S is used up without stopping the
        // caller.
        EXPECT_TRUE(checkBreak(rig.program));
        EXPECT_TRUE(rig.machine->keyboard.empty());
        EXPECT_EQ(rig.row(0), "");  // not echoed either
        EXPECT_EQ(rig.host.keyWaits, 0);
    }
}

TEST(CheckBreakTest, CtrlSPausesUntilCtrlQDiscardingKeys) {
    for (MachineFamily family : bothFamilies) {
        SCOPED_TRACE(familyName(family));
        ConsoleRig rig(family);
        // Ctrl-S starts the pause, the a, Ctrl-C and b are dropped, and Ctrl-Q ends it. The z
        // comes after the pause and must survive, so checkBreak may not drain the keyboard on its
        // way out.
        rig.type("\x13" "a\x03" "b\x11" "z");  // Ctrl-C inside the pause is discarded too
        EXPECT_TRUE(checkBreak(rig.program));
        // Has to be an ASSERT, as front() on an empty queue is undefined.
        ASSERT_EQ(rig.machine->keyboard.size(), 1u);
        EXPECT_EQ(characterOf(rig.machine->keyboard.front()), 'z');
        EXPECT_EQ(rig.row(0), "");
    }
}

TEST(CheckBreakTest, PauseWaitsForCtrlQWithoutSpinning) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    rig.type("\x13");
    rig.host.waitsPerKey = 5;
    rig.host.lateKeys = {'x', 0x1011};
    EXPECT_TRUE(checkBreak(rig.program));
    // Ctrl-S is already waiting and costs nothing. The x arrives after five waits and is dropped,
    // and Ctrl-Q after five more; it is known by its low byte, 11h, whatever the scan code.
    EXPECT_EQ(rig.host.keyWaits, 10);
}

TEST(CheckBreakTest, PauseWithoutCtrlQNeverEnds) {
    ConsoleRig rig(MachineFamily::PcCompatible);
    // The x and y are discarded, and the next wait finds no key left, so the host throws.
    rig.type("\x13xy");
    EXPECT_THROW(checkBreak(rig.program), platform::Terminated);
}

// --- isKey ---

struct KeyCase {
    MachineFamily family;
    KeyCode code;
    Key key;
    bool matches;
};

// The negative rows fix what each family compares. On the Orvex 1297h is F1 because only 97h
// counts, while 3B00h is not. On a PC 4A2Dh and 0C2Dh are both a minus sign and only the scan code
// tells the keypad's from the other; 4737h carries a character and so is not Home. Return on a PC
// goes by its character: 1C0Dh, E00Dh and 000Dh all match, 1C0Ah does not.
TEST(IsKeyTest, KeyTablePerFamily) {
    using enum Key;
    constexpr MachineFamily pc = MachineFamily::PcCompatible;
    constexpr MachineFamily orvex = MachineFamily::Orvex;
    const KeyCase cases[] = {
        // Orvex: the low byte, with the alternative codes
        {orvex, 0x97, F1, true},       {orvex, 0x95, F1, true},      {orvex, 0x96, F1, true},
        {orvex, 0x98, F1, false},      {orvex, 0x1297, F1, true},    {orvex, 0x98, F2, true},
        {orvex, 0x9F, F9, true},       {orvex, 0x9E, F8, true},      {orvex, 0xA9, Home, true},
        {orvex, 0xB7, Home, true},     {orvex, 0xA5, Up, true},      {orvex, 0xB8, Up, true},
        {orvex, 0xB9, PageUp, true},   {orvex, 0xA8, Left, true},    {orvex, 0xB4, Left, true},
        {orvex, 0xA7, Right, true},    {orvex, 0xB6, Right, true},   {orvex, 0xB1, End, true},
        {orvex, 0xA6, Down, true},     {orvex, 0xB2, Down, true},    {orvex, 0xB3, PageDown, true},
        {orvex, 0xAD, KeypadMinus, true}, {orvex, 0x2D, KeypadMinus, false},
        {orvex, 0x8D, KeypadEnter, true}, {orvex, 0x8D, Return, false},
        {orvex, 0x0D, Return, true},   {orvex, 0xB5, Home, false},   {orvex, 0x3B00, F1, false},
        {orvex, 0x00, F1, false},
        // PC-compatible: the whole word
        {pc, 0x3B00, F1, true},        {pc, 0x0097, F1, false},      {pc, 0x0095, F1, false},
        {pc, 0x3C00, F2, true},        {pc, 0x4300, F9, true},       {pc, 0x4700, Home, true},
        {pc, 0x4737, Home, false},     {pc, 0x4800, Up, true},       {pc, 0x4900, PageUp, true},
        {pc, 0x4B00, Left, true},      {pc, 0x4D00, Right, true},    {pc, 0x4F00, End, true},
        {pc, 0x5000, Down, true},      {pc, 0x5100, PageDown, true}, {pc, 0x4A2D, KeypadMinus, true},
        {pc, 0x0C2D, KeypadMinus, false}, {pc, 0x4E2B, KeypadEnter, true}, {pc, 0x0D2B, KeypadEnter, false},
        {pc, 0x1C0D, Return, true},    {pc, 0xE00D, Return, true},   {pc, 0x000D, Return, true},
        {pc, 0x1C0A, Return, false},   {pc, 0x00B8, Up, false},      {pc, 0x0000, F1, false},
    };
    // One rig per family serves the whole table, since isKey is given a const Program and the rows
    // cannot affect one another.
    ConsoleRig pcRig(pc);
    ConsoleRig orvexRig(orvex);
    for (const KeyCase& c : cases) {
        const Program& program = c.family == pc ? pcRig.program : orvexRig.program;
        // The row is named in the message because the loop has no trace of its own. std::hex stays
        // in force, so the key's number is printed in hex as well.
        EXPECT_EQ(isKey(program, c.code, c.key), c.matches)
            << familyName(c.family) << " code " << std::hex << c.code << " key " << static_cast<int>(c.key);
    }
}

}  // namespace
}  // namespace korve
