// Directory mode, run whole and headless: its menu and help, the listing and its pages, the
// change of directory and of attribute bits, and what the FAT tools read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "host/volumes/volume_builder.h"
#include "support/directory_oracle.h"
#include "support/fat_oracle.h"
#include "support/faulty_volume.h"
#include "support/program_run.h"
#include "shell/shell.h"

namespace korve::test {
namespace {

using host::VolumeBuilder;
using host::VolumeLayout;
using platform::MachineKind;

// Titles and menu lines begin at column 24, which is why the tests look for the highlight there.
const std::string tab3(24, ' ');
const std::string menuTitle = tab3 + "Directory Mode Menu";
const std::string mainMenuTitle = std::string(16, ' ') + "Abandon All Hope Ye Who Enter Here";

// The listing's form of an entry: "NAME    .EXT [RHSDA]".
std::string listed(const std::string& name11, const std::string& bits) {
    // Wants the name as a directory entry stores it, eight and three characters padded with
    // blanks. "A       B  " with "....A" gives "A       .B   [....A]", 20 characters. A name
    // shorter than eight characters would make substr throw.
    return name11.substr(0, 8) + "." + name11.substr(8, 3) + " [" + bits + "]";
}

// Adding 1000 and dropping the first digit keeps the leading zeros: 7 becomes 1007, then "007",
// then "F007.DAT". This holds for 0 to 999; 1000 would give "F000.DAT" again.
std::string fileName(int i) { return "F" + std::to_string(1000 + i).substr(1) + ".DAT"; }
// The same name in its stored form, with four blanks to fill the eight characters. It must change
// together with fileName.
std::string fileName11(int i) { return "F" + std::to_string(1000 + i).substr(1) + "    DAT"; }

// File number i becomes entry i of the root, counted from 0. The paging tests rely on this order
// to say which names stand on which row.
std::vector<std::uint8_t> volumeWithFiles(int count) {
    VolumeBuilder b(VolumeLayout::diskette1440k());
    for (int i = 0; i < count; ++i) b.addTextFile("", fileName(i), "x");
    return b.image();
}

// The root holds a file of each kind, a sub-directory with a file, and a name with a minus.
std::vector<std::uint8_t> sampleVolume() {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    // The label and the erased file are there to be passed over by the listing.
    layout.volumeLabel = "SAMPLE";
    VolumeBuilder b(layout);
    b.addTextFile("", "A.B", "ab", 0x20);
    // 27h is read-only 01h, hidden 02h, system 04h and archive 20h together, listed as "RHS.A".
    b.addTextFile("", "HIDDEN.SYS", "h", 0x27);
    b.addDirectory("", "SUB");
    // Read-only without the archive bit, so it is listed as "R....".
    b.addTextFile("SUB", "INNER.TXT", "i", 0x01);
    b.addTextFile("", "MY-FILE.TXT", "m", 0x20);
    b.addErasedTextFile("", "GONE.TXT", "g");
    return b.image();
}

// Walks the image in steps of 32 bytes, the size of a directory entry, and gives the attribute
// byte that follows the 11 name characters. The first match wins and sub-directories are not told
// apart, so a name asked for here must occur once on the volume.
std::uint8_t attributeOf(const std::vector<std::uint8_t>& image, const std::string& name11) {
    // The entry with this name, in the root directory of a 1.44 MB diskette (sector 19 on)
    // or in a sub-directory's cluster after it.
    for (std::size_t at = 19 * 512; at + 32 <= image.size(); at += 32)
        if (std::string(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at) + 11) == name11)
            return image[at + 11];
    // No case expects FFh, so a missing entry shows up as a failed comparison.
    return 0xFF;
}

// Gives the bytes as the program left them. The reference belongs to the volume in the run's first
// drive, so the run must outlive it. The cast to a reference throws if that drive holds another
// kind of volume.
const std::vector<std::uint8_t>& volumeBytes(const ProgramRun& run) {
    return dynamic_cast<const platform::MemoryVolume&>(*run.machine->drives[0].volume).bytes();
}

class DirectoryMode : public ::testing::TestWithParam<MachineKind> {
protected:
    // Each script begins with RET F2, which brings the program to the directory menu, and the keys
    // of the test follow. The run is handed back whole, so that screen, volume and sounds can be
    // read after it. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    ProgramRun start(std::vector<std::uint8_t> image, const std::string& keys) {
        ProgramRun run(GetParam());
        run.withVolume(std::move(image));
        EXPECT_TRUE(run.run("RET F2 " + keys));
        return run;
    }
};

