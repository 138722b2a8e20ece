// The built library's reading of numbers: exact, the same whatever locale
// the host process has set (the library shares msvcrt.dll, and with it the C
// locale, with the host), and the same on every thread.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HardReadings.h"
#include "LoadedLibrary.h"

using namespace hostlib; using namespace test_support; 

namespace {

class LibraryReading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library = new LoadedLibrary(); }
    static void TearDownTestSuite() { delete library; }
    void SetUp() override { ASSERT_TRUE(library->Usable()); }

    // What the library gives for each text at INDEX 1, as float bits.
    static std::vector<uint32_t> Read(const std::vector<std::string>& texts) {
        RecordingHost host;
        host.recording = false;
        LibrarySequencer sequencer(*library, host);
        std::vector<uint32_t> bits;
        if (sequencer.record == nullptr || !sequencer.Describe()) {
            return bits;
        }
        sequencer.Open();
        for (const std::string& text : texts) {
            sequencer.Change(text.c_str(), 1);
            bits.push_back(sequencer.OutputBits());
        }
        return bits;
    }

    static std::vector<std::string> HardTexts() {
        std::vector<std::string> texts;
        for (const HardReading& reading : kHardReadings) {
            texts.push_back(Text(reading));
        }
        return texts;
    }

    static LoadedLibrary* library;
};

LoadedLibrary* LibraryReading::library = nullptr;

TEST_F(LibraryReading, HardTextsGiveTheBitsOfAtofThenFloat) {
    const std::vector<uint32_t> bits = Read(HardTexts());
    ASSERT_EQ(bits.size(), std::size(kHardReadings));
    for (size_t r = 0; r < bits.size(); ++r) {
        EXPECT_EQ(bits[r], kHardReadings[r].bits)
            << kHardReadings[r].what << ": \"" << Shown(Text(kHardReadings[r])) << '"';
    }
}

TEST_F(LibraryReading, AHostsDecimalCommaLocaleChangesNothing) {
    const std::vector<std::string> texts = {"2.5", "0.125", " -3.75e1", "1e3"};
    const std::vector<uint32_t> in_c = Read(texts);
    ASSERT_NE(std::setlocale(LC_ALL, DecimalCommaLocale()), nullptr);
    const bool comma_locale = std::atof("2.5") == 2.0;
    const std::vector<uint32_t> in_german = Read(texts);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(comma_locale) << "the locale should read a decimal comma";
    EXPECT_EQ(in_german, in_c);
    EXPECT_EQ(in_c, (std::vector<uint32_t>{FloatBits(2.5f), FloatBits(0.125f), FloatBits(-37.5f), FloatBits(1000.0f)}));
}

TEST_F(LibraryReading, ObjectsOnSeveralThreadsAtOnceGiveWhatOneThreadGives) {
    std::vector<std::string> texts;
    for (int round = 0; round < 10; ++round) {
        for (const std::string& text : HardTexts()) {
            texts.push_back(text);
        }
    }
    const std::vector<uint32_t> alone = Read(texts);
    std::vector<std::vector<uint32_t>> together(6);
    std::vector<std::thread> threads;
    for (auto& bits : together) {
        threads.emplace_back([&] { bits = Read(texts); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& bits : together) {
        EXPECT_EQ(bits, alone);
    }
}

}  // namespace
