// The blocks group: blocks as a host runs them on its audio thread, under
// the host set-ups a host may choose (block sizes, a change of block size,
// sample rates), what the library calls through its imports per block, the
// worst single block and the share of a block's time it takes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Group.h"
#include "ImportWatcher.h"
#include "PageHeap.h"
#include "RealTimeFindings.h"
#include "RealTimeWatch.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {

namespace {

// One host set-up for blocks: the sample rate and block size an object is
// opened with, and, for a change of block size, the block size of a second,
// fresh object made after the first is closed.
struct BlockSetUp {
    const char* name;  // the check's name in the group
    float sample_rate;   // 0: the run's
    int32_t block_size;  // 0: the run's
    int32_t second_block_size;
    int blocks;
    const char* what;
};

// Runs an object under one set-up: a change on every input, then blocks with
// signals in the input buffers; "" when nothing a host suffers happened.
std::string RunSetUp(Group& group, int32_t number, const BlockSetUp& set_up, std::string* seen) {
    CheckSink& sink = group.sink;
    const float rate = set_up.sample_rate != 0 ? set_up.sample_rate : group.options.sample_rate;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.0f Hz", static_cast<double>(rate));
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    auto samples = [](int32_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); };
    // A change of block size is met as a host meets one: it closes the object
    // and makes a fresh one that gets the new size before its open. The
    // interface sends the block size before open, and the pin buffers an
    // object asks for at open are of that size; a second open of one object
    // is left to each module, so the block size never changes under a
    // running object.
    std::vector<int32_t> sizes = {set_up.block_size != 0 ? set_up.block_size : group.options.block_size};
    if (set_up.second_block_size != 0) {
        sizes.push_back(set_up.second_block_size);
    }
    std::string what;
    size_t idle = 0;
    for (const int32_t size : sizes) {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            return "makeModule made no processing object";
        }
        sink.Running(Module(number) + "set up at " + rate_text + ", block size " + std::to_string(size) +
                     ", and open");
        object.SetUp(rate, size);
        object.Describe();
        object.Open(group.options.pins);
        host.Clear();
        for (const Pin& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                sink.Running(Module(number) + "a change on pin " + PinName(pin) + " at " + rate_text);
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        for (int block = 0; block < set_up.blocks && object.block_problem.empty(); ++block) {
            // Each block named: a crash or a stall names the one it was in.
            sink.Running(Module(number) + "block " + std::to_string(block) + " of " + samples(size) + " at " +
                         rate_text);
            object.Block(4 * (block % 4));
        }
        what += (what.empty() ? "" : ", then closed and a fresh object with ") + std::to_string(set_up.blocks) +
                " blocks of " + samples(size);
        idle += host.Count(HOST_PROCESS_IDLE);
        std::string wrong = host.buffer_problem;
        if (wrong.empty()) {
            wrong = object.block_problem;
        }
        if (wrong.empty()) {
            wrong = WrongStatuses(host, object);
        }
        if (!wrong.empty()) {
            *seen = what + " at " + rate_text;
            return wrong;
        }
    }
    *seen = what + " at " + rate_text + "; " +
            (idle == 0 ? std::string("it works per block (no PROCESS_IDLE)") : std::to_string(idle) + " PROCESS_IDLE");
    return "";
}

// The host set-ups of the blocks group, a check each.
const BlockSetUp kSetUps[] = {
    {"run", 0, 0, 0, 256,
     "256 blocks with signals in the input buffers: no write outside a buffer or into an input buffer, statuses at "
     "the clock"},
    {"block-size-1", 0, 1, 0, 256, "the same with block size 1"},
    {"block-size-64", 0, 64, 0, 64, "the same with block size 64"},
    {"block-size-4096", 0, 4096, 0, 16, "the same with block size 4096"},
    {"block-size-change", 0, 4096, 64, 16, "block size 4096, closed, then a fresh object with block size 64 before its open"},
    {"sample-rate-44100", 44100.0f, 0, 0, 32, "changes and blocks at 44100 Hz"},
    {"sample-rate-48000", 48000.0f, 0, 0, 32, "changes and blocks at 48000 Hz"},
    {"sample-rate-96000", 96000.0f, 0, 0, 32, "changes and blocks at 96000 Hz"},
    {"sample-rate-192000", 192000.0f, 0, 0, 32, "changes and blocks at 192000 Hz"},
};

