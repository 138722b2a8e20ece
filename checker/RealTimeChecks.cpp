// The groups of the paths a host runs in real time: input changes (survived,
// statuses, allocation, what the library calls through its imports, time)
// and blocks (the same, per block).
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "CheckGroup.h"
#include "ImportWatcher.h"
#include "PageHeap.h"
#include "RealTimeFindings.h"
#include "RealTimeWatch.h"

namespace checks {

void Changes(Group& group) {
    CheckSink& sink = group.sink;
    const char* const later[] = {"changes.status", "changes.allocation", "changes.real-time", "changes.worst-time",
                                 "changes.time"};
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        if (!sink.Begin("changes.survive") &&
            std::none_of(std::begin(later), std::end(later), [&](const char* id) { return sink.Begin(id); })) {
            continue;
        }
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "changes.survive")) {
            for (const char* id : later) {
                sink.Fail(id, Module(number) + "makeModule made no processing object");
            }
            continue;
        }
        TextStore store;
        ImportWatcher imports(group.library.handle);
        size_t changes = 0;
        size_t allocations = 0;
        std::string allocating_value;
        std::string status_wrong;
        // Every change in the order played; the first of each pin, which may
        // set something up, is not timed.
        struct Step {
            const PinInfo* pin;
            InputValue value;
            bool timed;
        };
        std::vector<Step> steps;
        std::vector<std::pair<const PinInfo*, InputValue>> played;
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
                continue;
            }
            const uint32_t seed = group.SeedFor(number, pin.number);
            const std::vector<InputValue> values = ValuesFor(pin.properties.datatype, group.RandomCount(), seed, store);
            steps.push_back({&pin, values.front(), false});
            for (const InputValue& value : values) {
                steps.push_back({&pin, value, true});
            }
        }
        RealTimeWatch path(imports, steps.size());
        for (const Step& step : steps) {
            const PinInfo& pin = *step.pin;
            const InputValue& value = step.value;
            if (!step.timed) {
                object.Write(pin, value);
                object.Change(pin.number);
                continue;
            }
            {
                sink.Running(Module(number) + "pin " + std::to_string(pin.number) + " " + pin.name + " = " +
                             value.shown + " (seed " + std::to_string(group.options.seed) + ")");
                host.requests.clear();
                const std::string cause = "pin " + pin.name + " = " + value.shown;
                const size_t before = ImportWatcher::Allocations();
                object.Write(pin, value);  // the host's work, not timed
                path.Begin();
                object.Change(pin.number);
                path.End(cause);
                const size_t made = ImportWatcher::Allocations() - before;
                allocations += made;
                if (made != 0 && allocating_value.empty()) {
                    allocating_value = cause;
                }
                const std::string wrong = WrongStatuses(host, object);
                if (!wrong.empty() && status_wrong.empty()) {
                    status_wrong = wrong + " after pin " + pin.name + " = " + value.shown;
                }
                ++changes;
                played.push_back({&pin, value});
            }
        }
        if (changes == 0) {
            sink.Ok("changes.survive", Module(number) + "has no input pin that takes values");
            for (const char* id : later) {
                sink.Skipped(id, Module(number) + "has no input pin that takes values");
            }
            continue;
        }
        sink.Ok("changes.survive", Module(number) + std::to_string(changes) +
                                       " input changes survived: boundary, hostile and random values (seed " +
                                       std::to_string(group.options.seed) + ")");
        sink.Expect(status_wrong.empty(), "changes.status",
                    Module(number) + (status_wrong.empty() ? "statuses only for its own output pins, stamped with "
                                                             "the clock"
                                                           : "expected statuses only for output pins at the clock; " +
                                                                 status_wrong));
        const std::string seed = " (seed " + std::to_string(group.options.seed) + ")";
        if (!imports.CountsAllocations()) {
            sink.Fail("changes.allocation", Module(number) + HeapsCounted(imports));
        } else {
            sink.Expect(allocations == 0, "changes.allocation",
                        Module(number) + (allocations == 0
                                              ? "no allocation in " + std::to_string(changes) + " changes (" +
                                                    HeapsCounted(imports) + ")"
                                              : "expected no allocation per change; " + std::to_string(allocations) +
                                                    " allocations in " + std::to_string(changes) +
                                                    " changes, the first at " + allocating_value + seed));
        }
        // The time per change, over the values already survived, and then
        // the same changes one by one, each timed.
        sink.Begin("changes.real-time");
        host.recording = false;
        host.copy_texts = false;  // the values were played with fresh copies; now only the library's time counts
        const PageHeapPause on_the_real_heap;
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        const size_t timed = std::max<size_t>(played.size(), 2000);
        QueryPerformanceCounter(&start);
        for (size_t i = 0; i < timed; ++i) {
            const auto& [pin, value] = played[i % played.size()];
            object.Write(*pin, value);
            object.Change(pin->number);
        }
        QueryPerformanceCounter(&stop);
        const double ns = 1e9 * static_cast<double>(stop.QuadPart - start.QuadPart) /
                          static_cast<double>(frequency.QuadPart) / static_cast<double>(timed);
        std::vector<std::string> causes;
        for (const auto& [pin, value] : played) {
            causes.push_back("pin " + pin->name + " = " + value.shown);
        }
        auto one_by_one = [&](CheckedObject& target, RealTimeWatch& watch) {
            for (size_t i = 0; i < timed; ++i) {
                const auto& [pin, value] = played[i % played.size()];
                watch.Begin();
                target.Write(target.pins[pin->number], value);
                target.Change(pin->number);
                watch.End(causes[i % played.size()]);
            }
        };
        sink.Running(Module(number) + std::to_string(timed) + " changes, each timed");
        RealTimeWatch each(imports, timed);
        one_by_one(object, each);
        const std::string findings = !Findings(path).empty() ? Findings(path) : Findings(each);
        sink.Expect(findings.empty(), "changes.real-time",
                    Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
                                                         "creation in " + std::to_string(path.Steps() + each.Steps()) +
                                                             " changes; " + OtherCalls(path)
                                                       : "expected no allocation, lock, wait, I/O or new thread on "
                                                         "the input-change path; " + findings + seed));

        // A change over the limit fails when it was the library's doing: it
        // waited, or it is as slow again each time the same changes are
        // replayed (on a fresh object for the first play, on the same object
        // for the timed one).
        sink.Begin("changes.worst-time");
        const std::vector<size_t> stalls = Stalls(path, imports, [&](RealTimeWatch& again) {
            CheckHost replay_host;
            replay_host.recording = false;
            CheckedObject replay(group.library, number, replay_host);
            if (!replay.Made()) {
                return;
            }
            sink.Running(Module(number) + "the same changes again, timed, after one took over 10 ms");
            replay.SetUp(group.options.sample_rate, group.options.block_size);
            replay.Describe();
            replay.Open(group.options.pins);
            for (const Step& step : steps) {
                const PinInfo& pin = replay.pins[step.pin->number];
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
            std::snprintf(took, sizeof took, "%.1f ms", path.Milliseconds(stalls.front()));
            size_t timed_index = 0;
            for (const Step& step : steps) {
                if (step.timed && timed_index++ == stalls.front()) {
                    stall = std::to_string(stalls.size()) + " change(s) over 10 ms, the first " + took + " at pin " +
                            step.pin->name + " = " + step.value.shown;
                    break;
                }
            }
        } else {
            const std::vector<size_t> slow = Stalls(each, imports, [&](RealTimeWatch& again) {
                sink.Running(Module(number) + "the timed changes again, after one took over 10 ms");
                one_by_one(object, again);
            });
            if (!slow.empty()) {
                std::snprintf(took, sizeof took, "%.1f ms", each.Milliseconds(slow.front()));
                stall = std::to_string(slow.size()) + " of " + std::to_string(timed) +
                        " timed change(s) over 10 ms, the first " + took + " at change " +
                        std::to_string(slow.front()) + " (" + causes[slow.front() % played.size()] + ")";
            }
        }
        sink.Expect(stall.empty(), "changes.worst-time",
                    Module(number) + (stall.empty() ? "no change over 10 ms; " + Times(each) + " over " +
                                                          std::to_string(timed) + " changes"
                                                    : stall + "; " + Times(each) + seed));
        sink.Begin("changes.time");
        char timing[96];
        std::snprintf(timing, sizeof timing, "%.0f ns per input change (%u changes of those values); ", ns,
                      static_cast<unsigned>(timed));
        sink.Ok("changes.time", Module(number) + timing + "one by one: " + Times(each));
    }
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
        CheckedObject object(group.library, number, host);
        if (!object.Made()) {
            return "makeModule made no processing object";
        }
        sink.Running(Module(number) + "set up at " + rate_text + ", block size " + std::to_string(size) +
                     ", and open");
        object.SetUp(rate, size);
        object.Describe();
        object.Open(group.options.pins);
        host.requests.clear();
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                sink.Running(Module(number) + "a change on pin " + pin.name + " at " + rate_text);
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        for (int block = 0; block < set_up.blocks && object.block_problem.empty(); ++block) {
            if (block % 16 == 0) {
                sink.Running(Module(number) + "block " + std::to_string(block) + " of " + samples(size) + " at " +
                             rate_text);
            }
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

// What the library calls through its imports in each block, and the worst
// single block: 256 blocks of the run's set-up after a change on every input.
// A block over the limit fails when it was the library's doing: it waited, or
// the same block was as slow again in each replay of the 256 blocks on the
// same object.
void RealTimeBlocks(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    if (!sink.Begin("blocks.real-time") && !sink.Begin("blocks.worst-time")) {
        return;
    }
    CheckHost host;
    CheckedObject object(group.library, number, host);
    if (!Ready(group, number, object, "blocks.real-time")) {
        sink.Fail("blocks.worst-time", Module(number) + "makeModule made no processing object");
        return;
    }
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    for (const PinInfo& pin : object.pins) {
        if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
            object.Write(pin, Ordinary(pin.properties.datatype, texts));
            object.Change(pin.number);
        }
    }
    host.recording = false;
    const PageHeapPause on_the_real_heap;
    ImportWatcher imports(group.library.handle);
    const int blocks = 256;
    auto run = [&](RealTimeWatch& watch, const char* again) {
        for (int block = 0; block < blocks && object.block_problem.empty(); ++block) {
            if (block % 64 == 0) {
                sink.Running(Module(number) + "block " + std::to_string(block) + ", its imports counted and timed" +
                             again);
            }
            watch.Begin();
            object.Block(4 * (block % 4));
            watch.End("block " + std::to_string(block));
        }
    };
    RealTimeWatch path(imports, blocks);
    run(path, "");
    const std::string findings = Findings(path);
    sink.Expect(findings.empty(), "blocks.real-time",
                Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
                                                     "creation in " + std::to_string(path.Steps()) + " blocks; " +
                                                         OtherCalls(path)
                                                   : "expected no allocation, lock, wait, I/O or new thread in a "
                                                     "block; " + findings));
    sink.Begin("blocks.worst-time");
    const std::vector<size_t> stalls = Stalls(path, imports, [&](RealTimeWatch& again) { run(again, " (again)"); });
    char took[48] = "";
    if (!stalls.empty()) {
        std::snprintf(took, sizeof took, "%.1f ms", path.Milliseconds(stalls.front()));
    }
    sink.Expect(stalls.empty(), "blocks.worst-time",
                Module(number) + (stalls.empty() ? "no block over 10 ms; " + Times(path) + " over " +
                                                       std::to_string(path.Steps()) + " blocks"
                                                 : std::to_string(stalls.size()) + " block(s) over 10 ms, the first " +
                                                       took + " at block " + std::to_string(stalls.front()) + "; " +
                                                       Times(path)));
}

}  // namespace

void Blocks(Group& group) {
    CheckSink& sink = group.sink;
    const BlockSetUp set_ups[] = {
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
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        for (const BlockSetUp& set_up : set_ups) {
            if (!sink.Begin(set_up.id)) {
                continue;
            }
            std::string seen;
            const std::string wrong = RunSetUp(group, number, set_up, &seen);
            sink.Expect(wrong.empty(), set_up.id, Module(number) + (wrong.empty() ? seen : wrong + "; " + seen));
        }
        RealTimeBlocks(group, number);
    }
}

}  // namespace checks
