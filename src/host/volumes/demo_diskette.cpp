// The built-in demo diskette: something for every mode to show. Files of one and of many
// clusters, a sub-directory, hidden, system and read-only files, and erased files whose
// data still lie in free clusters, ready to be brought back.
#include <string>

#include "host/volumes/volume_builder.h"

namespace korve::host {

namespace {

// Adjacent literals join into one string, so the text has no separators but its own CR LF pairs.
// The un-erase steps in it name files and a directory that demoDiskette() creates, so a rename
// there has to be made here too.
std::string readme() {
    return "KORVE DEMO DISKETTE\r\n"
           "===================\r\n"
           "\r\n"
           "This diskette lives in memory only: nothing you change here reaches\r\n"
           "a real disk, so try everything.\r\n"
           "\r\n"
           "  F2  Directory Mode   lists these files with their attribute bits.\r\n"
           "  F3  Sector Mode      shows the boot record, the FATs, the root\r\n"
           "                       directory and every data sector.\r\n"
           "  F4  File Mode        walks KORVE.DOC cluster by cluster.\r\n"
           "  F5  Un-Erase File    brings back RECIPES.TXT, LETTER.TXT,\r\n"
           "                       BETTER.TXT and LETTERS\\DRAFT.TXT.\r\n"
           "\r\n"
           "Erasing a file loses the first letter of its name. At the un-erase,\r\n"
           "type the name with the first letter it should get back: RECIPES.TXT.\r\n"
           "LETTER.TXT finds both erased ?ETTER.TXT files; the one you choose by\r\n"
           "its number comes back as LETTER.TXT, and BETTER.TXT then finds the\r\n"
           "other. A question mark in the name is not accepted. DRAFT.TXT lies\r\n"
           "in LETTERS: answer Y to the sub-directory question, type LETTERS,\r\n"
           "then DRAFT.TXT.\r\n";
}

// A manual long enough to span many clusters, in numbered chapters.
std::string manual() {
    // The order here sets the chapter numbers. Each entry adds a little over 400 bytes, so the
    // twelve make a file of about 5,000 bytes, which needs about ten 512-byte sectors.
    static const char* const topics[] = {
        "the boot record", "the file allocation table", "the root directory", "sub-directories",
        "clusters and chains", "erased files", "attribute bits", "sector numbers",
        "the block view", "searching", "printing a listing", "changing drives",
    };
    std::string text = "THE KORVE HANDBOOK\r\n\r\n";
    int chapter = 1;
    for (const char* topic : topics) {
        // The number is used before it is raised: "the boot record" becomes Chapter 1 and
        // "changing drives" Chapter 12.
        text += "Chapter " + std::to_string(chapter++) + ": " + topic + "\r\n\r\n";
        // The topic is wrapped in std::string because a literal and a char pointer cannot be
        // joined with +.
        text += "A FAT volume is a row of sectors. This chapter is about " + std::string(topic) +
                ". Read it with the editor in ASCII display, or look at the same bytes\r\n"
                "in hexadecimal: every character here is one byte of the cluster you\r\n"
                "are looking at, and the chain of clusters in the FAT says which\r\n"
                "cluster comes next. Change a byte, write it back, and the file\r\n"
                "changes with it. Be careful: there is no undo.\r\n\r\n";
    }
    text += "End of the handbook.\r\n";
    return text;
}

// Six dishes of about 210 bytes each give roughly 1,290 bytes, more than two 512-byte sectors
// hold, so bringing this file back takes more than finding its first sector.
std::string recipes() {
    std::string text = "FAVOURITE RECIPES\r\n\r\n";
    static const char* const dishes[] = {"Pancakes", "Lentil soup", "Apple pie", "Bread", "Risotto", "Chili"};
    for (const char* dish : dishes) {
        text += std::string(dish) + "\r\n";
        text += "  Take what the pantry offers, mix it in a large bowl, and let it\r\n"
                "  rest while the oven warms. Taste, season, and taste again. Serve\r\n"
                "  it warm to friends who do not ask what happened to the disk.\r\n\r\n";
    }
    return text;
}

// Twelve entries, the bound included, come to well over 1,024 bytes, so the file in the
// sub-directory also needs several 512-byte sectors.
std::string minutes() {
    std::string text = "MINUTES OF THE VORNA USERS' GROUP\r\n\r\n";
    for (int meeting = 1; meeting <= 12; ++meeting) {
        text += "Meeting " + std::to_string(meeting) +
                ": the members looked at a damaged diskette, found the lost\r\n"
                "chain in the FAT, and agreed to make backups before editing sectors.\r\n";
    }
    return text;
}

std::vector<std::uint8_t> everyByte() {
    std::vector<std::uint8_t> bytes(512);
    // The cast keeps the low eight bits, so the values run from 00 to FF twice: index 255 gives
    // FF, 256 gives 00 again and 511 gives FF.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

}  // namespace

// Builds the image from scratch at each call and returns it by value. The layout is filled in
// before the builder is made from it, then live files, the sub-directory and erased files follow
// in that order.
std::vector<std::uint8_t> demoDiskette() {
    VolumeLayout layout = VolumeLayout::diskette1440k();
    layout.systemName = "KORVE1.0";
    layout.volumeLabel = "KORVE DEMO";
    VolumeBuilder demo(layout);

    // These are the attribute bits of a FAT directory entry, combined with |: hidden, system and
    // read-only give 0x07, archive with hidden 0x22.
    constexpr std::uint8_t archive = 0x20, readOnly = 0x01, hidden = 0x02, system = 0x04;

    demo.addTextFile("", "README.TXT", readme());
    demo.addTextFile("", "KORVE.DOC", manual());
    demo.addTextFile("", "KORVEDOS.SYS", "KORVE system file: hidden, system and read-only.\r\n",
                     readOnly | hidden | system);
    demo.addTextFile("", "SECRET.TXT", "You found the hidden file. Directory mode shows its H bit.\r\n",
                     archive | hidden);
    demo.addTextFile("", "CONFIG.SYS", "FILES=20\r\nBUFFERS=15\r\n", archive | system);
    demo.addTextFile("", "RULES.TXT", "Rule 1: make a backup.\r\nRule 2: see rule 1.\r\n", archive | readOnly);
    // Raw bytes go in through addFile, as everyByte() returns a vector and not text.
    demo.addFile("", "BYTES.BIN", everyByte());
    demo.addTextFile("", "EMPTY.TXT", "");

    // Set ahead of LETTERS and its two live files, and changed again before the erased ones; the
    // files above are added before either call.
    demo.setTimestamp({1989, 9, 1, 9, 30, 0});
    // The directory is made before the files that name it as their parent.
    demo.addDirectory("", "LETTERS");
    demo.addTextFile("LETTERS", "MEMO.TXT", "Memo: the demo diskette is ready for testing.\r\n");
    demo.addTextFile("LETTERS", "MINUTES.TXT", minutes());

    // Erased last, so that nothing written after them takes their clusters.
    demo.setTimestamp({1989, 10, 31, 23, 58, 0});
    demo.addErasedTextFile("", "RECIPES.TXT", recipes());
    demo.addErasedTextFile("", "LETTER.TXT",
                           "Dear friend,\r\n\r\nthis letter was erased, but its data are still on the disk.\r\n"
                           "Un-erase asks for the name and finds LETTER.TXT and BETTER.TXT alike.\r\n");
    // This name and LETTER.TXT differ only in the first letter, the one erasing loses, so both are
    // left as ?ETTER.TXT. The choice by number that readme() describes depends on that match.
    demo.addErasedTextFile("", "BETTER.TXT", "A better letter, erased as well.\r\n");
    demo.addErasedTextFile("LETTERS", "DRAFT.TXT", "Draft of a letter, erased from the LETTERS directory.\r\n");
    return demo.image();
}

}  // namespace korve::host