// The lambda turns the machine kind into the test's suffix, so a failure names the machine instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Families, DirectoryMode, ::testing::Values(MachineKind::PcCompatible, MachineKind::Orvex),
                         [](const auto& info) { return info.param == MachineKind::Orvex ? "Orvex" : "Pc"; });

TEST_P(DirectoryMode, ShowsItsMenuAndLeavesWithF9) {
    ProgramRun run = start(sampleVolume(), "");
    // Index r is screen row r, which puts "Function:" on row 16. Empty strings stand for blank
    // rows.
    const std::vector<std::string> expected = {
        menuTitle, "", "", "", "", tab3 + "F1 - Help", tab3 + "F2 - List Files", tab3 + "F3 - Change Directories",
        tab3 + "F4 - Change File Attributes", "", "", "", "", tab3 + "F9 - Exit To Main Menu", "", "", "Function:"};
    for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(run.row(static_cast<int>(r)), expected[r]) << "row " << r;
    // Compared with the plain attribute, not with a fixed highlight, because the two machines
    // highlight differently.
    EXPECT_NE(run.cell(0, 24).attribute, 0x07) << "the title is highlighted";
    // The title has 19 characters and covers columns 24 to 42, so column 43 is the first one after
    // it and must be plain again.
    EXPECT_EQ(run.cell(0, 43).attribute, 0x07);

    // "x" and F5 have no function in this menu. Sent before F9 they must neither leave it nor keep
    // F9 from working.
    for (const char* keys : {"F9", "\"x\" F9", "F5 F9"}) {
        ProgramRun back = start(sampleVolume(), keys);
        EXPECT_EQ(back.row(0), mainMenuTitle) << keys;
        EXPECT_EQ(back.frontend->keysLeft(), 0u) << keys;
    }
    ProgramRun other = start(sampleVolume(), "\"x\"");
    EXPECT_EQ(other.row(0), menuTitle) << "any other key shows the menu again";
    EXPECT_EQ(other.row(16), "Function:");
}

TEST_P(DirectoryMode, HelpShowsItsTextUntilAKey) {
    ProgramRun run = start(sampleVolume(), "F1");
    const std::vector<std::string> expected = {
        tab3 + "Directory Mode Help",
        "",
        " F1 -- Prints This List.",
        "",
        " F2 -- Lists All Files And Related Attribute Bits In Current Directory:",
        "       <R>=Read Only, <H>=Hidden, <S>=System, <D>=Directory, <A>=Archive",
        "",
        " F3 -- Allows You To Change To A Different Directory.",
        "",
        " F4 -- Toggles The 'RHSA' Attribute Bits On Any File. To Set Any Of These",
        "       Attributes, Enter The Full File Name, A Minus Sign, And Attribute",
        "       Letters. For Example:  [FILENAME.TYP -RHS].  Entering The File",
        "       Name And Minus Sign ONLY, Will Clear All The Attribute Bits.",
        "",
        " F9 -- Returns To The Main KORVE Menu"};
    // The help text ends on row 14; rows 15 to 23 must be blank, so nothing of the menu may be
    // left below it.
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(run.row(r), r < static_cast<int>(expected.size()) ? expected[static_cast<std::size_t>(r)] : "")
            << "row " << r;
    EXPECT_NE(run.cell(0, 24).attribute, 0x07) << "the title is highlighted";
    EXPECT_EQ(run.row(24), "Press Any Key:");
    ProgramRun after = start(sampleVolume(), "F1 SPACE");
    EXPECT_EQ(after.row(0), menuTitle);
    // Row 14 held the F9 line of the help and is blank in the menu, so leftover text would show
    // here.
    EXPECT_EQ(after.row(14), "") << "the menu comes from a cleared screen";
}

