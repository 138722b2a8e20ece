#include "Reading.h"

#include <fast_float/fast_float.h>

#include <cstring>

#include "Blocks.h"

namespace sequencer {

namespace {

using blocks::kBlock;
using blocks::Load;
using blocks::Matches;

// The grammar, the letter d included, is scanned here. A short number is read
// in one pass (ReadShort); a longer one is scanned 16 bytes at a time and
// fast_float reads a canonical form of it, "DIGITS e EXPONENT", in a buffer on
// the stack: its significant digits without leading zeros, no more of them
// than the decision needs. So fast_float never sees a d exponent (it knows
// only e), a run of leading zeros or a long digit run, and the text is never
// written.

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte of [at, last) that is not a decimal digit (or not '0').
// Blocks are loaded whole, up to kReadableAfter bytes past `last`; bytes from
// `last` on are ignored.
const char* SkipDigits(const char* at, const char* last) {
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
    const __m128i nine = _mm_set1_epi8(static_cast<char>(0x80 + 9));
    for (; at < last; at += kBlock) {
        // '0'..'9' become -128..-119, so every other byte compares greater.
        const __m128i moved = _mm_add_epi8(Load(at), shift);
        const uint32_t others = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(moved, nine)));
        if (others != 0) {
            const char* const found = at + __builtin_ctz(others);
            return found < last ? found : last;
        }
    }
    return last;
}

const char* SkipZeros(const char* at, const char* last) {
    const __m128i zero = _mm_set1_epi8('0');
    for (; at < last; at += kBlock) {
        const uint32_t others = ~Matches(Load(at), zero) & 0xFFFFu;
        if (others != 0) {
            const char* const found = at + __builtin_ctz(others);
            return found < last ? found : last;
        }
    }
    return last;
}

// Copies `count` bytes 16 at a time, so up to 15 bytes more are read (from
// the room after the text) and written (into a buffer with that room). No call into the C runtime: the change path calls no import.
void CopyBlocks(char* to, const char* from, size_t count) {
    for (size_t done = 0; done < count; done += kBlock) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done), Load(from + done));
    }
}

// The significant digits of a number: `high` then `low`, two runs of digits
// (before and after the point), the first digit not 0.
struct Digits {
    const char* high;
    size_t high_size;
    const char* low;
    size_t low_size;

    size_t Size() const { return high_size + low_size; }
    // Copies the first `count` digits to `to`, which must have room for 15
    // bytes more; returns the end.
    char* Copy(char* to, size_t count) const {
        const size_t from_high = count < high_size ? count : high_size;
        CopyBlocks(to, high, from_high);
        CopyBlocks(to + from_high, low, count - from_high);
        return to + count;
    }
    // Whether a digit from position `from` on is not 0.
    bool NonZeroFrom(size_t from) const {
        if (from < high_size && SkipZeros(high + from, high + high_size) != high + high_size) {
            return true;
        }
        const size_t in_low = from > high_size ? from - high_size : 0;
        return SkipZeros(low + in_low, low + low_size) != low + low_size;
    }
};

// The most digits fast_float is given: a double's halfway points have at
// most 767 significant digits, so (as below) 799 and a final 1 or 0 are
// always enough.
constexpr size_t kMaxDigits = 800;
// Decimal exponents beyond this read as infinity or 0 whatever the digits.
constexpr int32_t kExponentLimit = 100000;

char* WriteExponent(char* to, int32_t exponent) {
    *to++ = 'e';
    if (exponent < 0) {
        *to++ = '-';
        exponent = -exponent;
    }
    char reversed[12];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + exponent % 10);
        exponent /= 10;
    } while (exponent != 0);
    while (n > 0) {
        *to++ = reversed[--n];
    }
    return to;
}

