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
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "changes.survive")) {
            continue;
        }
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
            continue;
        }
        sink.Ok("changes.survive", Module(number) + std::to_string(changes) +
                                       " input changes survived: boundary values, hostile and random texts (seed " +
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

void Blocks(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "blocks.run")) {
            continue;
        }
        host.requests.clear();
        const int blocks = 256;
        for (int block = 0; block < blocks; ++block) {
            if (block % 64 == 0) {
                sink.Running(Module(number) + "block " + std::to_string(block));
            }
            CheckedLibrary::Call(reinterpret_cast<const void*>(object.record->process_entry),
                                 {Word(object.record->object)}, kGarbageEcx, 4 * (block % 4));
        }
        const size_t idle = host.Count(HOST_PROCESS_IDLE);
        const std::string wrong = WrongStatuses(host, object);
        sink.Expect(wrong.empty(), "blocks.run",
                    Module(number) + std::to_string(blocks) + " blocks run; " +
                        (wrong.empty() ? (idle == static_cast<size_t>(blocks) ? "each reports idle (PROCESS_IDLE)"
                                          : idle == 0                         ? "it works per block (no PROCESS_IDLE)"
                                                      : std::to_string(idle) + " report idle")
                                       : wrong));
    }
}

}  // namespace checks