TEST_P(DirectoryMode, ListsEveryEntryThreeToALineWithItsBits) {
    ProgramRun run = start(sampleVolume(), "F2");
    // The volume label and the erased entry are not listed.
    EXPECT_EQ(run.row(0), "    " + listed("A       B  ", "....A") + "      " + listed("HIDDEN  SYS", "RHS.A") +
                              "      " + listed("SUB        ", "...D."));
    // The fourth entry opens the second line with the same indent.
    EXPECT_EQ(run.row(1), "    " + listed("MY-FILE TXT", "....A"));
    EXPECT_EQ(run.row(2), "");
    EXPECT_EQ(run.row(24), "Press Any Key:");

    ProgramRun sub = start(sampleVolume(), "F3 \"SUB\" RET F2");
    // A sub-directory's own two dot entries are listed like the others, with the directory bit.
    EXPECT_EQ(sub.row(0), "    " + listed(".          ", "...D.") + "      " + listed("..         ", "...D.") +
                              "      " + listed("INNER   TXT", "R...."));
    ProgramRun back = start(sampleVolume(), "F2 SPACE");
    EXPECT_EQ(back.row(0), menuTitle) << "after the key, the menu from a cleared screen";
    // Row 1 held MY-FILE.TXT in the listing and is blank in the menu.
    EXPECT_EQ(back.row(1), "");
}

TEST_P(DirectoryMode, AnEmptyDirectoryFindsNoFiles) {
    ProgramRun run = start(VolumeBuilder(VolumeLayout::diskette360k()).image(), "F2");
    // The message takes the row where the first entry would have stood.
    EXPECT_EQ(run.row(0), "** No Files Found **");
    EXPECT_EQ(run.row(24), "Press Any Key:");
}

// Works with 23 lines of three, 69 entries to a page. File numbers count from 0, so the 70th entry
// is file 69.
TEST_P(DirectoryMode, PausesBeforeEverySeventiethEntry) {
    // 23 full lines fill a page: 69 entries end without the pause, the 70th waits for it.
    ProgramRun full = start(volumeWithFiles(69), "F2");
    EXPECT_EQ(full.row(24), "Press Any Key:");
    // Row 22 is the 23rd line and holds files 66, 67 and 68.
    EXPECT_EQ(full.row(22), "    " + listed(fileName11(66), "....A") + "      " + listed(fileName11(67), "....A") +
                                "      " + listed(fileName11(68), "....A"));
    EXPECT_EQ(full.row(23), "");

    ProgramRun paused = start(volumeWithFiles(70), "F2");
    EXPECT_EQ(paused.row(24), "Press Any Key For More:");
    EXPECT_EQ(paused.row(23), "") << "the 70th entry waits for the key";
    EXPECT_EQ(paused.row(0).substr(0, 24), "    " + listed(fileName11(0), "....A"));

    ProgramRun goesOn = start(volumeWithFiles(70), "F2 SPACE");
    // After the key the listing goes on at the next row, without clearing the page first.
    EXPECT_EQ(goesOn.row(23), "    " + listed(fileName11(69), "....A"));
    EXPECT_EQ(goesOn.row(24), "Press Any Key:");
    // Held by Ctrl-S right after the 70th entry: the page prompt is already gone.
    ProgramRun held = start(volumeWithFiles(80), "F2 SPACE AFTER-POLLS 1 ^S");
    EXPECT_EQ(held.row(23), "    " + listed(fileName11(69), "....A"));
    EXPECT_EQ(held.row(24), "");

    // 140 entries: a second pause before the 139th, with the listing scrolled up.
    ProgramRun second = start(volumeWithFiles(140), "F2 SPACE");
    EXPECT_EQ(second.row(24), "Press Any Key For More:");
    EXPECT_EQ(second.row(22), "    " + listed(fileName11(135), "....A") + "      " +
                                  listed(fileName11(136), "....A") + "      " + listed(fileName11(137), "....A"));
    // Ctrl-C, seen by the check after the fifth entry, ends the listing there.
    ProgramRun stopped = start(volumeWithFiles(140), "F2 AFTER-POLLS 5 ^C");
    EXPECT_EQ(stopped.row(24), "Press Any Key:");
    // Five entries are files 0 to 4: a full line, then two on the next.
    EXPECT_EQ(stopped.row(1), "    " + listed(fileName11(3), "....A") + "      " + listed(fileName11(4), "....A"));
    EXPECT_EQ(stopped.row(2), "");
}

