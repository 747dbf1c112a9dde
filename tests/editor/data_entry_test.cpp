// Typing over the pointed byte: two hex digits a byte in Hex display, one key a byte in
// Ascii display, the pointer moving on inside the displayed block.
#include <gtest/gtest.h>

#include "editor/editor_rig.h"

namespace korve::test {
namespace {

using platform::MachineKind;

// Runs each test on both machine families through EditorRun. The screen checks rest on one layout:
// the block's first row is screen row 6, the byte in column n has its hex digits at 10 + 3n and
// its character at 60 + n.
class DataEntry : public ::testing::TestWithParam<MachineKind> {
protected:
    // Sector mode opens on sector 0, so the keys act there first. The run ends when the script is
    // used up, and the program and screen stay in the returned run for the test to examine.
    EditorRun sectorZeroAfter(const std::string& keys) {
        EditorRun run(GetParam());
        run.keys(keys);
        EXPECT_TRUE(run.runSectorMode()) << keys;
        return run;
    }
    // Sector 4, the root directory's second (all zero), is where the tests type.
    EditorRun emptySectorAfter(const std::string& keys) {
        // The next-sector key differs by family, because the keypad plus is a data key on an
        // Orvex. Four presses lead from sector 0 to sector 4.
        const std::string next = GetParam() == MachineKind::Orvex ? "KPENTER" : "KP+";
        return sectorZeroAfter(next + " " + next + " " + next + " " + next + " " + keys);
    }
    std::uint8_t byteAt(const EditorRun& run, std::size_t offset) const { return run.program->sectorBuffer[offset]; }
};

INSTANTIATE_TEST_SUITE_P(Families, DataEntry, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(DataEntry, TwoHexDigitsMakeTheByteHighNibbleFirst) {
    EditorRun half = emptySectorAfter("\"4\"");
    EXPECT_EQ(byteAt(half, 0), 0x40);
    EXPECT_EQ(half.row(6).substr(10, 2), "40");
    // The pointer waits on the byte until its second digit arrives; only the screen cursor moves,
    // from column 10 to 11.
    EXPECT_EQ(half.pointer(), 0);
    EXPECT_EQ(half.machine->screen.cursorColumn, 11) << "on the second digit";

    EditorRun whole = emptySectorAfter("\"41\"");
    EXPECT_EQ(byteAt(whole, 0), 0x41);
    EXPECT_EQ(whole.row(6).substr(10, 2), "41");
    EXPECT_EQ(whole.row(6)[60], 'A');
    EXPECT_EQ(whole.cell(6, 10).attribute, 0x07) << "the finished byte is no longer marked";
    EXPECT_EQ(whole.pointer(), 1);
    EXPECT_EQ(whole.cell(6, 13).attribute, whole.highlight());
    EXPECT_EQ(whole.machine->screen.cursorColumn, 13) << "on the next byte's first digit";
    EXPECT_EQ(whole.errorSounds(), 0);
}

TEST_P(DataEntry, LowerAndUpperCaseHexDigitsAreTheSame) {
    EditorRun run = emptySectorAfter("\"aAfF0a9c\"");
    EXPECT_EQ(byteAt(run, 0), 0xAA);
    EXPECT_EQ(byteAt(run, 1), 0xFF);
    EXPECT_EQ(byteAt(run, 2), 0x0A);
    EXPECT_EQ(byteAt(run, 3), 0x9C);
    EXPECT_EQ(run.row(6).substr(10, 12), "AA FF 0A 9C ");
}

TEST_P(DataEntry, AKeyThatIsNoHexDigitSoundsTheErrorAndKeepsTheNibblePending) {
    EditorRun run = emptySectorAfter("\"4g\" SPACE \"1\"");
    // The g and the space sound one error each, yet the 4 stays in place and the 1 completes it to
    // 41h.
    EXPECT_EQ(run.errorSounds(), 2);
    EXPECT_EQ(byteAt(run, 0), 0x41);
    EXPECT_EQ(run.pointer(), 1);

    // With no digit typed before it: the pointed byte stays marked, its high nibble next.
    EditorRun refused = emptySectorAfter("\"z\"");
    EXPECT_EQ(refused.errorSounds(), 1);
    EXPECT_EQ(byteAt(refused, 0), 0x00);
    EXPECT_EQ(refused.cell(6, 10).attribute, refused.highlight());
    EXPECT_EQ(refused.machine->screen.cursorColumn, 10);
}

TEST_P(DataEntry, AMoveKeepsTheNewHighNibbleAndStartsTheNextByteAtItsHighNibble) {
    // Sector 0 holds 40h at offset 17.
    for (const char* move : {"RIGHT", "LEFT", "DOWN", "UP", "PGDN", "HOME", "END"}) {
        // DOWN and RIGHT put the pointer on 16 + 1 = 17, where the 5 turns 40h into 50h. The move
        // comes before the second digit, so the 7 must not land in the low nibble left behind.
        EditorRun run = sectorZeroAfter(std::string("DOWN RIGHT \"5\" ") + move + " \"7\"");
        EXPECT_EQ(byteAt(run, 17), 0x50) << move;
        EXPECT_NE(run.pointer(), 17) << move;
        EXPECT_EQ(byteAt(run, run.pointer()) >> 4, 7) << move << ": the digit went to the new byte's high nibble";
        EXPECT_EQ(run.program->editor.highNibbleNext, false) << move;
    }
    EditorRun right = sectorZeroAfter("RIGHT \"5\" RIGHT \"7\"");
    EXPECT_EQ(byteAt(right, 2), 0x70);
    // A first digit replaces only the high nibble: the C of 5C and the 0 of 70 were in the boot
    // record before.
    EXPECT_EQ(right.row(6).substr(10, 9), "EB 5C 70 ");
}

TEST_P(DataEntry, F2KeepsAPendingLowNibbleButAsciiEntryTakesAWholeByte) {
    // Switching the display alone does not end a half-typed byte, so the 1 still becomes the low
    // nibble.
    EditorRun twice = emptySectorAfter("\"4\" F2 F2 \"1\"");
    EXPECT_EQ(byteAt(twice, 0), 0x41);
    EXPECT_EQ(twice.pointer(), 1);

    // Here a character is typed in between: x replaces the whole of 40h and moves the pointer on,
    // so the 1 starts the byte at offset 1 and gives 10h.
    EditorRun ascii = emptySectorAfter("\"4\" F2 \"x\" F2 \"1\"");
    EXPECT_EQ(byteAt(ascii, 0), 'x');
    EXPECT_EQ(byteAt(ascii, 1), 0x10) << "the digit after switching back is a high nibble";
    EXPECT_EQ(ascii.pointer(), 1);
}

TEST_P(DataEntry, AsciiEntryStoresEveryCharacterCode) {
    EditorRun run = emptySectorAfter("F2 \"Hi 7\" ^A");
    EXPECT_EQ(byteAt(run, 0), 'H');
    EXPECT_EQ(byteAt(run, 1), 'i');
    EXPECT_EQ(byteAt(run, 2), ' ');
    EXPECT_EQ(byteAt(run, 3), '7');
    EXPECT_EQ(byteAt(run, 4), 0x01);
    // 01h has no printable form and shows as a dot, like the untouched 00h after it.
    EXPECT_EQ(run.row(6).substr(60, 6), "Hi 7..");
    EXPECT_EQ(run.row(6).substr(10, 15), "48 69 20 37 01 ");
    EXPECT_EQ(run.pointer(), 5);
    EXPECT_EQ(run.cell(6, 65).attribute, run.highlight());
    EXPECT_EQ(run.machine->screen.cursorColumn, 65);
    EXPECT_EQ(run.errorSounds(), 0);
}

TEST(DataEntryKeys, PcReturnAndF10AreStoredAsTheirCharacters) {
    EditorRun run(MachineKind::PcCompatible);
    run.keys("KP+ KP+ KP+ KP+ F2 RET F10 \"-+\"");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.program->sectorBuffer[0], 0x0D);
    // F10 has no character code, so the byte stored for it is 00h.
    EXPECT_EQ(run.program->sectorBuffer[1], 0x00);
    EXPECT_EQ(run.program->sectorBuffer[2], '-') << "the main keyboard's minus is a data key";
    EXPECT_EQ(run.program->sectorBuffer[3], '+');
    // The sector has not changed, so the main keyboard's minus and plus were not taken for the
    // keypad keys that change sectors.
    EXPECT_EQ(run.sector(), 4);
}

TEST(DataEntryKeys, OrvexCodesTheTableDoesNotClaimAreStoredUnchanged) {
    EditorRun run(MachineKind::Orvex);
    run.keys("KPENTER KPENTER KPENTER KPENTER F2");
    // These go in as raw key words through code(), without passing through the names of a key
    // script.
    for (std::uint16_t code : {0x80, 0xAB, 0xFF, 0xA0}) run.code(code);
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.program->sectorBuffer[0], 0x80);
    EXPECT_EQ(run.program->sectorBuffer[1], 0xAB) << "the keypad plus is a data key on an Orvex";
    EXPECT_EQ(run.program->sectorBuffer[2], 0xFF);
    EXPECT_EQ(run.program->sectorBuffer[3], 0xA0);
    EXPECT_EQ(run.sector(), 4);
}

TEST_P(DataEntry, TypingPastARowOrABlockStaysInTheBlock) {
    // Column 15 of row 0, then the next row's first byte.
    EditorRun row = emptySectorAfter("LEFT \"1234\"");
    EXPECT_EQ(byteAt(row, 15), 0x12);
    EXPECT_EQ(byteAt(row, 16), 0x34);
    EXPECT_EQ(row.pointer(), 17);

    // The last byte of the second block (offset 255), then that block's first (128).
    EditorRun last = emptySectorAfter("PGDN DOWN DOWN DOWN DOWN DOWN DOWN DOWN LEFT \"abcd\"");
    EXPECT_EQ(byteAt(last, 255), 0xAB);
    EXPECT_EQ(byteAt(last, 128), 0xCD);
    EXPECT_EQ(byteAt(last, 256), 0x00);
    EXPECT_EQ(last.pointer(), 129);
    EXPECT_EQ(last.row(4).substr(2, 6), " 2/4  ");
    EXPECT_EQ(last.row(6).substr(10, 6), "CD 00 ");

    // The same wrap in the last block with one key a byte: END points at 511, and the second
    // character goes to 384.
    EditorRun ascii = emptySectorAfter("END F2 \"xy\"");
    EXPECT_EQ(byteAt(ascii, 511), 'x');
    EXPECT_EQ(byteAt(ascii, 384), 'y');
    EXPECT_EQ(ascii.pointer(), 385);
}

}  // namespace
}  // namespace korve::test
