// The built library under every floating-point state a host may leave: the
// same bits, no trap, and the host's state given back. Each state runs in a
// child process, so a trap fails one case instead of ending the run.
#include <gtest/gtest.h>

#include <cstring>

#include "ChildScenarios.h"
#include "FloatStateRun.h"
#include "LoadedLibrary.h"

using namespace instruments; using namespace hostlib; using namespace test_support; 

namespace {

constexpr uint16_t kPrecisionFlag = 0x20;

// --child float-state NAME [table|flags]: the hard texts through the library
// under the host state of that name; with "table", every text's bits are
// shown; with "flags", the host has the precision flag raised in both units
// first, which it must find again.
int ReadUnderState(const std::vector<std::string>& arguments) {
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        if (arguments.at(0) != host.name) {
            continue;
        }
        LoadedLibrary library;
        RecordingHost recording_host;
        recording_host.recording = false;
        LibrarySequencer sequencer(library, recording_host);
        if (sequencer.record == nullptr || !sequencer.Describe()) {
            return 2;
        }
        sequencer.Open();
        const std::string option = arguments.size() > 1 ? arguments[1] : "";
        return ReadUnderHostState(
            host,
            [&](const char* text) {
                sequencer.Change(text, 1);
                return sequencer.OutputBits();
            },
            option == "table", option == "flags" ? kPrecisionFlag : 0);
    }
    return 2;
}

const ChildScenario float_state("float-state", &ReadUnderState);

// The flags a host had stay as they were: the precision flag, as any host
// that ever rounded has it, under every state that masks it in both units.
TEST(LibraryFloatingPointState, TheHostsOwnFlagsAreKept) {
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        if ((host.state.x87_control & kPrecisionFlag) == 0 || (host.state.mxcsr & (kPrecisionFlag << 7)) == 0) {
            continue;
        }
        const ChildResult child = RunScenario("float-state", {host.name, "flags"});
        ASSERT_TRUE(child.started);
        EXPECT_EQ(child.exit_code, 0u) << host.name << ":\n" << child.output;
    }
}

TEST(LibraryFloatingPointState, TheHostsStateChangesNoReadingAndIsGivenBack) {
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        const ChildResult child = RunScenario("float-state", {host.name});
        ASSERT_TRUE(child.started);
        EXPECT_EQ(child.exit_code, 0u) << host.name << ":\n" << child.output;
        std::printf("%s", child.output.c_str());
    }
}

}  // namespace
