// The sequencer's reading as every driver of it must see it, in process
// (tests/sequencer) and through the built library under the Windows loader
// (tests/library): one typed test suite that each of those programs
// instantiates with its driver, so that both hold every case.
//
// A driver `D` is a sequencer made and opened as a host does: `D()`;
// `D::Change(const char* array, int32_t index)` writes the inputs and sends
// a change; `D::OutputBits()` reads OUTPUT's bits. Each test makes its own
// drivers, on the threads it runs.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Calls.h"
#include "HardReadings.h"

namespace test_support {

template <class Driver>
class SequencerReading : public ::testing::Test {
protected:
    // What one driver gives for each array at its index, in turn, `rounds`
    // times (the index moving on each round, so that it wraps).
    static std::vector<uint32_t> Play(const std::vector<std::pair<std::string, int32_t>>& changes, int rounds = 1) {
        Driver sequencer;
        std::vector<uint32_t> outputs;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& [array, index] : changes) {
                sequencer.Change(array.c_str(), index + round);
                outputs.push_back(sequencer.OutputBits());
            }
        }
        return outputs;
    }
};

TYPED_TEST_SUITE_P(SequencerReading);

TYPED_TEST_P(SequencerReading, HardTextsGiveTheBitsOfAtofThenFloat) {
    std::vector<std::pair<std::string, int32_t>> changes;
    for (const HardReading& hard : kHardReadings) {
        changes.push_back({Text(hard), 1});
    }
    const std::vector<uint32_t> outputs = this->Play(changes);
    ASSERT_EQ(outputs.size(), std::size(kHardReadings));
    for (size_t r = 0; r < outputs.size(); ++r) {
        EXPECT_EQ(outputs[r], kHardReadings[r].bits)
            << kHardReadings[r].what << ": \"" << Shown(Text(kHardReadings[r])) << '"';
    }
}

// The host process's C locale, which the module shares with it (msvcrt.dll
// in a host), reads a decimal comma: no entry reads otherwise.
TYPED_TEST_P(SequencerReading, AHostsDecimalCommaLocaleChangesNothing) {
    const struct {
        const char* array;
        int32_t index;
        float output;
    } cases[] = {{"2.5", 1, 2.5f},     {"0.125,1.5", 2, 1.5f}, {" -3.75e1", 1, -37.5f},
                 {"3,5", 2, 5.0f},     {"1e3", 1, 1000.0f},    {"0.125", 1, 0.125f}};
    std::vector<std::pair<std::string, int32_t>> changes;
    std::vector<uint32_t> expected;
    for (const auto& c : cases) {
        changes.push_back({c.array, c.index});
        expected.push_back(hostlib::Bits(c.output));
    }
    const std::vector<uint32_t> in_c = this->Play(changes);
    if (std::setlocale(LC_ALL, DecimalCommaLocale()) == nullptr) {
#if defined(_WIN32)
        FAIL() << "the C runtime knows no " << DecimalCommaLocale() << " locale";
#else
        GTEST_SKIP() << "no " << DecimalCommaLocale() << " locale on this machine";
#endif
    }
    const bool comma_locale = std::atof("2.5") == 2.0;
    const std::vector<uint32_t> in_comma_locale = this->Play(changes);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(comma_locale) << "the locale should read a decimal comma";
    EXPECT_EQ(in_comma_locale, in_c);
    EXPECT_EQ(in_c, expected);
}

TYPED_TEST_P(SequencerReading, ObjectsOnSeveralThreadsAtOnceGiveWhatOneThreadGives) {
    std::vector<std::pair<std::string, int32_t>> changes;
    for (const HardReading& reading : kHardReadings) {
        changes.push_back({Text(reading), static_cast<int32_t>(changes.size())});
    }
    changes.push_back({"60,62,64,67,1e3,-0.25, 2.5 , x,,", 1});
    const std::vector<uint32_t> alone = this->Play(changes, 10);
    std::vector<std::vector<uint32_t>> together(6);
    std::vector<std::thread> threads;
    for (auto& outputs : together) {
        threads.emplace_back([&] { outputs = this->Play(changes, 10); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& outputs : together) {
        EXPECT_EQ(outputs, alone);
    }
}

REGISTER_TYPED_TEST_SUITE_P(SequencerReading, HardTextsGiveTheBitsOfAtofThenFloat,
                            AHostsDecimalCommaLocaleChangesNothing,
                            ObjectsOnSeveralThreadsAtOnceGiveWhatOneThreadGives);

}  // namespace test_support
