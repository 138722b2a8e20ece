// The reading unit against exact rational arithmetic: random numbers at the
// edges of its exact short path (significands near 2^53, 2^54 and 2^64,
// exponents near +-22, leading zeros, every exponent letter), each read as
// the correctly rounded double that reading_properties.py computed with
// Python's fractions, and as the float nearest to it, by the unit and by the
// module as a host drives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Reading.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

struct ExactReading {
    const char* text;
    uint64_t double_bits;
    uint32_t float_bits;
};

const ExactReading kExactReadings[] = {
#include "reading_properties.inc"
};

uint64_t DoubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(ReadingProperty, EveryNumberReadsAsTheCorrectlyRoundedDoubleOfItsExactValue) {
    ASSERT_GT(std::size(kExactReadings), 5000u);
    int failures = 0;
    for (const ExactReading& exact : kExactReadings) {
        // Followed by digits, which the reading may load and must ignore.
        const std::string text = exact.text;
        const std::string padded = text + std::string(reading::kReadableAfter, '7');
        double value;
        reading::ReadDouble(padded.data(), padded.data() + text.size(), value);
        EXPECT_EQ(DoubleBits(value), exact.double_bits) << '"' << text << '"';
        EXPECT_EQ(reading::ReadFloatBits(padded.data(), padded.data() + text.size()), exact.float_bits)
            << '"' << text << '"';
        failures += DoubleBits(value) != exact.double_bits;
        ASSERT_LT(failures, 20) << "and more";
    }
}

TEST(ReadingProperty, TheModuleGivesTheNearestFloatOfEach) {
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.host.recording = false;
    for (const ExactReading& exact : kExactReadings) {
        const std::string list = std::string("x,") + exact.text + ",1";
        sequencer.Change(list.c_str(), 2);
        ASSERT_EQ(sequencer.OutputBits(), exact.float_bits) << '"' << exact.text << '"';
    }
}

}  // namespace
