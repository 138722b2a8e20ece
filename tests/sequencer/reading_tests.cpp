// Reading an entry as a number: exact, the same in every locale and on every
// thread.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HardReadings.h"
#include "Reading.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

TEST(Reading, HardTextsGiveTheBitsOfAtofThenFloat) {
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.host.recording = false;
    for (const HardReading& hard : kHardReadings) {
        const std::string text = Text(hard);
        // The reading unit on the text alone, then the module as a host drives it.
        const std::string padded = text + std::string(reading::kReadableAfter, '9');
        EXPECT_EQ(reading::ReadFloatBits(padded.data(), padded.data() + text.size()), hard.bits)
            << hard.what << ": \"" << Shown(text) << '"';
        sequencer.Change(text.c_str(), 1);
        EXPECT_EQ(sequencer.OutputBits(), hard.bits) << hard.what << ": \"" << Shown(text) << '"';
    }
}

// Restores the C locale however the test ends.
class LocaleChange {
public:
    explicit LocaleChange(const char* name) : m_changed(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleChange() { std::setlocale(LC_ALL, "C"); }
    bool Changed() const { return m_changed; }

private:
    bool m_changed;
};

TEST(Reading, ADecimalCommaLocaleChangesNothing) {
    const LocaleChange german(DecimalCommaLocale());
    if (!german.Changed()) {
        GTEST_SKIP() << "no " << DecimalCommaLocale() << " locale on this machine";
    }
    ASSERT_EQ(std::atof("2.5"), 2.0) << "the locale reads a decimal comma";
    SequencerHost sequencer;
    sequencer.Open();
    const struct {
        const char* array;
        int32_t index;
        float output;
    } cases[] = {{"2.5", 1, 2.5f}, {"0.125,1.5", 2, 1.5f}, {" -3.75e1", 1, -37.5f}, {"3,5", 2, 5.0f}};
    for (const auto& c : cases) {
        sequencer.Change(c.array, c.index);
        EXPECT_EQ(sequencer.Output(), c.output) << c.array;
    }
}

// The lists a thread plays, and what one object on one thread gives for them.
struct Playlist {
    std::vector<std::string> arrays;
    std::vector<uint32_t> expected;

    static Playlist Make() {
        Playlist playlist;
        for (const HardReading& reading : kHardReadings) {
            playlist.arrays.push_back(Text(reading));
        }
        playlist.arrays.push_back("60,62,64,67,1e3,-0.25, 2.5 , x,,");
        return playlist;
    }
    std::vector<uint32_t> Play(int rounds) const {
        SequencerHost sequencer;
        sequencer.Open();
        sequencer.host.recording = false;
        std::vector<uint32_t> outputs;
        for (int round = 0; round < rounds; ++round) {
            for (size_t a = 0; a < arrays.size(); ++a) {
                sequencer.Change(arrays[a].c_str(), static_cast<int32_t>(a + round));
                outputs.push_back(FloatBits(sequencer.Output()));
            }
        }
        return outputs;
    }
};

TEST(Reading, ObjectsOnSeveralThreadsAtOnceGiveWhatOneThreadGives) {
    const Playlist playlist = Playlist::Make();
    const std::vector<uint32_t> alone = playlist.Play(20);
    std::vector<std::vector<uint32_t>> together(6);
    std::vector<std::thread> threads;
    for (auto& outputs : together) {
        threads.emplace_back([&] { outputs = playlist.Play(20); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& outputs : together) {
        EXPECT_EQ(outputs, alone);
    }
}

}  // namespace
