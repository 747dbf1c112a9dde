// The editor's search over a whole 65535-sector volume, headless on the emulated machine
// (the program's own transfers, checkBreak for every sector and line 23 whenever the screen
// is shown), against a plain memmem over the same bytes in memory, measured in the same run.
// The ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/sound.h"
#include "disk/geometry.h"
#include "disk/transfers.h"
#include "editor/editor.h"
#include "host/frontend/headless_frontend.h"
#include "host/frontend/orvex_console.h"
#include "host/volumes/volume_builder.h"
#include "platform/machine.h"
#include "program.h"

namespace {

using namespace korve;

constexpr std::size_t sectorSize = 512;
const std::string absent = "\x01KORVE\x02\x03";
const std::string atEnd = "THE END.";

// A full FAT16 volume of 65535 sectors whose data area holds pseudo-random bytes (the
// pattern's first byte turns up about every 256 bytes), with one occurrence of `atEnd` in
// the last bytes of the last sector.
const std::vector<std::uint8_t>& volumeBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        host::VolumeBuilder builder(host::VolumeLayout::fat16Volume(65535));
        std::vector<std::uint8_t> image = builder.image();
        std::uint32_t state = 0x12345678;
        for (std::size_t i = std::size_t{builder.firstDataSector()} * sectorSize; i < image.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            image[i] = static_cast<std::uint8_t>(state >> 24);
        }
        std::memcpy(image.data() + image.size() - atEnd.size(), atEnd.data(), atEnd.size());
        return image;
    }();
    return bytes;
}

// A host that shows the screen once every `interval` polls, as the terminal frontend shows a
// frame of busy work every few milliseconds: it raises the vertical retrace for one poll.
class FramingHost final : public platform::MachineHost {
public:
    explicit FramingHost(std::uint32_t interval) : interval_(interval) {}
    void poll(platform::Machine& machine) override { machine.verticalRetrace = ++polls_ % interval_ == 0; }

private:
    std::uint32_t interval_;
    std::uint32_t polls_ = 0;
};

// A run of the program in sector mode on the volume, headless, with nothing typed: the
// search is called as F7 calls it. On an Orvex the screen goes through the console
// firmware's stand-in instead of the program's own emulator. With a frame interval the
// screen is shown every that many sectors; without, only at the end, as in a --script run.
struct SectorModeRun {
    explicit SectorModeRun(MachineFamily family, std::uint32_t frameInterval = 0)
        : machine(host::makeMachine({.kind = family == MachineFamily::Orvex ? platform::MachineKind::Orvex
                                                                            : platform::MachineKind::PcCompatible})),
          frontend(host::KeyScript{}),
          framing(frameInterval == 0 ? 1 : frameInterval) {
        if (frameInterval == 0)
            machine->attachHost(&frontend);
        else
            machine->attachHost(&framing);
        machine->mount(0, std::make_unique<platform::MemoryVolume>(volumeBytes()), "bench.img", true);
        program = std::make_unique<Program>(machine->services());
        Program& p = *program;
        // The program's own block shrunk as start-up shrinks it: the rest of memory is there
        // for the blocks it allocates, the search's among them.
        p.sys.dos.resizeMemoryBlock(0x999);
        p.machineFamily = family;
        fat.resize(fatBufferSize);
        p.fatBuffer = fat;
        installTimerHook(p);
        loadGeometry(p);
        p.editor.editorMode = EditorMode::SectorMode;
        drawEditorScreen(p);
    }

    // From sector 0, offset 0, as after F8 0; true when the search found the pattern.
    bool search(const std::string& pattern) {
        Program& p = *program;
        std::memcpy(p.editor.searchPattern.data(), pattern.data(), pattern.size());
        p.editor.patternLength = static_cast<std::uint8_t>(pattern.size());
        p.editor.patternSet = true;
        p.position.currentSector = 0;
        readSector(p);
        p.position.blockPointer = 0;
        searchAgain(p);
        return p.position.currentSector != 0;
    }

    std::unique_ptr<platform::Machine> machine;
    host::HeadlessFrontend frontend;
    FramingHost framing;
    std::vector<std::uint8_t> fat;
    std::unique_ptr<Program> program;
};

void search(benchmark::State& state, MachineFamily family, const std::string& pattern, bool expected,
            std::uint32_t frameInterval = 0) {
    SectorModeRun run(family, frameInterval);
    for (auto _ : state) {
        const bool found = run.search(pattern);
        if (found != expected) state.SkipWithError("the search gave the wrong result");
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(volumeBytes().size()));
}

void programSearch(benchmark::State& state, const std::string& pattern, bool expected) {
    search(state, MachineFamily::PcCompatible, pattern, expected);
}

void orvexSearch(benchmark::State& state, const std::string& pattern, bool expected) {
    search(state, MachineFamily::Orvex, pattern, expected);
}

// Line 23 seen every 256 sectors: far more often than a terminal's frames come at this speed.
void framedSearch(benchmark::State& state, const std::string& pattern, bool expected) {
    search(state, MachineFamily::PcCompatible, pattern, expected, 256);
}

void plainMemmem(benchmark::State& state, const std::string& pattern, bool expected) {
    const std::vector<std::uint8_t>& bytes = volumeBytes();
    for (auto _ : state) {
        const void* hit = memmem(bytes.data(), bytes.size(), pattern.data(), pattern.size());
        if ((hit != nullptr) != expected) state.SkipWithError("memmem gave the wrong result");
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK_CAPTURE(programSearch, absent, absent, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plainMemmem, absent, absent, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(programSearch, atEnd, atEnd, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plainMemmem, atEnd, atEnd, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(orvexSearch, absent, absent, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framedSearch, absent, absent, false)->Unit(benchmark::kMillisecond);

// The console report, and after it each program search's time as a multiple of memmem's:
// of the medians when the runs are repeated (--benchmark_repetitions=9, best with
// --benchmark_enable_random_interleaving=true on a busy machine), else of the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.str();
            if (median) {
                times_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const struct {
            const char* search;
            const char* family;
        } searches[] = {{"programSearch", "PC"}, {"orvexSearch", "Orvex"}, {"framedSearch", "PC, seen every 256"}};
        for (const auto& s : searches) {
            for (const char* name : {"absent", "atEnd"}) {
                const auto program = times_.find(std::string(s.search) + "/" + name);
                const auto reference = times_.find(std::string("plainMemmem/") + name);
                if (program == times_.end() || reference == times_.end() || reference->second <= 0) continue;
                std::printf("search %-6s (%s): the program takes %.1f times as long as memmem\n", name, s.family,
                            program->second / reference->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