// The set-up the running check names.
void SetUpCheck(Group& group, int32_t number) {
    const std::string name = group.Name();
    const BlockSetUp* set_up = std::find_if(std::begin(kSetUps), std::end(kSetUps),
                                            [&](const BlockSetUp& candidate) { return name == candidate.name; });
    std::string seen;
    const std::string wrong = RunSetUp(group, number, *set_up, &seen);
    group.sink.Expect(wrong.empty(), Module(number) + (wrong.empty() ? seen : wrong + "; " + seen));
}

// Blocks an object may use to set up what it needs lazily, before its block
// path is held to the real-time rules.
constexpr int kWarmUpBlocks = 2;

// What the library calls through its imports in each block, and the worst
// single block: 256 blocks of the run's set-up after a change on every input
// and the warm-up blocks. A block over the limit fails when it was the
// library's doing: it waited, or the same block was as slow again in each
// replay of the 256 blocks on the same object.
struct BlockRun {
    static constexpr int kBlocks = 256;
    Group& group;
    int32_t number;
    CheckHost host;
    CheckedObject object;
    TextStore store;
    bool made = false;
    std::string not_ready;
    std::optional<ImportWatcher> imports;
    std::optional<RealTimeWatch> path;

    BlockRun(Group& group, int32_t number) : group(group), number(number), object(*group.library, number, host) {
        if (!Ready(group, number, object, &not_ready)) {
            return;
        }
        made = true;
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        for (const Pin& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        host.recording = false;
        for (int block = 0; block < kWarmUpBlocks; ++block) {
            group.sink.Running(Module(number) + "warm-up block " + std::to_string(block));
            object.Block(4 * (block % 4));
        }
        imports.emplace(group.library->Handle());
        path.emplace(*imports, kBlocks);
        Run(*path, "");
    }
    void Run(RealTimeWatch& watch, const char* again) {
        const PageHeapPause on_the_real_heap;
        for (int block = 0; block < kBlocks && object.block_problem.empty(); ++block) {
            group.sink.Running(Module(number) + "block " + std::to_string(kWarmUpBlocks + block) +
                               ", its imports counted and timed" + again);
            watch.Begin();
            object.Block(4 * (block % 4));
            watch.End("block " + std::to_string(kWarmUpBlocks + block));
        }
    }
};

void BlockRealTime(Group& group, int32_t number) {
    BlockRun& run = group.Shared<BlockRun>(number);
    if (!run.made) {
        group.sink.Fail(run.not_ready);
        return;
    }
    const std::string findings = Findings(*run.path);
    group.sink.Expect(findings.empty(), Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
                                                           "creation in " + std::to_string(run.path->Steps()) +
                                                               " blocks after " + std::to_string(kWarmUpBlocks) +
                                                               " to warm up; " + OtherCalls(*run.path)
                                                         : "expected no allocation, lock, wait, I/O or new thread in a "
                                                           "block after the first " +
                                                               std::to_string(kWarmUpBlocks) + "; " + findings));
}

void BlockWorstTime(Group& group, int32_t number) {
    BlockRun& run = group.Shared<BlockRun>(number);
    if (!run.made) {
        group.sink.Fail(run.not_ready);
        return;
    }
    const std::vector<size_t> stalls = Stalls(*run.path);
    char took[48] = "";
    if (!stalls.empty()) {
        std::snprintf(took, sizeof took, "%.1f ms", run.path->Milliseconds(stalls.front()));
    }
    group.sink.Expect(stalls.empty(),
                      Module(number) + (stalls.empty() ? "no block over 10 ms of the library's own time; " +
                                                             Times(*run.path) + " over " +
                                                             std::to_string(run.path->Steps()) + " blocks" +
                                                             Preempted(*run.path, "blocks")
                                                       : std::to_string(stalls.size()) +
                                                             " block(s) over 10 ms, the first " + took + " at block " +
                                                             std::to_string(kWarmUpBlocks + stalls.front()) + ": " +
                                                             StallCause(*run.path, stalls.front()) + "; " +
                                                             Times(*run.path)));
}