TEST_P(DirectoryMode, ChangesDirectoryAndSaysSo) {
    struct Case {
        const char* keys;
        const char* status;
        const char* firstListed;  // the 11 name characters of the first entry a listing then shows
    };
    // The four backslashes become two in the key script and one as typed, so the path is "a:\sub";
    // it is found although the entry is in capitals, and the message shows it as typed. A file
    // name, or ".." in the root, is not a path. After a failure or an empty line the root is still
    // current, as its first entry A.B shows.
    for (const Case& c : {Case{"\"SUB\" RET", " PATH ==>  SUB", ".          "},
                          Case{"\"a:\\\\sub\" RET", " PATH ==>  a:\\sub", ".          "},
                          Case{"\"SUB\" RET F3 \"..\" RET", " PATH ==>  ..", "A       B  "},
                          Case{"\"NOWHERE\" RET", "** PATH NOT FOUND **", "A       B  "},
                          Case{"\"A.B\" RET", "** PATH NOT FOUND **", "A       B  "},
                          Case{"\"..\" RET", "** PATH NOT FOUND **", "A       B  "},
                          Case{"RET", "", "A       B  "}}) {
        ProgramRun run = start(sampleVolume(), std::string("F3 ") + c.keys);
        EXPECT_EQ(run.row(24), c.status) << c.keys;
        EXPECT_EQ(run.row(0), menuTitle) << c.keys << ": the menu is redrawn above the message";
        EXPECT_EQ(run.row(16), "Function:") << c.keys;
        // A second run with F2 added, because the message says nothing sure about the current
        // directory; the listing does.
        ProgramRun listing = start(sampleVolume(), std::string("F3 ") + c.keys + " F2");
        // Skips the four blanks of the indent and compares the 12 characters of name, dot and
        // extension, leaving the bits out.
        EXPECT_EQ(listing.row(0).substr(4, 12), listed(c.firstListed, "").substr(0, 12)) << c.keys;
    }
    ProgramRun prompt = start(sampleVolume(), "F3");
    // The script ends before a path is typed, so the prompt is still on the screen.
    EXPECT_EQ(prompt.row(24), "Enter Valid Path Name:");
}

TEST_P(DirectoryMode, ChangesAttributeBitsOnlyForAWellFormedLine) {
    struct Case {
        const char* line;
        const char* name11;
        // The letters give the whole new set of bits, and those not named are cleared.
        std::uint8_t attribute;  // what the entry holds afterwards
        bool modified;
    };
    // "-rha" gives 01h + 02h + 20h = 23h, and a letter given twice counts once: "-ASRA" is 25h. A
    // minus with no letters gives 00h. SUB keeps its directory bit, so H makes it 12h. A blank
    // after the minus or among the letters, the letter D, a wildcard, a line without a minus and a
    // name that itself holds a minus are all refused.
    for (const Case& c : {Case{"a.b -rha", "A       B  ", 0x23, true},
                          Case{"A.B -RHA", "A       B  ", 0x23, true},
                          Case{"A.B -ASRA", "A       B  ", 0x25, true},
                          Case{"A.B -", "A       B  ", 0x00, true},
                          Case{"SUB -H", "SUB        ", 0x12, true},
                          Case{"SUB\\\\INNER.TXT -", "INNER   TXT", 0x00, true},
                          Case{"A.B -R S", "A       B  ", 0x20, false},
                          Case{"A.B -D", "A       B  ", 0x20, false},
                          Case{"A.B - R", "A       B  ", 0x20, false},
                          Case{"MY-FILE.TXT -R", "MY-FILE TXT", 0x20, false},
                          Case{"A.B", "A       B  ", 0x20, false},
                          Case{"", "A       B  ", 0x20, false},
                          Case{"MISSING.TXT -R", "A       B  ", 0x20, false},
                          Case{"*.* -R", "A       B  ", 0x20, false}}) {
        // Each case starts from a new volume. It is passed on as a copy, so this one stays as it
        // was for the comparison below.
        const std::vector<std::uint8_t> before = sampleVolume();
        ProgramRun run = start(before, std::string("F4 \"") + c.line + "\" RET");
        EXPECT_EQ(run.row(24), c.modified ? "** ATTRIBUTES MODIFIED **" : "** NO ATTRIBUTES CHANGED **") << c.line;
        EXPECT_EQ(run.row(0), menuTitle) << c.line;
        // For the refused lines that name no entry of the volume, A.B is looked at as a bystander.
        EXPECT_EQ(attributeOf(volumeBytes(run), c.name11), c.attribute) << c.line;
        if (!c.modified) {
            EXPECT_EQ(volumeBytes(run), before) << c.line << ": nothing on disk changed";
        }
    }
    ProgramRun prompt = start(sampleVolume(), "F4");
    EXPECT_EQ(prompt.row(24), "Enter Valid Path Name And File Attributes:");
}

