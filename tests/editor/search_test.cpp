#include "editor/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/output.h"
#include "editor/command_rig.h"
#include "editor/editor.h"
#include "host/volumes/volume_builder.h"
#include "support/faulty_volume.h"

namespace korve::test {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Every occurrence the matcher reports, as offsets of first bytes counted over all pieces.
std::vector<std::size_t> occurrences(const std::string& pattern, const std::vector<std::string>& pieces) {
    const auto bytes = bytesOf(pattern);
    PatternMatcher matcher(bytes);
    std::vector<std::size_t> found;
    std::size_t base = 0;
    for (const auto& piece : pieces) {
        const auto data = bytesOf(piece);
        std::size_t from = 0;
        while (const auto completed = matcher.feed(data, from)) {
            found.push_back(base + *completed + 1 - bytes.size());
            from = *completed + 1;
        }
        base += data.size();
    }
    return found;
}

struct MatchCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> pieces;
    std::vector<std::size_t> expected;
};

TEST(PatternMatcher, FindsEveryOccurrence) {
    const MatchCase cases[] = {
        {"inside a broken partial match", "lo", {"hello"}, {3}},
        {"overlapping", "aa", {"aaaa"}, {0, 1, 2}},
        {"restart inside the match", "abab", {"abaabababx"}, {3, 5}},
        {"across two pieces", "cd", {"abc", "def"}, {2}},
        {"across three pieces", "bcde", {"ab", "cd", "ef"}, {1}},
        {"broken across pieces", "aab", {"xa", "aab"}, {2}},
        {"absent", "abc", {"ababab", "acab"}, {}},
        {"case counts", "Abc", {"ABC abc"}, {}},
        {"one byte", "x", {"x", "yx", "xx"}, {0, 2, 3, 4}},
        {"the whole piece", "abc", {"abc"}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(occurrences(c.pattern, c.pieces), c.expected);
    }
}

TEST(PatternMatcher, FindsAPatternOfTheLongestLengthWithZeroBytes) {
    std::vector<std::uint8_t> pattern(24, 0);
    pattern[23] = 1;
    std::vector<std::uint8_t> data(600, 0);
    data[599] = 1;
    PatternMatcher matcher(pattern);
    EXPECT_EQ(matcher.feed(data, 0), std::optional<std::size_t>{599});
}

// Every occurrence by trying each position in turn, over the pieces joined.
std::vector<std::size_t> occurrencesTriedInTurn(const std::vector<std::uint8_t>& pattern,
                                                const std::vector<std::uint8_t>& bytes) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + pattern.size() <= bytes.size(); ++at)
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            found.push_back(at);
    return found;
}

// Bytes of a three-letter alphabet, where a pattern's first and last bytes agree at many
// places that are no occurrence, fed in pieces of many lengths: the skipping of bytes that
// cannot begin an occurrence (32 places at a time where the processor can) must pass over
// none, near a piece's end included, where a partial match carries over.
TEST(PatternMatcher, FindsWhatTryingEveryPositionFindsInPiecesOfAnyLength) {
    std::vector<std::uint8_t> bytes(3000);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>('a' + (state >> 16) % 3);
    }
    const std::vector<std::string> patterns = {"a", "ab", "aca", "abcab", "bbbbbb", "cabacbacbbac",
                                               "abcabcabcabcabcabcabcabc"};
    for (const std::string& text : patterns) {
        const std::vector<std::uint8_t> pattern = bytesOf(text);
        // The pattern planted whole at a few places, across the pieces' ends among them.
        std::vector<std::uint8_t> data = bytes;
        for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{500}, std::size_t{1023},
                               data.size() - pattern.size()})
            std::copy(pattern.begin(), pattern.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        const std::vector<std::size_t> expected = occurrencesTriedInTurn(pattern, data);
        for (const CandidateScan scan : candidateScansHere()) {
            for (std::size_t piece : {1, 7, 31, 32, 33, 57, 63, 64, 65, 100, 127, 128, 129, 200, 512, 3000}) {
                SCOPED_TRACE(text + " in pieces of " + std::to_string(piece) + ", scan " +
                             std::to_string(static_cast<int>(scan)));
                PatternMatcher matcher(pattern, scan);
                std::vector<std::size_t> found;
                for (std::size_t base = 0; base < data.size(); base += piece) {
                    const std::span<const std::uint8_t> part =
                        std::span(data).subspan(base, std::min(piece, data.size() - base));
                    std::size_t from = 0;
                    while (const auto completed = matcher.feed(part, from)) {
                        found.push_back(base + *completed + 1 - pattern.size());
                        EXPECT_EQ(matcher.bytesFed(), base + *completed + 1);
                        from = *completed + 1;
                    }
                }
                EXPECT_EQ(found, expected);
            }
        }
    }
}

