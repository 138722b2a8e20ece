// The groups of the paths a host runs in real time: input changes (survived,
// statuses, allocation, time) and blocks.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "CheckGroup.h"
#include "ImportedHeap.h"

namespace checks {

void Changes(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        if (!sink.Begin("changes.survive") && !sink.Begin("changes.status") && !sink.Begin("changes.allocation") &&
            !sink.Begin("changes.time")) {
            continue;
        }
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "changes.survive")) {
            for (const char* id : {"changes.status", "changes.allocation", "changes.time"}) {
                sink.Fail(id, Module(number) + "makeModule made no processing object");
            }
            continue;
        }
        // The allocation and lock checks of this path belong here.
        TextStore store;
        ImportedHeap heap(group.library.handle);
        size_t changes = 0;
        size_t allocations = 0;
        std::string allocating_value;
        std::string status_wrong;
        std::vector<std::pair<const PinInfo*, InputValue>> played;
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
                continue;
            }
            const uint32_t seed = group.SeedFor(number, pin.number);
            const std::vector<InputValue> values = ValuesFor(pin.properties.datatype, group.RandomCount(), seed, store);
            object.Write(pin, values.front());
            object.Change(pin.number);  // the first change may set something up
            for (const InputValue& value : values) {
                sink.Running(Module(number) + "pin " + std::to_string(pin.number) + " " + pin.name + " = " +
                             value.shown + " (seed " + std::to_string(group.options.seed) + ")");
                host.requests.clear();
                const size_t before = ImportedHeap::Allocations();
                object.Write(pin, value);
                object.Change(pin.number);
                const size_t made = ImportedHeap::Allocations() - before;
                allocations += made;
                if (made != 0 && allocating_value.empty()) {
                    allocating_value = "pin " + pin.name + " = " + value.shown;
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
            for (const char* id : {"changes.status", "changes.allocation", "changes.time"}) {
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
        sink.Expect(allocations == 0, "changes.allocation",
                    Module(number) + (allocations == 0
                                          ? "no allocation in " + std::to_string(changes) + " changes"
                                          : "expected no allocation per change; " + std::to_string(allocations) +
                                                " allocations in " + std::to_string(changes) + " changes, the first at " +
                                                allocating_value + " (seed " + std::to_string(group.options.seed) + ")"));
        // The time per change, over the values already survived.
        sink.Begin("changes.time");
        host.recording = false;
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
        char timing[96];
        std::snprintf(timing, sizeof timing, "%.0f ns per input change (%u changes of those values)", ns,
                      static_cast<unsigned>(timed));
        sink.Ok("changes.time", Module(number) + timing);
    }
}

namespace {

// One host set-up for blocks: the sample rate and block size an object is
// opened with, and, for a change between opens, the block size of its second
// open.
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
    CheckHost host;
    CheckedObject object(group.library, number, host);
    if (!object.Made()) {
        return "makeModule made no processing object";
    }
    const float rate = set_up.sample_rate != 0 ? set_up.sample_rate : group.options.sample_rate;
    const int32_t size = set_up.block_size != 0 ? set_up.block_size : group.options.block_size;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.0f Hz", static_cast<double>(rate));
    sink.Running(Module(number) + "set up at " + rate_text + ", block size " + std::to_string(size) + ", and open");
    object.SetUp(rate, size);
    object.Describe();
    object.Open(group.options.pins);
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    auto run = [&](int blocks, int32_t block_size) {
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                sink.Running(Module(number) + "a change on pin " + pin.name + " at " + rate_text);
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        for (int block = 0; block < blocks && object.block_problem.empty(); ++block) {
            if (block % 16 == 0) {
                sink.Running(Module(number) + "block " + std::to_string(block) + " of " + std::to_string(block_size) +
                             (block_size == 1 ? " sample at " : " samples at ") + rate_text);
            }
            object.Block(4 * (block % 4));
        }
    };
    host.requests.clear();
    run(set_up.blocks, size);
    auto samples = [](int32_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); };
    std::string what = std::to_string(set_up.blocks) + " blocks of " + samples(size);
    if (set_up.second_block_size != 0 && object.block_problem.empty()) {
        sink.Running(Module(number) + "block size " + std::to_string(set_up.second_block_size) + " and open again");
        object.SetUp(rate, set_up.second_block_size);
        object.Open(group.options.pins);
        run(set_up.blocks, set_up.second_block_size);
        what += ", then block size " + std::to_string(set_up.second_block_size) + ", open again and " +
                std::to_string(set_up.blocks) + " blocks";
    }
    const size_t idle = host.Count(HOST_PROCESS_IDLE);
    *seen = what + " at " + rate_text + "; " +
            (idle == 0 ? std::string("it works per block (no PROCESS_IDLE)")
                       : std::to_string(idle) + " PROCESS_IDLE");
    std::string wrong = host.buffer_problem;
    if (wrong.empty()) {
        wrong = object.block_problem;
    }
    if (wrong.empty()) {
        wrong = WrongStatuses(host, object);
    }
    return wrong;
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
    }
}

}  // namespace checks