// A write that fails after its bytes reached the disk is undone by DOS, and the message is
// true again; when the undoing write fails too, the message says the bits may have changed.
TEST_P(DirectoryMode, TellsWhatTheDiskHoldsAfterAFailedAttributeWrite) {
    using Write = FaultyVolume::Write;
    struct Case {
        // The outcomes of the writes in turn: first the change, then the write that undoes it. A
        // write after the end of the list succeeds, as the first case needs.
        std::deque<Write> writes;
        const char* message;
        std::uint8_t onDisk;
    };
    const char* unknown = "** ATTRIBUTES MAY HAVE BEEN MODIFIED **";
    // The new attribute is 01h and the old one 20h. In the first case 01h lands, the write reports
    // failure, and the undoing write puts 20h back. In the second the undoing fails and 01h stays.
    // In the third neither write touches the disk and 20h stays, but the program gets the same two
    // failures as in the second, so the message must be the same.
    for (const Case& c : {Case{{Write::LandsThenFails}, "** NO ATTRIBUTES CHANGED **", 0x20},
                          Case{{Write::LandsThenFails, Write::FailsUntouched}, unknown, 0x01},
                          Case{{Write::FailsUntouched, Write::FailsUntouched}, unknown, 0x20}}) {
        ProgramRun run(GetParam());
        // Mounted by hand rather than through start, which takes an image and could not give its
        // volume failing writes.
        auto volume = std::make_unique<FaultyVolume>(sampleVolume());
        // Taken before the pointer is moved away. The machine owns the volume from the mount on,
        // and the reference holds as long as the run does.
        FaultyVolume& faulty = *volume;
        faulty.writes = c.writes;
        ASSERT_EQ(run.machine->mount(0, std::move(volume), "faulty", false), std::nullopt);
        EXPECT_TRUE(run.run("RET F2 F4 \"A.B -R\" RET"));
        EXPECT_EQ(run.row(24), c.message) << c.writes.size();
        EXPECT_EQ(run.row(0), menuTitle);
        // One error sound for the whole function, even when both writes failed.
        EXPECT_EQ(run.errorSounds(), 1u);
        EXPECT_EQ(attributeOf(faulty.bytes(), "A       B  "), c.onDisk) << c.writes.size();
    }
}

// Which sound each function makes and when: the status line and the top row as each sound
// begins tell whether it came before or after the message it belongs to.
class SoundWitness final : public platform::MachineHost {
public:
    // Stands between the machine and the frontend that types the keys: polling, idling and
    // flushing are passed on, so the script runs as usual, while sounds are written down. It keeps
    // a reference, so the frontend must outlive it.
    explicit SoundWitness(host::HeadlessFrontend& keys) : keys_(keys) {}
    void poll(platform::Machine& m) override { keys_.poll(m); }
    void idle(platform::Machine& m, platform::WaitingFor reason) override { keys_.idle(m, reason); }
    void flushTypeAhead(platform::Machine& m) override { keys_.flushTypeAhead(m); }
    void sound(platform::Machine& m, const platform::SoundEvent& event) override {
        // A sound is noted as its tone begins; the other sound events would enter it again or at a
        // later state of the screen.
        if (event.kind != platform::SoundEvent::Kind::ToneOn) return;
        // The divisor tells the three sounds apart. Tones with another divisor are left out of the
        // record.
        const char* name = event.divisor == 0x2000 ? "error" : event.divisor == 4560 ? "success"
                           : event.divisor == 898  ? "prompt" : nullptr;
        if (name == nullptr) return;
        auto trimmed = [&](int row) {
            std::string text = m.screen.rowText(row);
            // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is
            // erased and the row becomes "".
            return text.erase(text.find_last_not_of(' ') + 1);
        };
        // A record reads "name [status line] [top row]", for example "prompt [Press Any Key:] [**
        // No Files Found **]".
        heard.push_back(std::string(name) + " [" + trimmed(24) + "] [" + trimmed(0) + "]");
    }
    std::vector<std::string> heard;

private:
    host::HeadlessFrontend& keys_;
};

