// The reading's halfway decision when the digits it keeps end inside the
// text's integer part: a number written as a long integer scaled by a
// negative exponent, next to the point halfway between two doubles. Whether
// any digit after the kept ones is not 0 decides the double (and, read on as
// a float, the float): the digit must be looked for from the first one not
// kept, through the rest of the integer part and the fraction.
#include <gtest/gtest.h>

#include <string>

#include "Reading.h"

using namespace sequencer;

namespace {

// 1 + 2^-24 + 2^-53, exactly: halfway between the double 1 + 2^-24 (even, and
// itself halfway between the floats 1 and 1 + 2^-23) and the next double up.
// At it, the double is the even one and the float rounds to even, 1; a hair
// above it, the double is the next one up and the float 1 + 2^-23. The
// reading keeps 56 of the digits for such a number.
const std::string kHalfway = "100000005960464488641292746251565404236316680908203125";  // x 10^-53

struct Case {
    const char* what;
    std::string text;
    uint32_t bits;
};

TEST(Reading, TheDigitsAfterTheKeptOnesDecideAHalfwayCaseFromTheIntegerPart) {
    const Case cases[] = {
        {"a 1 as the first digit not kept, then zeros", kHalfway + "00" + "1" + std::string(20, '0') + "e-76",
         0x3F800001u},
        {"a 1 as the last of 200 integer digits", kHalfway + std::string(145, '0') + "1" + "e-199", 0x3F800001u},
        {"200 integer digits, the halfway point exactly", kHalfway + std::string(146, '0') + "e-199", 0x3F800000u},
        {"the kept digits end in the integer part, a 1 in the fraction",
         kHalfway + "000000" + ".0001" + "e-59", 0x3F800001u},
        {"the same with a fraction of zeros only", kHalfway + "000000" + ".0000" + "e-59", 0x3F800000u},
    };
    for (const Case& c : cases) {
        const std::string padded = c.text + std::string(reading::kReadableAfter, '9');
        EXPECT_EQ(reading::ReadFloatBits(padded.data(), padded.data() + c.text.size()), c.bits)
            << c.what << ": " << c.text;
    }
}

}  // namespace
