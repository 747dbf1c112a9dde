/*
 * Plays a queue of key words and actions to the editor, which works on a volume held in memory.
 * The constructor mounts the image and queues the banner's RET; later calls append to the same
 * queue, so the order of calls is the order of play. A run builds the Program, goes through
 * start-up and enters the editor, and each wait for a key takes the next one from the queue. An
 * empty queue throws platform::Terminated, which unwinds out of the editor and is caught in run().
 */
#include "editor/editor_rig.h"

#include <gtest/gtest.h>

#include "disk/transfers.h"
#include "editor/editor.h"
#include "host/frontend/headless_frontend.h"
#include "host/frontend/keymap.h"
#include "host/frontend/orvex_console.h"
#include "host/volumes/volume_builder.h"

namespace korve::test {

void KeyFeeder::idle(platform::Machine& machine, platform::WaitingFor reason) {
    if (reason == platform::WaitingFor::Key && machine.keyboard.empty()) {
        while (!script.empty() && std::holds_alternative<Action>(script.front())) {
            const Action action = std::get<Action>(script.front());
            // Taken off the queue before it runs, so an action that looks at the script or adds to
            // it does not find itself there.
            script.pop_front();
            action(machine);
        }
        // Checked after the actions, so those queued behind the last key still run.
        if (script.empty()) throw platform::Terminated{};
        machine.pushKey(std::get<std::uint16_t>(script.front()));
        script.pop_front();
    }
    // Also reached when the wait is not for a key, so the machine's time goes on then too.
    machine.timerTick();
}

std::vector<std::uint8_t> EditorRun::fixtureVolume() {
    host::VolumeLayout layout;
    layout.sectorsPerCluster = 4;
    layout.rootEntries = 64;
    layout.totalSectors = 400;
    layout.mediaDescriptor = 0xF8;
    host::VolumeBuilder builder(layout);
    // Three clusters of 2048 bytes, numbers 2 to 4, which is why the numbered sectors start at
    // cluster 5.
    std::vector<std::uint8_t> counting(6144);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    builder.addFile("", "COUNT.BIN", counting);
    std::vector<std::uint8_t> image = builder.image();
    // Every sector after the file's holds its number in its first two bytes, and the
    // volume's last sector ends in EEh.
    for (std::size_t s = builder.clusterToSector(5); s < layout.totalSectors; ++s) {
        image[s * 512] = static_cast<std::uint8_t>(s & 0xFF);
        image[s * 512 + 1] = static_cast<std::uint8_t>(s >> 8);
    }
    image[layout.totalSectors * 512 - 1] = 0xEE;
    return image;
}

EditorRun::EditorRun(platform::MachineKind kind, std::vector<std::uint8_t> image)
    : kind(kind), machine(host::makeMachine({.kind = kind})) {
    auto memory = std::make_unique<platform::MemoryVolume>(std::move(image));
    // Taken before the move below hands ownership to the machine.
    volume = memory.get();
    EXPECT_EQ(machine->mount(0, std::move(memory), "fixture", false), std::nullopt);
    machine->attachHost(&feeder);
    keys("RET");  // the banner's
}

EditorRun& EditorRun::keys(const std::string& script) {
    auto parsed = host::parseKeyScript(script);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << "bad key script: " << *error;
        return *this;
    }
    for (const host::ScriptKey& key : std::get<host::KeyScript>(parsed)) {
        // A key with no word on this kind of machine is left out without a failure.
        if (auto word = host::keyWordFor(key.key, kind)) feeder.script.emplace_back(*word);
    }
    return *this;
}

EditorRun& EditorRun::code(std::uint16_t keyWord) {
    feeder.script.emplace_back(keyWord);
    return *this;
}

EditorRun& EditorRun::then(KeyFeeder::Action action) {
    feeder.script.emplace_back(std::move(action));
    return *this;
}

bool EditorRun::run(const std::function<MenuEntry(Program&)>& editor) {
    program = std::make_unique<Program>(machine->services());
    try {
        startUp(*program);
        static_cast<void>(editor(*program));
        leftWithF9 = true;
        return true;
    } catch (const platform::Terminated&) {
        // Running out of keys counts as a good end only if the program did not terminate by
        // itself, which terminateCount would show.
        return feeder.script.empty() && machine->terminateCount == 0;
    }
}

bool EditorRun::runSectorMode() {
    return run([](Program& p) {
        p.editor.editorMode = EditorMode::SectorMode;
        return enterSectorMode(p);
    });
}

bool EditorRun::runFileMode(const std::vector<std::uint16_t>& chain) {
    return run([&chain](Program& p) {
        p.editor.editorMode = EditorMode::FileMode;
        for (std::size_t i = 0; i < chain.size(); ++i) p.clusterList.set(i, chain[i]);
        // The end value must match the FAT's width for the list to end there.
        p.clusterList.set(chain.size(), p.geometry.fat16 ? 0xFFFF : 0x0FFF);
        p.position.chainIndex = 0;
        // The chain must not be empty, and readCluster needs the cluster set first.
        p.position.currentCluster = chain.front();
        readCluster(p);
        p.position.blockPointer = 0;
        return runEditor(p);
    });
}

std::string EditorRun::row(int number) const {
    std::string text = machine->screen.rowText(number);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

int EditorRun::errorSounds() const {
    // A PC's error sound opens with a tone of divisor 2000h, an Orvex's is 32 clicks.
    int count = 0;
    for (const platform::SoundEvent& event : feeder.sounds) {
        if (kind == platform::MachineKind::PcCompatible && event.kind == platform::SoundEvent::Kind::ToneOn &&
            event.divisor == 0x2000)
            ++count;
        if (kind == platform::MachineKind::Orvex && event.kind == platform::SoundEvent::Kind::Click) ++count;
    }
    // 64 clicks make 2 errors; a remainder below 32 is dropped.
    return kind == platform::MachineKind::Orvex ? count / 32 : count;
}

}  // namespace korve::test
