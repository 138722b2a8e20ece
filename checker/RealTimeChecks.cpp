// The groups of the paths a host runs in real time: input changes (survived,
// statuses, allocation, what the library calls through its imports, time)
// and blocks (the same, per block).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "CheckGroup.h"
#include "ImportWatcher.h"
#include "PageHeap.h"
#include "RealTimeFindings.h"
#include "RealTimeWatch.h"

namespace checker {
using namespace hostlib;
using namespace instruments;


namespace {

// The changes of one object, played as the checks of the changes group read
// them: every value once, the first of each pin not timed (it may set
// something up), each change's imports counted; then, when a check asks, the
// same changes timed in a row and one by one.
struct ChangeRun {
    // Every change in the order played.
    struct Step {
        const Pin* pin;
        InputValue value;
        bool timed;
    };

    Group& group;
    int32_t number;
    CheckHost host;
    CheckedObject object;
    TextStore store;
    ImportWatcher imports;
    bool made = false;
    size_t changes = 0;
    size_t allocations = 0;
    std::string allocating_value;
    std::string status_wrong;
    std::vector<Step> steps;
    std::vector<std::pair<const Pin*, InputValue>> played;
    std::optional<RealTimeWatch> path;
    // Timed: the mean in a row, and each change of a second pass alone.
    bool timed_done = false;
    size_t timed = 0;
    double ns = 0;
    std::vector<std::string> causes;
    std::optional<RealTimeWatch> each;
    std::string seed;

    ChangeRun(Group& group, int32_t number)
        : group(group), number(number), object(*group.library, number, host), imports(group.library->Handle()),
          seed(" (seed " + std::to_string(group.options.seed) + ")") {
        Play();
    }
    void Play();
    void Time();
    void OneByOne(CheckedObject& target, RealTimeWatch& watch) {
        for (size_t i = 0; i < timed; ++i) {
            const auto& [pin, value] = played[i % played.size()];
            watch.Begin();
            target.Write(target.pins[pin->number], value);
            target.Change(pin->number);
            watch.End(causes[i % played.size()]);
        }
    }
    // Reports `id` when there is nothing to time; false then.
    bool Has(const char* id) {
        if (!made) {
            group.sink.Fail(id, Module(number) + "makeModule made no processing object");
            return false;
        }
        if (changes == 0) {
            group.sink.Skipped(id, Module(number) + "has no input pin that takes values");
            return false;
        }
        return true;
    }
};

void ChangeRun::Play() {
    CheckSink& sink = group.sink;
    if (!Ready(group, number, object, "changes.survive")) {
        return;
    }
    made = true;
    for (const Pin& pin : object.pins) {
        if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
            continue;
        }
        const uint32_t pin_seed = group.SeedFor(number, pin.number);
        const std::vector<InputValue> values = ValuesFor(pin.properties.datatype, group.RandomCount(), pin_seed, store);
        steps.push_back({&pin, values.front(), false});
        for (const InputValue& value : values) {
            steps.push_back({&pin, value, true});
        }
    }
    path.emplace(imports, steps.size());
    for (const Step& step : steps) {
        const Pin& pin = *step.pin;
        const InputValue& value = step.value;
        if (!step.timed) {
            object.Write(pin, value);
            object.Change(pin.number);
            continue;
        }
        {
            sink.Running(Module(number) + "pin " + std::to_string(pin.number) + " " + PinName(pin) + " = " +
                         value.shown + " (seed " + std::to_string(group.options.seed) + ")");
            host.Clear();
            const std::string cause = "pin " + PinName(pin) + " = " + value.shown;
            const size_t before = ImportWatcher::Allocations();
            object.Write(pin, value);  // the host's work, not timed
            path->Begin();
            object.Change(pin.number);
            path->End(cause);
            const size_t made_now = ImportWatcher::Allocations() - before;
            allocations += made_now;
            if (made_now != 0 && allocating_value.empty()) {
                allocating_value = cause;
            }
            const std::string wrong = WrongStatuses(host, object);
            if (!wrong.empty() && status_wrong.empty()) {
                status_wrong = wrong + " after pin " + PinName(pin) + " = " + value.shown;
            }
            ++changes;
            played.push_back({&pin, value});
        }
    }
}

// The time per change, over the values already survived (at least 2000
// changes, or as many as a second allows beyond the values themselves), and
// then the same changes one by one, each timed.
void ChangeRun::Time() {
    if (timed_done) {
        return;
    }
    timed_done = true;
    host.recording = false;
    host.copy_texts = false;  // the values were played with fresh copies; now only the library's time counts
    const PageHeapPause on_the_real_heap;
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    const size_t most = std::max<size_t>(played.size(), 2000);
    group.sink.Running(Module(number) + "the changes again, timed in a row");
    QueryPerformanceCounter(&start);
    for (timed = 0; timed < most;) {
        const auto& [pin, value] = played[timed % played.size()];
        object.Write(*pin, value);
        object.Change(pin->number);
        ++timed;
        if (timed >= played.size() && timed % 16 == 0) {
            QueryPerformanceCounter(&stop);
            if (stop.QuadPart - start.QuadPart > frequency.QuadPart) {
                break;
            }
        }
    }
    QueryPerformanceCounter(&stop);
    ns = 1e9 * static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart) /
         static_cast<double>(timed);
    for (const auto& [pin, value] : played) {
        causes.push_back("pin " + PinName(*pin) + " = " + value.shown);
    }
    group.sink.Running(Module(number) + std::to_string(timed) + " changes, each timed");
    each.emplace(imports, timed);
    OneByOne(object, *each);
}

