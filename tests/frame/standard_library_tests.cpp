// What the kit gives the C++ standard library of a module built without
// exceptions (sdk/SEStandardLibrary.cpp, with the kit's allocation operators):
// a container or string whose request cannot be met, or is wrong, ends the
// process with the assertion report that names what failed, the kit's unit
// and a line, as a broken contract does; never an abort without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Sizes read at run time, so that the compiler sees no request it could
// judge itself.
volatile size_t near_max_size = PTRDIFF_MAX / sizeof(float) - 16;  // allowed, but no process has the memory
volatile size_t past_max_size = PTRDIFF_MAX;                        // more than any vector<float> may hold
volatile size_t five = 5;

void* volatile sink;

struct Case {
    const char* what;
    void (*request)();
    const char* report;  // the start of the assertion report's text
};

const Case kCases[] = {
    {"a vector's growth that memory cannot hold",
     [] {
         std::vector<float> samples;
         samples.resize(near_max_size);
         sink = samples.data();
     },
     "Assertion failed: out of memory: a plain operator new cannot answer null, file SEAllocation, line \\d+"},
    {"a vector's growth past max_size()",
     [] {
         std::vector<float> samples;
         samples.resize(past_max_size);
         sink = samples.data();
     },
     "Assertion failed: std::length_error: vector::_M_default_append, file SEStandardLibrary, line \\d+"},
    {"a string's growth past max_size()",
     [] {
         std::string text;
         text.reserve(past_max_size * 2);
         sink = text.data();
     },
     "Assertion failed: std::length_error: basic_string::_M_create, file SEStandardLibrary, line \\d+"},
    {"at() past the end of a vector",
     [] {
         std::vector<int> three(3);
         sink = &three.at(five);
     },
     "Assertion failed: std::out_of_range: vector::_M_range_check: __n \\(which is 5\\) >= this->size\\(\\) "
     "\\(which is 3\\), file SEStandardLibrary"},
    {"an empty std::function called",
     [] {
         std::function<void()> nothing;
         nothing();
     },
     "Assertion failed: std::bad_function_call: an empty std::function was called, file SEStandardLibrary"},
};

TEST(StandardLibraryDeathTest, AFailedRequestEndsTheProcessWithTheKitsReport) {
    for (const Case& c : kCases) {
        EXPECT_DEATH(c.request(), c.report) << c.what;
    }
}

TEST(StandardLibrary, ContainersAndStringsWorkWithoutExceptions) {
    std::vector<float> samples(11025, 0.5f);
    samples.push_back(1.0f);
    std::string text = "a text longer than the string's own sixteen bytes";
    text += std::to_string(samples.size());
    EXPECT_EQ(samples.back(), 1.0f);
    EXPECT_EQ(text, "a text longer than the string's own sixteen bytes11026");
    std::wstring wide(40, L'w');
    EXPECT_EQ(wide.size(), 40u);
}

}  // namespace