// What clearUntil passes over holds no occurrence and no start of one that runs past the
// bytes' end, whichever scan the processor runs; and it passes over most of random bytes.
TEST(PatternMatcher, ClearUntilPassesOnlyOverBytesWhereNothingBegins) {
    std::vector<std::uint8_t> bytes(4096);
    std::uint32_t state = 777;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    const std::vector<std::uint8_t> pattern = {bytes[1000], 0x11, 0x22, bytes[1003]};  // first and last bytes agree at 1000
    bytes[4094] = pattern[0];  // a start that runs past the end
    for (const CandidateScan scan : candidateScansHere()) {
        for (std::size_t end : {std::size_t{5}, std::size_t{70}, std::size_t{1003}, std::size_t{1004}, std::size_t{4096}}) {
            const std::span<const std::uint8_t> held = std::span(bytes).first(end);
            for (std::size_t from = 0; from < end; from += from <= 1000 ? 1 : 37) {
                SCOPED_TRACE("scan " + std::to_string(static_cast<int>(scan)) + ", bytes " + std::to_string(from) +
                             " to " + std::to_string(end));
                const std::size_t clear = PatternMatcher(pattern, scan).clearUntil(held, from);
                ASSERT_GE(clear, from);
                ASSERT_LE(clear, end);
                for (std::size_t at = from; at < clear; ++at) {
                    const std::size_t fits = std::min(pattern.size(), end - at);
                    ASSERT_FALSE(std::equal(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(fits),
                                            held.begin() + static_cast<std::ptrdiff_t>(at)))
                        << "passed over a start at " << at;
                }
                if (from <= 1000 && end >= 1004) {
                    EXPECT_EQ(clear, 1000u);
                } else if (end == 4096) {
                    EXPECT_GE(clear, 4096u - pattern.size() + 1);  // up to where the pattern no longer fits
                }
            }
        }
    }
}

// The scans offered are those the processor and the system both have, as the system's own
// list of the processor's features tells them (it leaves out those whose registers it does
// not keep).
TEST(PatternMatcher, TheScansOfferedAreTheOnesTheSystemSaysTheProcessorHas) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    std::istringstream words(line);
    const std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const std::vector<CandidateScan> scans = candidateScansHere();
    const auto offers = [&](CandidateScan scan) { return std::ranges::find(scans, scan) != scans.end(); };
    EXPECT_TRUE(offers(CandidateScan::Bytes));
#if defined(__x86_64__)
    EXPECT_EQ(offers(CandidateScan::Avx2), flags.contains("avx2"));
    EXPECT_EQ(offers(CandidateScan::Avx512), flags.contains("avx512f") && flags.contains("avx512bw"));
#endif
    EXPECT_EQ(widestCandidateScan(), scans.back());
}

// A volume of 360 KB with text planted in its sectors.
class SearchTest : public CommandRig {
protected:
    static constexpr std::size_t sectorSize = 512;

