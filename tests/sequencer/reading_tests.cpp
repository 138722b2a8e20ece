// Reading an entry as a number: exact, the same in every locale and on every
// thread (the module's cases in SequencerReadingTests.h, which the built
// library's tests hold too).
#include <gtest/gtest.h>

#include <string>

#include "HardReadings.h"
#include "Reading.h"
#include "SequencerHost.h"
#include "SequencerReadingTests.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

TEST(Reading, TheReadingUnitGivesTheBitsOfAtofThenFloat) {
    for (const HardReading& hard : kHardReadings) {
        const std::string text = Text(hard);
        // The reading unit on the text alone, with the room after it that it may load.
        const std::string padded = text + std::string(reading::kReadableAfter, '9');
        EXPECT_EQ(reading::ReadFloatBits(padded.data(), padded.data() + text.size()), hard.bits)
            << hard.what << ": \"" << Shown(text) << '"';
    }
}

// The module in process, driven as a host drives it, for the cases every
// driver holds (SequencerReadingTests.h).
struct InProcess {
    InProcess() {
        sequencer.Open();
        sequencer.host.recording = false;
    }
    void Change(const char* array, int32_t index) { sequencer.Change(array, index); }
    uint32_t OutputBits() const { return sequencer.OutputBits(); }
    SequencerHost sequencer;
};

}  // namespace

namespace test_support {
INSTANTIATE_TYPED_TEST_SUITE_P(InProcess, SequencerReading, ::testing::Types<InProcess>);
}  // namespace test_support
