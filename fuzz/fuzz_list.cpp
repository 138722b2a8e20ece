// libFuzzer target for the list split and the reading of the selected entry,
// driven as a host drives the module (its record, its pin variables, the
// event entry), and the list and reading units directly, under
// AddressSanitizer and UndefinedBehaviorSanitizer.
//
// An input is a little-endian 16-bit signed INDEX and then the ARRAY text
// (up to its first NUL). The text is placed so that its NUL is the last byte
// before an inaccessible page, once at each of the 16 start alignments (with
// 0 to 15 spaces before it, which no reading sees): the split's block loads
// are hidden from AddressSanitizer, so the guard page is what catches a load
// past the text. OUTPUT must be the bits of a plain model: the split as the
// module's rules make it, and the classic grammar
//     [C white space] [sign] [digits] [.digits] [{e | E | d | D} [sign] digits]
// cut out by hand and read by glibc's strtod in the "C" locale (given e for
// the letter, since glibc knows no d), then rounded to float; the reading
// unit must give that double itself, bit for bit.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "EntryList.h"
#include "GuardedText.h"
#include "Reading.h"
#include "ListModel.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

double ModelRead(const std::string& entry) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    auto is_digit = [&](size_t at) { return at < entry.size() && entry[at] >= '0' && entry[at] <= '9'; };
    size_t at = 0;
    while (at < entry.size() && std::strchr(" \t\n\v\f\r", entry[at]) != nullptr && entry[at] != '\0') {
        ++at;
    }
    std::string number;
    if (at < entry.size() && (entry[at] == '+' || entry[at] == '-')) {
        number += entry[at++];
    }
    size_t digits = 0;
    for (; is_digit(at); ++at, ++digits) {
        number += entry[at];
    }
    if (at < entry.size() && entry[at] == '.') {
        number += entry[at++];
        for (; is_digit(at); ++at, ++digits) {
            number += entry[at];
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    if (at < entry.size() && std::strchr("eEdD", entry[at]) != nullptr) {
        size_t e = at + 1;
        std::string exponent = "e";
        if (e < entry.size() && (entry[e] == '+' || entry[e] == '-')) {
            exponent += entry[e++];
        }
        if (is_digit(e)) {
            for (; is_digit(e); ++e) {
                exponent += entry[e];
            }
            number += exponent;
        }
    }
    return strtod_l(number.c_str(), nullptr, c_locale);
}

using hostlib::Bits;  // a float's
uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The reading unit on the entry alone, followed by the room it may load.
double UnitRead(const std::string& entry) {
    const std::string padded = entry + std::string(reading::kReadableAfter, ',');
    double value;
    reading::ReadDouble(padded.data(), padded.data() + entry.size(), value);
    return value;
}

void Fail(const char* what, const std::string& text, int32_t index, size_t shift, uint32_t got, uint32_t expected) {
    std::fprintf(stderr, "%s: INDEX %d, shift %zu, text of %zu bytes \"%.200s\": 0x%08X, expected 0x%08X\n", what,
                 index, shift, text.size(), text.c_str(), got, expected);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GuardedText guarded(4096 + 16);
    static SequencerHost* sequencer = [] {
        auto* made = new SequencerHost();
        made->Open();
        made->host.recording = false;
        return made;
    }();
    if (size < 2) {
        return 0;
    }
    const int32_t index = static_cast<int16_t>(data[0] | data[1] << 8);
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.substr(0, text.find('\0'));
    if (text.size() > 4096) {
        return 0;
    }
    for (size_t shift = 0; shift < 16; ++shift) {
        const std::string shifted = std::string(shift, ' ') + text;
        const std::vector<std::string> entries = ModelSplit(shifted);
        const size_t k = ModelPosition(entries.size(), index);
        sequencer->Change(guarded.Place(text, shift), index, static_cast<int32_t>(shift % 3));
        const double model = ModelRead(entries[k]);
        if (Bits(UnitRead(entries[k])) != Bits(model)) {
            Fail("the reading unit differs from the model (low 32 bits shown)", entries[k], index, shift,
                 static_cast<uint32_t>(Bits(UnitRead(entries[k]))), static_cast<uint32_t>(Bits(model)));
        }
        const uint32_t expected = Bits(static_cast<float>(model));
        if (sequencer->OutputBits() != expected) {
            Fail("OUTPUT differs from the model", shifted, index, shift, sequencer->OutputBits(), expected);
        }
        static EntryList list;  // the module's list unit, on the same placed text
        list.Split(guarded.Place(text, shift), EntryList::TEXT_LIMIT);
        if (list.Count() != static_cast<int32_t>(entries.size())) {
            Fail("entry count differs", shifted, index, shift, list.Count(), entries.size());
        }
        // Every entry's text for short lists; the selected, the first and
        // the last for long ones (Entry scans the list on every call).
        for (size_t e = 0; e < entries.size(); ++e) {
            if ((entries.size() <= 64 || e == k || e == 0 || e + 1 == entries.size()) &&
                list.Entry(static_cast<int32_t>(e + 1)) != entries[e]) {
                Fail("entry text differs", shifted, index, shift, e + 1, 0);
            }
        }
    }
    return 0;
}
