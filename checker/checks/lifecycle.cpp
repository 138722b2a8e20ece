// The lifecycle group: an object's life and the library's memory: close with
// and without open, a second open, the editor object, nothing left behind
// (heap blocks, handles, threads, child processes, private memory), the
// library unloaded and loaded again, and the time of a fresh load.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "CallWatch.h"
#include "Group.h"
#include "ImportWatcher.h"
#include "Leaks.h"
#include "ProcessResources.h"
#include "RealTimeFindings.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {


namespace {

// What further objects left, in words, after a first one: "nothing" or the
// growth per object; `counted` when the library's heap blocks can be counted.
std::string Grew(const Measured& measured, bool counted) {
    std::string text = "after a first object, " + std::to_string(measured.repeats) + " more left ";
    if (!measured.grown.Empty()) {
        return text + measured.grown.Text(measured.repeats, "object", counted);
    }
    if (!measured.kept.Empty()) {
        return text + measured.kept.Text(0, "object", counted) + ", and " + std::to_string(measured.repeats) +
               " more after them no more: kept once, not grown";
    }
    return text + (counted ? "nothing: no heap block, handle, thread, child process or private memory"
                           : "no handle, thread, child process or private memory (heap blocks cannot be counted: "
                             "the library imports no heap the checker watches)");
}

// Sets up what the checker itself makes once, on first use (its hosts' lock
// makes two semaphores then), so that it is not taken for the library's.
void Prime() {
    CheckHost host;
    int record = 0;
    host.Adopt(&record, false);
    host.Forget(&record);
}

// The library's heap watched for the checks of one module, until it is
// unloaded.
struct HeapRun {
    ImportWatcher heap;
    HeapRun(Group& group, int32_t) : heap(group.library->Handle()) { Prime(); }
};

// The object cases, a check each.
struct Case {
    const char* name;  // the check's name in the group
    const char* what;
    bool open;
    bool second_open;
    bool change;
};
const Case kCases[] = {{"close-without-open", "closed without open", false, false, false},
                       {"close-after-open", "opened, changed and closed", true, false, true},
                       {"second-open", "opened twice, changed and closed", true, true, true}};

// The object case the running check names, of module `number`, with its
// heap watched: once before it is measured, then kMeasuredObjects more times.
void ObjectCase(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const bool counted = group.Shared<HeapRun>(number).heap.CountsAllocations();
    const std::string name = group.Name();
    const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                  [&](const Case& candidate) { return name == candidate.name; });
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    // One object of the case, with a host of its own, so that the host's
    // memory for it is gone too when it is compared. Answers what close
    // answered, or false when no object was made.
    auto once = [&](int32_t* answer) {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            return false;
        }
        sink.Running(Module(number) + c.what);
        object.SetUp(group.options.sample_rate, group.options.block_size);
        object.Describe();
        if (c.open) {
            object.Open(group.options.pins);
        }
        if (c.second_open) {
            object.Open(group.options.pins);
        }
        if (c.change) {
            for (const Pin& pin : object.pins) {
                if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                    object.Write(pin, Ordinary(pin.properties.datatype, texts));
                    object.Change(pin.number);
                }
            }
            object.Block();
        }
        *answer = object.Close();
        return true;
    };
    int32_t answer = 0;
    if (!once(&answer)) {
        sink.Fail(Module(number) + "makeModule made no processing object");
        return;
    }
    const Measured measured = MeasureGrowth(Mark::Take(), kMeasuredObjects, group.library->Handle(), [&]() {
        if (!once(&answer)) {
            answer = 0;
        }
        return answer == 1;
    });
    sink.Expect(answer == 1 && measured.grown.Empty(),
                Module(number) + c.what + ": opcode 1 answers " + std::to_string(answer) + "; " +
                    Grew(measured, counted));
}