// Doubles are handed back through a reference, here and below: a double
// result would travel through the x87 unit on i686 and set its flags (a
// subnormal loaded there raises its denormal flag) in the host's x87 state.
void Canonical(const char* first, const char* last, double& value) {
    value = 0.0;
    fast_float::from_chars(first, last, value);
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa x 10^exponent where both factors are exact doubles: then the one
// multiplication or division rounds correctly (the reading runs under the
// default rounding). False for any other.
bool ExactProduct(uint64_t mantissa, int32_t exponent, double& value) {
    if (mantissa > (uint64_t{1} << 53) || exponent < -22 || exponent > 22) {
        return false;
    }
    // Converted in two parts below 2^31 in SSE2: a 64-bit integer would go
    // through the x87 unit.
    const double exact = static_cast<double>(static_cast<int32_t>(mantissa >> 26)) * 67108864.0 +
                         static_cast<double>(static_cast<int32_t>(mantissa & 0x3FFFFFFu));
    value = exponent >= 0 ? exact * kExactPowersOfTen[exponent] : exact / kExactPowersOfTen[-exponent];
    return true;
}

// The first `count` (at most 19) digits as an integer.
uint64_t Leading(const Digits& digits, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char digit = i < digits.high_size ? digits.high[i] : digits.low[i - digits.high_size];
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    return value;
}

// At most how many significant decimal digits the point halfway between the
// finite double `low` (not negative) and the next one up has. That point is
// (2m + 1) x 2^q with 2m + 1 < 2^54: for q >= 0 an integer below 2^(54 + q),
// for q < 0 the integer (2m + 1) x 5^-q shifted, below 2^54 x 5^-q.
size_t HalfwayDigits(double low) {
    uint64_t bits;
    std::memcpy(&bits, &low, sizeof bits);
    const int32_t biased = static_cast<int32_t>(bits >> 52);
    const int32_t q = (biased == 0 ? 1 : biased) - 1076;
    // log10(2) < 0.30103 and log10(5) < 0.69898, plus one for the rounding down.
    const int32_t digits = q >= 0 ? (54 + q) * 30103 / 100000 : (54 * 30103 - q * 69898) / 100000;
    return static_cast<size_t>(digits) + 2;
}

// The double nearest to digits x 10^exponent.
void Nearest(const Digits& digits, int32_t exponent, double& value) {
    char text[kMaxDigits + 16];
    const size_t size = digits.Size();
    if (size <= 19) {
        if (ExactProduct(Leading(digits, size), exponent, value)) {
            return;
        }
        Canonical(text, WriteExponent(digits.Copy(text, size), exponent), value);
        return;
    }
    // The number lies in [head, head + 1] x 10^shift, head its first 19
    // digits: where both ends read the same, so does it (rounding is
    // monotonic), and fast_float reads two short texts only.
    const uint64_t head = Leading(digits, 19);
    const int32_t shift = exponent + static_cast<int32_t>(size - 19);
    double low;
    digits.Copy(text, 19);
    Canonical(text, WriteExponent(text + 19, shift), low);
    // head + 1 < 2^64 has 19 digits, or 20 when head is all nines.
    const uint64_t up = head + 1;
    const size_t up_size = up >= 10000000000000000000u ? 20 : 19;
    uint64_t rest = up;
    for (size_t i = up_size; i-- > 0; rest /= 10) {
        text[i] = static_cast<char>('0' + rest % 10);
    }
    Canonical(text, WriteExponent(text + up_size, shift), value);
    if (low == value) {
        return;
    }
    // Otherwise the halfway point H between those two doubles lies in that
    // interval, and no other does. With `kept` >= H's significant digits, the
    // number truncated to `kept` digits is a multiple of the unit of its last
    // digit, H a multiple of it too, and the number lies within one unit above
    // the truncation: the digits after those count only by being all zero or
    // not, which one final digit 1 or 0 keeps.
    size_t kept = HalfwayDigits(low) + 1;
    kept = kept < kMaxDigits - 1 ? kept : kMaxDigits - 1;
    if (size <= kept + 1) {
        Canonical(text, WriteExponent(digits.Copy(text, size), exponent), value);
        return;
    }
    char* end = digits.Copy(text, kept);
    *end++ = digits.NonZeroFrom(kept) ? '1' : '0';
    Canonical(text, WriteExponent(end, exponent + static_cast<int32_t>(size - kept - 1)), value);
}

// The usual entry: what follows the sign, when the number ends within its
// first kShortNumber bytes, read in one pass: exactly as the product of its
// digits with a power of ten where both are exact doubles, and otherwise by
// fast_float from the entry's own text, unless its exponent letter is d or D
// (which fast_float does not know). The sign is given to what has a digit.
// False (and nothing decided) for any other, which the general reading below
// takes.
constexpr ptrdiff_t kShortNumber = 40;

bool ReadShort(const char* at, const char* last, bool negative, double& value) {
    const char* const number = at;
    const char* const stop = last - at > kShortNumber ? at + kShortNumber : last;
    uint64_t mantissa = 0;  // wraps past 19 digits, and is then not used
    int32_t significant = 0;
    int32_t scale = 0;  // minus the number of fraction digits
    bool any_digit = false;
    for (; at != stop && IsDigit(*at); ++at) {
        any_digit = true;
        if (significant != 0 || *at != '0') {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*at - '0');
            ++significant;
        }
    }
    if (at != stop && *at == '.') {
        for (++at; at != stop && IsDigit(*at); ++at) {
            any_digit = true;
            --scale;
            if (significant != 0 || *at != '0') {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*at - '0');
                ++significant;
            }
        }
    }
    int32_t exponent = 0;
    bool letter_d = false;
    if (any_digit && at != stop && (*at == 'e' || *at == 'E' || *at == 'd' || *at == 'D')) {
        const char* p = at + 1;
        bool negative_exponent = false;
        if (p != stop && (*p == '+' || *p == '-')) {
            negative_exponent = *p == '-';
            ++p;
        }
        if (p != stop && IsDigit(*p)) {
            letter_d = *at == 'd' || *at == 'D';
            for (at = p; at != stop && IsDigit(*at); ++at) {
                exponent = exponent < kExponentLimit ? exponent * 10 + (*at - '0') : exponent;
            }
            exponent = negative_exponent ? -exponent : exponent;
        }
    }
    if (stop != last && stop - at < 3) {
        return false;  // the number may go on: an exponent letter, sign and digit at most
    }
    if (significant == 0) {
        value = negative && any_digit ? -0.0 : 0.0;  // only zeros, or no digit
        return true;
    }
    if (significant > 19 || !ExactProduct(mantissa, exponent + scale, value)) {
        if (letter_d) {
            return false;
        }
        fast_float::from_chars(number, at, value);  // [number, at) is a whole number of its grammar
    }
    if (negative) {
        value = -value;
    }
    return true;
}