// Builds the run by hand in order to attach the witness as the machine's host before the program
// starts. Frontend and witness are locals that live until the function returns, after the program
// has ended.
std::vector<std::string> soundsHeard(std::vector<std::uint8_t> image, const std::string& keys) {
    ProgramRun run;
    run.withVolume(std::move(image));
    auto script = host::parseKeyScript("RET F2 " + keys);
    // std::get throws if the script did not parse, so a mistyped key name ends the test here.
    host::HeadlessFrontend frontend(std::get<host::KeyScript>(script));
    SoundWitness witness(frontend);
    run.machine->attachHost(&witness);
    Program program(run.machine->services());
    EXPECT_THROW(runProgram(program), platform::Terminated) << keys;
    // From the directory menu's first prompt on.
    const auto menu = std::find(witness.heard.begin(), witness.heard.end(), "prompt [] [" + menuTitle + "]");
    EXPECT_NE(menu, witness.heard.end()) << keys;
    // If the menu's prompt was not heard the range is empty; menu + 1 would then step past the
    // end.
    return {menu == witness.heard.end() ? menu : menu + 1, witness.heard.end()};
}

// A sound that comes before its message finds the status line still blank. "success [ PATH ==>
// SUB]" is therefore sounded after its message, while the error for an unknown path and both
// results of F4 sound before theirs. The menu's prompt comes last, with the message already
// standing.
TEST(DirectoryModeSounds, EachFunctionSoundsBeforeOrAfterItsMessageAsItShould) {
    // Closes the status part of a record and adds the top row, so "prompt [" + menu is a prompt
    // with a blank status line above the menu.
    const std::string menu = "] [" + menuTitle + "]";
    struct Case {
        std::vector<std::uint8_t> image;
        const char* keys;
        std::vector<std::string> heard;  // after the menu's first prompt
    };
    const std::vector<std::uint8_t> empty = VolumeBuilder(VolumeLayout::diskette360k()).image();
    for (const Case& c : {
             Case{sampleVolume(), "F1", {"prompt [Press Any Key:] [" + tab3 + "Directory Mode Help]"}},
             Case{empty, "F2", {"error [] []", "prompt [Press Any Key:] [** No Files Found **]"}},
             Case{sampleVolume(), "F2 SPACE",
                  {"prompt [Press Any Key:] [    " + listed("A       B  ", "....A") + "      " +
                       listed("HIDDEN  SYS", "RHS.A") + "      " + listed("SUB        ", "...D.") + "]",
                   "prompt [" + menu}},
             Case{volumeWithFiles(140), "F2 AFTER-POLLS 5 ^C",
                  {"prompt [Press Any Key:] [    " + listed(fileName11(0), "....A") + "      " +
                   listed(fileName11(1), "....A") + "      " + listed(fileName11(2), "....A") + "]"}},
             Case{sampleVolume(), "F3 \"SUB\" RET",
                  {"prompt [" + menu, "success [ PATH ==>  SUB" + menu, "prompt [ PATH ==>  SUB" + menu}},
             Case{sampleVolume(), "F3 \"NOWHERE\" RET",
                  {"prompt [" + menu, "error [" + menu, "prompt [** PATH NOT FOUND **" + menu}},
             Case{sampleVolume(), "F3 RET", {"prompt [" + menu, "prompt [" + menu}},
             Case{sampleVolume(), "F4 \"A.B -R\" RET",
                  {"prompt [" + menu, "success [" + menu, "prompt [** ATTRIBUTES MODIFIED **" + menu}},
             Case{sampleVolume(), "F4 \"A.B -D\" RET",
                  {"prompt [" + menu, "error [" + menu, "prompt [** NO ATTRIBUTES CHANGED **" + menu}},
             Case{sampleVolume(), "F4 RET",
                  {"prompt [" + menu, "error [" + menu, "prompt [** NO ATTRIBUTES CHANGED **" + menu}},
         })
        EXPECT_EQ(soundsHeard(c.image, c.keys), c.heard) << c.keys;
}

