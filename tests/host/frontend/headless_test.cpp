/*
 * Checks a small text language for scripted keystrokes, the text form of an 80 by 25 screen, and a
 * frontend that plays such a script to a machine in place of a person. parseKeyScript gives either
 * an error message or a list of keys, each with the number of polls it is held back.
 * HeadlessFrontend takes that list, and the machine asks it for keys through idle and poll; what
 * it hands over turns up in machine.keyboard as key codes. Time is virtual: an idle call moves
 * biosTicks on by one. A wait for a key with both keyboard and script empty ends the run by
 * throwing Terminated.
 */
#include "host/frontend/headless_frontend.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console/keyboard.h"
#include "support/screen_rig.h"

namespace korve::host {
namespace {

using Name = HostKey::Name;

HostKey key(Name name) { return HostKey{name, 0}; }
HostKey ch(char c) { return HostKey{Name::Character, static_cast<std::uint8_t>(c)}; }

// A refused script is reported as a failure and replaced by an empty one, so that the calling test
// goes on instead of throwing from std::get.
KeyScript parsedScript(const std::string& script) {
    auto result = parseKeyScript(script);
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "script refused: " << *error;
        return {};
    }
    return std::get<KeyScript>(result);
}

// Keeps only the keys, having checked that none is held back; a script with AFTER-POLLS has to be
// compared through parsedScript, or its counts would be lost.
std::vector<HostKey> parsed(const std::string& script) {
    std::vector<HostKey> keys;
    for (const ScriptKey& k : parsedScript(script)) {
        EXPECT_EQ(k.afterPolls, 0u) << "no key is held in " << script;
        keys.push_back(k.key);
    }
    return keys;
}

TEST(KeyScript, NamedKeysControlCharactersAndQuotedText) {
    EXPECT_EQ(parsed("F1 F10 UP DOWN LEFT RIGHT HOME END PGUP PGDN INS DEL KP- KP+ KPENTER RET BS ESC TAB SPACE"),
              (std::vector<HostKey>{key(Name::F1), key(Name::F10), key(Name::Up), key(Name::Down), key(Name::Left),
                                    key(Name::Right), key(Name::Home), key(Name::End), key(Name::PageUp),
                                    key(Name::PageDown), key(Name::Insert), key(Name::Delete),
                                    key(Name::KeypadMinus), key(Name::KeypadPlus), key(Name::KeypadEnter),
                                    key(Name::Return), key(Name::Backspace), key(Name::Escape), key(Name::Tab),
                                    ch(' ')}));
    EXPECT_EQ(parsed("KP0 KP1 KP2 KP3 KP4 KP5 KP6 KP7 KP8 KP9"),
              (std::vector<HostKey>{key(Name::Keypad0), key(Name::Keypad1), key(Name::Keypad2), key(Name::Keypad3),
                                    key(Name::Keypad4), key(Name::Keypad5), key(Name::Keypad6), key(Name::Keypad7),
                                    key(Name::Keypad8), key(Name::Keypad9)}));
    // The expected codes are the low five bits of the character after the caret: C is 43h and
    // gives 03h, s is 73h and gives 13h, _ is 5Fh and gives 1Fh. Either letter case will do.
    EXPECT_EQ(parsed("^C ^s ^@ ^[ ^_"), (std::vector<HostKey>{ch(0x03), ch(0x13), ch(0x00), ch(0x1B), ch(0x1F)}));
    // Quoted text types each character, blanks and escapes included; an empty string types nothing.
    EXPECT_EQ(parsed(R"("a B" "" "\"\\#")"), (std::vector<HostKey>{ch('a'), ch(' '), ch('B'), ch('"'), ch('\\'), ch('#')}));
}

TEST(KeyScript, CommentsAndLineEndsSeparateWords) {
    // A # ends the word before it even without a blank, both after a key name and after a closing
    // quote. The F1 in the first line must not be typed.
    EXPECT_EQ(parsed("# a whole comment line F1\n"
                     "RET# no blank needed\n"
                     "\t\"x\"#after text\r\n"
                     "  F2   # trailing\n"
                     "F3"),
              (std::vector<HostKey>{key(Name::Return), ch('x'), key(Name::F2), key(Name::F3)}));
    EXPECT_TRUE(parsed("").empty());
    EXPECT_TRUE(parsed("  # only a comment").empty());
}

TEST(KeyScript, AfterPollsHoldsBackOnlyTheNextKey) {
    // The count belongs to one key, not to a whole quoted word: of "ab" only the a is held, and
    // the b follows with a count of 0. 4294967295 is the largest 32-bit count.
    EXPECT_EQ(parsedScript("RET AFTER-POLLS 3 ^C\nAFTER-POLLS\t4294967295 \"ab\" F1"),
              (KeyScript{{key(Name::Return)}, {ch(0x03), 3}, {ch('a'), 4294967295u}, {ch('b')}, {key(Name::F1)}}));
}

TEST(KeyScript, ErrorsNameTheLineAndTheWord) {
    struct Case {
        const char* script;
        const char* error;
    };
    // The line reported is the one where the faulty word stands, even when the script runs on past
    // it. A count must share its line with AFTER-POLLS, hence the empty word when the 5 comes on
    // the next line, and quoted text cannot cross a line end. In the raw strings \n is a backslash
    // and an n, not a line end.
    for (const Case& c : {
             Case{"F1\nRET\nF11", R"(line 3: unknown key "F11")"},
             Case{"ret", R"(line 1: unknown key "ret")"},
             Case{"F1 q", R"(line 1: unknown key "q")"},
             Case{"^", R"(line 1: unknown key "^")"},
             Case{"^CC", R"(line 1: unknown key "^CC")"},
             Case{"RET\nAFTER-POLLS 0 ^C", R"(line 2: AFTER-POLLS needs a count from 1 to 4294967295, not "0")"},
             Case{"AFTER-POLLS 4294967296 ^C", R"(line 1: AFTER-POLLS needs a count from 1 to 4294967295, not "4294967296")"},
             Case{"AFTER-POLLS ^C", R"(line 1: AFTER-POLLS needs a count from 1 to 4294967295, not "^C")"},
             Case{"AFTER-POLLS\n5 ^C", R"(line 1: AFTER-POLLS needs a count from 1 to 4294967295, not "")"},
             Case{"AFTER-POLLS 2 AFTER-POLLS 3 ^C", "line 1: AFTER-POLLS must be followed by a key"},
             Case{"AFTER-POLLS 2 # nothing\n\n", "line 1: AFTER-POLLS must be followed by a key"},
             Case{"# \"quoted in a comment\nKP*", R"(line 2: unknown key "KP*")"},
             Case{"\n\"abc\nRET", "line 2: unterminated quoted text \"abc"},
             Case{R"("a\n")", R"(line 1: unknown escape \n in quoted text (only \" and \\))"},
             Case{R"("ab"cd)", R"(line 1: text after the closing quote: "ab"cd)"},
             Case{"\"\t\"", "line 1: quoted text holds a character that is not printable ASCII (use a key name or ^X)"},
         }) {
        const auto result = parseKeyScript(c.script);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.script;
        EXPECT_EQ(std::get<std::string>(result), c.error) << c.script;
    }
}

// getline drops the line ends, so a newline closing the text adds no empty last element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ScreenDump, TextAttributesAndCursor) {
    platform::TextScreen screen;
    screen.at(0, 0) = {'H', 0x70};
    screen.at(0, 1) = {'i', 0x70};
    screen.at(1, 0) = {0xC9, 0x1F};  // a double box corner
    screen.at(1, 79) = {0xB0, 0x0F};  // a shade block in the last column
    screen.at(24, 79) = {'Z', 0x8E};
    screen.cursorRow = 24;
    screen.cursorColumn = 3;
    screen.cursorStart = 0x26;  // bit 5: hidden

    const auto dump = lines(screenDump(screen));
    // 25 rows of text, the heading, 25 rows of attributes and the cursor line make 52 lines: text
    // at 0 to 24, heading at 25, attributes at 26 to 50, cursor at 51.
    ASSERT_EQ(dump.size(), 25u + 1 + 25 + 1);
    EXPECT_EQ(dump[0], "Hi" + std::string(78, ' '));  // trailing blanks kept
    EXPECT_EQ(dump[1], "\u2554" + std::string(78, ' ') + "\u2591");
    EXPECT_EQ(dump[2], std::string(80, ' '));
    EXPECT_EQ(dump[24], std::string(79, ' ') + "Z");
    EXPECT_EQ(dump[25], "attributes");

    // Each cell takes two hex digits and a blank, so column 79 starts at 237. The last cell has no
    // blank after it, which makes a row 239 characters long.
    auto attribute = [&](int row, int column) { return dump[26 + row].substr(static_cast<std::size_t>(column) * 3, 2); };
    EXPECT_EQ(dump[26].size(), 80u * 3 - 1);
    EXPECT_EQ(attribute(0, 0), "70");
    EXPECT_EQ(attribute(0, 1), "70");
    // A cell that was never set has attribute 07.
    EXPECT_EQ(attribute(0, 2), "07");
    EXPECT_EQ(attribute(1, 0), "1F");
    EXPECT_EQ(attribute(1, 79), "0F");
    EXPECT_EQ(attribute(24, 79), "8E");
    EXPECT_EQ(dump[51], "cursor 24 3 hidden");

    // The same low bits as before with bit 5 clear, so only that bit can account for the change to
    // visible.
    screen.cursorStart = 0x06;
    EXPECT_EQ(lines(screenDump(screen)).back(), "cursor 24 3 visible");
}

TEST(HeadlessFrontend, FeedsOneKeyPerWaitOnAVirtualClockAndEndsWhenTheScriptIsUsedUp) {
    platform::Machine machine({.kind = platform::MachineKind::PcCompatible});
    HeadlessFrontend frontend({key(Name::F1), ch('a')});
    machine.attachHost(&frontend);

    machine.idle(platform::WaitingFor::Tick);
    EXPECT_EQ(machine.biosTicks, 1u);
    EXPECT_TRUE(machine.keyboard.empty());  // a wait for a tick types nothing

    machine.idle(platform::WaitingFor::Key);
    // On this machine a code holds the scan code in its high byte and the character in its low
    // byte: F1 is 3Bh with no character, and the a below is 1Eh with 61h.
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x3B00}));
    EXPECT_EQ(machine.biosTicks, 2u);

    // A key still waits: nothing more is typed, but time goes on.
    machine.idle(platform::WaitingFor::Key);
    EXPECT_EQ(machine.keyboard.size(), 1u);
    EXPECT_EQ(machine.biosTicks, 3u);

    machine.keyboard.clear();
    machine.idle(platform::WaitingFor::Key);
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x1E61}));

    // With a key waiting the run goes on even though the script is used up...
    EXPECT_NO_THROW(machine.idle(platform::WaitingFor::Key));
    machine.keyboard.clear();
    // ...but with none left anywhere it ends.
    EXPECT_THROW(machine.idle(platform::WaitingFor::Key), platform::Terminated);
}

