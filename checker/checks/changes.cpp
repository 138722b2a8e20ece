// The changes group: input changes as a host makes them on its audio thread
// (survived, statuses, allocation, what the library calls through its
// imports, time).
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
    std::string not_ready;  // why there is no object to play, when there is none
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
    bool Has() {
        if (!made) {
            group.sink.Fail(not_ready);
            return false;
        }
        if (changes == 0) {
            group.sink.Skipped(Module(number) + "has no input pin that takes values");
            return false;
        }
        return true;
    }
};

void ChangeRun::Play() {
    CheckSink& sink = group.sink;
    if (!Ready(group, number, object, &not_ready)) {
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
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    const size_t most = std::max<size_t>(played.size(), 2000);
    group.sink.Running(Module(number) + "the changes again, timed in a row");
    // The whole row one step of a watch: its own time (its CPU time, or the
    // wall time if it waited anywhere), the watcher's work left out.
    RealTimeWatch row(imports, 1);
    QueryPerformanceCounter(&start);
    row.Begin();
    for (timed = 0; timed < most;) {
        const auto& [pin, value] = played[timed % played.size()];
        object.Write(*pin, value);
        object.Change(pin->number);
        ++timed;
        if (timed >= played.size() && timed % 16 == 0) {
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart > frequency.QuadPart) {
                break;
            }
        }
    }
    row.End("");
    ns = 1e6 * row.Milliseconds(0) / static_cast<double>(timed);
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
        group.sink.Fail(run.not_ready);
        return;
    }
    group.sink.Ok(Module(number) + (run.changes == 0 ? std::string("has no input pin that takes values")
                                                     : std::to_string(run.changes) +
                                                           " input changes survived: boundary, hostile and random "
                                                           "values (seed " +
                                                           std::to_string(group.options.seed) + ")"));
}

void ChangeStatus(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    group.sink.Expect(run.status_wrong.empty(), Module(number) + (run.status_wrong.empty()
                                            ? "statuses only for its own output pins, stamped with the clock"
                                            : "expected statuses only for output pins at the clock; " + run.status_wrong));
}

void ChangeAllocation(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    if (!run.imports.CountsAllocations()) {
        group.sink.Fail(Module(number) + HeapsCounted(run.imports));
        return;
    }
    group.sink.Expect(run.allocations == 0, Module(number) + (run.allocations == 0
                                            ? "no allocation in " + std::to_string(run.changes) + " changes (" +
                                                  HeapsCounted(run.imports) + ")"
                                            : "expected no allocation per change; " + std::to_string(run.allocations) +
                                                  " allocations in " + std::to_string(run.changes) +
                                                  " changes, the first at " + run.allocating_value + run.seed));
}

void ChangeRealTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    run.Time();
    const std::string findings = !Findings(*run.path).empty() ? Findings(*run.path) : Findings(*run.each);
    group.sink.Expect(findings.empty(), Module(number) + (findings.empty() ? "no allocation, lock, wait, file or console I/O or thread "
                                                           "creation in " +
                                                               std::to_string(run.path->Steps() + run.each->Steps()) +
                                                               " changes; " + OtherCalls(*run.path)
                                                         : "expected no allocation, lock, wait, I/O or new thread on "
                                                           "the input-change path; " + findings + run.seed));
}

// A change over the limit of the library's own time fails: one that computed
// that long, or waited in what it called; in the first play (the page heap's
// work left out) or in the changes timed one by one.
void ChangeWorstTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    run.Time();
    CheckSink& sink = group.sink;
    std::string stall;
    const RealTimeWatch* shown = &*run.each;
    char took[48];
    const std::vector<size_t> stalls = Stalls(*run.path);
    if (!stalls.empty()) {
        shown = &*run.path;
        std::snprintf(took, sizeof took, "%.1f ms", run.path->Milliseconds(stalls.front()));
        size_t timed_index = 0;
        for (const ChangeRun::Step& step : run.steps) {
            if (step.timed && timed_index++ == stalls.front()) {
                stall = std::to_string(stalls.size()) + " change(s) over 10 ms, the first " + took + " at pin " +
                        PinName(*step.pin) + " = " + step.value.shown + ": " + StallCause(*run.path, stalls.front());
                break;
            }
        }
    } else {
        const std::vector<size_t> slow = Stalls(*run.each);
        if (!slow.empty()) {
            std::snprintf(took, sizeof took, "%.1f ms", run.each->Milliseconds(slow.front()));
            stall = std::to_string(slow.size()) + " of " + std::to_string(run.timed) +
                    " timed change(s) over 10 ms, the first " + took + " at change " + std::to_string(slow.front()) +
                    " (" + run.causes[slow.front() % run.played.size()] + "): " + StallCause(*run.each, slow.front());
        }
    }
    const std::string preempted = Preempted(*run.path, "changes of the first play") +
                                  Preempted(*run.each, "timed changes");
    sink.Expect(stall.empty(), Module(number) + (stall.empty() ? "no change over 10 ms of the library's own time; " +
                                                      Times(*run.each) + " over " + std::to_string(run.timed) +
                                                      " changes" + preempted
                                                : stall + "; " + Times(*shown) + run.seed));
}

// Hosts make input changes on their audio thread too: one that takes over a
// millisecond on average costs most of a small block's time.
void ChangeMeanTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    run.Time();
    char text[160];
    std::snprintf(text, sizeof text, "%.3f ms per input change on average over %u changes in a row", run.ns / 1e6,
                  static_cast<unsigned>(run.timed));
    group.sink.Expect(run.ns <= 1e6, Module(number) + text +
                          (run.ns <= 1e6 ? "" : "; expected at most 1 ms (at block size 64 and 44100 Hz a block lasts "
                                                "1.45 ms)"));
}

void ChangeTime(Group& group, int32_t number) {
    ChangeRun& run = group.Shared<ChangeRun>(number);
    if (!run.Has()) {
        return;
    }
    run.Time();
    char timing[96];
    std::snprintf(timing, sizeof timing, "%.0f ns per input change (%u changes of those values); ", run.ns,
                  static_cast<unsigned>(run.timed));
    group.sink.Note(Module(number) + timing + "one by one: " + Times(*run.each));
}

}  // namespace

GroupTable Changes() {
    return {"changes",
            {
                {"survive", F, 1, kModule, "boundary, hostile and random values on every input pin are survived",
                 Survive},
                {"status", F, 1, kModule, "statuses only for the object's own output pins, stamped with the clock",
                 ChangeStatus},
                {"allocation", W, 1, kModule,
                 "no allocation on the input-change path, through any heap the library imports; \"cannot count\" "
                 "when it imports none",
                 ChangeAllocation},
                {"real-time", W, 1, kModule,
                 "no allocation, lock, wait, file or console I/O or thread creation through the library's imports on "
                 "input changes (every import called is named)",
                 ChangeRealTime},
                {"worst-time", F, 1, kModule,
                 "no single input change over 10 ms of the library's own time (its thread's CPU time, or the wall "
                 "time of a change that waited, locked or took the loader's lock)",
                 ChangeWorstTime},
                {"mean-time", W, 1, kModule, "input changes take at most 1 ms on average", ChangeMeanTime},
                {"time", N, 1, kModule,
                 "the time per input change, the mean and the worst single change (a figure)", ChangeTime},
            }};
}

}  // namespace checks

}  // namespace checker