// A block has block size / sample rate of real time; a module that spends
// more than half of it on average leaves the host too little for the rest of
// its patch. Timed at the checker's block sizes and sample rates, on a fresh
// object each, the process routine alone (no buffer checks in between), in
// the library's own time, the best of a few runs.
void BlockBudget(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const PageHeapPause on_the_real_heap;
    const ImportWatcher imports(group.library->Handle());
    const float run_rate = group.options.sample_rate;
    const int32_t run_size = group.options.block_size;
    std::vector<std::pair<float, int32_t>> set_ups = {{run_rate, run_size}, {run_rate, 1}, {run_rate, 64},
                                                      {run_rate, 4096}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        set_ups.push_back({rate, run_size});
    }
    std::string wrong;
    std::string tightest;
    double tightest_share = -1;
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    for (const auto& [rate, size] : set_ups) {
        CheckHost host;
        host.recording = false;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            sink.Fail(Module(number) + "makeModule made no processing object");
            return;
        }
        char where[64];
        std::snprintf(where, sizeof where, "block size %d at %.0f Hz", static_cast<int>(size), static_cast<double>(rate));
        sink.Running(Module(number) + "blocks timed, " + where);
        object.SetUp(rate, size);
        object.Describe();
        object.Open(group.options.pins);
        for (const Pin& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        for (int block = 0; block < kWarmUpBlocks; ++block) {
            object.Block();
        }
        const double budget_us = 1e6 * static_cast<double>(std::max(size, 1)) / static_cast<double>(rate);
        // About 20 ms of audio per run, at least 8 blocks.
        const int blocks = std::max(8, static_cast<int>(20000.0 / budget_us));
        const void* process = reinterpret_cast<const void*>(object.record->process_entry);
        const uint32_t processed = Word(object.record->object);
        // The library's own time of each run (its CPU time, or the wall time
        // if it waited anywhere), so that a busy machine cannot move it.
        double best_us = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            RealTimeWatch run(imports, 1);
            run.Begin();
            for (int block = 0; block < blocks; ++block) {
                Call(process, {processed}, {"process_entry (a block), block", kWarmUpBlocks + pass * blocks + block},
                     kOtherCompilers);
                host.sample_clock += static_cast<uint32_t>(std::max(size, 1));
            }
            run.End("");
            best_us = std::min(best_us, 1000.0 * run.Milliseconds(0) / blocks);
        }
        const double share = best_us / budget_us;
        char text[160];
        std::snprintf(text, sizeof text, "%.1f us per block of %.1f us (%.0f%%) at %s", best_us, budget_us,
                      100.0 * share, where);
        if (share > tightest_share) {
            tightest_share = share;
            tightest = text;
        }
        if (share > 0.5 && wrong.empty()) {
            wrong = text;
        }
    }
    sink.Expect(wrong.empty(), Module(number) + (wrong.empty() ? "at most half of each block's time at every block size and sample "
                                                  "rate; the most " + tightest
                                                : "expected at most half of a block's time on average; " + wrong));
}

}  // namespace

GroupTable Blocks() {
    GroupTable table{"blocks", {}};
    for (const BlockSetUp& set_up : kSetUps) {
        table.checks.push_back({set_up.name, F, 1, kModule, set_up.what, SetUpCheck});
    }
    table.checks.insert(
        table.checks.end(),
        {
            {"real-time", F, 1, kModule,
             "no allocation, lock, wait, file or console I/O or thread creation through the library's imports in a "
             "block after an object's first two",
             BlockRealTime},
            {"worst-time", F, 1, kModule,
             "no single block over 10 ms that is the library's doing (it waited, or was as slow in each of 3 replays)",
             BlockWorstTime},
            {"budget", F, 1, kModule,
             "at most half of a block's time (block size / sample rate) per block on average, at the checker's block "
             "sizes and sample rates",
             BlockBudget},
        });
    return table;
}

}  // namespace checks

}  // namespace checker