TEST(HeadlessFrontend, AKeyHeldForPollsComesAtThatPollOfAnEmptyKeyboardOrAtAWait) {
    platform::Machine machine({.kind = platform::MachineKind::PcCompatible});
    HeadlessFrontend frontend({{key(Name::F1)}, {ch(0x03), 3}, {ch('x'), 100}, {ch('y')}});
    machine.attachHost(&frontend);

    // F1 has no count, so it is left for a wait; were polls to hand over such keys, busy work
    // would swallow keys meant for later prompts.
    machine.host().poll(machine);  // an unheld key never comes at a poll
    EXPECT_TRUE(machine.keyboard.empty());
    machine.idle(platform::WaitingFor::Key);
    ASSERT_EQ(machine.keyboard.size(), 1u);
    machine.host().poll(machine);  // F1 is still there: this poll does not count
    machine.keyboard.clear();
    // Polls one and two of the three that count for Ctrl-C; the third, after the check, delivers
    // it.
    machine.host().poll(machine);
    machine.host().poll(machine);
    EXPECT_TRUE(machine.keyboard.empty());
    machine.host().poll(machine);
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x2E03}));
    machine.keyboard.clear();

    // A wait for a key hands a held key over at once, and then the next one.
    machine.host().poll(machine);
    // The x has used one of its 100 polls. A wait for a tick does not release it, but the wait for
    // a key does, however many polls remain.
    machine.idle(platform::WaitingFor::Tick);
    EXPECT_TRUE(machine.keyboard.empty());
    machine.idle(platform::WaitingFor::Key);
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x2D78}));
    machine.keyboard.clear();
    machine.idle(platform::WaitingFor::Key);
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x1579}));
}

