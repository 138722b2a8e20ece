// The groups of an object's life and of the library's memory: close with
// and without open, a second open, the editor object, nothing left behind
// (heap blocks, handles, threads, child processes, private memory), the
// library unloaded and loaded again; and one point of the exhaustion run that
// the parent drives.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>

#include "CheckGroup.h"
#include "ImportWatcher.h"
#include "ProcessResources.h"
#include "RealTimeFindings.h"

namespace checks {

namespace {

// What a case left, in words, beside the heap blocks.
std::string Remains(const Leftovers& left) {
    return left.Empty() ? "; no handle, thread, child process or private memory left" : "; left behind: " + left.Text();
}

// Sets up what the checker itself makes once, on first use (its hosts' lock
// makes two semaphores then), so that it is not taken for the library's.
void Prime() {
    CheckHost host;
    int record = 0;
    // The address of a local stands for the object, and it is withdrawn again before the local
    // goes out of scope.
    host.Adopt(&record, false);
    host.Forget(&record);
}

// The library's heap watched for the checks of one module, until it is
// unloaded.
struct HeapRun {
    // As a member it is built before the constructor body runs Prime(), so the watch is already on
    // during that first-use set-up. The checks fetch this struct before they take their baselines,
    // which keeps the set-up out of their differences.
    ImportWatcher heap;
    HeapRun(Group& group, int32_t) : heap(group.library.handle) { Prime(); }
    // The counters belong to ImportWatcher as a whole, not to one check, so the caller passes in
    // the values it read before its own work.
    std::string Leaked(size_t baseline, size_t baseline_bytes) const {
        // Without this answer a library whose heap is not watched would be described as leaving
        // nothing allocated, which nobody has measured.
        if (!heap.CountsAllocations()) {
            return std::string("heap blocks cannot be counted (the library imports no heap the checker watches)");
        }
        const size_t blocks = ImportWatcher::LiveBlocks() - baseline;
        return blocks == 0 ? std::string("nothing left allocated")
                           : std::to_string(blocks) + " block(s) still allocated after close (" +
                                 std::to_string(ImportWatcher::LiveBytes() - baseline_bytes) + " bytes)";
    }
};

// One object life for ObjectCase to act out; the flags choose its steps. second_open adds an open
// to the one that `open` asks for, so a row that opens twice sets both.
struct Case {
    const char* id;
    const char* what;
    bool open;
    bool second_open;
    bool change;
};
// The position of a row is the template argument K of ObjectCase. LifecycleChecks pairs
// ObjectCase<0>, <1> and <2> with these ids by hand, so the rows and that table have to change
// together.
const Case kCases[] = {{"lifecycle.close-without-open", "closed without open", false, false, false},
                       {"lifecycle.close-after-open", "opened, changed and closed", true, false, true},
                       {"lifecycle.second-open", "opened twice, changed and closed", true, true, true}};

// One object case of module `number`, with its heap watched.
template <size_t K>
void ObjectCase(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    // Fetched before the baselines below, so that the start of the watch and its one-time set-up
    // are not counted against the object.
    const HeapRun& watched = group.Shared<HeapRun>(number);
    const Case& c = kCases[K];
    TextStore store;
    // The test values are built ahead of the snapshot and live to the end of the function, so the
    // memory they take is in both snapshots and cancels out.
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    const size_t baseline = ImportWatcher::LiveBlocks();
    const size_t baseline_bytes = ImportWatcher::LiveBytes();
    // Compared before make and after close, with the host's own
    // memory for the object gone too.
    std::optional<CheckHost> host;
    // The optional lets reset() end the host at a chosen moment: after the object, which was built
    // on it, and before the second snapshot.
    host.emplace();
    const ProcessResources before = ProcessResources::Take();
    int32_t answer = 0;
    {
        // The inner scope ends the object before the host is reset and before anything is counted,
        // so what the checker's own wrapper holds is gone as well.
        CheckedObject object(group.library, number, *host);
        if (!object.Made()) {
            sink.Fail(c.id, Module(number) + "makeModule made no processing object");
            return;
        }
        sink.Running(Module(number) + c.what);
        object.SetUp(group.options.sample_rate, group.options.block_size);
        object.Describe();
        if (c.open) {
            object.Open(group.options.pins);
        }
        // No close comes between the two opens, and a single Close() follows, so that one close
        // has to release what both opens made.
        if (c.second_open) {
            object.Open(group.options.pins);
        }
        if (c.change) {
            for (const PinInfo& pin : object.pins) {
                // Output pins are passed over, and so are inputs whose datatype takes no values.
                // Each write is followed by Change() for the same pin, and the block runs once all
                // pins have been changed.
                if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                    object.Write(pin, Ordinary(pin.properties.datatype, texts));
                    object.Change(pin.number);
                }
            }
            object.Block();
        }
        answer = object.Close();
    }
    host.reset();
    const Leftovers left = Left(before, ProcessResources::Take(), group.library.handle);
    // Blocks are compared with the baseline for equality, while Left() covers handles, threads,
    // child processes and private memory. Either one alone makes the case unclean.
    const bool clean = ImportWatcher::LiveBlocks() == baseline && left.Empty();
    // The same sentence is reported whether the case holds or not, so it has to read well both
    // ways. A close that answers 1 but leaves one handle still fails.
    sink.Expect(answer == 1 && clean, c.id,
                Module(number) + c.what + ": opcode 1 answers " + std::to_string(answer) + ", " +
                    watched.Leaked(baseline, baseline_bytes) + Remains(left));
}

// Follows the same course as ObjectCase for the editor object, but drives it with raw calls to its
// dispatch entry. With no CheckedObject around it, the host's record of the editor has to be ended
// by hand with Forget().
void EditorLifecycle(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const HeapRun& watched = group.Shared<HeapRun>(number);
    const size_t baseline = ImportWatcher::LiveBlocks();
    const size_t baseline_bytes = ImportWatcher::LiveBytes();
    std::optional<CheckHost> host;
    host.emplace();
    const ProcessResources before = ProcessResources::Take();
    sink.Running(Module(number) + "the editor object opened and closed");
    auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, *host));
    // An editor is optional, so null is reported as absent and not as a failure. It is tested
    // before the dispatch entry is read through the pointer.
    if (editor == nullptr) {
        sink.Absent("lifecycle.editor", Module(number) + "makeModule(" + std::to_string(number) +
                                            ", 2) answers null: the module has no editor object");
        return;
    }
    // The words passed are the object itself, the opcode and its arguments. Opcode 0 opens the
    // editor and opcode 1 closes it.
    const uint32_t opened = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                 {Word(editor), 0, 1, 0, 0, 0});
    const uint32_t closed = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                 {Word(editor), 1, 0, 0, 0, 0});
    // After the close the editor may have freed itself, so from here on this function uses the
    // pointer only to name the record, and reads nothing through it.
    host->Forget(editor);
    host.reset();
    const Leftovers left = Left(before, ProcessResources::Take(), group.library.handle);
    // The two answers have different good values: open has to answer 0 and close has to answer 1.
    sink.Expect(opened == 0 && closed == 1 && ImportWatcher::LiveBlocks() == baseline && left.Empty(),
                "lifecycle.editor",
                Module(number) + "editor opened (answers " + std::to_string(opened) + ") and closed (answers " +
                    std::to_string(closed) + "), " + watched.Leaked(baseline, baseline_bytes) + Remains(left));
}

