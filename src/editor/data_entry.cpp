// Data keys typed over the pointed byte: two hex digits make a byte in Hex display, each key
// is a byte in Ascii display. The pointer then moves on inside the displayed block.
#include "console/numbers.h"
#include "console/sound.h"
#include "editor/editor.h"
#include "editor/unit.h"

namespace korve {

namespace {

// Past the block's last byte the pointer comes back to its first: entry never changes the
// displayed block, so the rows are not redrawn.
void advance(Program& p) {
    DiskPosition& at = p.position;
    if (offsetInBlock(p) != blockSize - 1)
        at.blockPointer = static_cast<std::uint16_t>(at.blockPointer + 1);
    else
        at.blockPointer = blockStart(p);
    markPointer(p);
}

void finishByte(Program& p) {
    unmarkPointer(p);
    p.editor.highNibbleNext = true;
    advance(p);
}

}  // namespace

void enterData(Program& p, KeyCode key) {
    const std::uint8_t character = characterOf(key);
    std::uint8_t& byte = p.sectorBuffer[p.position.blockPointer];
    if (p.editor.displayMode == DisplayMode::Ascii) {
        byte = character;
        return finishByte(p);
    }
    if (!isHexDigit(character)) {
        // A pending low nibble stays pending.
        errorSound(p);
        return markPointer(p);
    }
    const std::uint8_t value = hexDigitValue(character);
    if (p.editor.highNibbleNext) {
        byte = static_cast<std::uint8_t>((byte & 0x0F) | (value << 4));
        p.editor.highNibbleNext = false;
        return markPointer(p);
    }
    byte = static_cast<std::uint8_t>((byte & 0xF0) | value);
    finishByte(p);
}

}  // namespace korve
