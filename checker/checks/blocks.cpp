// The blocks group: blocks as a host runs them on its audio thread, under
// the host set-ups a host may choose (block sizes, a change of block size,
// sample rates), what the library calls through its imports per block, the
// worst single block and the share of a block's time it takes.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Group.h"
#include "ImportWatcher.h"
#include "PageHeap.h"
#include "RealTimeFindings.h"
#include "RealTimeWatch.h"
#include "SmallStack.h"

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
        ChangeEveryInput(object, texts);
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
        ChangeEveryInput(object, texts);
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

// A stream a module reports running (ST_RUN) is read by the host in every
// block: a sample it leaves unwritten is what the buffer held before, a
// block of stale audio. At the run's block size, the smallest and a large
// one, each on a fresh object after a change on every input.
void OutputWritten(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    bool running = false;
    for (const int32_t size : {group.options.block_size, 1, 4096}) {
        CheckHost host;
        host.recording = false;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            sink.Fail(Module(number) + "makeModule made no processing object");
            return;
        }
        const std::string samples = std::to_string(size) + (size == 1 ? " sample" : " samples");
        sink.Running(Module(number) + "set up at block size " + std::to_string(size) + " and open, its output streams "
                     "looked at");
        object.SetUp(group.options.sample_rate, size);
        object.Describe();
        object.Open(group.options.pins);
        ChangeEveryInput(object, texts);
        const int blocks = size >= 4096 ? 16 : 64;
        for (int block = 0; block < blocks && object.unwritten.empty(); ++block) {
            sink.Running(Module(number) + "block " + std::to_string(block) + " of " + samples +
                         ", its running output streams looked at");
            object.Block(4 * (block % 4));
        }
        running = running || object.ran_streams;
        if (!object.unwritten.empty()) {
            sink.Fail(Module(number) + "expected every sample of an output stream reported running written in every "
                      "block (the host reads it); " + object.unwritten);
            return;
        }
    }
    if (!running) {
        sink.Skipped(Module(number) + "reports no output stream running (no ST_RUN on an audio output)");
        return;
    }
    sink.Ok(Module(number) + "every sample of its running output streams written in every block, at block sizes " +
            std::to_string(group.options.block_size) + ", 1 and 4096");
}

// A burst, then silence, every input at its default: once the burst has died
// away, a block of silence may cost at most this many times a block of the
// burst, and this much more.
constexpr double kSilenceFactor = 4.0;
constexpr double kSilenceFloorUs = 2.0;
constexpr int32_t kSilenceBlockSize = 512;

void SilenceCost(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    CheckHost host;
    host.recording = false;
    CheckedObject object(*group.library, number, host);
    if (!object.Made()) {
        sink.Fail(Module(number) + "makeModule made no processing object");
        return;
    }
    const float rate = group.options.sample_rate;
    sink.Running(Module(number) + "set up at block size 512 and open, for a burst and silence");
    object.SetUp(rate, kSilenceBlockSize);
    object.Describe();
    object.Open(group.options.pins);
    // Every input at its default, as a host starts it (a filter at its
    // usual cutoff, say), else an ordinary value.
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    for (const Pin& pin : object.pins) {
        if (pin.direction() != DR_IN || !TakesValues(pin.datatype()) || pin.repeated) {
            continue;
        }
        InputValue value = Ordinary(pin.datatype(), texts);
        if (pin.has_default && pin.datatype() == DT_TEXT) {
            value = {0, store.Keep(pin.default_value), "its default"};
        } else if (pin.has_default && pin.datatype() == DT_FLOAT) {
            value.bits = Bits(std::strtof(pin.default_value.c_str(), nullptr));
        } else if (pin.has_default) {
            value.bits = static_cast<uint32_t>(std::strtol(pin.default_value.c_str(), nullptr, 10));
        }
        object.Write(pin, value);
        object.Change(pin.number);
    }
    std::vector<float*> inputs;
    for (const Pin& pin : object.pins) {
        GuardedBuffer* buffer = pin.datatype() == DT_FSAMPLE && pin.direction() == DR_IN ? host.Buffer(pin.number)
                                                                                          : nullptr;
        if (buffer != nullptr && buffer->Made()) {
            inputs.push_back(buffer->data);
        }
    }
    if (inputs.empty()) {
        sink.Skipped(Module(number) + "has no input stream to play a burst and silence into");
        return;
    }
    const PageHeapPause on_the_real_heap;
    const ImportWatcher imports(group.library->Handle());
    const void* process = reinterpret_cast<const void*>(object.record->process_entry);
    const uint32_t processed = Word(object.record->object);
    int32_t block = 0;
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Call(process, {processed}, {"process_entry (a block), block", block++}, kOtherCompilers);
            host.sample_clock += static_cast<uint32_t>(kSilenceBlockSize);
        }
    };
    // The library's own time per block, the best of a few runs of 64 blocks.
    auto timed = [&](const char* what) {
        double best_us = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            sink.Running(Module(number) + "64 blocks of " + what + ", timed");
            RealTimeWatch run(imports, 1);
            run.Begin();
            blocks(64);
            run.End("");
            best_us = std::min(best_us, 1000.0 * run.Milliseconds(0) / 64);
        }
        return best_us;
    };
    auto fill = [&](bool burst) {
        const double step = 2.0 * 3.14159265358979323846 * 440.0 / static_cast<double>(rate > 0 ? rate : 44100.0f);
        for (float* input : inputs) {
            for (int32_t i = 0; i < kSilenceBlockSize; ++i) {
                input[i] = burst ? static_cast<float>(0.5 * std::sin(step * i)) : 0.0f;
            }
        }
    };
    fill(true);
    sink.Running(Module(number) + "a burst of a sine");
    blocks(8);
    const double burst_us = timed("the burst");
    fill(false);
    sink.Running(Module(number) + "silence after the burst, while it dies away");
    blocks(64);
    const double silence_us = timed("silence");
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.1f us per block of silence after a burst, against %.1f us per block of the burst (block size "
                  "512 at %.0f Hz)",
                  silence_us, burst_us, static_cast<double>(rate));
    const bool costly = silence_us > kSilenceFactor * burst_us && silence_us - burst_us > kSilenceFloorUs;
    sink.Expect(!costly, Module(number) + (costly ? "expected silence after a burst to cost at most 4 times the burst; " +
                                                        std::string(text) +
                                                        ": most likely denormal numbers (below 1.2e-38, which the "
                                                        "processor computes many times slower) left in the module's "
                                                        "state as the signal decays; flush them to zero"
                                                  : std::string(text)));
}

