// The built library with lists that end right before a PAGE_NOACCESS page,
// at every start alignment: a load past the text's NUL would end the process.
#include <gtest/gtest.h>

#include <string>

#include "GuardCases.h"
#include "GuardedText.h"
#include "LoadedLibrary.h"

using namespace hostlib; using namespace test_support; 

namespace {

TEST(LibraryGuardedList, EndingBeforeAnInaccessiblePageReadsAsAnywhereElse) {
    GuardedText guarded(4096);
    ASSERT_TRUE(guarded.Usable());
    LoadedLibrary library;
    ASSERT_TRUE(library.Usable());
    RecordingHost host;
    host.recording = false;
    LibrarySequencer sequencer(library, host);
    ASSERT_TRUE(sequencer.record != nullptr && sequencer.Describe());
    sequencer.Open();
    for (const GuardCase& c : GuardCases()) {
        for (size_t shift = 0; shift < 16; ++shift) {
            const std::string text = std::string(shift, ' ') + c.text;
            sequencer.Change(text.c_str(), c.index);
            const uint32_t anywhere = sequencer.OutputBits();
            sequencer.Change(guarded.Place(c.text, shift), c.index);
            EXPECT_EQ(sequencer.OutputBits(), anywhere) << c.what << ", shift " << shift;
            if (shift == 0) {
                EXPECT_EQ(sequencer.OutputBits(), FloatBits(c.value)) << c.what;
            }
        }
    }
}

}  // namespace
