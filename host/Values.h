// How the player reads the numbers a user gives it, in one place: the values
// of --set and --initial, the keyframes of an automation file and their
// positions, --duration, and the short form's INDEX. The rules:
//   - the whole text is the number: nothing before or after it, no spaces;
//   - a whole number is an optional sign (+ or -) and decimal digits;
//   - a real number is an optional sign, decimal digits with at most one
//     point among them (at least one digit), and an optional exponent (e or
//     E, an optional sign, digits); it must be finite;
//   - no hexadecimal ("0x10"), no "inf" or "nan", no locale: the point is
//     always '.'.
// Plain C++, no Windows: any thread, nothing shared.
#pragma once

#include <cstdint>
#include <string>

namespace player {

// The text as a real number by the rules above, correctly rounded to a
// double; false for anything else, or a number beyond a double's range.
bool ReadReal(const std::string& text, double* value);
// The text as a whole number from `low` to `high`; false otherwise.
bool ReadWhole(const std::string& text, long long low, long long high, long long* value);

// A length or position in samples: "4410" (samples), "0.25s" (seconds, to
// the nearest sample at `sample_rate`, halves up), never negative; with
// `percent_of` other than kNoLength also "50%" (of that many samples, to the
// nearest sample). False for anything else.
constexpr uint64_t kNoLength = UINT64_MAX;
bool ReadSamples(const std::string& text, double sample_rate, uint64_t percent_of, uint64_t* samples);

// What the rules above say of each, for messages and --help.
extern const char kRealRules[];
extern const char kWholeRules[];

}  // namespace player