// Bytes of a name that a terminal or the console would act on reach the screen as the
// block view shows them, and the rest of the listing stays where it belongs.
TEST_P(DirectoryMode, ListsControlBytesInNamesAsCharacters) {
    // The first file added takes the first entry of the root, and this is the one whose name is
    // overwritten below.
    VolumeBuilder b(VolumeLayout::diskette1440k());
    b.addTextFile("", "ESC.TXT", "x");
    b.addTextFile("", "AFTER.TXT", "y");
    std::vector<std::uint8_t> image = b.image();
    // ESC E (clear screen), CSI 2 J, OSC 0 ; in the name; BEL, ESC c (reset) in the extension.
    const std::uint8_t name[11] = {0x1B, 'E', 0x9B, '2', 'J', 0x9D, '0', ';', 0x07, 0x1B, 'c'};
    // Sector 19 is where the root directory of this diskette begins, and the name is the first 11
    // bytes of an entry.
    std::copy(std::begin(name), std::end(name), image.begin() + 19 * 512);
    ProgramRun run = start(image, "F2");
    // The control bytes turn into dots: eight characters ".E.2J.0;", the dot between name and
    // extension, then "..c". The second entry must follow on the same row, which it would not if
    // ESC E had cleared the screen.
    EXPECT_EQ(run.row(0), "    .E.2J.0;...c [....A]      " + listed("AFTER   TXT", "....A"));
    EXPECT_EQ(run.row(1), "");
    EXPECT_EQ(run.row(24), "Press Any Key:");
    // The same listing with the plain name gives the number of rings to expect, whatever the
    // program rings by itself.
    ProgramRun plain = start(b.image(), "F2");
    EXPECT_EQ(run.machine->speaker.bells, plain.machine->speaker.bells) << "the BEL byte does not ring";
}

// The FAT tools' own account of a volume they made: the listing shows what mdir -a lists
// with the bits mattrib reports, and what KORVE then sets is what mattrib reads back, on a
// volume fsck.fat finds nothing wrong with.
class DirectoryModeOracle : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without the tools
        // reports a skip and not a failure.
        if (!requireTool("mkfs.fat") || !requireTool("mcopy") || !requireTool("mattrib") || !requireTool("mdir") ||
            !requireTool("mmd") || !requireTool("fsck.fat"))
            GTEST_SKIP() << "FAT tools not installed";
        image = (folder.path() / "disk.img").string();
        const std::string text = (folder.path() / "t.txt").string();
        writeWholeFile(text, {'d', 'a', 't', 'a'});
        const std::string i = " -i '" + image + "' ";
        // The commands are joined with &&, so the first that fails gives the status checked below.
        // The files end up with different bits: IO.SYS has R, H, S and A, SECRET.DAT has H,
        // LOCKED.TXT has R and A, README.TXT has none.
        const std::string commands =
            "mkfs.fat -C '" + image + "' 1440 >/dev/null && mmd" + i + "::/TOOLS ::/TOOLS/DEEP && mcopy" + i + "'" +
            text + "' ::/README.TXT && mcopy" + i + "'" + text + "' ::/IO.SYS && mcopy" + i + "'" + text +
            "' ::/SECRET.DAT && mcopy" + i + "'" + text + "' ::/TOOLS/RUN.EXE && mcopy" + i + "'" + text +
            "' ::/TOOLS/LOCKED.TXT && mattrib" + i + "+s +h +r ::/IO.SYS && mattrib" + i + "+h -a ::/SECRET.DAT && mattrib" +
            i + "+r ::/TOOLS/LOCKED.TXT && mattrib" + i + "-a ::/README.TXT";
        // A fatal failure here also keeps the test body from running on a half-made volume.
        ASSERT_EQ(runCommand(commands).status, 0);
    }

    std::vector<std::string> toolEntries(const std::string& folderPath) const { return mtoolsEntries(image, folderPath); }

    // The program works on a copy of the image in memory. The file on disk stays as the tools made
    // it until a test writes the bytes back.
    ProgramRun runOnImage(const std::string& keys) {
        ProgramRun run;
        run.withVolume(readWholeFile(image));
        EXPECT_TRUE(run.run("RET F2 " + keys));
        return run;
    }

    TempDir folder;
    std::string image;
};

