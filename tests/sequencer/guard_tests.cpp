// Lists that end right before an inaccessible page, at every start alignment,
// read in process (on linux32 under the sanitizers, which do not look at the
// split's block loads: the guard page does).
#include <gtest/gtest.h>

#include <string>

#include "EntryList.h"
#include "GuardCases.h"
#include "GuardedText.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

TEST(GuardedList, EndingBeforeAnInaccessiblePageReadsAsAnywhereElse) {
    GuardedText guarded(4096);
    ASSERT_TRUE(guarded.Usable());
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.host.recording = false;
    EntryList list;  // the module's list unit, driven directly
    for (const GuardCase& c : GuardCases()) {
        for (size_t shift = 0; shift < 16; ++shift) {
            const std::string text = std::string(shift, ' ') + c.text;
            sequencer.Change(text.c_str(), c.index);
            const uint32_t anywhere = sequencer.OutputBits();
            list.Split(text.c_str(), EntryList::TEXT_LIMIT);
            const std::string entries(list.Entry(c.index > 1024 ? 1 : c.index));
            const char* const placed = guarded.Place(c.text, shift);
            sequencer.Change(placed, c.index);
            EXPECT_EQ(sequencer.OutputBits(), anywhere) << c.what << ", shift " << shift;
            list.Split(placed, EntryList::TEXT_LIMIT);
            EXPECT_EQ(list.Entry(c.index > 1024 ? 1 : c.index), entries) << c.what << ", shift " << shift;
            if (shift == 0) {
                EXPECT_EQ(sequencer.OutputBits(), FloatBits(c.value)) << c.what;
            }
        }
    }
}

}  // namespace