void EditorLifecycle(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const bool counted = group.Shared<HeapRun>(number).heap.CountsAllocations();
    sink.Running(Module(number) + "the editor object opened and closed");
    uint32_t opened = 0;  // open's answer, or the first that was not 0
    uint32_t closed = 1;  // close's answer, or the first that was not 1
    auto once = [&]() {
        CheckHost host;
        auto* editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
        if (editor == nullptr) {
            return false;
        }
        const uint32_t open_answer = Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                          {Word(editor), 0, 1, 0, 0, 0}, {}, kOtherCompilers);
        const uint32_t close_answer = Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                           {Word(editor), 1, 0, 0, 0, 0}, {}, kOtherCompilers);
        host.Forget(editor);
        opened = opened != 0 ? opened : open_answer;
        closed = closed != 1 ? closed : close_answer;
        return true;
    };
    if (!once()) {
        sink.Absent(Module(number) + "makeModule(" + std::to_string(number) +
                                            ", 2) answers null: the module has no editor object");
        return;
    }
    bool made = true;
    const Measured measured = MeasureGrowth(Mark::Take(), kMeasuredObjects, group.library->Handle(), [&]() {
        made = once();
        return made;
    });
    sink.Expect(made && opened == 0 && closed == 1 && measured.grown.Empty(), Module(number) + "editor opened (answers " + std::to_string(opened) + ") and closed (answers " +
                    std::to_string(closed) + ")" + (made ? "" : ", then makeModule made no more") + "; " +
                    Grew(measured, counted));
}

// Whether the heap of the library can be counted at all.
void HeapCountable(Group& group, int32_t number) {
    const ImportWatcher& heap = group.Shared<HeapRun>(number).heap;
    group.sink.Expect(heap.CountsAllocations(), Module(number) + HeapsCounted(heap));
}

// The library unloaded, then loaded afresh as a host scanning its modules at
// start-up does (timed up to its last identity answer), an object of each
// module made, opened, changed and closed, and the library unloaded again:
// then nothing it made may be left in the process.
struct UnloadRun {
    UnloadRun(Group& group, int32_t number) {
        Prime();
        Run(group, number);
    }
    void Run(Group& group, int32_t number);
    // What the two checks report: held, skipped, or broken, and the line.
    bool unload_held = false;
    bool unloadable = false;  // FreeLibrary unloaded it, and no thread of it was left to stop that
    std::string unload_text;
    bool load_time_skipped = false;
    bool load_time_held = false;
    std::string load_time_text;
};

