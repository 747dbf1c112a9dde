/*
 * Formats an image, copies in one live file and a folder tree, erases the tree with mtools, and
 * keeps the list of what was there for comparison with a recovery. A missing tool gives null,
 * while a failed format or copy throws, so a half-filled volume is not returned.
 */
#include "support/erased_tree.h"

#include <stdexcept>

namespace korve::test {

std::unique_ptr<ErasedTree> ErasedTree::make(const TreeShape& shape) {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdeltree"})
        if (!requireTool(tool)) return nullptr;
    auto tree = std::make_unique<ErasedTree>();
    if (!tree->formatted(shape.mkfs, shape.kilobytes, shape.fillerMegabytes))
        throw std::runtime_error(std::string("mkfs.fat ") + shape.mkfs + " made no image");
    const std::string mtools = " -i " + tree->quoted() + " ";
    auto copy = [&](const std::vector<std::uint8_t>& data, const std::string& path) {
        if (!tree->copyIn(data, "::/" + path, treeFileTime)) throw std::runtime_error("mcopy did not copy " + path);
    };
    copy(patterned(3000, 1), "KEEP.TXT");

    const std::string longest = nameOf210Characters("A rather long name of many words");
    // The loop below works in this order, so a folder must stand before its contents. The accented
    // name is split before "e.txt" because the escape \xA9 would otherwise take the e as another
    // hex digit.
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
            runOrThrow("mmd" + mtools + "'::/" + file.path + "'");
        else
            copy(file.data, file.path);
    }
    runOrThrow("mdeltree" + mtools + "'::/Trip 2019'");
    // KEEP.TXT is left out, as it was not erased.
    tree->files = made;
    return tree;
}

}  // namespace korve::test
