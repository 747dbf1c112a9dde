// Pointer movement by byte, row, block and unit, at every edge: the row, the block, the
// unit, the ring of the volume's sectors and the ends of a file's chain.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "editor/editor_rig.h"
#include "support/program_run.h"

namespace korve::test {
namespace {

using platform::MachineKind;

constexpr std::uint16_t lastSector = 399;

class Movement : public ::testing::TestWithParam<MachineKind> {
protected:
    bool orvex() const { return GetParam() == MachineKind::Orvex; }
    std::string next() const { return orvex() ? "KPENTER" : "KP+"; }
};

INSTANTIATE_TEST_SUITE_P(Families, Movement, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

struct Walk {
    const char* keys;
    std::uint16_t sector;
    std::uint16_t pointer;
};

TEST_P(Movement, SectorModeWalksTheVolumeAsARing) {
    const std::string plus = next();
    const Walk walks[] = {
        {"RIGHT RIGHT", 0, 2},
        {"LEFT", 0, 15},                    // column 0 to column 15 of the same row
        {"LEFT RIGHT", 0, 0},               // column 15 to column 0
        {"DOWN DOWN RIGHT LEFT LEFT", 0, 0x2F},
        {"DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN", 0, 0x80},  // into the next block, same column
        {"PGDN UP", 0, 0x70},
        {"PGDN PGDN PGUP", 0, 0x80},
        {"END", 0, 511},
        {"END HOME", 0, 0},
        {"RIGHT RIGHT UP", lastSector, 512 - 16 + 2},          // before sector 0 comes the last
        {"RIGHT PGUP", lastSector, 384 + 1},
        {"KP-", lastSector, 0},
        {"KP- RIGHT RIGHT RIGHT END DOWN", 0, 15},             // after the last comes sector 0
        {"KP- END PGDN", 0, 127},
        {"KP- DOWN", lastSector, 16},
        {"KP- KP- KP- ", lastSector - 2, 0},
        {"RIGHT PGDN PGDN PGDN PGDN", 1, 1},                   // same place in the next sector's first block
        {"END UP DOWN DOWN", 1, 15},                           // from the last row to the next sector's first
    };
    for (const Walk& w : walks) {
        std::string keys = w.keys;
        for (std::size_t at; (at = keys.find("KP+")) != std::string::npos;) keys.replace(at, 3, plus);
        EditorRun run(GetParam());
        run.keys(keys);
        ASSERT_TRUE(run.runSectorMode()) << w.keys;
        EXPECT_EQ(run.sector(), w.sector) << w.keys;
        EXPECT_EQ(run.pointer(), w.pointer) << w.keys;
        EXPECT_EQ(run.errorSounds(), 0) << w.keys;
        // The view follows: its block, and the highlight on the pointed byte's pair.
        EXPECT_EQ(run.row(4)[3], '1' + w.pointer / 128) << w.keys;
        const int line = 6 + w.pointer % 128 / 16;
        const int column = 10 + 3 * (w.pointer % 16);
        EXPECT_EQ(run.cell(line, column).attribute, run.highlight()) << w.keys;
        EXPECT_EQ(run.machine->screen.cursorRow, line) << w.keys;
        EXPECT_EQ(run.machine->screen.cursorColumn, column) << w.keys;
    }
}

TEST_P(Movement, TheRingsLastSectorIsTheVolumesLast) {
    EditorRun run(GetParam());
    run.keys("UP");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.row(22).substr(64), "399 (018Fh)");
    EXPECT_EQ(run.row(4).substr(2, 6), " 4/4  ");
    EXPECT_EQ(run.row(13).substr(55, 2), "EE") << "its last byte";
}

TEST_P(Movement, NextAndPreviousUnitKeepTheOffset) {
    EditorRun run(GetParam());
    run.keys("PGDN DOWN RIGHT " + next() + " " + next() + " KP-");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.sector(), 1);
    EXPECT_EQ(run.pointer(), 0x91);
    EXPECT_EQ(run.row(4).substr(2, 6), " 2/4  ");
}

// The Orvex's cursor keys and keypad: K7 home, K8 up, K9 back 128, K4 left, K6 right,
// K1 end, K2 down, K3 ahead 128, minus and Enter the previous and next sector.
TEST(OrvexKeypad, EveryCodeOfTheTableMoves) {
    struct Press {
        std::vector<std::uint16_t> codes;
        std::uint16_t sector;
        std::uint16_t pointer;
    };
    const Press presses[] = {
        {{0xB6, 0xB6}, 0, 2},          {{0xA7, 0xA7, 0xA8}, 0, 1},   {{0xB4}, 0, 15},
        {{0xB2, 0xA6}, 0, 32},         {{0xB2, 0xB8}, 0, 0},         {{0xA6, 0xA5}, 0, 0},
        {{0xB8}, lastSector, 496},     {{0xB3, 0xB9}, 0, 0},         {{0xB9}, lastSector, 384},
        {{0xB1}, 0, 511},              {{0xB1, 0xB7}, 0, 0},         {{0xB1, 0xA9}, 0, 0},
        {{0x8D, 0x8D}, 2, 0},          {{0xAD}, lastSector, 0},      {{0xB3, 0xB3}, 0, 256},
    };
    for (const Press& press : presses) {
        EditorRun run(MachineKind::Orvex);
        for (std::uint16_t code : press.codes) run.code(code);
        ASSERT_TRUE(run.runSectorMode());
        EXPECT_EQ(run.sector(), press.sector) << std::hex << press.codes.front();
        EXPECT_EQ(run.pointer(), press.pointer) << std::hex << press.codes.front();
    }
}

// The same keys pressed through a headless script, from the main menu on.
TEST(OrvexKeypad, ScriptWordsPressTheKeypadDigits) {
    struct Press {
        const char* keys;
        std::uint16_t sector;
        std::uint16_t pointer;
    };
    const Press presses[] = {
        {"KP6 KP6 KP4", 0, 1},   {"KP4", 0, 15},        {"KP2 KP2 KP8", 0, 16}, {"KP8", lastSector, 496},
        {"KP3 KP3 KP9", 0, 128}, {"KP9", lastSector, 384}, {"KP1", 0, 511},     {"KP1 KP7", 0, 0},
        {"KP1 KP3", 1, 127},
    };
    for (const Press& press : presses) {
        ProgramRun run(MachineKind::Orvex);
        run.withVolume(EditorRun::fixtureVolume());
        ASSERT_TRUE(run.run(std::string("RET F3 ") + press.keys)) << press.keys;
        EXPECT_EQ(run.frontend->keysLeft(), 0u) << press.keys;
        EXPECT_EQ(run.program->position.currentSector, press.sector) << press.keys;
        EXPECT_EQ(run.program->position.blockPointer, press.pointer) << press.keys;
    }

    // K5 has no place in the table: a data key, which is no hex digit.
    ProgramRun five(MachineKind::Orvex);
    five.withVolume(EditorRun::fixtureVolume());
    ASSERT_TRUE(five.run("RET F3 KP5 F2 KP5"));
    EXPECT_EQ(five.program->sectorBuffer[0], 0xB5);
    EXPECT_EQ(five.program->position.blockPointer, 1);
}

// A PC's keypad with Num Lock on gives digits with the keypad's scan codes: they are not
// the cursor keys' words, so the editor takes them as data.
TEST(PcKeypad, ItsDigitsAreDataKeys) {
    ProgramRun run(MachineKind::PcCompatible);
    run.withVolume(EditorRun::fixtureVolume());
    ASSERT_TRUE(run.run("RET F3 KP4 KP1 KP7 KP9 KP3"));
    EXPECT_EQ(run.program->position.currentSector, 0);
    EXPECT_EQ(run.program->sectorBuffer[0], 0x41);
    EXPECT_EQ(run.program->sectorBuffer[1], 0x79);
    EXPECT_EQ(run.program->sectorBuffer[2] >> 4, 3);
    EXPECT_EQ(run.program->position.blockPointer, 2);
    EXPECT_EQ(run.row(6).substr(10, 6), "41 79 ");
}

TEST_P(Movement, FileModeRefusesToGoPastTheEndsOfTheChain) {
    // Clusters 4, 2, 3 in that order: 2048 bytes, 16 blocks each.
    const std::vector<std::uint16_t> chain = {4, 2, 3};
    const std::string plus = next();
    struct Refusal {
        std::string keys;
        std::uint16_t chainIndex;
        std::uint16_t pointer;
    };
    const Refusal refusals[] = {
        {"KP-", 0, 0},
        {"RIGHT UP", 0, 1},
        {"RIGHT PGUP", 0, 1},
        {"END " + plus, 2, 2047},
        {"END DOWN", 2, 2047},
        {"END PGDN", 2, 2047},
        {"END LEFT LEFT UP UP UP UP UP UP UP DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN", 2, 2045},
    };
    for (const Refusal& r : refusals) {
        EditorRun run(GetParam());
        run.keys(r.keys);
        ASSERT_TRUE(run.runFileMode(chain)) << r.keys;
        EXPECT_EQ(run.errorSounds(), 1) << r.keys;
        EXPECT_EQ(run.program->position.chainIndex, r.chainIndex) << r.keys;
        EXPECT_EQ(run.program->position.currentCluster, chain[r.chainIndex]) << r.keys;
        EXPECT_EQ(run.pointer(), r.pointer) << r.keys;
        const int line = 6 + r.pointer % 128 / 16;
        const int column = 10 + 3 * (r.pointer % 16);
        EXPECT_EQ(run.cell(line, column).attribute, run.highlight()) << r.keys;
        EXPECT_EQ(run.machine->screen.cursorColumn, column) << r.keys;
    }
}

TEST_P(Movement, FileModeWalksTheChainInItsOrder) {
    const std::vector<std::uint16_t> chain = {4, 2, 3};
    const std::string plus = next();
    struct Step {
        std::string keys;
        std::uint16_t chainIndex;
        std::uint16_t pointer;
    };
    const Step steps[] = {
        {plus, 1, 0},
        {plus + " " + plus + " KP-", 1, 0},
        {"RIGHT " + plus + " UP", 0, 2048 - 16 + 1},
        {"RIGHT RIGHT " + plus + " PGUP", 0, 1920 + 2},
        {"END", 2, 2047},
        {"END KP- UP DOWN DOWN", 2, 15},
        {"RIGHT END PGUP PGUP HOME", 0, 0},
        {"END PGDN", 2, 2047},
    };
    for (const Step& s : steps) {
        EditorRun run(GetParam());
        run.keys(s.keys);
        ASSERT_TRUE(run.runFileMode(chain)) << s.keys;
        EXPECT_EQ(run.program->position.chainIndex, s.chainIndex) << s.keys;
        EXPECT_EQ(run.program->position.currentCluster, chain[s.chainIndex]) << s.keys;
        EXPECT_EQ(run.pointer(), s.pointer) << s.keys;
        // The cluster's data: COUNT.BIN's bytes lie in clusters 2 to 4 as offsets 0 to 6143.
        const std::uint16_t shown = static_cast<std::uint16_t>((chain[s.chainIndex] - 2) * 2048 + s.pointer);
        EXPECT_EQ(run.program->sectorBuffer[s.pointer], shown & 0xFF) << s.keys;
    }
}

TEST_P(Movement, FileModeHomeReadsTheFirstClusterAgain) {
    EditorRun run(GetParam());
    run.keys("\"77\" HOME");
    ASSERT_TRUE(run.runFileMode({2, 3}));
    EXPECT_EQ(run.program->sectorBuffer[0], 0x00) << "the change is dropped";
    EXPECT_EQ(run.row(6).substr(10, 2), "00");
}

TEST_P(Movement, SectorModeHomeKeepsTheChangedSector) {
    EditorRun run(GetParam());
    run.keys("\"77\" HOME");
    ASSERT_TRUE(run.runSectorMode());
    EXPECT_EQ(run.program->sectorBuffer[0], 0x77);
    EXPECT_EQ(run.row(6).substr(10, 2), "77");
}

TEST_P(Movement, AChangeIsLostWhenItsSectorIsReadAgainButKeptWithinIt) {
    EditorRun lost(GetParam());
    lost.keys("\"41\" KP- " + next());
    ASSERT_TRUE(lost.runSectorMode());
    EXPECT_EQ(lost.program->sectorBuffer[0], 0xEB);

    EditorRun kept(GetParam());
    kept.keys("\"41\" DOWN UP");
    ASSERT_TRUE(kept.runSectorMode());
    EXPECT_EQ(kept.program->sectorBuffer[0], 0x41);
}

// The cells a key rewrites: the screen is painted with a mark nothing draws, just before
// the key, and every cell without the mark afterwards was written.
std::set<std::pair<int, int>> cellsRewrittenBy(MachineKind kind, const std::string& before, const std::string& key) {
    EditorRun run(kind);
    run.keys(before);
    run.then([](platform::Machine& machine) {
        for (auto& cell : machine.screen.cells) cell = {0x01, 0x5A};
    });
    run.keys(key);
    EXPECT_TRUE(run.runSectorMode());
    std::set<std::pair<int, int>> written;
    for (int r = 0; r < 24; ++r)  // the status line is the prompt's
        for (int c = 0; c < 80; ++c)
            if (run.cell(r, c) != platform::Cell{0x01, 0x5A}) written.insert({r, c});
    return written;
}

// A byte's three cells: its hex pair and its character.
std::set<std::pair<int, int>> cellsOf(std::initializer_list<int> offsets) {
    std::set<std::pair<int, int>> cells;
    for (int o : offsets) {
        const int line = 6 + o % 128 / 16;
        cells.insert({line, 10 + 3 * (o % 16)});
        cells.insert({line, 11 + 3 * (o % 16)});
        cells.insert({line, 60 + o % 16});
    }
    return cells;
}

TEST_P(Movement, InsideTheBlockOnlyTheTwoBytesConcernedAreRedrawn) {
    struct Case {
        const char* before;
        const char* key;
        std::set<std::pair<int, int>> cells;
    };
    const Case cases[] = {
        {"", "RIGHT", cellsOf({0, 1})},
        {"", "LEFT", cellsOf({0, 15})},
        {"RIGHT", "DOWN", cellsOf({1, 17})},
        {"DOWN DOWN", "UP", cellsOf({32, 16})},
        {"F2 RIGHT", "RIGHT", cellsOf({1, 2})},
        {"", "\"4\"", cellsOf({0})},
        {"\"4\"", "\"1\"", cellsOf({0, 1})},
        {"LEFT", "\"41\"", cellsOf({15, 16})},  // from a row's end to the next row's start
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cellsRewrittenBy(GetParam(), c.before, c.key), c.cells) << c.before << " then " << c.key;
    }
    // Leaving the block redraws the rows.
    EXPECT_GT(cellsRewrittenBy(GetParam(), "PGDN", "UP").size(), 8u * 64);
}

}  // namespace
}  // namespace korve::test