void UnloadRun::Run(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    Library& library = *group.library;
    const ProcessResources now = ProcessResources::Take();
    const Leftovers running = Left(ProcessResources{now.handles, {}, now.children, now.private_regions}, now,
                                   library.Handle());
    if (running.thread_in_library) {
        unload_text = Module(number) + "not unloaded: " + running.threads +
                      "; a host that unloads the library pulls its code from under them";
        load_time_skipped = true;
        load_time_text = Module(number) + "not measured: the library cannot be unloaded for a fresh load";
        return;
    }
    sink.Running("unloading the library");
    const HMODULE old = library.Handle();
    group.library.reset();
    MEMORY_BASIC_INFORMATION region{};
    const bool unloaded = VirtualQuery(old, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE;
    std::string wrong;
    std::string kept;  // what a cycle left that later ones did not add to
    std::vector<std::string> loaded_with;  // the modules loaded while the library was, in the first cycle
    std::string system_left;  // what cycles left that system libraries it imports leave by themselves
    std::string load_time = "not measured: the library stays loaded after FreeLibrary";
    double load_ms = 0;
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    // One cycle: a fresh load, an object used and closed, the unload. False
    // with `wrong` said when the cycle cannot be completed.
    auto cycle = [&](size_t index, double* ms) {
        sink.Running("loading the library afresh and asking its identity (cycle " + std::to_string(index + 1) + ")");
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        CheckedLibrary fresh = LoadChecked(group.options.library);
        const std::vector<int32_t> numbers = fresh->Usable() ? fresh->ModuleNumbers(16) : std::vector<int32_t>{};
        QueryPerformanceCounter(&stop);
        *ms = 1e3 * static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        if (!fresh->Usable()) {
            wrong = "the fresh load failed: " + ProblemText(*fresh);
            return false;
        }
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
            wrong = "after a fresh load, getModuleProperties no longer answers for this module number";
            return false;
        }
        {
            CheckHost host;
            CheckedObject object(*fresh, number, host);
            if (!object.Made()) {
                wrong = "after a fresh load, makeModule made no processing object";
                return false;
            }
            sink.Running(Module(number) + "opened, changed and closed after a fresh load");
            object.SetUp(group.options.sample_rate, group.options.block_size);
            object.Describe();
            object.Open(group.options.pins);
            ChangeEveryInput(object, texts);
            object.Block();
            object.Close();
        }
        const ProcessResources closed = ProcessResources::Take();
        const Leftovers left = Left(ProcessResources{closed.handles, {}, closed.children, closed.private_regions},
                                    closed, fresh->Handle());
        if (left.thread_in_library) {
            // Unloading would pull the code from under the thread: the fresh
            // library stays loaded (LibraryRelease), and this child ends once
            // the module's checks of the group are reported.
            wrong = "not unloaded again: " + left.threads;
            group.restart_after_module = true;
            return false;
        }
        if (index == 0) {
            loaded_with = LoadedModules();
        }
        sink.Running("unloading the library again");
        return true;
    };
    unloadable = unloaded;
    if (!unloaded) {
        wrong = "the library stays loaded after FreeLibrary (it holds a reference to itself)";
    } else {
        const bool first = cycle(0, &load_ms);
        const std::vector<std::string> system = SystemLibrariesLoadedWith(loaded_with, LoadedModules());
        char text[160];
        std::snprintf(text, sizeof text, "%.1f ms from loading to the last identity answer (%u module number(s))",
                      load_ms, static_cast<unsigned>(group.numbers.size()));
        load_time = text;
        const size_t cycles = first ? MeasuredCycles(group.options.level) : 0;
        const Mark before = Mark::Take(false);  // no heap of its is watched across loads
        double ms = 0;
        size_t index = 1;
        const Measured measured = MeasureGrowth(before, cycles, nullptr, [&]() { return cycle(index++, &ms); });
        std::string theirs;  // what the system libraries that come with it leave by themselves
        bool all_theirs = false;
        if (wrong.empty() && !measured.grown.Empty()) {
            sink.Running("loading and unloading the system libraries the library brings, alone");
            const Growth alone = SystemLibrariesGrowth(system, measured.repeats);
            const Leftovers& left = measured.grown.left;
            all_theirs = !alone.Empty() && left.handle_count <= alone.left.handle_count &&
                         left.thread_count <= alone.left.thread_count && left.process_count <= alone.left.process_count &&
                         left.region_count <= alone.left.region_count;
            if (!alone.Empty()) {
                std::string names;
                for (const std::string& name : system) {
                    names += (names.empty() ? "" : ", ") + name;
                }
                theirs = std::string(all_theirs ? ", all of them" : "; of them, as many as") + " what " + names +
                         " (system libraries loaded with it) leave by themselves at every load and unload, as in any "
                         "host: loaded and unloaded alone " + std::to_string(measured.repeats) +
                         " times more, they left " + alone.Text(measured.repeats, "cycle", false) +
                         (all_theirs ? "; nothing of the module's own" : "");
            }
        }
        if (wrong.empty() && !measured.grown.Empty() && !all_theirs) {
            wrong = "after a first load and unload, " + std::to_string(measured.repeats) + " more left " +
                    measured.grown.Text(measured.repeats, "cycle", false) + theirs +
                    RuntimeMade(group.options.library, before.resources, measured.after.resources);
        }
        kept = measured.kept.Empty() ? "" : measured.kept.Text(0, "cycle", false);
        if (all_theirs) {
            system_left = std::to_string(measured.repeats) + " more left " +
                          measured.grown.Text(measured.repeats, "cycle", false) + theirs;
        }
    }
    // Code of it that the process called while it was unloaded (its
    // timers, say) comes first: a host crashes there.
    const std::string ran = TakeRunAfterUnload();
    if (!ran.empty()) {
        wrong = kRanAfterUnload + ran + (wrong.empty() ? "" : "; and " + wrong);
    }
    const std::string cycles = std::to_string(MeasuredCycles(group.options.level));
    unload_held = wrong.empty();
    const std::string cycled = "unloaded, loaded afresh, an object opened, changed and closed, unloaded again; after "
                               "a first cycle, ";
    unload_text = Module(number) + (!wrong.empty()        ? wrong
                                    : !system_left.empty() ? cycled + system_left
                                                           : cycled + cycles + " more left " +
                                                                 (kept.empty()
                                                                      ? "no handle, thread, child process or private memory"
                                                                      : kept + ", and " + cycles +
                                                                            " more after them no more: kept once, not "
                                                                            "grown"));
    // A slow load is timed twice more, the fastest taken: a library whose
    // start-up is slow is slow every time, a busy machine only now and then.
    for (int again = 0; again < 2 && unloaded && wrong.empty() && load_ms > 100.0; ++again) {
        sink.Running("loading the library afresh again, after a load that took over 100 ms");
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        {
            CheckedLibrary fresh = LoadChecked(group.options.library);
            const std::vector<int32_t> numbers = fresh->Usable() ? fresh->ModuleNumbers(16) : std::vector<int32_t>{};
            QueryPerformanceCounter(&stop);
            const double ms =
                1e3 * static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
            load_ms = std::min(load_ms, ms);
            char text[160];
            std::snprintf(text, sizeof text,
                          "%.1f ms from loading to the last identity answer (%u module number(s), the fastest of "
                          "%d loads)",
                          load_ms, static_cast<unsigned>(numbers.size()), again + 2);
            load_time = text;
        }
    }
    load_time_skipped = !unloaded;
    load_time_held = load_ms <= 100.0;
    load_time_text = Module(number) + load_time +
                     (!unloaded || load_ms <= 100.0 ? "" : "; expected at most 100 ms, as hosts scan every module at "
                                                           "start-up");
    // Loaded again, a new library, for whatever the group does after (the
    // loader may place it elsewhere this time).
    group.library = LoadChecked(group.options.library, nullptr, false);
}