// Hosts may run their audio thread on a small stack.
constexpr size_t kSmallStackBytes = 64 * 1024;

void SmallStack(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    CheckHost host;
    host.recording = false;
    CheckedObject object(*group.library, number, host);
    std::string why;
    if (!Ready(group, number, object, &why)) {
        sink.Fail(why);
        return;
    }
    TextStore store;
    std::vector<std::pair<const Pin*, InputValue>> changes;
    for (const Pin& pin : object.pins) {
        if (pin.direction() == DR_IN && TakesValues(pin.datatype()) && !pin.repeated) {
            for (const InputValue& value : ValuesFor(pin.datatype(), 20, group.SeedFor(number, pin.number), store)) {
                changes.push_back({&pin, value});
            }
        }
    }
    const std::string on_it = " on a thread with a " + std::to_string(kSmallStackBytes / 1024) + " KB stack";
    const SmallStackRun run = RunOnSmallStack(kSmallStackBytes, [&] {
        for (const auto& [pin, value] : changes) {
            sink.Running(Module(number) + "pin " + PinName(*pin) + " = " + value.shown + on_it);
            object.Write(*pin, value);
            object.Change(pin->number);
        }
        for (int block = 0; block < 16; ++block) {
            sink.Running(Module(number) + "block " + std::to_string(block) + on_it);
            object.Block(4 * (block % 4));
        }
    });
    if (!run.ran) {
        group.restart_after_module = true;  // its thread ended inside the library
        sink.Fail(Module(number) + "expected its changes and blocks to fit a stack of 64 KB; its thread ended inside "
                                   "a call of the library, the stack run out with no room left for an exception");
        return;
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "%u changes and 16 blocks%s, as hosts' audio threads may have: the deepest used %.1f KB of it (the "
                  "thread's start and the host's own calls included)",
                  static_cast<unsigned>(changes.size()), on_it.c_str(), static_cast<double>(run.deepest) / 1024.0);
    sink.Ok(Module(number) + text);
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
             "no single block over 10 ms of the library's own time (its thread's CPU time, or the wall time of a "
             "block that waited, locked or took the loader's lock)",
             BlockWorstTime},
            {"budget", F, 1, kModule,
             "at most half of a block's time (block size / sample rate) per block on average, of the library's own "
             "time, at each of the checker's block sizes and sample rates",
             BlockBudget},
            {"output-written", F, 1, kModule,
             "every sample of an output stream the module reports running (ST_RUN) written in every block, at block "
             "sizes 64, 1 and 4096",
             OutputWritten},
            {"silence-cost", W, 1, kModule,
             "once a burst has died away, a block of silence costs at most 4 times (and 2 us more than) a block of "
             "the burst (no denormal numbers left in the module's state)",
             SilenceCost},
            {"small-stack", F, 1, kModule,
             "changes and blocks on a thread with a 64 KB stack, as hosts' audio threads may have, without "
             "overflowing it; the deepest stack used reported",
             SmallStack},
        });
    return table;
}

}  // namespace checks

}  // namespace checker