void Survive(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.made) {
        return;  // Ready said why
    }
    group.sink.Ok("changes.survive",
                  Module(number) + (run.changes == 0 ? std::string("has no input pin that takes values")
                                                     : std::to_string(run.changes) +
                                                           " input changes survived: boundary, hostile and random "
                                                           "values (seed " +
                                                           std::to_string(group.options.seed) + ")"));
}

void ChangeStatus(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.status")) {
        return;
    }
    group.sink.Expect(run.status_wrong.empty(), "changes.status",
                      Module(number) + (run.status_wrong.empty()
                                            ? "statuses only for its own output pins, stamped with the clock"
                                            : "expected statuses only for output pins at the clock; " + run.status_wrong));
}

void ChangeAllocation(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.allocation")) {
        return;
    }
    if (!run.imports.CountsAllocations()) {
        group.sink.Fail("changes.allocation", Module(number) + HeapsCounted(run.imports));
        return;
    }
    group.sink.Expect(run.allocations == 0, "changes.allocation",
                      Module(number) + (run.allocations == 0
                                            ? "no allocation in " + std::to_string(run.changes) + " changes (" +
                                                  HeapsCounted(run.imports) + ")"
                                            : "expected no allocation per change; " + std::to_string(run.allocations) +
                                                  " allocations in " + std::to_string(run.changes) +
                                                  " changes, the first at " + run.allocating_value + run.seed));
}

void ChangeRealTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.real-time")) {
        return;
    }
    run.Time();
    const std::string findings = !Findings(*run.path).empty() ? Findings(*run.path) : Findings(*run.each);
    group.sink.Expect(findings.empty(), "changes.real-time",
                      Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
                                                           "creation in " +
                                                               std::to_string(run.path->Steps() + run.each->Steps()) +
                                                               " changes; " + OtherCalls(*run.path)
                                                         : "expected no allocation, lock, wait, I/O or new thread on "
                                                           "the input-change path; " + findings + run.seed));
}

// A change over the limit fails when it was the library's doing: it waited,
// or it is as slow again each time the same changes are replayed (on a fresh
// object for the first play, on the same object for the timed one).
void ChangeWorstTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.worst-time")) {
        return;
    }
    run.Time();
    CheckSink& sink = group.sink;
    const std::vector<size_t> stalls = Stalls(*run.path, run.imports, [&](RealTimeWatch& again) {
        CheckHost replay_host;
        replay_host.recording = false;
        CheckedObject replay(*group.library, number, replay_host);
        if (!replay.Made()) {
            return;
        }
        sink.Running(Module(number) + "the same changes again, timed, after one took over 10 ms");
        replay.SetUp(group.options.sample_rate, group.options.block_size);
        replay.Describe();
        replay.Open(group.options.pins);
        for (const ChangeRun::Step& step : run.steps) {
            const Pin& pin = replay.pins[step.pin->number];
            if (step.timed) {
                again.Begin();
            }
            replay.Write(pin, step.value);
            replay.Change(pin.number);
            if (step.timed) {
                again.End("");
            }
        }
    });
    std::string stall;
    char took[48];
    if (!stalls.empty()) {
        std::snprintf(took, sizeof took, "%.1f ms", run.path->Milliseconds(stalls.front()));
        size_t timed_index = 0;
        for (const ChangeRun::Step& step : run.steps) {
            if (step.timed && timed_index++ == stalls.front()) {
                stall = std::to_string(stalls.size()) + " change(s) over 10 ms, the first " + took + " at pin " +
                        PinName(*step.pin) + " = " + step.value.shown;
                break;
            }
        }
    } else {
        const std::vector<size_t> slow = Stalls(*run.each, run.imports, [&](RealTimeWatch& again) {
            sink.Running(Module(number) + "the timed changes again, after one took over 10 ms");
            run.OneByOne(run.object, again);
        });
        if (!slow.empty()) {
            std::snprintf(took, sizeof took, "%.1f ms", run.each->Milliseconds(slow.front()));
            stall = std::to_string(slow.size()) + " of " + std::to_string(run.timed) +
                    " timed change(s) over 10 ms, the first " + took + " at change " + std::to_string(slow.front()) +
                    " (" + run.causes[slow.front() % run.played.size()] + ")";
        }
    }
    sink.Expect(stall.empty(), "changes.worst-time",
                Module(number) + (stall.empty() ? "no change over 10 ms; " + Times(*run.each) + " over " +
                                                      std::to_string(run.timed) + " changes"
                                                : stall + "; " + Times(*run.each) + run.seed));
}

