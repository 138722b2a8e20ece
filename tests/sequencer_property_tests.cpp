// OUTPUT against a plain model of splitting and selecting, over random texts
// and indexes, bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "SequencerHost.h"

namespace {

// Straight from the rules: the first 2047 bytes, every comma ends an entry,
// at most 1024 entries; the index wraps 1-based, 0 and below give the first.
std::vector<std::string> ModelSplit(const std::string& text) {
    const std::string copy = text.substr(0, 2047);
    std::vector<std::string> entries;
    std::string entry;
    // The bound is inclusive so that the pass at the end of the text closes the last entry: an
    // empty text gives one empty entry, and "1," gives "1" and "".
    for (size_t i = 0; i <= copy.size() && entries.size() < 1024; ++i) {
        if (i == copy.size() || copy[i] == ',') {
            entries.push_back(entry);
            entry.clear();
        } else {
            entry += copy[i];
        }
    }
    return entries;
}

float ModelSelect(const std::vector<std::string>& entries, int32_t index) {
    const int64_t count = static_cast<int64_t>(entries.size());
    int64_t k = index;
    if (k > count) {
        // With 3 entries, index 4 becomes 1 + 3 % 3 = 1 and index 6 becomes 1 + 5 % 3 = 3.
        // ModelSplit gives at least one entry, so the divisor is not 0.
        k = 1 + (k - 1) % count;
    }
    if (k <= 0) {
        k = 1;
    }
    // Reads a double and then rounds it to float, so the expected bits carry both roundings; an
    // entry with no number at its start gives 0.
    const float value = static_cast<float>(std::atof(entries[k - 1].c_str()));
    return value;
}

class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    std::string Text() {
        static const std::string kinds[] = {
            "0123456789",         // digits
            "0123456789,,,.-+eE",  // numbers of every shape
            " \t,,xyzabcXYZ",      // spaces, letters and empty entries
            ",",                   // only commas
        };
        // A quarter of the texts may pass the 2047-byte cut, another quarter (3/4 * 1/3) may just
        // reach it, and the other half stay within 40 bytes.
        const size_t limit = Pick(4) == 0 ? 2600 : Pick(3) == 0 ? 2047 : 40;
        const size_t length = Pick(limit + 1);
        const std::string& alphabet = kinds[Pick(4)];
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            // The extra comma, one time in eight, splits even the digits-only texts into entries.
            text += Pick(8) == 0 ? ',' : alphabet[Pick(alphabet.size())];
        }
        return text;
    }

    int32_t Index(size_t entries) {
        switch (Pick(3)) {
        case 0: return static_cast<int32_t>(random_());  // the whole int32 range
        // Values around both ends of the list: with 3 entries, Pick(16) - 5 gives -5 to 10.
        case 1: return static_cast<int32_t>(Pick(2 * entries + 10)) - 5;
        default: return static_cast<int32_t>(Pick(3 * entries + 3));
        }
    }

private:
    // Both ends of the distribution are inclusive, hence the - 1. A bound of 0 would wrap round to
    // the largest size_t.
    size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }
    std::mt19937 random_;
};

TEST(SequencerModel, OutputMatchesThePlainModelBitForBit) {
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.host.recording = false;
    TextGenerator generate(20261218);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = generate.Text();
        const std::vector<std::string> entries = ModelSplit(text);
        for (int change = 0; change < 3; ++change) {
            const int32_t index = generate.Index(entries.size());
            // The counter doubles as the reported pin, so each round reports a change on pins 0, 1
            // and 2 in turn; both inputs are written whichever it is.
            sequencer.Change(text.c_str(), index, change);
            // Comparing bits tells -0 from 0, which == on floats would not.
            ASSERT_EQ(FloatBits(sequencer.Output()), FloatBits(ModelSelect(entries, index)))
                << "index " << index << " of \"" << text << '"';
        }
        const Module& module = sequencer.module();
        ASSERT_EQ(module.EntryCount(), static_cast<int32_t>(entries.size())) << text;
        for (size_t k = 0; k < entries.size(); ++k) {
            ASSERT_EQ(module.Entry(static_cast<int32_t>(k + 1)), entries[k]) << "entry " << k + 1 << " of " << text;
        }
        ASSERT_EQ(module.Entry(static_cast<int32_t>(entries.size() + 1)), "");
    }
}

}  // namespace