// Whether the heap of the library can be counted at all.
void HeapCountable(Group& group, int32_t number) {
    // HeapRun::Leaked tests the same condition. When this check does not hold, the block part of
    // the other lifecycle checks says nothing about the library, and only their handles, threads,
    // child processes and private memory count.
    const ImportWatcher& heap = group.Shared<HeapRun>(number).heap;
    group.sink.Expect(heap.CountsAllocations(), "lifecycle.heap-countable", Module(number) + HeapsCounted(heap));
}

// The library unloaded, then loaded afresh as a host scanning its modules at
// start-up does (timed up to its last identity answer), an object of each
// module made, opened, changed and closed, and the library unloaded again:
// then nothing it made may be left in the process.
struct UnloadRun {
    // All the work is done on construction and its results stay in the fields, so Unload and
    // LoadTime can both report from one run instead of unloading the library twice.
    UnloadRun(Group& group, int32_t number) {
        Prime();
        Run(group, number);
    }
    void Run(Group& group, int32_t number);
    // What the two checks report: held, skipped, or broken, and the line.
    bool unload_held = false;
    // Text for the unload check. It is filled on every path through Run, also where the library
    // could not be unloaded; unload_held then keeps its false and the check does not hold.
    std::string unload_text;
    bool load_time_skipped = false;
    bool load_time_held = false;
    std::string load_time_text;
};

