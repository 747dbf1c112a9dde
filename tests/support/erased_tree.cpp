#include "support/erased_tree.h"

#include <stdexcept>

#include "support/fat_oracle.h"
#include "support/hollow_file.h"
#include "support/wide_image.h"

namespace korve::test {

namespace {

void run(const std::string& command) {
    const CommandResult result = runCommand(command + " 2>&1");
    if (result.status != 0) throw std::runtime_error(command + ": " + result.output);
}

}  // namespace

std::unique_ptr<ErasedTree> ErasedTree::make(const TreeShape& shape) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdeltree"})
        if (!requireTool(tool)) return nullptr;
    auto tree = std::make_unique<ErasedTree>();
    const std::string mtools = " -i " + tree->quoted() + " ";
    run("mkfs.fat " + std::string(shape.mkfs) + " -C " + tree->quoted() + " " + std::to_string(shape.kilobytes));
    if (shape.fillerMegabytes != 0)
        addHollowFile(tree->image(), "FILLER.BIN", std::uint64_t{shape.fillerMegabytes} << 20);
    const std::string source = (tree->folder().path() / "source").string();
    // mcopy -m gives each file the time of its source.
    auto copy = [&](const std::vector<std::uint8_t>& data, const std::string& path) {
        writeWholeFile(source, data);
        run("touch -d '" + std::string(treeFileTime) + "' '" + source + "'");
        run("mcopy -m" + mtools + "'" + source + "' '::/" + path + "'");
    };
    copy(patterned(3000, 1), "KEEP.TXT");

    std::string longest = "A rather long name of many words";
    while (longest.size() < 206) longest += " and more words";
    longest = longest.substr(0, 206) + ".txt";
    const std::vector<TreeFile> made{
        {"Trip 2019", {}, true},
        {"Trip 2019/Holiday photos day one.jpg", patterned(7000, 2)},
        {"Trip 2019/Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e.txt", patterned(700, 3)},
        {"Trip 2019/Nested folder", {}, true},
        {"Trip 2019/Nested folder/" + longest, patterned(4100, 4)},
        {"Trip 2019/Nested folder/small.txt", patterned(64, 5)},
        {"Trip 2019/Nested folder/Deeper", {}, true},
        {"Trip 2019/Nested folder/Deeper/Deepest file.bin", patterned(40000, 6)},
        {"Trip 2019/Empty file.txt", {}},
        {"Trip 2019/Thirteen char", patterned(5000, 7)},
        {"Trip 2019/\xCE\xA9", patterned(1, 8)},
    };
    for (const TreeFile& file : made) {
        if (file.isDirectory)
            run("mmd" + mtools + "'::/" + file.path + "'");
        else
            copy(file.data, file.path);
    }
    run("mdeltree" + mtools + "'::/Trip 2019'");
    tree->files = made;
    return tree;
}

}  // namespace korve::test