// The program's own busy loop: checkBreak once per unit of work, as a search does.
TEST(HeadlessFrontend, AScriptPressesCtrlCAndCtrlSCtrlQDuringBusyWork) {
    struct Case {
        const char* script;
        int unitsDone;     // checkBreak calls that let the work go on before one stopped it
        // Script keys not yet handed over when the work stopped, such as the RET after the Ctrl-C.
        std::size_t keysLeft;
    };
    for (platform::MachineKind kind : test::bothKinds) {
        // The poll that delivers Ctrl-C stops its own unit, so a count of 40 lets 39 through. In
        // the pause case units 1 and 2 pass, the 3rd call pauses, takes the a without resuming,
        // resumes at Ctrl-Q and counts as done; units 4 to 7 use four of the next five polls and
        // the fifth stops the work, giving 7. In the last case the q must be taken out of the
        // keyboard by the call that meets it, since a poll with a key waiting does not count.
        for (const Case& c : {
                 Case{"AFTER-POLLS 1 ^C", 0, 0},
                 Case{"AFTER-POLLS 40 ^C RET", 39, 1},
                 // Paused at the 3rd unit, Ctrl-Q given at the pause's wait; 5 units on, Ctrl-C.
                 Case{"AFTER-POLLS 3 ^S \"a\" ^Q AFTER-POLLS 5 ^C", 7, 0},
                 // Another key in the work is lost, as a typed one would be.
                 Case{"AFTER-POLLS 2 \"q\" AFTER-POLLS 2 ^C", 3, 0},
             }) {
            SCOPED_TRACE(std::string(test::kindName(kind)) + ": " + c.script);
            test::ScreenRig rig(kind);
            HeadlessFrontend frontend(parsedScript(c.script));
            rig.machine->attachHost(&frontend);
            // The limit of 1000 in the loop makes a Ctrl-C that never arrives a failed comparison
            // instead of a hang.
            int units = 0;
            while (checkBreak(rig.program) && units < 1000) ++units;
            EXPECT_EQ(units, c.unitsDone);
            EXPECT_EQ(frontend.keysLeft(), c.keysLeft);
        }
    }
}

TEST(HeadlessFrontend, SkipsKeysTheMachineLacks) {
    platform::Machine machine({.kind = platform::MachineKind::Orvex});
    HeadlessFrontend frontend({key(Name::F10), key(Name::F1), key(Name::F10)});
    machine.attachHost(&frontend);

    // One wait is enough to pass over the F10 and deliver F1, whose code here is the single value
    // 97h.
    machine.idle(platform::WaitingFor::Key);
    EXPECT_EQ(machine.keyboard, (std::deque<std::uint16_t>{0x97}));
    // The keyboard has to be empty for the next wait to end the run, as a waiting key would keep
    // it going.
    machine.keyboard.clear();
    // Only a key this machine lacks is left: the script is used up.
    EXPECT_THROW(machine.idle(platform::WaitingFor::Key), platform::Terminated);
}

}  // namespace
}  // namespace korve::host