void UnloadRun::Run(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    CheckedLibrary& library = group.library;
    const ProcessResources now = ProcessResources::Take();
    // The earlier side is the present state with its thread list emptied, so every thread now
    // running counts as new and gets placed, whenever it was started. Handles, child processes and
    // regions are equal on both sides and drop out.
    const Leftovers running = Left(ProcessResources{now.handles, {}, now.children, now.private_regions}, now,
                                   library.handle);
    // Code that a thread is still running must not be unmapped. Returning here leaves the library
    // loaded and its handle valid for the checks that follow.
    if (running.thread_in_library) {
        unload_text = Module(number) + "not unloaded: " + running.threads +
                      "; a host that unloads the library pulls its code from under them";
        load_time_skipped = true;
        load_time_text = Module(number) + "not measured: the library cannot be unloaded for a fresh load";
        return;
    }
    sink.Running("unloading the library");
    // The old address is needed twice after the handle is cleared: to ask whether the image is
    // still mapped there, and at the end to see whether the library came back to the same place.
    const HMODULE old = library.handle;
    FreeLibrary(old);
    library.handle = nullptr;
    MEMORY_BASIC_INFORMATION region{};
    // FreeLibrary gives up one reference, so its success does not show that the image has gone. If
    // the library holds a reference to itself, the count falls from 2 to 1 and this address still
    // belongs to a mapped image.
    const bool unloaded = VirtualQuery(old, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE;
    // Stays empty as long as all goes well; the first problem found is kept, and unload_held is
    // derived from it at the end.
    std::string wrong;
    std::string load_time = "not measured: the library stays loaded after FreeLibrary";
    double load_ms = 0;
    if (!unloaded) {
        wrong = "the library stays loaded after FreeLibrary (it holds a reference to itself)";
    } else {
        // Taken while the library is out of the process, and compared with the state after the
        // second unload, so both sides are without it.
        const ProcessResources before = ProcessResources::Take();
        {
            sink.Running("loading the library afresh and asking its identity");
            LARGE_INTEGER frequency, start, stop;
            QueryPerformanceFrequency(&frequency);
            QueryPerformanceCounter(&start);
            CheckedLibrary fresh(group.options.library);
            // A library that failed to load is asked nothing and counts as having no module
            // numbers, which leads to the branch below that reports the missing answer.
            const std::vector<int32_t> numbers = fresh.Problem().empty() ? fresh.ModuleNumbers() : std::vector<int32_t>{};
            QueryPerformanceCounter(&stop);
            // Ticks divided by ticks per second, times 1000: 250,000 ticks at 10,000,000 per
            // second make 25 ms.
            load_ms = 1e3 * static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
            char text[160];
            std::snprintf(text, sizeof text, "%.1f ms from loading to the last identity answer (%u module number(s))",
                          load_ms, static_cast<unsigned>(numbers.size()));
            load_time = text;
            TextStore store;
            const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
            if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
                CheckHost host;
                // Locals go in reverse order, so the object ends before its host, and both end
                // while `fresh` still holds the library's code in the process.
                CheckedObject object(fresh, number, host);
                sink.Running(Module(number) + "opened, changed and closed after a fresh load");
                object.SetUp(group.options.sample_rate, group.options.block_size);
                object.Describe();
                object.Open(group.options.pins);
                for (const PinInfo& pin : object.pins) {
                    if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype) && !pin.repeated) {
                        // Repeated pins are passed over in this run, unlike in ObjectCase; every
                        // other input that takes values is written and announced as there.
                        object.Write(pin, Ordinary(pin.properties.datatype, texts));
                        object.Change(pin.number);
                    }
                }
                object.Block();
                object.Close();
            } else {
                wrong = "after a fresh load, getModuleProperties no longer answers for this module number";
            }
            const ProcessResources closed = ProcessResources::Take();
            // The same emptied thread list as at the start of Run, now asking whether the object
            // just closed left a thread in the library's code.
            const Leftovers left = Left(ProcessResources{closed.handles, {}, closed.children, closed.private_regions},
                                        closed, fresh.handle);
            // Both checks are reported right here because the process ends before Unload and
            // LoadTime could read the fields. TerminateProcess runs no destructors, so `fresh`
            // never gets to pull the code from under the thread.
            if (left.thread_in_library) {
                sink.Fail("lifecycle.unload", Module(number) + "not unloaded again: " + left.threads);
                sink.Expect(load_ms <= 100.0, "identity.load-time", Module(number) + load_time);
                TerminateProcess(GetCurrentProcess(), 0);  // unloading would crash it; the report is complete
            }
            // Announced inside the scope because the unloading happens as `fresh` goes at its end;
            // a crash there is then put down to the right step.
            sink.Running("unloading the library again");
        }
        // No library is given to place threads in, since its image should be gone by now.
        const Leftovers left = Left(before, ProcessResources::Take(), nullptr);
        // An earlier problem, such as a missing identity answer, keeps its place and is not
        // overwritten by leftovers.
        if (!left.Empty() && wrong.empty()) {
            wrong = "left behind once unloaded: " + left.Text();
        }
    }
    unload_held = wrong.empty();
    unload_text = Module(number) + (wrong.empty() ? "unloaded, loaded afresh, an object opened, changed and closed, "
                                                    "unloaded again: no handle, thread, child process or private "
                                                    "memory left"
                                                  : wrong);
    // A slow load is timed twice more, the fastest taken: a library whose
    // start-up is slow is slow every time, a busy machine only now and then.
    for (int again = 0; again < 2 && unloaded && wrong.empty() && load_ms > 100.0; ++again) {
        sink.Running("loading the library afresh again, after a load that took over 100 ms");
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        {
            CheckedLibrary fresh(group.options.library);
            const std::vector<int32_t> numbers = fresh.Problem().empty() ? fresh.ModuleNumbers() : std::vector<int32_t>{};
            // Stopped at the same point as the first timing, before `fresh` goes, so that
            // unloading is not part of the figure.
            QueryPerformanceCounter(&stop);
            const double ms =
                1e3 * static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
            // The loop goes on only while the fastest time is above 100 ms. Loads of 140 and then
            // 80 ms end it after one more round with 80, and the text says "the fastest of 2
            // loads".
            load_ms = std::min(load_ms, ms);
            char text[160];
            std::snprintf(text, sizeof text,
                          "%.1f ms from loading to the last identity answer (%u module number(s), the fastest of "
                          "%d loads)",
                          load_ms, static_cast<unsigned>(numbers.size()), again + 2);
            load_time = text;
        }
    }
    // When the library stayed loaded, load_ms is still 0 and load_time_held comes out true without
    // a measurement, so LoadTime has to look at this flag first.
    load_time_skipped = !unloaded;
    load_time_held = load_ms <= 100.0;
    load_time_text = Module(number) + load_time +
                     (!unloaded || load_ms <= 100.0 ? "" : "; expected at most 100 ms, as hosts scan every module at "
                                                           "start-up");
    // Loaded again for whatever the group does after; should the loader have
    // placed it elsewhere this time, the exports are looked up anew.
    library.handle = LoadLibraryA(group.options.library.c_str());
    // At the same base address the export pointers kept from before still fit, so only a library
    // that moved needs them looked up again.
    if (library.handle != nullptr && library.handle != old) {
        library.get_module_properties = reinterpret_cast<const void*>(GetProcAddress(library.handle, "getModuleProperties"));
        library.make_module = reinterpret_cast<const void*>(GetProcAddress(library.handle, "makeModule"));
        // MAKEINTRESOURCEA puts the number where GetProcAddress expects a name, which makes it
        // look the export up by ordinal.
        library.ordinal_1 = reinterpret_cast<const void*>(GetProcAddress(library.handle, MAKEINTRESOURCEA(1)));
        library.ordinal_2 = reinterpret_cast<const void*>(GetProcAddress(library.handle, MAKEINTRESOURCEA(2)));
    }
}