void ReadNumber(const char* first, const char* last, double& value) {
    value = 0.0;
    while (first != last && IsCSpace(*first)) {
        ++first;
    }
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    if (ReadShort(first, last, negative, value)) {
        return;
    }
    // The mantissa: digits, a point, digits; at least one digit.
    const char* const high = SkipZeros(first, last);
    const char* at = SkipDigits(high, last);
    bool any_digit = at != first;
    Digits digits{high, static_cast<size_t>(at - high), at, 0};
    size_t fraction_size = 0;
    if (at != last && *at == '.') {
        const char* const fraction = at + 1;
        at = SkipDigits(fraction, last);
        fraction_size = static_cast<size_t>(at - fraction);
        any_digit |= fraction_size != 0;
        digits.low = fraction;
        digits.low_size = fraction_size;
        if (digits.high_size == 0) {
            digits.low = SkipZeros(fraction, at);
            digits.low_size = static_cast<size_t>(at - digits.low);
        }
    }
    if (!any_digit) {
        return;
    }
    // The exponent, when its letter is followed by an optional sign and a
    // digit; otherwise the letter is trailing text.
    int32_t exponent = 0;
    if (at != last && (*at == 'e' || *at == 'E' || *at == 'd' || *at == 'D')) {
        const char* p = at + 1;
        bool negative_exponent = false;
        if (p != last && (*p == '+' || *p == '-')) {
            negative_exponent = *p == '-';
            ++p;
        }
        if (p != last && IsDigit(*p)) {
            const char* const significant = SkipZeros(p, last);
            const char* const end = SkipDigits(significant, last);
            for (const char* d = significant; d != end && exponent <= kExponentLimit; ++d) {
                exponent = exponent * 10 + (*d - '0');
            }
            exponent = exponent < kExponentLimit ? exponent : kExponentLimit;
            exponent = negative_exponent ? -exponent : exponent;
        }
    }
    if (digits.Size() != 0) {
        Nearest(digits, exponent - static_cast<int32_t>(fraction_size), value);
    }
    if (negative) {
        value = -value;
    }
}

}  // namespace

namespace reading {

void ReadDouble(const char* first, const char* last, double& value) { ReadNumber(first, last, value); }

// Not inlined: all of its arithmetic happens inside the caller's scope.
__attribute__((noinline)) uint32_t ReadFloatBits(const char* first, const char* last) {
    double value;
    ReadNumber(first, last, value);
    const float rounded = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &rounded, sizeof bits);
    return bits;
}

}  // namespace reading

}  // namespace sequencer