// Hosts make input changes on their audio thread too: one that takes over a
// millisecond on average costs most of a small block's time.
void ChangeMeanTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.mean-time")) {
        return;
    }
    run.Time();
    char text[160];
    std::snprintf(text, sizeof text, "%.3f ms per input change on average over %u changes in a row", run.ns / 1e6,
                  static_cast<unsigned>(run.timed));
    group.sink.Expect(run.ns <= 1e6, "changes.mean-time",
                      Module(number) + text +
                          (run.ns <= 1e6 ? "" : "; expected at most 1 ms (at block size 64 and 44100 Hz a block lasts "
                                                "1.45 ms)"));
}

void ChangeTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has("changes.time")) {
        return;
    }
    run.Time();
    char timing[96];
    std::snprintf(timing, sizeof timing, "%.0f ns per input change (%u changes of those values); ", run.ns,
                  static_cast<unsigned>(run.timed));
    group.sink.Note("changes.time", Module(number) + timing + "one by one: " + Times(*run.each));
}

}  // namespace

std::vector<CheckDefinition> ChangeChecks() {
    return {
        {"changes.survive", F, 1, "changes", true, "boundary, hostile and random values on every input pin are survived",
         Survive},
        {"changes.status", F, 1, "changes", true, "statuses only for the object's own output pins, stamped with the clock",
         ChangeStatus},
        {"changes.allocation", W, 1, "changes", true,
         "no allocation on the input-change path, through any heap the library imports; \"cannot count\" when it "
         "imports none",
         ChangeAllocation},
        {"changes.real-time", W, 1, "changes", true,
         "no allocation, lock, wait, file or console I/O or thread creation through the library's imports on input "
         "changes (every import called is named)",
         ChangeRealTime},
        {"changes.worst-time", F, 1, "changes", true,
         "no single input change over 10 ms that is the library's doing (it waited, or was as slow in each of 3 replays)",
         ChangeWorstTime},
        {"changes.mean-time", W, 1, "changes", true, "input changes take at most 1 ms on average", ChangeMeanTime},
        {"changes.time", N, 1, "changes", true, "the time per input change, the mean and the worst single change (a figure)",
         ChangeTime},
    };
}

