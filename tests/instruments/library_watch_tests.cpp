// What a host can see of a loaded library from outside: the heaps and other
// routines it calls through its import table, what it leaves in the process,
// and why it does not load. Against the built qk_lumo.sem and the fixture
// modules, each case in a child process (a watched library may crash).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ChildScenarios.h"
#include "ImportWatcher.h"
#include "LoadFailure.h"
#include "LoadedLibrary.h"
#include "ProcessResources.h"
#include "RealTimeWatch.h"

using namespace instruments; using namespace hostlib; using namespace test_support; 

namespace {

// --child watch-heap FILE: one object of FILE's module 0 made, opened, given
// three changes and closed, with its imports watched. Reports heaps=...,
// per-change=N (allocation calls during the changes), live=N (blocks left).
int WatchHeap(const std::vector<std::string>& arguments) {
    LoadedLibrary library(LibraryPath(arguments.at(0).c_str()));
    // Exit code 2 says the library did not load and 3, below, that its object could not be made or
    // described, so the parent's exit code check tells the two apart.
    if (!library.Usable()) {
        return 2;
    }
    ImportWatcher watcher(library.Handle());
    // LiveBlocks() is static, not tied to one object, so the count from before make is kept and
    // subtracted at the end. Blocks taken while the object is made therefore count towards live.
    const size_t baseline = ImportWatcher::LiveBlocks();
    size_t during_changes = 0;
    {
        // This scope destroys the sequencer, and then the host, before LiveBlocks() is read again,
        // so a block given back only on destruction is not reported as left.
        RecordingHost host;
        LibrarySequencer sequencer(library, host);
        if (sequencer.record == nullptr || !sequencer.Describe()) {
            return 3;
        }
        sequencer.Open();
        // Read after Open, and subtracted before Close, so per-change holds the allocations of the
        // three changes alone and none from make, open or close.
        const size_t before = ImportWatcher::Allocations();
        for (int32_t index : {1, 2, 3}) {
            sequencer.Change("1,2,3", index);
        }
        during_changes = ImportWatcher::Allocations() - before;
        sequencer.Close();
    }
    // The difference of live blocks is unsigned; the cast to int makes a count below the baseline
    // readable, so 4 blocks against a baseline of 5 print as -1 on a 32-bit build. heaps comes
    // last because its text holds spaces, at which ReportValue cuts a value; the test searches the
    // whole output for it instead.
    std::printf("counts=%d per-change=%u live=%d heaps=%s\n", watcher.CountsAllocations() ? 1 : 0,
                static_cast<unsigned>(during_changes), static_cast<int>(ImportWatcher::LiveBlocks() - baseline),
                watcher.Heaps().c_str());
    return 0;
}
// The string is the name RunScenario must pass to reach this function in the child process.
ChildScenario watch_heap("watch-heap", WatchHeap);

struct HeapCase {
    const char* file;
    const char* heap;  // what Heaps() must name, a regular expression
};

// Each pattern names the DLL as the fixture's import table spells it, so an API set name stands
// for itself and not for the DLL behind it. The ".*" after the parenthesis lets other routines of
// that DLL be listed before the one looked for.
const HeapCase kHeapCases[] = {
    {"fixture_allocates.sem", "msvcrt.dll \\(.*malloc"},
    {"fixture_allocates_ucrtbase.sem", "ucrtbase.dll \\(.*malloc"},
    {"fixture_allocates_api_ms_win_crt_heap.sem", "api-ms-win-crt-heap-l1-1-0.dll \\(.*malloc"},
    {"fixture_allocates_msvcr120.sem", "msvcr120.dll \\(.*malloc"},
    {"fixture_allocates_heapalloc.sem", "KERNEL32.dll \\(.*HeapAlloc"},
    {"fixture_allocates_local.sem", "KERNEL32.dll \\(.*LocalAlloc"},
    {"fixture_allocates_global.sem", "KERNEL32.dll \\(.*GlobalAlloc"},
    {"fixture_allocates_virtual.sem", "KERNEL32.dll \\(.*VirtualAlloc"},
    {"fixture_allocates_api_ms_win_core_heap.sem", "api-ms-win-core-heap-l1-1-0.dll \\(.*HeapAlloc"},
};

// A per-change of 3 is one allocation for each INDEX of 1, 2 and 3. The ASSERT on the exit code
// ends the whole test at the first fixture that fails to run, while the EXPECTs let the remaining
// fixtures be checked.
TEST(ImportWatcher, CountsEveryHeapFamilyThroughTheLibrarysImports) {
    for (const HeapCase& c : kHeapCases) {
        const ChildResult child = RunScenario("watch-heap", {c.file});
        ASSERT_EQ(child.exit_code, 0u) << c.file << ": " << child.output;
        EXPECT_EQ(ReportValue(child.output, "counts"), "1") << c.file;
        EXPECT_EQ(ReportValue(child.output, "per-change"), "3") << c.file << ": one copy per change";
        EXPECT_EQ(ReportValue(child.output, "live"), "0") << c.file << ": everything freed at close";
        EXPECT_TRUE(std::regex_search(child.output, std::regex(c.heap))) << c.file << ": " << child.output;
    }
}

// --child real-time FILE: what the library calls through its imports during
// 200 input changes and 200 blocks of an open object.
int RealTime(const std::vector<std::string>& arguments) {
    LoadedLibrary library(LibraryPath(arguments.at(0).c_str()));
    if (!library.Usable()) {
        return 2;
    }
    ImportWatcher watcher(library.Handle());
    RecordingHost host;
    host.recording = false;
    LibrarySequencer sequencer(library, host);
    if (sequencer.record == nullptr || !sequencer.Describe()) {
        return 3;
    }
    sequencer.Open();
    // Both watches read the same watcher. Their Begin and End pairs alternate and never overlap,
    // so a call is put down either to a change or to a block, and calls from Open and Close to
    // neither.
    RealTimeWatch changes(watcher, 200);
    RealTimeWatch blocks(watcher, 200);
    for (int32_t i = 0; i < 200; ++i) {
        changes.Begin();
        sequencer.Change("60,62.5,-64,6.7e1", i);
        // The label is what a finding gives as its first cause. Counting starts at 0, so a library
        // that allocates on each change is reported with "INDEX = 0".
        changes.End("INDEX = " + std::to_string(i));
        blocks.Begin();
        sequencer.Block();
        blocks.End("block " + std::to_string(i));
    }
    sequencer.Close();
    // Only the changes' findings are printed. The "-" keeps front() from being called on an empty
    // list and still gives the first field a value.
    std::printf("entries=%u change-calls=%u block-calls=%u findings=%u first=%s\n",
                static_cast<unsigned>(ImportWatcher::Count()), static_cast<unsigned>(changes.TotalCalls()),
                static_cast<unsigned>(blocks.TotalCalls()), static_cast<unsigned>(changes.Findings().size()),
                changes.Findings().empty() ? "-" : changes.Findings().front().first_cause.c_str());
    std::printf("calls: %s\n", changes.Calls().c_str());
    return 0;
}
ChildScenario real_time("real-time", RealTime);

// The check that entries is not 0 gives the other two their meaning: with no import watched, both
// call counts would be 0 whatever the library did.
TEST(RealTimeWatch, OurLibraryCallsNoImportOnItsChangesAndBlocks) {
    const ChildResult child = RunScenario("real-time", {"qk_lumo.sem"});
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    EXPECT_NE(ReportValue(child.output, "entries"), "0") << "its imports were found";
    EXPECT_EQ(ReportValue(child.output, "change-calls"), "0") << child.output;
    EXPECT_EQ(ReportValue(child.output, "block-calls"), "0") << child.output;
}

// All 200 changes allocate, yet one finding is expected: repeats are gathered under the first
// cause. The x200 in the calls line is one HeapAlloc and one HeapFree for each of the 200 changes.
TEST(RealTimeWatch, NamesTheFirstChangeThatAllocates) {
    const ChildResult child = RunScenario("real-time", {"fixture_allocates_heapalloc.sem"});
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    EXPECT_EQ(ReportValue(child.output, "findings"), "1") << child.output;
    EXPECT_EQ(ReportValue(child.output, "first"), "INDEX") << child.output;  // "INDEX = 0", cut at the space
    EXPECT_NE(child.output.find("HeapAlloc x200"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("HeapFree x200"), std::string::npos) << child.output;
}

// --child left FILE: what an object of FILE's module 0 leaves in the process
// once opened and closed, and once the library is unloaded too.
int Leftover(const std::vector<std::string>& arguments) {
    // Two baselines are kept: this one, from before the load, is for the unload report, and the
    // one taken after the load is for the close report, so that what loading itself adds is not
    // charged to the object.
    const ProcessResources before_load = ProcessResources::Take();
    std::string after_close;
    bool in_library = false;
    {
        LoadedLibrary library(LibraryPath(arguments.at(0).c_str()));
        if (!library.Usable()) {
            return 2;
        }
        RecordingHost host;
        const ProcessResources before = ProcessResources::Take();
        {
            // The object is destroyed at the end of this scope, before the second snapshot, so
            // what its destructor releases does not count as left.
            LibrarySequencer sequencer(library, host);
            if (sequencer.record == nullptr || !sequencer.Describe()) {
                return 3;
            }
            sequencer.Open();
            sequencer.Change("1,2", 1);
            sequencer.Close();
        }
        Sleep(50);  // a thread of its own has started by now
        const ProcessResources after = ProcessResources::Take();
        // The comparison is made before the children are ended below, so they still appear in the
        // report. The handle lets a thread be recognised as one started in this library.
        const Leftovers left = Left(before, after, library.Handle());
        for (DWORD id : after.children) {  // they would hold the parent's pipe
            if (HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
                TerminateProcess(child, 1);
                CloseHandle(child);
            }
        }
        after_close = left.Text();
        in_library = left.thread_in_library;
        // A thread still running in the library ends the run here with exit code 0 and no unload
        // line. TerminateProcess does not flush the C streams, so without the fflush the close
        // line could be lost.
        if (in_library) {
            std::printf("close: %s\n", after_close.c_str());
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 0);  // unloading would pull its code from under it
        }
    }
    // The library has been unloaded by the end of the scope above, so there is no module handle to
    // pass.
    const Leftovers unloaded = Left(before_load, ProcessResources::Take(), nullptr);
    std::printf("close: %s\nunload: %s\n", after_close.empty() ? "nothing" : after_close.c_str(),
                unloaded.Empty() ? "nothing" : unloaded.Text().c_str());
    return 0;
}
ChildScenario leftover("left", Leftover);

struct LeftCase {
    const char* file;
    const char* close;  // a regular expression over the report
};

// The first two patterns fix both lines of the report. The handle pattern ends in a newline, so
// nothing may follow that one handle on the close line; the thread pattern cannot ask for an
// unload line, as that run ends before printing one.
TEST(ProcessResources, NameWhatAnObjectLeavesAfterClose) {
    const LeftCase cases[] = {
        {"qk_lumo.sem", "close: nothing\nunload: nothing"},
        {"fixture_module.sem", "close: nothing\nunload: nothing"},
        {"fixture_leaks_handle.sem", "close: 1 handle\\(s\\) \\(Event\\)\n"},
        {"fixture_thread_after_close.sem",
         "close: 1 thread\\(s\\) still running \\(id 0x[0-9A-F]+ started at fixture_thread_after_close.sem\\+0x[0-9A-F]+"},
        {"fixture_child_process.sem", "close: .*1 child process\\(es\\) still running \\(sleeper.exe, id [0-9]+\\)"},
    };
    for (const LeftCase& c : cases) {
        const ChildResult child = RunScenario("left", {c.file});
        EXPECT_EQ(child.exit_code, 0u) << c.file << ": " << child.output;
        EXPECT_TRUE(std::regex_search(child.output, std::regex(c.close))) << c.file << ": " << child.output;
    }
}

TEST(LoadFailure, NamesTheReasonInWords) {
    const std::string text_file = LibraryPath("not_a_library.sem");
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // and the file closed before anything tries to load it.
    std::ofstream(text_file) << "this is text, not a library\n";
    struct Case {
        std::string path;
        const char* reason;
    };
    // Several reasons stop inside a parenthesis, after the error number: what follows is Windows'
    // own message, whose wording depends on the system's language.
    const Case cases[] = {
        {LibraryPath("no_such_library.sem"), "not found (Windows error 126"},
        {"no_such_library_anywhere.sem", "not found (Windows error 126"},
        {LibraryPath("unloadable_missing_dependency.sem"),
         "found, but a library it depends on is missing (lumo_absent_dependency.dll) (Windows error 126"},
        {text_file, "not a 32-bit Windows library (not a Windows library at all) (Windows error 193"},
        {LibraryPath("unloadable_init_fails.sem"), "its initialisation failed"},
    };
    for (const Case& c : cases) {
        const Library library(c.path);
        const DWORD error = library.LoadError();
        ASSERT_FALSE(library.Loaded()) << c.path;
        const std::string reason = library.Problem();
        // The reason the library object reports must equal the one worked out separately from the
        // path and the error code alone.
        EXPECT_EQ(reason, LoadFailure(c.path, error));
        // Searching backwards from position 0 can match only there, so a result of 0 means that
        // the reason begins with the expected words.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.path << ": " << reason;
        EXPECT_NE(reason.find(WindowsMessage(error, c.path)), std::string::npos) << reason;
        EXPECT_EQ(reason.find('%'), std::string::npos) << "a placeholder left in: " << reason;
    }
    // Windows' text for error 193 has a %1 where the file's name belongs. Without a name the
    // message need only not be empty; with one, no percent sign may remain.
    EXPECT_FALSE(WindowsMessage(193).empty());
    EXPECT_EQ(WindowsMessage(193, "x.sem").find('%'), std::string::npos) << WindowsMessage(193, "x.sem");
    std::remove(text_file.c_str());
}

}  // namespace