void Unload(Group& group, int32_t number) {
    group.Forget<HeapRun>(number);  // its watch ends before the library goes
    // Does the unloading and reloading when it is the first to ask for the run; otherwise it finds
    // the run that LoadTime caused.
    const UnloadRun& run = group.Shared<UnloadRun>(number);
    group.sink.Expect(run.unload_held, "lifecycle.unload", run.unload_text);
}

void LoadTime(Group& group, int32_t number) {
    // Either of the two checks may come first, so this one also ends the heap watch before the run
    // can unload the library.
    group.Forget<HeapRun>(number);
    const UnloadRun& run = group.Shared<UnloadRun>(number);
    if (run.load_time_skipped) {
        group.sink.Skipped("identity.load-time", run.load_time_text);
    } else {
        group.sink.Expect(run.load_time_held, "identity.load-time", run.load_time_text);
    }
}

}  // namespace

std::vector<CheckDefinition> LifecycleChecks() {
    // The ids have to match those the functions report under, in kCases and in the calls to the
    // sink. The two checks that unload the library stand last, after those that use the shared
    // heap watch.
    return {
        {"lifecycle.close-without-open", F, 1, "lifecycle", true,
         "closed without open: answers 1; no heap block, handle, thread, child process or private memory left",
         ObjectCase<0>},
        {"lifecycle.close-after-open", F, 1, "lifecycle", true,
         "opened, changed, a block, closed: answers 1, nothing left (as above); a thread left in the library's code "
         "is named",
         ObjectCase<1>},
        {"lifecycle.second-open", W, 1, "lifecycle", true,
         "opened twice, changed and closed: nothing left (as above); a second open is the module's choice, so even a "
         "crash there warns",
         ObjectCase<2>, true},
        {"lifecycle.editor", F, 1, "lifecycle", true, "the editor object, when there is one, opened and closed: nothing left",
         EditorLifecycle},
        {"lifecycle.heap-countable", W, 1, "lifecycle", true,
         "the library imports a heap the checker counts (malloc family of msvcrt, ucrtbase, msvcr*; HeapAlloc, "
         "LocalAlloc, GlobalAlloc, VirtualAlloc)",
         HeapCountable},
        {"lifecycle.unload", F, 1, "lifecycle", true,
         "unloaded, loaded afresh, an object used and closed, unloaded again: no handle, thread, child process or "
         "private memory left",
         Unload},
        {"identity.load-time", W, 1, "lifecycle", true,
         "at most 100 ms from a fresh load to the library's last identity answer (hosts scan every module at start-up)",
         LoadTime},
    };
}