namespace {

// One host set-up for blocks: the sample rate and block size an object is
// opened with, and, for a change of block size, the block size of a second,
// fresh object made after the first is closed.
struct BlockSetUp {
    const char* id;
    float sample_rate;   // 0: the run's
    int32_t block_size;  // 0: the run's
    int32_t second_block_size;
    int blocks;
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

// The host set-ups of the blocks group, by check.
const BlockSetUp kSetUps[] = {
    {"blocks.run", 0, 0, 0, 256},
    {"blocks.block-size-1", 0, 1, 0, 256},
    {"blocks.block-size-64", 0, 64, 0, 64},
    {"blocks.block-size-4096", 0, 4096, 0, 16},
    {"blocks.block-size-change", 0, 4096, 64, 16},
    {"blocks.sample-rate-44100", 44100.0f, 0, 0, 32},
    {"blocks.sample-rate-48000", 48000.0f, 0, 0, 32},
    {"blocks.sample-rate-96000", 96000.0f, 0, 0, 32},
    {"blocks.sample-rate-192000", 192000.0f, 0, 0, 32},
};

template <size_t K>
void SetUpCheck(Group& group, int32_t number) {
    const BlockSetUp& set_up = kSetUps[K];
    std::string seen;
    const std::string wrong = RunSetUp(group, number, set_up, &seen);
    group.sink.Expect(wrong.empty(), set_up.id, Module(number) + (wrong.empty() ? seen : wrong + "; " + seen));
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
    std::optional<ImportWatcher> imports;
    std::optional<RealTimeWatch> path;

    BlockRun(Group& group, int32_t number) : group(group), number(number), object(*group.library, number, host) {
        if (!Ready(group, number, object, "blocks.real-time")) {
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
        group.sink.Fail("blocks.real-time", Module(number) + "makeModule made no processing object");
        return;
    }
    const std::string findings = Findings(*run.path);
    group.sink.Expect(findings.empty(), "blocks.real-time",
                      Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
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
        group.sink.Fail("blocks.worst-time", Module(number) + "makeModule made no processing object");
        return;
    }
    const std::vector<size_t> stalls =
        Stalls(*run.path, *run.imports, [&](RealTimeWatch& again) { run.Run(again, " (again)"); });
    char took[48] = "";
    if (!stalls.empty()) {
        std::snprintf(took, sizeof took, "%.1f ms", run.path->Milliseconds(stalls.front()));
    }
    group.sink.Expect(stalls.empty(), "blocks.worst-time",
                      Module(number) + (stalls.empty() ? "no block over 10 ms; " + Times(*run.path) + " over " +
                                                             std::to_string(run.path->Steps()) + " blocks"
                                                       : std::to_string(stalls.size()) + " block(s) over 10 ms, the first " +
                                                             took + " at block " +
                                                             std::to_string(kWarmUpBlocks + stalls.front()) + "; " +
                                                             Times(*run.path)));
}

// A block has block size / sample rate of real time; a module that spends
// more than half of it on average leaves the host too little for the rest of
// its patch. Timed at the checker's block sizes and sample rates, on a fresh
// object each, the process routine alone (no buffer checks in between), the
// best of a few runs so that a busy machine does not count.
void BlockBudget(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const PageHeapPause on_the_real_heap;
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
            sink.Fail("blocks.budget", Module(number) + "makeModule made no processing object");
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
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        double best_us = 1e300;
        for (int pass = 0; pass < 3; ++pass) {
            QueryPerformanceCounter(&start);
            for (int block = 0; block < blocks; ++block) {
                Call(process, {processed}, {"process_entry (a block), block", kWarmUpBlocks + pass * blocks + block},
                     kOtherCompilers);
                host.sample_clock += static_cast<uint32_t>(std::max(size, 1));
            }
            QueryPerformanceCounter(&stop);
            best_us = std::min(best_us, 1e6 * static_cast<double>(stop.QuadPart - start.QuadPart) /
                                            static_cast<double>(frequency.QuadPart) / blocks);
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
    sink.Expect(wrong.empty(), "blocks.budget",
                Module(number) + (wrong.empty() ? "at most half of each block's time at every block size and sample "
                                                  "rate; the most " + tightest
                                                : "expected at most half of a block's time on average; " + wrong));
}

}  // namespace

std::vector<CheckDefinition> BlockChecks() {
    return {
        {"blocks.run", F, 1, "blocks", true,
         "256 blocks with signals in the input buffers: no write outside a buffer or into an input buffer, statuses "
         "at the clock",
         SetUpCheck<0>},
        {"blocks.block-size-1", F, 1, "blocks", true, "the same with block size 1", SetUpCheck<1>},
        {"blocks.block-size-64", F, 1, "blocks", true, "the same with block size 64", SetUpCheck<2>},
        {"blocks.block-size-4096", F, 1, "blocks", true, "the same with block size 4096", SetUpCheck<3>},
        {"blocks.block-size-change", F, 1, "blocks", true,
         "block size 4096, closed, then a fresh object with block size 64 before its open", SetUpCheck<4>},
        {"blocks.sample-rate-44100", F, 1, "blocks", true, "changes and blocks at 44100 Hz", SetUpCheck<5>},
        {"blocks.sample-rate-48000", F, 1, "blocks", true, "changes and blocks at 48000 Hz", SetUpCheck<6>},
        {"blocks.sample-rate-96000", F, 1, "blocks", true, "changes and blocks at 96000 Hz", SetUpCheck<7>},
        {"blocks.sample-rate-192000", F, 1, "blocks", true, "changes and blocks at 192000 Hz", SetUpCheck<8>},
        {"blocks.real-time", F, 1, "blocks", true,
         "no allocation, lock, wait, file or console I/O or thread creation through the library's imports in a block "
         "after an object's first two",
         BlockRealTime},
        {"blocks.worst-time", F, 1, "blocks", true,
         "no single block over 10 ms that is the library's doing (it waited, or was as slow in each of 3 replays)",
         BlockWorstTime},
        {"blocks.budget", F, 1, "blocks", true,
         "at most half of a block's time (block size / sample rate) per block on average, at the checker's block "
         "sizes and sample rates",
         BlockBudget},
    };
}


}  // namespace checker
