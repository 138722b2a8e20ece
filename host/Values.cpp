/*
 * Reads numbers from text in two passes: a hand-written scan first checks the whole text against
 * the grammar, then from_chars converts it. The scan settles what is allowed, and the conversion
 * settles whether the value fits its type. Sample positions build on the same two readers once the
 * unit suffix is known. Each reader writes its result only on success, so a caller's value
 * survives a failure.
 */
#include "Values.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace player {

const char kRealRules[] =
    "decimal, the whole text: an optional sign, digits with at most one point, an optional exponent (e or E); no "
    "spaces, no hexadecimal, no inf or nan";
const char kWholeRules[] = "decimal, the whole text: an optional sign and digits; no spaces, no hexadecimal";

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` from `from` on is a decimal number by the rules, without its
// sign; `real`: a point and an exponent are allowed.
bool Decimal(const std::string& text, size_t from, bool real) {
    size_t at = from;
    size_t digits = 0;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (real && at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and an
    // empty text fail.
    if (digits == 0) {
        return false;
    }
    if (real && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        size_t exponent_digits = 0;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
            ++exponent_digits;
        }
        // An exponent mark needs digits after it: "1e" and "1e+" fail here.
        if (exponent_digits == 0) {
            return false;
        }
    }
    return at == text.size();
}

// Where the number proper starts: after a '+' (from_chars takes none).
size_t AfterPlus(const std::string& text) { return !text.empty() && text[0] == '+' ? 1 : 0; }

}  // namespace

bool ReadReal(const std::string& text, double* value) {
    const size_t start = AfterPlus(text);
    const size_t digits = start < text.size() && text[start] == '-' ? start + 1 : start;
    // The last test rejects "+-5": with the plus skipped, from_chars would otherwise read it as
    // -5.
    if (!Decimal(text, digits, true) || (start == 1 && digits != start)) {
        return false;
    }
    double read = 0.0;
    const auto [end, code] = std::from_chars(text.data() + start, text.data() + text.size(), read);
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(read)) {
        return false;
    }
    *value = read;
    return true;
}

bool ReadWhole(const std::string& text, long long low, long long high, long long* value) {
    const size_t start = AfterPlus(text);
    const size_t digits = start < text.size() && text[start] == '-' ? start + 1 : start;
    if (!Decimal(text, digits, false) || (start == 1 && digits != start)) {
        return false;
    }
    long long read = 0;
    const auto [end, code] = std::from_chars(text.data() + start, text.data() + text.size(), read);
    // A number too long for long long fails through `code`, before the bounds are compared.
    if (code != std::errc() || end != text.data() + text.size() || read < low || read > high) {
        return false;
    }
    *value = read;
    return true;
}

bool ReadSamples(const std::string& text, double sample_rate, uint64_t percent_of, uint64_t* samples) {
    constexpr double kMost = 1e18;  // far beyond any file, and exact in a double
    const char unit = text.empty() ? '\0' : text.back();
    double value = 0.0;
    double count = 0.0;
    // A '%' without a length to refer to goes to the whole-number branch, which refuses it as a
    // non-digit; empty text fails there too.
    if (unit == 's' || (unit == '%' && percent_of != kNoLength)) {
        // signbit catches "-0s", since -0.0 < 0.0 is false.
        if (!ReadReal(text.substr(0, text.size() - 1), &value) || value < 0.0 || std::signbit(value)) {
            return false;
        }
        // At 44100, "0.25s" gives 11025; "50%" of 4410 gives 2205.
        count = std::round(unit == 's' ? value * sample_rate : value / 100.0 * static_cast<double>(percent_of));
    } else {
        long long whole = 0;
        if (!ReadWhole(text, 0, static_cast<long long>(kMost), &whole)) {
            return false;
        }
        count = static_cast<double>(whole);
    }
    // Negated so that NaN fails as well; the cast below is undefined for values uint64_t cannot
    // hold.
    if (!(count <= kMost)) {
        return false;
    }
    *samples = static_cast<uint64_t>(count);
    return true;
}

}  // namespace player