    void plant(std::vector<std::uint8_t>& image, std::size_t at, const std::string& text) {
        std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::vector<std::uint8_t> image = host::VolumeBuilder(host::VolumeLayout::diskette360k()).image();

    // Where the scan left the position, as "sector:offset".
    std::string where() const {
        return std::to_string(p.position.currentSector) + ":" + std::to_string(p.position.blockPointer);
    }

    // F5 in hex or ASCII with the entry typed, from sector `sector`, offset `offset`.
    void searchFrom(std::uint16_t sector, std::uint16_t offset) {
        p.position.currentSector = sector;
        p.position.blockPointer = offset;
        readSector(p);
    }

    void setPattern(const std::string& text) {
        std::copy(text.begin(), text.end(), p.editor.searchPattern.begin());
        p.editor.patternLength = static_cast<std::uint8_t>(text.size());
        p.editor.patternSet = true;
    }
};

TEST_F(SearchTest, ScanFindsOccurrencesForwardFromThePointer) {
    plant(image, 20 * sectorSize + 100, "hello");
    plant(image, 30 * sectorSize + 510, "SPLIT");     // runs from sector 30 into 31
    plant(image, 40 * sectorSize + 7, "needle");
    plant(image, 40 * sectorSize + 300, "needle");
    plant(image, 719 * sectorSize + 500, "last");
    load(image);
    struct Case {
        const char* pattern;
        std::uint16_t sector;
        std::uint16_t offset;
        ScanEnd end;
        std::string where;
    };
    const Case cases[] = {
        {"lo", 13, 0, ScanEnd::Found, "20:103"},
        {"SPLIT", 13, 0, ScanEnd::Found, "30:510"},
        {"LIT", 30, 0, ScanEnd::Found, "31:0"},
        {"needle", 40, 7, ScanEnd::Found, "40:300"},    // the one on the pointer is passed over
        {"needle", 40, 8, ScanEnd::Found, "40:300"},
        {"needle", 40, 301, ScanEnd::NotFound, "719:301"},
        {"last", 719, 0, ScanEnd::Found, "719:500"},
        {"last", 719, 500, ScanEnd::NotFound, "719:500"},  // no wrap to sector 0
        {"hello", 21, 0, ScanEnd::NotFound, "719:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.sector) + ":" + std::to_string(c.offset));
        setPattern(c.pattern);
        searchFrom(c.sector, c.offset);
        EXPECT_EQ(scanForPattern(p), c.end);
        EXPECT_EQ(where(), c.where);
    }
}

TEST_F(SearchTest, ShowsEachSectorOnLine23AndPollsOncePerSector) {
    load(image);
    setPattern("absent");
    searchFrom(700, 0);
    const int pollsBefore = host.polls;
    EXPECT_EQ(scanForPattern(p), ScanEnd::NotFound);
    EXPECT_EQ(host.polls - pollsBefore, 20);  // sectors 700 to 719
    const std::string line23 = machine.screen.rowText(22);
    EXPECT_NE(line23.find("719"), std::string::npos) << line23;
}

// The search reads many sectors at once (64 KB into a block of its own, or with no memory
// left for one the 16 KB the SectorBuffer holds), yet meets a bad sector just where reading
// them one at a time would: it ends there with line 23 at the sector before it, and an
// occurrence before it is found as if the bad sector were not there.
TEST_F(SearchTest, ABadSectorEndsTheSearchWhereItLiesAndNotBefore) {
    plant(image, 290 * sectorSize + 5, "before");
    const struct {
        const char* pattern;
        const char* where;
        bool fatal;
        bool memoryLeft;
    } cases[] = {{"before", "290:5", false, false}, {"absent", "299:0", true, false},
                 {"before", "290:5", false, true}, {"absent", "299:0", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.memoryLeft ? ", runs in a block" : ", runs in the SectorBuffer"));
        // The program owns all memory until it shrinks its own block, as start-up does.
        if (c.memoryLeft) {
            ASSERT_TRUE(p.sys.dos.resizeMemoryBlock(0x999));
        }
        auto volume = std::make_unique<FaultyVolume>(image);
        FaultyVolume& faulty = *volume;
        faulty.badBytes = {300 * sectorSize, 301 * sectorSize};
        ASSERT_EQ(machine.mount(0, std::move(volume), "bad.img", false), std::nullopt);
        loadGeometry(p);
        installTimerHook(p);  // the end of the run before took it out
        setPattern(c.pattern);
        searchFrom(13, 0);
        faulty.readsAt.clear();
        bool ended = false;
        try {
            EXPECT_EQ(scanForPattern(p), ScanEnd::Found);
        } catch (const platform::Terminated&) {
            ended = true;
        }
        EXPECT_EQ(ended, c.fatal);
        EXPECT_EQ(where(), c.where);
        ASSERT_FALSE(faulty.readsAt.empty());
        EXPECT_EQ(faulty.readsAt.front().second, (c.memoryLeft ? 128 : 32) * sectorSize) << "sectors read in runs";
        if (!c.fatal) continue;
        EXPECT_NE(machine.screen.rowText(19).find("299 (012Bh)"), std::string::npos) << "line 23, scrolled up by the report";
        // The run that holds sector 300 failed; then each of its sectors alone, up to 300.
        const auto run = std::find_if(faulty.readsAt.begin(), faulty.readsAt.end(), [&](const auto& read) {
            return read.first <= 300 * sectorSize && read.first + read.second > 300 * sectorSize;
        });
        ASSERT_NE(run, faulty.readsAt.end());
        std::vector<std::pair<std::uint64_t, std::size_t>> singly;
        for (std::uint64_t at = run->first; at <= 300 * sectorSize; at += sectorSize) singly.emplace_back(at, sectorSize);
        EXPECT_EQ(std::vector(run + 1, faulty.readsAt.end()), singly);
    }
}

// A file of three clusters out of order; the cluster between them belongs to no file but
// holds the pattern, which must not be found.
class FileSearchTest : public SearchTest {
protected:
    void SetUp() override {
        // 360 KB: clusters of 2 sectors from sector 12.
        // The chain's second cluster ends with the first four bytes, its third begins with the rest.
        plant(image, sectorOf(9) * sectorSize + 1020, "ACRO");
        plant(image, sectorOf(5) * sectorSize, "SS");
        plant(image, sectorOf(6) * sectorSize, "OUTSIDE");
        plant(image, sectorOf(5) * sectorSize + 600, "INSIDE");
        load(image);
        fileModeOn({3, 9, 5}, 0x0FFF);
    }
    static std::size_t sectorOf(std::uint16_t cluster) { return 12 + (cluster - 2) * 2; }
    void searchFromCluster(std::uint16_t index, std::uint16_t offset) {
        p.position.chainIndex = index;
        p.position.currentCluster = p.clusterList.at(index);
        p.position.blockPointer = offset;
        readCluster(p);
    }
};

TEST_F(FileSearchTest, FollowsTheChainAndEndsAtItsLastCluster) {
    setPattern("ACROSS");
    searchFromCluster(0, 0);
    EXPECT_EQ(scanForPattern(p), ScanEnd::Found);
    EXPECT_EQ(p.position.chainIndex, 1);
    EXPECT_EQ(p.position.currentCluster, 9);
    EXPECT_EQ(p.position.blockPointer, 1020);

    setPattern("INSIDE");
    searchFromCluster(0, 0);
    EXPECT_EQ(scanForPattern(p), ScanEnd::Found);
    EXPECT_EQ(p.position.chainIndex, 2);
    EXPECT_EQ(p.position.blockPointer, 600);

    setPattern("OUTSIDE");
    searchFromCluster(0, 0);
    EXPECT_EQ(scanForPattern(p), ScanEnd::NotFound);
    EXPECT_EQ(p.position.chainIndex, 2);
    EXPECT_EQ(p.position.currentCluster, 5);
}

TEST_F(FileSearchTest, Line23EndsOnTheChainOfTheLastClusterReadWhetherOrNotItWasSeenMeanwhile) {
    setPattern("OUTSIDE");
    std::string line23[2];
    for (const bool retrace : {true, false}) {
        clearScreen(p);
        machine.verticalRetrace = retrace;
        searchFromCluster(0, 0);
        EXPECT_EQ(scanForPattern(p), ScanEnd::NotFound);
        line23[retrace] = machine.screen.rowText(22);
    }
    EXPECT_EQ(line23[false], line23[true]);
    // The chain from the last cluster on: 5 alone.
    std::string chain = line23[true].substr(21);
    chain.erase(chain.find_last_not_of(' ') + 1);
    EXPECT_EQ(chain, "0005h");
}

struct HexEntryCase {
    const char* typed;
    std::vector<std::uint8_t> pattern;
};

TEST_F(SearchTest, HexEntryReadsPairsAndSingleDigits) {
    load(image);
    const HexEntryCase cases[] = {
        {"\"4D5A\"", {0x4D, 0x5A}},  {"\"4D 5A\"", {0x4D, 0x5A}}, {"\"4d,5a\"", {0x4D, 0x5A}},
        {"\"123\"", {0x12, 0x03}},   {"\"4 D5A\"", {0x04, 0xD5, 0x0A}}, {"\" ,4,\"", {0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        searchFrom(13, 0);
        type(std::string(c.typed) + " RET");
        startSearch(p);
        EXPECT_TRUE(p.editor.patternSet);
        EXPECT_EQ(std::vector<std::uint8_t>(p.editor.searchPattern.begin(),
                                            p.editor.searchPattern.begin() + p.editor.patternLength),
                  c.pattern);
    }
}

TEST_F(SearchTest, EntriesThatStartNoSearchKeepTheLastPattern) {
    plant(image, 50 * sectorSize + 9, "MZ");
    load(image);
    // No pattern yet: F7, an invalid entry and an empty one search nothing.
    searchFrom(13, 4);
    forgetSounds();
    searchAgain(p);
    type("\"4G\" RET");
    startSearch(p);
    EXPECT_FALSE(p.editor.patternSet);
    searchAgain(p);
    EXPECT_EQ(sounds(), (std::vector<std::string>{"error", "prompt", "error", "error"}));
    EXPECT_EQ(where(), "13:4");

    type("\"4D5A\" RET");
    startSearch(p);
    EXPECT_EQ(where(), "50:9");
    for (const char* typed : {"RET", "\"  , \" RET", "\"4G\" RET", "\"5A,X1\" RET"}) {
        SCOPED_TRACE(typed);
        searchFrom(13, 4);
        forgetSounds();
        type(typed);
        startSearch(p);
        const bool refused = std::string(typed).find('G') != std::string::npos ||
                             std::string(typed).find('X') != std::string::npos;
        EXPECT_EQ(sounds(), refused ? (std::vector<std::string>{"prompt", "error"})
                                    : (std::vector<std::string>{"prompt"}));
        EXPECT_EQ(where(), "13:4");
        // F7 still searches for 4D 5A.
        searchAgain(p);
        EXPECT_EQ(where(), "50:9");
    }
    EXPECT_EQ(p.editor.patternLength, 2);
    EXPECT_EQ(p.editor.searchPattern[0], 0x4D);
}

TEST_F(SearchTest, AsciiEntryIsTakenAsTypedAndCaseCounts) {
    plant(image, 60 * sectorSize + 3, "ABC");
    plant(image, 61 * sectorSize + 3, "Abc");
    load(image);
    p.editor.displayMode = DisplayMode::Ascii;
    searchFrom(13, 0);
    type("\"Abc\" RET");
    startSearch(p);
    EXPECT_EQ(where(), "61:3");
    EXPECT_EQ(p.editor.patternLength, 3);
}

TEST_F(SearchTest, SearchAgainMovesOnAndNotFoundGoesBackDroppingChanges) {
    plant(image, 100 * sectorSize + 508, "hello");  // from sector 100 into 101
    plant(image, 200 * sectorSize + 1, "lo");
    load(image);
    setPattern("lo");
    searchFrom(13, 0);
    forgetSounds();
    searchAgain(p);
    EXPECT_EQ(where(), "100:511");  // the occurrence inside hello, across the boundary
    EXPECT_EQ(p.sectorBuffer[511], 'l') << "the sector of the find is read again";
    searchAgain(p);
    EXPECT_EQ(where(), "200:1");
    p.sectorBuffer[1] = '!';  // typed but not written
    searchAgain(p);
    EXPECT_EQ(where(), "200:1");
    EXPECT_EQ(p.sectorBuffer[1], 'l') << "the change survived the search";
    EXPECT_EQ(sounds(), (std::vector<std::string>{"success", "success", "error"}));
    EXPECT_EQ(machine.screen.rowText(24).substr(0, 19), " *** SEARCHING *** ");

    setPattern("hello");
    searchFrom(13, 0);
    searchAgain(p);
    EXPECT_EQ(where(), "100:508");
}

// Keys the user presses while the search reads: the key is put in the keyboard at the
// poll of checkBreak after the given sector has been read.
class BreakTest : public SearchTest {
protected:
    KeyCode control(char letter) { return *host::keyWordFor({host::HostKey::Name::Character,
                                                             static_cast<std::uint8_t>(letter - '@')},
                                                            machine.kind()); }
};

TEST_F(BreakTest, CtrlCStopsTheSearchAndGoesBack) {
    plant(image, 700 * sectorSize, "far");
    load(image);
    setPattern("far");
    searchFrom(13, 2);
    SectorNumber furthest = 0;
    host.onPoll = [&](platform::Machine& m, int) {
        furthest = std::max(furthest, p.position.currentSector);
        if (p.position.currentSector == 300) m.pushKey(control('C'));
    };
    forgetSounds();
    searchAgain(p);
    EXPECT_EQ(furthest, 300);
    EXPECT_EQ(where(), "13:2");
    EXPECT_EQ(sounds(), std::vector<std::string>{"error"});
}

TEST_F(BreakTest, CtrlSHoldsTheSearchUntilCtrlQ) {
    plant(image, 700 * sectorSize, "far");
    load(image);
    setPattern("far");
    searchFrom(13, 2);
    int stage = 0;
    host.onPoll = [&](platform::Machine& m, int) {
        if (stage == 0 && p.position.currentSector == 300) {
            m.pushKey(control('S'));
            stage = 1;
        } else if (stage == 1 || stage == 2) {
            // Held: no sector is read meanwhile, and keys other than Ctrl-Q are dropped.
            EXPECT_EQ(p.position.currentSector, 300);
            m.pushKey(stage == 1 ? control('C') : control('Q'));
            ++stage;
        }
    };
    searchAgain(p);
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(where(), "700:0");
    EXPECT_TRUE(machine.keyboard.empty());
}

// What the user can see of a search that draws line 23 only when the screen is shown. The
// screens it is held against are those of the same search drawing line 23 after every
// sector, as it does while the colour adapter's vertical retrace stays up.
class SeenScreenTest : public BreakTest {
protected:
    // The host of a terminal: it raises the retrace when it wants a frame and draws the
    // frame at the next poll, after the program has had the retrace; a wait shows the screen.
    class FramingHost : public RecordingHost {
    public:
        void idle(platform::Machine& machine, platform::WaitingFor reason) override {
            if (onIdle) onIdle(machine);
            RecordingHost::idle(machine, reason);
        }
        std::function<void(platform::Machine&)> onIdle;
    };

    SeenScreenTest() { machine.attachHost(&framing); }

    // The search from sector 13, offset 0, on a cleared screen with its line 23 drawn first;
    // ACT is called at each poll with the poll's number (1 for the first).
    void searchFrom13(const std::function<void(platform::Machine&, int)>& act) {
        searchFrom(13, 0);
        clearScreen(p);
        drawPositionFields(p);
        int polls = 0;
        framing.onPoll = [&](platform::Machine& m, int) { act(m, ++polls); };
        try {
            static_cast<void>(scanForPattern(p));
        } catch (const platform::Terminated&) {
        }
        framing.onPoll = nullptr;
    }

    std::string screen() const { return host::screenDump(machine.screen); }

    // The screen at each poll, and at the end, of the search drawn at every sector. ACT acts on
    // the run as it does on the one held against it.
    struct DrawnAtEverySector {
        std::vector<std::string> atPoll;
        std::string atEnd;
    };
    DrawnAtEverySector drawnAtEverySector(const std::function<void(platform::Machine&, int)>& act = nullptr) {
        DrawnAtEverySector drawn;
        machine.verticalRetrace = true;
        searchFrom13([&](platform::Machine& m, int poll) {
            drawn.atPoll.push_back(screen());
            if (act) act(m, poll);
        });
        machine.verticalRetrace = false;
        drawn.atEnd = screen();
        return drawn;
    }

    // Line 23 shows sector SECTOR (of the 360 KB volume: narrow fields, decimal and hex).
    static bool showsSector(const std::string& line23, unsigned sector) {
        char field[16];
        std::snprintf(field, sizeof field, "%u (%04Xh)", sector, sector);
        return line23.find(field) != std::string::npos;
    }

    FramingHost framing;
};

TEST_F(SeenScreenTest, EveryFrameShowsLine23AsDrawingItAfterEverySectorWould) {
    load(image);
    setPattern("absent");
    const DrawnAtEverySector drawn = drawnAtEverySector();
    ASSERT_EQ(drawn.atPoll.size(), 707u);  // sectors 13 to 719
    ASSERT_TRUE(showsSector(machine.screen.rowText(22), 719)) << machine.screen.rowText(22);

    // Frames wanted now and then, at polls in a row, and at the last poll of all.
    const auto wanted = [](int poll) { return poll % 37 == 0 || (poll >= 200 && poll < 210) || poll == 706; };
    int frames = 0;
    searchFrom13([&](platform::Machine& m, int poll) {
        if (m.verticalRetrace) {
            ++frames;
            const auto at = static_cast<std::size_t>(poll - 1);
            EXPECT_EQ(screen(), drawn.atPoll[at]) << "the frame at poll " << poll;
            EXPECT_TRUE(showsSector(m.screen.rowText(22), 13 + static_cast<unsigned>(at)));
            m.verticalRetrace = false;
        }
        if (wanted(poll)) m.verticalRetrace = true;
    });
    EXPECT_EQ(frames, 19 + 10 + 1);
    EXPECT_EQ(screen(), drawn.atEnd) << "at the search's end";

    // No frame at all: the end still shows the last sector.
    searchFrom13([](platform::Machine&, int) {});
    EXPECT_EQ(screen(), drawn.atEnd);
}

TEST_F(SeenScreenTest, TheCtrlSPauseAndAStoppedSearchShowTheSectorReached) {
    plant(image, 700 * sectorSize, "far");
    load(image);
    setPattern("far");
    const auto stopAt300 = [&](platform::Machine& m, int) {
        if (p.position.currentSector == 300) m.pushKey(control('C'));
    };
    const DrawnAtEverySector stopped = drawnAtEverySector(stopAt300);
    searchFrom13(stopAt300);
    EXPECT_EQ(screen(), stopped.atEnd);
    EXPECT_TRUE(showsSector(machine.screen.rowText(22), 300)) << machine.screen.rowText(22);

    // Held at sector 300 (poll 288) until Ctrl-Q, a Ctrl-C meanwhile dropped: each wait of the
    // pause shows sector 300.
    const DrawnAtEverySector drawn = drawnAtEverySector();
    int waits = 0;
    framing.onIdle = [&](platform::Machine& m) {
        ++waits;
        EXPECT_EQ(screen(), drawn.atPoll[287]);
        EXPECT_TRUE(showsSector(m.screen.rowText(22), 300)) << m.screen.rowText(22);
        m.pushKey(control(waits == 1 ? 'C' : 'Q'));
    };
    bool held = false;
    searchFrom13([&](platform::Machine& m, int) {
        if (p.position.currentSector == 300 && !held) held = m.pushKey(control('S'));
    });
    framing.onIdle = nullptr;
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(where(), "700:0");
}

TEST_F(SeenScreenTest, TheSoundAtTheEndIsHeardWithLine23AtTheLastSectorRead) {
    plant(image, 500 * sectorSize + 20, "far");
    plant(image, 600 * sectorSize + 510, "span");  // runs from sector 600 into 601
    load(image);
    const struct {
        const char* pattern;
        unsigned shown;
    } cases[] = {{"far", 500}, {"span", 601}, {"absent", 719}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        setPattern(c.pattern);
        searchFrom(13, 0);
        clearScreen(p);
        drawPositionFields(p);
        int waits = 0;
        framing.onIdle = [&](platform::Machine& m) {
            ++waits;
            EXPECT_TRUE(showsSector(m.screen.rowText(22), c.shown)) << m.screen.rowText(22);
        };
        searchAgain(p);
        framing.onIdle = nullptr;
        EXPECT_GT(waits, 0) << "the sound took no time";
    }
}

TEST_F(SeenScreenTest, AFatalDiskErrorMidSearchShowsTheSectorReached) {
    auto volume = std::make_unique<FaultyVolume>(image);
    FaultyVolume& faulty = *volume;
    ASSERT_EQ(machine.mount(0, std::move(volume), "faulty.img", false), std::nullopt);
    loadGeometry(p);
    setPattern("absent");
    // Sector 400 cannot be read: line 23 showed sector 399 last. The search read it in a run
    // of sectors, which failed, and then read the run's sectors one by one up to it.
    faulty.badBytes = {400 * sectorSize, 401 * sectorSize};
    const DrawnAtEverySector drawn = drawnAtEverySector();
    ASSERT_EQ(machine.terminateCount, 1u);
    installTimerHook(p);  // the end of the run took it out
    searchFrom13([](platform::Machine&, int) {});
    EXPECT_EQ(machine.terminateCount, 2u);
    EXPECT_EQ(screen(), drawn.atEnd);
    // The report scrolled the screen up by three lines: line 23 is line 20 now.
    EXPECT_TRUE(showsSector(machine.screen.rowText(19), 399)) << machine.screen.rowText(19);
    EXPECT_EQ(line(21), "FATAL ERROR #12") << "the fault is the one the test made";
}

}  // namespace
}  // namespace korve::test