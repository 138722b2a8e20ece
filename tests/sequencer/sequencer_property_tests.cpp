// OUTPUT against a plain model of splitting and selecting, over random texts
// and indexes, bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ListModel.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support;

namespace {

// atof in the "C" locale, as the classic Windows runtime reads: C's white
// space, then the longest decimal number (its exponent letter e, E, d or D),
// read by the C runtime's strtod (correctly rounded on both targets, and
// given e for the letter, since glibc's knows no d), or 0.
double ModelRead(const std::string& entry) {
    size_t at = entry.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return 0.0;
    }
    const size_t begin = at;
    auto digits = [&] {
        const size_t from = at;
        while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') {
            ++at;
        }
        return at - from;
    };
    if (entry[at] == '+' || entry[at] == '-') {
        ++at;
    }
    size_t mantissa_digits = digits();
    if (at < entry.size() && entry[at] == '.') {
        ++at;
        mantissa_digits += digits();
    }
    if (mantissa_digits == 0) {
        return 0.0;
    }
    if (at < entry.size() && std::string("eEdD").find(entry[at]) != std::string::npos) {
        const size_t e = at++;
        if (at < entry.size() && (entry[at] == '+' || entry[at] == '-')) {
            ++at;
        }
        if (digits() == 0) {
            at = e;  // no exponent after all
        }
    }
    std::string number = entry.substr(begin, at - begin);
    for (char& c : number) {
        c = c == 'd' || c == 'D' ? 'e' : c;
    }
    return std::strtod(number.c_str(), nullptr);
}

float ModelSelect(const std::vector<std::string>& entries, int32_t index) {
    return static_cast<float>(ModelRead(entries[ModelPosition(entries.size(), index)]));
}

class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    std::string Text() {
        static const std::string kinds[] = {
            "0123456789",                 // digits
            "0123456789,,,.-+eEdD",        // numbers of every shape
            " \t\n\v\f\r,,xyzabcXYZ",      // white space, letters and empty entries
            ",",                           // only commas
            "0123456789 \t.-+eEdDxXinfa,", // numbers among spaces, hexadecimal and "inf" lookalikes
        };
        const size_t kind_count = std::size(kinds);
        if (Pick(6) == 0) {
            return LongNumber();
        }
        const size_t limit = Pick(4) == 0 ? 2600 : Pick(3) == 0 ? 2047 : 40;
        const size_t length = Pick(limit + 1);
        const std::string& alphabet = kinds[Pick(kind_count)];
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += Pick(8) == 0 ? ',' : alphabet[Pick(alphabet.size())];
        }
        return text;
    }

    int32_t Index(size_t entries) {
        switch (Pick(3)) {
        case 0: return static_cast<int32_t>(random_());  // the whole int32 range
        case 1: return static_cast<int32_t>(Pick(2 * entries + 10)) - 5;
        default: return static_cast<int32_t>(Pick(3 * entries + 3));
        }
    }

private:
    // One or a few entries of long numbers: spaces, a sign, hundreds of
    // digits around a point, an exponent, a tail.
    std::string LongNumber() {
        std::string text;
        const size_t entries = 1 + Pick(3);
        for (size_t e = 0; e < entries; ++e) {
            text += e ? "," : "";
            text += std::string(Pick(4), " \t"[Pick(2)]);
            text += Pick(3) == 0 ? "-" : Pick(2) == 0 ? "+" : "";
            for (size_t d = Pick(800); d > 0; --d) {
                text += static_cast<char>('0' + Pick(10));
            }
            if (Pick(2) == 0) {
                text += '.';
                for (size_t d = Pick(1200); d > 0; --d) {
                    text += static_cast<char>(Pick(4) == 0 ? '0' + Pick(10) : "09"[Pick(2)]);
                }
            }
            if (Pick(2) == 0) {
                text += "eEdD"[Pick(4)] + std::string(Pick(2) ? "-" : "") + std::to_string(Pick(400));
            }
            text += std::string(Pick(3), "x 5"[Pick(3)]);
        }
        return text;
    }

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
            sequencer.Change(text.c_str(), index, change);
            ASSERT_EQ(FloatBits(sequencer.Output()), FloatBits(ModelSelect(entries, index)))
                << "index " << index << " of \"" << text << '"';
        }
        EntryList list;
        list.Split(text.c_str(), EntryList::TEXT_LIMIT);
        ASSERT_EQ(list.Count(), static_cast<int32_t>(entries.size())) << text;
        for (size_t k = 0; k < entries.size(); ++k) {
            ASSERT_EQ(list.Entry(static_cast<int32_t>(k + 1)), entries[k]) << "entry " << k + 1 << " of " << text;
        }
        ASSERT_EQ(list.Entry(static_cast<int32_t>(entries.size() + 1)), "");
    }
}

}  // namespace
