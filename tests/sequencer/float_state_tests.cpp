// The sequencer under every floating-point state a host may leave: the same
// bits, no trap, and the host's state given back. Each state runs in a child
// process, which must survive.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FloatStateRun.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support;

namespace {

TEST(FloatingPointState, TheHostsStateChangesNoReadingAndIsGivenBack) {
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        EXPECT_EXIT(
            {
                SequencerHost sequencer;
                sequencer.Open();
                sequencer.host.recording = false;
                std::_Exit(ReadUnderHostState(host, [&](const char* text) {
                    sequencer.Change(text, 1);
                    return sequencer.OutputBits();
                }));
            },
            ::testing::ExitedWithCode(0), "")
            << host.name;
    }
}

}  // namespace