TEST_F(DirectoryModeOracle, ListingShowsWhatMdirAndMattribReport) {
    const auto rootByTools = toolEntries("::");
    // The count is checked first, so that two empty lists cannot pass for agreement.
    ASSERT_EQ(rootByTools.size(), 4u) << "TOOLS, README.TXT, IO.SYS, SECRET.DAT";
    EXPECT_EQ(listedEntries(runOnImage("F2")), rootByTools);
    const auto toolsByTools = toolEntries("::/TOOLS");
    // The two dot entries, DEEP, RUN.EXE and LOCKED.TXT.
    ASSERT_EQ(toolsByTools.size(), 5u);
    EXPECT_EQ(toolsByTools[0], ".       .    [...D.]") << "mdir's dot entries read as KORVE's";
    EXPECT_EQ(listedEntries(runOnImage("F3 \"tools\" RET F2")), toolsByTools);
}

TEST_F(DirectoryModeOracle, AttributesSetInKorveAreWhatMattribReads) {
    // Three changes in one run, with a change of directory in between, so the later names are
    // looked up in TOOLS.
    ProgramRun run = runOnImage("F4 \"io.sys -a\" RET F3 \"TOOLS\" RET F4 \"LOCKED.TXT -HS\" RET F4 \"DEEP -R\" RET");
    EXPECT_EQ(run.row(24), "** ATTRIBUTES MODIFIED **");
    // The tools read the file, so the changed bytes must be written back before they are asked.
    writeWholeFile(image, volumeBytes(run));
    // IO.SYS had R, H, S and A; naming A alone clears the other three.
    EXPECT_EQ(mattribLetters(image, "::/IO.SYS"), "A");
    EXPECT_EQ(mattribLetters(image, "::/TOOLS/LOCKED.TXT"), "SH");
    EXPECT_EQ(mattribLetters(image, "::/TOOLS/DEEP"), "R");
    EXPECT_EQ(mattribLetters(image, "::/SECRET.DAT"), "H") << "what was not named stays";
    // With -n fsck.fat only looks and repairs nothing, so status 0 speaks for the volume as KORVE
    // left it.
    const auto check = runCommand("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    const auto deep = toolEntries("::/TOOLS");
    EXPECT_NE(std::find(deep.begin(), deep.end(), "DEEP    .    [R..D.]"), deep.end()) << "still a directory";
}

// A root of 17 entries ends 32 bytes into its second sector, and mkfs.fat begins the data
// area right after its first: the listing of SUB1 and a change of its file's bits must be
// SUB1's, not those of the directory one cluster further on.
TEST_F(DirectoryModeOracle, ARootThatEndsInsideASectorLeavesTheSubDirectoriesWhereMtoolsFindThem) {
    const std::string i = " -i '" + image + "' ";
    const std::string text = (folder.path() / "t.txt").string();
    // The image from SetUp is removed first, because mkfs.fat -C creates the file and does not
    // accept one that exists. 17 entries of 32 bytes are 544, one sector and 32 bytes. SUB1 and
    // SUB2 hold different names, so reading one for the other shows.
    ASSERT_EQ(runCommand("rm '" + image + "' && mkfs.fat -r 17 -C '" + image + "' 1440 >/dev/null && mmd" + i +
                         "::/SUB1 ::/SUB2 && mcopy" + i + "'" + text + "' ::/SUB1/ONE.TXT && mcopy" + i + "'" + text +
                         "' ::/SUB2/A.TXT")
                  .status,
              0);
    EXPECT_EQ(listedEntries(runOnImage("F3 \"SUB1\" RET F2")), toolEntries("::/SUB1"));

    // A.TXT exists in SUB2 alone. Finding it from SUB1 would mean that the wrong cluster was read.
    ProgramRun run = runOnImage("F3 \"SUB1\" RET F4 \"A.TXT -R\" RET");
    EXPECT_EQ(run.row(24), "** NO ATTRIBUTES CHANGED **") << "SUB1 holds no A.TXT";
    // Starts again from the image file, which the run before did not touch.
    run = runOnImage("F3 \"SUB1\" RET F4 \"ONE.TXT -R\" RET");
    EXPECT_EQ(run.row(24), "** ATTRIBUTES MODIFIED **");
    writeWholeFile(image, volumeBytes(run));
    EXPECT_EQ(mattribLetters(image, "::/SUB1/ONE.TXT"), "R");
    // The file in the neighbouring directory still has just the archive bit it got when it was
    // copied.
    EXPECT_EQ(mattribLetters(image, "::/SUB2/A.TXT"), "A");
    // Its contents are unchanged too, so the write did not land in its data.
    EXPECT_EQ(runCommand("mtype" + i + "::/SUB2/A.TXT").output, "data");
}

}  // namespace
}  // namespace korve::test
