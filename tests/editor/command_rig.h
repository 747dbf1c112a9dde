// The editor's commands called one at a time on a fresh program: a volume on drive A: with
// its geometry loaded, keys typed ahead from a script, and what reached the speaker and the
// printer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "disk/disk_fixture.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "host/frontend/headless_frontend.h"
#include "host/frontend/keymap.h"
#include "platform/machine.h"
#include "program.h"
#include "support/screen_rig.h"

namespace korve::test {

// What the speaker played, one word per sound, told apart by each sound's first tone.
inline std::vector<std::string> soundsOf(const std::deque<platform::Tone>& tones) {
    std::vector<std::string> sounds;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        switch (tones[i].divisor) {
        case 0x2000: sounds.push_back("error"); break;
        case 4560: sounds.push_back("success"); break;
        case 898: sounds.push_back("prompt"); break;
        default: break;
        }
    }
    return sounds;
}

class CommandRig : public DiskTest {
protected:
    CommandRig() {
        machine.attachHost(&host);
        p.clusterList.attach(clusterBlock);
    }

    // Drive A: with its geometry loaded.
    platform::MemoryVolume& load(std::vector<std::uint8_t> bytes) {
        platform::MemoryVolume& volume = mount(std::move(bytes));
        loadGeometry(p);
        return volume;
    }

    // Keys of a key script, waiting in the keyboard buffer for the command to read them.
    void type(const std::string& script) {
        auto keys = host::parseKeyScript(script);
        ASSERT_TRUE(std::holds_alternative<host::KeyScript>(keys)) << std::get<std::string>(keys);
        for (const auto& key : std::get<host::KeyScript>(keys)) {
            const auto word = host::keyWordFor(key.key, machine.kind());
            ASSERT_TRUE(word.has_value());
            ASSERT_TRUE(machine.pushKey(*word)) << "more keys than the keyboard buffer holds";
        }
    }

    // The sounds played from now on, by the next call of sounds().
    void forgetSounds() { machine.speaker.tones.clear(); }
    std::vector<std::string> sounds() const { return soundsOf(machine.speaker.tones); }

    // A sector-mode program in file mode on a chain the test lays out.
    void fileModeOn(const std::vector<std::uint16_t>& chain, std::uint16_t endMark) {
        p.editor.editorMode = EditorMode::FileMode;
        for (std::size_t i = 0; i < chain.size(); ++i) p.clusterList.set(i, chain[i]);
        p.clusterList.set(chain.size(), endMark);
    }

    RecordingHost host;
    std::vector<std::uint8_t> clusterBlock = std::vector<std::uint8_t>(clusterListSize);
};

}  // namespace korve::test
