// The built library's reading of numbers, under the Windows loader: exact,
// the same whatever locale the host process has set (the library shares
// msvcrt.dll, and with it the C locale, with the host), and the same on
// every thread: the cases every driver of the sequencer holds
// (SequencerReadingTests.h), through the library.
#include <gtest/gtest.h>

#include "LoadedLibrary.h"
#include "SequencerReadingTests.h"

using namespace hostlib; using namespace test_support;

namespace {

// The library beside the test program, loaded once for these cases.
const LoadedLibrary& Loaded() {
    static const LoadedLibrary library;
    return library;
}

struct Loaded_ {
    Loaded_() : sequencer(Loaded(), host) {
        host.recording = false;
        EXPECT_TRUE(Loaded().Usable() && sequencer.Made() && sequencer.Describe());
        sequencer.Open();
    }
    void Change(const char* array, int32_t index) { sequencer.Change(array, index); }
    uint32_t OutputBits() const { return sequencer.OutputBits(); }
    RecordingHost host;
    LibrarySequencer sequencer;
};
using TheBuiltLibrary = Loaded_;

}  // namespace

namespace test_support {
INSTANTIATE_TYPED_TEST_SUITE_P(TheBuiltLibrary, SequencerReading, ::testing::Types<TheBuiltLibrary>);
}  // namespace test_support
