// Lists placed to end right before an inaccessible page, at every start
// alignment within 16 bytes: the split's block loads must stay within the
// blocks that hold the text. Each case gives one INDEX and what it reads
// when placed as written (shift 0).
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct GuardCase {
    std::string what;
    std::string text;
    int32_t index;
    float value;
};

inline std::vector<GuardCase> GuardCases() {
    std::string many_sevens = "7";
    for (int i = 1; i < 1024; ++i) {
        many_sevens += ",7";
    }
    return {
        {"empty", "", 1, 0.0f},
        {"one digit", "7", 1, 7.0f},
        {"three entries", "1,2,3", 3, 3.0f},
        {"a comma", ",", 2, 0.0f},
        {"15 bytes", "123456789012345", 1, 123456789012345.0f},
        {"16 bytes", "1234567890123456", 1, 1234567890123456.0f},
        {"17 bytes", "12345678901234567", 1, 12345678901234567.0f},
        {"33 bytes, the last entry", "0.5,0.25,0.125,2,1d1,1D-1,x,,4.75", 9, 4.75f},
        {"exponent letters", " 1d2, 2D-1,3e1", 2, 0.2f},
        {"2047 bytes, one number", "1.5" + std::string(2044, '0'), 1, 1.5f},
        {"2047 bytes, 1024 entries", many_sevens, 1023, 7.0f},
        {"1024 commas: 1025 entries, 1024 kept, INDEX 1025 wraps", "5" + std::string(1024, ',') + "9", 1025, 5.0f},
        {"only 1024 commas", std::string(1024, ','), 1025, 0.0f},
        {"3000 bytes: the first 2047 count", "2.5" + std::string(2997, ' '), 1, 2.5f},
    };
}

}  // namespace test_support