void Unload(Group& group, int32_t number) {
    group.Forget<HeapRun>(number);  // its watch ends before the library goes
    const UnloadRun& run = group.Shared<UnloadRun>(number);
    group.sink.Expect(run.unload_held, run.unload_text);
    if (run.unloadable && !group.restart_after_module) {
        // Once this module's checks are reported: what of the library runs
        // after it is gone (ChildRunner).
        group.live_on_after_module = true;
        group.live_on_for = group.sink.Current();
    }
}

void LoadTime(Group& group, int32_t number) {
    group.Forget<HeapRun>(number);
    const UnloadRun& run = group.Shared<UnloadRun>(number);
    if (run.load_time_skipped) {
        group.sink.Skipped(run.load_time_text);
    } else {
        group.sink.Expect(run.load_time_held, run.load_time_text);
    }
}

}  // namespace

GroupTable Lifecycle() {
    return {"lifecycle",
            {
                {"close-without-open", F, 1, kModule,
                 "closed without open: answers 1; after a first object, 10 more leave no heap block, handle, thread, "
                 "child process or private memory",
                 ObjectCase},
                {"close-after-open", F, 1, kModule,
                 "opened, changed, a block, closed: answers 1; after a first object, 10 more leave nothing (as above)",
                 ObjectCase},
                {"second-open", W, 1, kModule,
                 "opened twice, changed and closed: after a first object, 10 more leave nothing (as above); a second "
                 "open is the module's choice, so even a crash there warns",
                 ObjectCase, nullptr, false, true},
                {"editor", F, 1, kModule,
                 "the editor object, when there is one, opened and closed: after a first, 10 more leave nothing",
                 EditorLifecycle},
                {"heap-countable", W, 1, kModule,
                 "the library imports a heap the checker counts (malloc family of msvcrt, ucrtbase, msvcr*; "
                 "HeapAlloc, LocalAlloc, GlobalAlloc, VirtualAlloc)",
                 HeapCountable},
                {"unload", F, 1, kModule,
                 "unloaded, loaded afresh, an object used and closed, unloaded again; after a first such cycle, one "
                 "more (ten at level 3) leaves no handle, thread, child process, private memory or registration; "
                 "unloaded for good, nothing of it runs as the process lives on and ends",
                 Unload},
                {"load-time", W, 1, kModule,
                 "at most 100 ms from a fresh load to the library's last identity answer (hosts scan every module at "
                 "start-up)",
                 LoadTime},
            }};
}

}  // namespace checks

}  // namespace checker
