// The built library's own heap, seen through its import table: what each
// operation allocates, that running out of memory at any of those points is
// survived (each case in a child process), and that nothing is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildScenarios.h"
#include "ImportWatcher.h"
#include "LoadedLibrary.h"

using namespace instruments; using namespace hostlib; using namespace test_support; 

namespace {

// Counts the failed checks of this process. A child runs a single scenario, so the count starts at
// zero and belongs to that one case; Exhaust turns it into the exit code.
int failures = 0;

// Records a failure and carries on, so the steps that close the object and the report line at the
// end still run. The text reaches the parent, which shows it when the exit code is not 0.
void Check(bool holds, const char* what) {
    if (!holds) {
        std::printf("check failed: %s\n", what);
        ++failures;
    }
}

#define CHILD_CHECK(condition) Check((condition), #condition)

// Indexes into this list count from 1: index 2 gives 2.5 and index 3 gives -3.25. All three values
// are exact in binary, so outputs can be compared with ==.
const char kList[] = "1.5,2.5,-3.25";

// Drives an object that was made with memory to spare through a whole life
// and checks that it works; closes it.
void ExpectWorking(LibrarySequencer& sequencer, RecordingHost& host) {
    // The object may have been opened before, under failing memory. Opening it again here must not
    // lose the earlier pins, or the live-block check at the end of Exhaust fails.
    CHILD_CHECK(sequencer.Describe());
    host.Clear();
    sequencer.Open();
    CHILD_CHECK(host.Count(HOST_PIN_STATUS) == 1);
    sequencer.Change(kList, 3);
    CHILD_CHECK(sequencer.Output() == -3.25f);
    sequencer.Block();
    CHILD_CHECK(sequencer.Close() == 1);
}

// --child exhaust OPERATION K: memory is there for everything before
// OPERATION; during it, every allocation from the K-th on fails. Reports
// refused=N, the allocations that were refused (0: the operation completed
// without reaching a failure), and exits 0 when the host survived and every
// check held.
int Exhaust(const std::vector<std::string>& arguments) {
    const std::string operation = arguments.at(0);
    const size_t k = std::strtoul(arguments.at(1).c_str(), nullptr, 10);
    LoadedLibrary library;
    if (!library.Usable()) {
        std::printf("cannot load %s\n", LibraryPath().c_str());
        return 2;
    }
    ImportWatcher heap(library.Handle());
    CHILD_CHECK(heap.Installed());
    RecordingHost host;
    host.sample_clock = 512;
    // Taken after the library is loaded and before an object is made, so whatever the load itself
    // holds is not counted as left behind.
    const size_t baseline = ImportWatcher::LiveBlocks();
    std::string outcome;

    if (operation == "makeModule(1)") {
        // Failing has to start before the sequencer is constructed, because its constructor makes
        // the object. Memory is back before ExpectWorking, which needs it to open the pins.
        ImportWatcher::FailFrom(k);
        LibrarySequencer sequencer(library, host);
        ImportWatcher::Recover();
        outcome = sequencer.record == nullptr ? "null" : "object";
        if (sequencer.record != nullptr) {
            ExpectWorking(sequencer, host);
        }
    } else if (operation == "makeModule(2)") {
        ImportWatcher::FailFrom(k);
        auto* editor = static_cast<SEGuiStruct*>(
            library.Make(0, SE_OBJECT_EDITOR, &RecordingHost::Callback, host.HostValue()));
        ImportWatcher::Recover();
        outcome = editor == nullptr ? "null" : "object";
        if (editor != nullptr) {
            CHILD_CHECK(editor->dispatch_entry(editor, 0, 1, 0, nullptr, 0.0f) == 0);
            // Opcode 1 closes the editor and gives its memory back, so the pointer is not used
            // after this call.
            CHILD_CHECK(editor->dispatch_entry(editor, 1, 0, 0, nullptr, 0.0f) == 1);
            CHILD_CHECK(host.Count(HOST_GUI_REGISTER) == 2);
        }
    } else if (operation == "open") {
        LibrarySequencer sequencer(library, host);
        CHILD_CHECK(sequencer.record != nullptr && sequencer.Describe());
        host.Clear();
        ImportWatcher::FailFrom(k);
        // Open answers 0 whether or not memory ran out, so the result cannot tell the two cases
        // apart; the refused count does.
        CHILD_CHECK(sequencer.Open() == 0);
        const bool ran_out = ImportWatcher::Refused() > 0;
        ImportWatcher::Recover();
        outcome = ran_out ? "no-pins" : "pins";
        // Both lists start with the same three calls in the same order. Only the pin status, sent
        // once the pins exist, is missing when an allocation was refused.
        const std::vector<int32_t> without_pins = {HOST_PROCESS_CHANGED, HOST_GET_PIN_COUNT, HOST_GET_SAMPLE_CLOCK};
        const std::vector<int32_t> with_pins = {HOST_PROCESS_CHANGED, HOST_GET_PIN_COUNT, HOST_GET_SAMPLE_CLOCK,
                                                HOST_PIN_STATUS};
        CHILD_CHECK(host.Opcodes() == (ran_out ? without_pins : with_pins));
        // Later events and blocks are survived; without pins nothing is announced.
        host.Clear();
        // One change on each of pins 0, 1 and 2 gives three announcements when the pins were built
        // and none when they were not. The block that follows reports idle once in either case.
        for (int32_t pin = 0; pin < 3; ++pin) {
            sequencer.Change(kList, 2, pin);
        }
        sequencer.Block();
        CHILD_CHECK(host.Count(HOST_PIN_STATUS) == (ran_out ? 0u : 3u));
        CHILD_CHECK(host.Count(HOST_PROCESS_IDLE) == 1);
        // With memory back, opening again builds the pins.
        host.Clear();
        // This also runs when the first open succeeded, so a second open must announce exactly one
        // status and leave no blocks of the first behind.
        sequencer.Open();
        CHILD_CHECK(host.Count(HOST_PIN_STATUS) == 1);
        sequencer.Change(kList, 2);
        CHILD_CHECK(sequencer.Output() == 2.5f);
        CHILD_CHECK(sequencer.Close() == 1);
    } else if (operation == "input change" || operation == "block" || operation == "close") {
        LibrarySequencer sequencer(library, host);
        CHILD_CHECK(sequencer.record != nullptr && sequencer.Describe());
        sequencer.Open();
        host.Clear();
        ImportWatcher::FailFrom(k);
        if (operation == "input change") {
            sequencer.Change(kList, 2);
            // The right value is required while allocations are still failing, not only after
            // recovery.
            CHILD_CHECK(sequencer.Output() == 2.5f);
            CHILD_CHECK(host.Count(HOST_PIN_STATUS) == 1);
        } else if (operation == "block") {
            sequencer.Block();
            CHILD_CHECK(host.Opcodes() == std::vector<int32_t>{HOST_PROCESS_IDLE});
        } else {
            // Releasing must succeed without needing memory, so close has to answer 1 even when
            // every allocation is refused.
            CHILD_CHECK(sequencer.Close() == 1);
        }
        ImportWatcher::Recover();
        outcome = "done";
        // Only an object that is still held is driven further; with none, there is nothing left to
        // open.
        if (sequencer.record != nullptr) {
            ExpectWorking(sequencer, host);
        }
    } else {
        std::printf("unknown operation '%s'\n", operation.c_str());
        return 2;
    }

    // Each branch's sequencer has left its scope by now, so even an object made under failing
    // memory must have returned all its blocks.
    CHILD_CHECK(ImportWatcher::LiveBlocks() == baseline);
    // The parent looks up "refused" and "outcome" by these names, so they must stay in step with
    // the test below. The cast to int lets a count below the baseline print as negative: baseline
    // 5 and 4 live blocks give -1.
    std::printf("operation=%s k=%u refused=%u outcome=%s leaked_blocks=%d\n", operation.c_str(),
                static_cast<unsigned>(k), static_cast<unsigned>(ImportWatcher::Refused()), outcome.c_str(),
                static_cast<int>(ImportWatcher::LiveBlocks() - baseline));
    // 1 means a check failed, while 2 above means the case could not be run at all. The parent
    // accepts only 0.
    return failures == 0 ? 0 : 1;
}

const ChildScenario exhaust("exhaust", &Exhaust);

TEST(LibraryHeap, EveryAllocationPointOfEveryOperationIsSurvived) {
    const char* const operations[] = {"makeModule(1)", "makeModule(2)", "open", "input change", "block", "close"};
    for (const char* operation : operations) {
        size_t points = 0;
        std::string outcomes;
        // Moves the first failing allocation one further on each round until a child reports none
        // refused. An operation that allocates twice is refused at k = 0 and 1 and completes at k
        // = 2, giving two points.
        for (size_t k = 0;; ++k) {
            // Bounds the search: an operation must complete by k = 31, so one with more than 31
            // allocation points fails here instead of looping on.
            ASSERT_LT(k, 32u) << operation << " never completes";
            const ChildResult child = RunScenario("exhaust", {operation, std::to_string(k)});
            ASSERT_TRUE(child.started);
            ASSERT_EQ(child.exit_code, 0u) << operation << " with allocations failing from " << k << ":\n"
                                           << child.output;
            if (ReportValue(child.output, "refused") == "0") {
                break;  // completed without reaching a failure
            }
            ++points;
            outcomes += " " + ReportValue(child.output, "outcome");
        }
        std::printf("%-14s %u allocation point(s)%s%s\n", operation, static_cast<unsigned>(points),
                    points ? ", each survived:" : "", outcomes.c_str());
    }
}

TEST(LibraryHeap, AnInputChangeAllocatesNothingAndCloseReleasesEverything) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Usable());
    ImportWatcher heap(library.Handle());
    ASSERT_TRUE(heap.Installed());
    RecordingHost host;
    host.recording = false;
    const size_t baseline = ImportWatcher::LiveBlocks();
    {
        LibrarySequencer sequencer(library, host);
        ASSERT_TRUE(sequencer.Describe());
        sequencer.Open();
        // Shows that the watcher really sees the library's blocks; otherwise the equal counts
        // below would hold without proving anything.
        EXPECT_GT(ImportWatcher::LiveBlocks(), baseline) << "the object and its pins";

        const std::string long_list(3000, '7');
        std::string many_commas(4000, ',');
        many_commas[0] = '3';
        const char* texts[] = {"", "7", "60,62,64,67,1e3,-0.25, 2.5 , x,,", long_list.c_str(),
                               many_commas.c_str(), nullptr};
        // Read after open has built the pins, so the 162 changes (6 texts, 9 indexes, 3 pins) and
        // the block must add nothing to it. The texts include an empty one, a null pointer and
        // 3999 commas in a row.
        const size_t before = ImportWatcher::Allocations();
        for (const char* text : texts) {
            for (int32_t index : {INT32_MIN, -1, 0, 1, 2, 5, 1024, 1025, INT32_MAX}) {
                for (int32_t pin : {0, 1, 2}) {
                    sequencer.Change(text, index, pin);
                }
            }
        }
        sequencer.Block();
        EXPECT_EQ(ImportWatcher::Allocations(), before);
    }
    // The sequencer going out of scope is what closes the object, so this check has to stand after
    // the inner block.
    EXPECT_EQ(ImportWatcher::LiveBlocks(), baseline) << "nothing outstanding after close";

    auto* editor = static_cast<SEGuiStruct*>(
        library.Make(0, SE_OBJECT_EDITOR, &RecordingHost::Callback, host.HostValue()));
    ASSERT_NE(editor, nullptr);
    EXPECT_GT(ImportWatcher::LiveBlocks(), baseline);
    editor->dispatch_entry(editor, 0, 1, 0, nullptr, 0.0f);
    EXPECT_EQ(editor->dispatch_entry(editor, 1, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(ImportWatcher::LiveBlocks(), baseline) << "nothing outstanding after the editor's close";
}

}  // namespace