// Run by the parent, each allocation point in a child of its own.
std::vector<CheckDefinition> ExhaustionChecks() {
    // These entries carry no function of their own. The part of each id after the dot, such as
    // makeModule(1) or open, is the operation word that Exhaust understands.
    return {
        {"exhaustion.makeModule(1)", F, 3, "exhaustion", true,
         "every allocation point of makeModule(n, 1) refused in turn: survived, nothing left", nullptr},
        {"exhaustion.makeModule(2)", F, 3, "exhaustion", true,
         "every allocation point of makeModule(n, 2) refused in turn: survived, nothing left", nullptr},
        {"exhaustion.open", F, 3, "exhaustion", true, "every allocation point of open refused in turn: survived, nothing left",
         nullptr},
    };
}

// One point of the exhaustion run: `exhaust NUMBER OPERATION K`.
void Exhaust(Group& group, const std::vector<std::string>& arguments) {
    CheckSink& sink = group.sink;
    // at() throws on a missing argument instead of reading past the end, and text that is no
    // number becomes 0.
    const int32_t number = std::atoi(arguments.at(0).c_str());
    sink.ForModule(number);
    sink.Begin("exhaustion.point");
    const std::string operation = arguments.at(1);
    const size_t k = std::strtoul(arguments.at(2).c_str(), nullptr, 10);
    ImportWatcher heap(group.library.handle);
    const size_t baseline = ImportWatcher::LiveBlocks();
    CheckHost host;
    std::string outcome;
    std::string wrong;
    sink.Running(Module(number) + operation + " with allocations failing from number " + std::to_string(k) + " on");
    if (operation == "makeModule(1)" || operation == "open") {
        if (operation == "makeModule(1)") {
            // Refusal is switched on right before the one step under test and off right after it,
            // so allocations made by the other steps are not refused.
            ImportWatcher::FailFrom(k);
        }
        CheckedObject object(group.library, number, host);
        if (operation == "makeModule(1)") {
            ImportWatcher::Recover();
            outcome = object.Made() ? "object" : "null";
        }
        // Null is a proper outcome of makeModule(1) under refusal; nothing is left to drive then,
        // and only the block count below still matters.
        if (object.Made()) {
            object.SetUp(group.options.sample_rate, group.options.block_size);
            object.Describe();
            if (operation == "open") {
                // Switched on only now, so that making, setting up and describing the object had
                // all the memory they wanted.
                ImportWatcher::FailFrom(k);
            }
            // The object is opened for both operations. After a refused makeModule(1) this open
            // runs with memory back, and shows whether the object that came out is usable.
            const int32_t answer = object.Open(group.options.pins);
            if (operation == "open") {
                ImportWatcher::Recover();
                outcome = "open-answered-" + std::to_string(answer);
            }
            sink.Running(Module(number) + "input changes and a block after " + operation);
            TextStore store;
            const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
            // Runs whatever open answered: even an object whose open was refused memory has to
            // survive input changes, a block and a close.
            for (const PinInfo& pin : object.pins) {
                if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                    object.Write(pin, Ordinary(pin.properties.datatype, texts));
                    object.Change(pin.number);
                }
            }
            object.Block();
            object.Close();
        } else if (operation == "open") {
            // Nothing was refused while this object was made, so a null here cannot be blamed on
            // the exhaustion and counts as a problem.
            wrong = "makeModule made no object with memory to spare";
        }
    } else if (operation == "makeModule(2)") {
        ImportWatcher::FailFrom(k);
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        ImportWatcher::Recover();
        // Null without any refusal means that the module has no editor; null after at least one
        // refusal is the module's answer to the lack of memory.
        outcome = editor != nullptr ? "object" : ImportWatcher::Refused() == 0 ? "absent" : "null";
        if (editor != nullptr) {
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 0, 1, 0, 0, 0});
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0});
            host.Forget(editor);
        }
    }
    // Counted after the close, and once the checked object has gone out of scope, so blocks still
    // live here were lost on the refused path.
    const size_t leaked = ImportWatcher::LiveBlocks() - baseline;
    if (leaked != 0 && wrong.empty()) {
        wrong = std::to_string(leaked) + " block(s) left allocated once memory was back and the object closed";
    }
    // A line of key=value fields such as "refused=3 outcome=null countable=1". An empty outcome is
    // written as "-" so that its field is never blank, and the problem comes last because its text
    // has spaces in it.
    sink.Expect(wrong.empty(), "exhaustion.point",
                "refused=" + std::to_string(ImportWatcher::Refused()) + " outcome=" + (outcome.empty() ? "-" : outcome) +
                    " countable=" + (heap.CountsAllocations() ? "1" : "0") + (wrong.empty() ? "" : " problem=" + wrong));
}

}  // namespace checks
