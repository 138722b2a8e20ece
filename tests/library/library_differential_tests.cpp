// The built library against the classic runtime itself: random lists and
// INDEX values, OUTPUT compared bit for bit with msvcrt.dll's own reading of
// the selected entry (_atof_l with a "C" locale object) rounded to float;
// and the reading unit itself, on each selected entry, against msvcrt's
// double bit for bit.
//
// The test runs kTestCases cases from a fixed seed. Longer runs, with any
// seed, run as a child scenario from the command line:
//     scripts/wine-run build/win32/library_tests.exe --child differential SEED CASES
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ChildScenarios.h"
#include "ListModel.h"
#include "LoadedLibrary.h"
#include "Reading.h"

using namespace instruments; using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

constexpr uint32_t kTestSeed = 20261218;
constexpr uint32_t kTestCases = 100000;

// msvcrt.dll's own reading in the "C" locale, taken from the DLL at run time
// (not the compiler's runtime headers), whatever locale the process has set.
class ClassicReading {
public:
    ClassicReading() {
        HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
        if (msvcrt == nullptr) {
            msvcrt = LoadLibraryA("msvcrt.dll");
        }
        if (msvcrt == nullptr) {
            return;
        }
        typedef void* (__cdecl * CreateLocale)(int, const char*);
        const auto create = reinterpret_cast<CreateLocale>(
            reinterpret_cast<void (*)()>(GetProcAddress(msvcrt, "_create_locale")));
        m_atof = reinterpret_cast<AtofL>(reinterpret_cast<void (*)()>(GetProcAddress(msvcrt, "_atof_l")));
        if (create != nullptr) {
            m_locale = create(LC_ALL, "C");
        }
    }
    bool Usable() const { return m_atof != nullptr && m_locale != nullptr; }
    uint32_t FloatBitsOf(const std::string& entry) const {
        const float value = static_cast<float>(m_atof(entry.c_str(), m_locale));
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    uint64_t DoubleBitsOf(const std::string& entry) const {
        const double value = m_atof(entry.c_str(), m_locale);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

private:
    typedef double(__cdecl* AtofL)(const char*, void*);
    AtofL m_atof = nullptr;
    void* m_locale = nullptr;
};

// Wine's msvcrt adds an exponent of -2^31 or beyond to the count of a
// fraction's leading zeros in 32 bits: ".01e-2147483647" reads as infinity
// there. Such an entry is 10 to the power of minus two thousand million or
// less, which is 0 (of the mantissa's sign): that is what it must give, and
// the cases are counted apart. Whether the entry is such a number, and its
// sign.
bool BeyondWinesExponents(const std::string& entry, bool& negative) {
    size_t at = 0;
    while (at < entry.size() && (entry[at] == ' ' || (entry[at] >= '\t' && entry[at] <= '\r'))) {
        ++at;
    }
    negative = at < entry.size() && entry[at] == '-';
    at += at < entry.size() && (entry[at] == '-' || entry[at] == '+');
    auto digits = [&](uint64_t* value) {
        const size_t from = at;
        for (; at < entry.size() && entry[at] >= '0' && entry[at] <= '9'; ++at) {
            if (value != nullptr && *value < (uint64_t{1} << 40)) {
                *value = *value * 10 + static_cast<uint64_t>(entry[at] - '0');
            }
        }
        return at - from;
    };
    size_t mantissa = digits(nullptr);
    if (at < entry.size() && entry[at] == '.') {
        ++at;
        mantissa += digits(nullptr);
    }
    if (mantissa == 0 || at + 1 >= entry.size() || std::string("eEdD").find(entry[at]) == std::string::npos ||
        entry[at + 1] != '-') {
        return false;
    }
    at += 2;
    uint64_t exponent = 0;
    return digits(&exponent) != 0 && exponent >= (uint64_t{1} << 31) - 4096;
}

std::string SelectedEntry(const std::string& text, int32_t index) {
    const std::vector<std::string> entries = ModelSplit(text);
    return entries[ModelPosition(entries.size(), index)];
}

// Random lists from every letter, every C white-space byte, signs, points,
// digits and commas, with numbers of every shape (the exponent letters e, E,
// d and D among them), the words inf, nan and infinity, and long digit runs
// up to the 2047-byte limit; texts cut at random places.
class ListGenerator {
public:
    explicit ListGenerator(uint32_t seed) : m_random(seed) {}

    std::string Text() {
        std::string text;
        const size_t shape = Pick(10);
        const size_t entries = shape == 0 ? 900 + Pick(300) : shape == 1 ? 1 : 1 + Pick(8);
        for (size_t e = 0; e < entries && text.size() < 2600; ++e) {
            if (e != 0) {
                text += ',';
            }
            text += Entry(shape == 1);
        }
        if (Pick(4) == 0) {
            text.resize(Pick(text.size() + 1));  // cut anywhere, inside an entry too
        }
        return text;
    }

    int32_t Index(const std::string& text) {
        switch (Pick(4)) {
        case 0: return static_cast<int32_t>(m_random());  // the whole range
        case 1: return static_cast<int32_t>(Pick(11)) - 5;
        default: {
            size_t commas = 0;
            for (char c : text) {
                commas += c == ',';
            }
            return static_cast<int32_t>(Pick(2 * (commas + 1) + 2));  // some wrap
        }
        }
    }

private:
    static constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr const char* kSpaces = " \t\n\v\f\r";
    static constexpr const char* kExponentLetters = "eEdD";

    std::string Entry(bool long_one) {
        switch (long_one ? 3 : Pick(6)) {
        case 0: return Scramble();
        case 1: return Word();
        case 2:
        case 3: return Number(long_one || Pick(8) == 0);
        default: return Number(false);
        }
    }

    // Bytes of the whole alphabet in any order.
    std::string Scramble() {
        static const std::string alphabet =
            std::string(kLetters) + kSpaces + "+-..0123456789012345678901234567890123456789";
        std::string entry;
        for (size_t n = Pick(14); n > 0; --n) {
            entry += alphabet[Pick(alphabet.size())];
        }
        return entry;
    }

    std::string Word() {
        static const char* const words[] = {"inf",  "INF",      "Inf",      "nan",  "NaN",     "NAN(123)",
                                            "infinity", "Infinity", "INFINITY", "0x10", "0x1p3", "0X1.8P1"};
        return Spaces() + Sign() + words[Pick(std::size(words))] + Tail();
    }

    // [spaces] [sign] [digits] [.digits] [letter [sign] digits] [tail],
    // every part optional; long ones run to about 2047 bytes.
    std::string Number(bool long_one) {
        std::string entry = Spaces() + Sign();
        const size_t budget = long_one ? 1 + Pick(2100) : 24;
        const size_t split = Pick(budget + 1);
        entry += Digits(Pick(3) == 0 ? 0 : Pick(split + 1));
        if (Pick(3) != 0) {
            entry += '.';
            entry += Digits(Pick(3) == 0 ? 0 : Pick(budget - split + 1));
        }
        if (Pick(2) == 0) {
            entry += kExponentLetters[Pick(4)];
            if (Pick(2) == 0) {
                entry += "+-"[Pick(2)];
            }
            entry += Pick(5) == 0 ? std::string(Pick(40), '0') : "";
            entry += Digits(Pick(3) == 0 ? Pick(12) : Pick(4));
        }
        return entry + Tail();
    }

    // Digits of several kinds: random, runs of zeros or nines, and near the
    // float and double boundaries.
    std::string Digits(size_t count) {
        std::string digits;
        const size_t kind = Pick(4);
        for (size_t i = 0; i < count; ++i) {
            switch (kind) {
            case 0: digits += static_cast<char>('0' + Pick(10)); break;
            case 1: digits += Pick(16) == 0 ? static_cast<char>('0' + Pick(10)) : '0'; break;
            case 2: digits += Pick(16) == 0 ? static_cast<char>('0' + Pick(10)) : '9'; break;
            default: digits += i < 20 ? static_cast<char>('0' + Pick(10)) : (Pick(200) == 0 ? '1' : '0'); break;
            }
        }
        return digits;
    }

    std::string Spaces() { return Pick(3) == 0 ? std::string(Pick(4), kSpaces[Pick(6)]) : ""; }
    std::string Sign() {
        switch (Pick(6)) {
        case 0: return "-";
        case 1: return "+";
        case 2: return Pick(4) == 0 ? "+-" : "";
        default: return "";
        }
    }
    std::string Tail() {
        std::string tail;
        for (size_t n = Pick(3) == 0 ? Pick(4) : 0; n > 0; --n) {
            const std::string pieces = std::string(kLetters) + kSpaces + "+-.0123456789";
            tail += pieces[Pick(pieces.size())];
        }
        return tail;
    }

    size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }
    std::mt19937 m_random;
};

// The text as a report shows it: bytes outside printable ASCII as \xNN,
// long runs shortened.
std::string Escaped(const std::string& text) {
    std::string shown;
    for (unsigned char c : text.size() <= 120 ? text : text.substr(0, 100)) {
        char piece[8];
        std::snprintf(piece, sizeof piece, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02X", c);
        shown += piece;
    }
    return text.size() <= 120 ? shown : shown + "...(" + std::to_string(text.size()) + " bytes)";
}

struct DifferentialRun {
    uint32_t cases = 0;
    uint32_t differences = 0;
    uint32_t beyond_wines_exponents = 0;  // cases expected to read 0 (above)
    uint32_t wine_read_infinity = 0;      // and of them, those msvcrt read as infinity
    uint32_t unit_differences = 0;        // the reading unit's double against msvcrt's
    std::vector<std::string> first_differences;  // at most 10
};

// Plays `cases` changes through one object of the library; false when the
// library or msvcrt's reading cannot be had.
bool RunDifferential(uint32_t seed, uint32_t cases, DifferentialRun& run) {
    const ClassicReading classic;
    LoadedLibrary library;
    if (!classic.Usable() || !library.Usable()) {
        return false;
    }
    RecordingHost host;
    host.recording = false;
    LibrarySequencer sequencer(library, host);
    if (sequencer.record == nullptr || !sequencer.Describe()) {
        return false;
    }
    sequencer.Open();
    ListGenerator generate(seed);
    for (uint32_t c = 0; c < cases; ++c) {
        const std::string text = generate.Text();
        const int32_t index = generate.Index(text);
        sequencer.Change(text.c_str(), index, static_cast<int32_t>(c % 3));
        const std::string entry = SelectedEntry(text, index);
        uint32_t expected = classic.FloatBitsOf(entry);
        bool negative = false;
        if (BeyondWinesExponents(entry, negative)) {
            ++run.beyond_wines_exponents;
            run.wine_read_infinity += (expected & 0x7FFFFFFFu) == 0x7F800000u;
            expected = negative ? 0x80000000u : 0u;
        }
        ++run.cases;
        // The reading unit on the entry alone, followed by the room it may load.
        const std::string padded = entry + std::string(reading::kReadableAfter, ',');
        double unit_value;
        reading::ReadDouble(padded.data(), padded.data() + entry.size(), unit_value);
        uint64_t unit_bits;
        std::memcpy(&unit_bits, &unit_value, sizeof unit_bits);
        const uint64_t expected_double =
            BeyondWinesExponents(entry, negative) ? (negative ? uint64_t{1} << 63 : 0) : classic.DoubleBitsOf(entry);
        if (unit_bits != expected_double) {
            ++run.unit_differences;
            if (run.first_differences.size() < 10) {
                char bits[80];
                std::snprintf(bits, sizeof bits, "the reading unit 0x%016llX, msvcrt 0x%016llX",
                              static_cast<unsigned long long>(unit_bits),
                              static_cast<unsigned long long>(expected_double));
                run.first_differences.push_back("case " + std::to_string(c) + ", entry \"" + Escaped(entry) +
                                                "\": " + bits);
            }
        }
        if (sequencer.OutputBits() != expected) {
            ++run.differences;
            if (run.first_differences.size() < 10) {
                char bits[64];
                std::snprintf(bits, sizeof bits, "OUTPUT 0x%08X, msvcrt 0x%08X", sequencer.OutputBits(),
                              expected);
                run.first_differences.push_back("case " + std::to_string(c) + ", INDEX " + std::to_string(index) +
                                                ", entry \"" + Escaped(entry) + "\": " + bits);
            }
        }
    }
    return true;
}

std::string Summary(uint32_t seed, const DifferentialRun& run) {
    return "differential: seed " + std::to_string(seed) + ", " + std::to_string(run.cases) + " cases, " +
           std::to_string(run.differences) + " differences from msvcrt's _atof_l, " +
           std::to_string(run.unit_differences) + " of the reading unit's doubles (" +
           std::to_string(run.beyond_wines_exponents) + " with exponents of -2^31 or beyond, expected 0; Wine's msvcrt read " +
           std::to_string(run.wine_read_infinity) + " of them as infinity)";
}

TEST(LibraryDifferential, OutputIsMsvcrtsOwnReadingOfTheSelectedEntry) {
    DifferentialRun run;
    ASSERT_TRUE(RunDifferential(kTestSeed, kTestCases, run)) << "library or msvcrt's _atof_l not available";
    std::printf("%s\n", Summary(kTestSeed, run).c_str());
    std::printf("a million with another seed: scripts/wine-run build/win32/library_tests.exe "
                "--child differential SEED 1000000\n");
    EXPECT_EQ(run.differences, 0u);
    EXPECT_EQ(run.unit_differences, 0u);
    for (const std::string& difference : run.first_differences) {
        ADD_FAILURE() << difference;
    }
}

TEST(LibraryDifferential, TheReferenceReadsTheClassicForms) {
    const ClassicReading classic;
    ASSERT_TRUE(classic.Usable());
    const struct {
        const char* text;
        float value;
    } cases[] = {{"2d4", 20000.0f}, {"1D-2", 0.01f}, {" 240d3n", 240000.0f}, {".4D3", 400.0f},
                 {"1d+x", 1.0f},    {"d5", 0.0f},    {"inf", 0.0f},           {"0x10", 0.0f}};
    for (const auto& c : cases) {
        uint32_t bits;
        std::memcpy(&bits, &c.value, sizeof bits);
        EXPECT_EQ(classic.FloatBitsOf(c.text), bits) << c.text;
    }
}

// `--child differential SEED CASES`: prints the summary and the first
// differences; exits 0 when there were none.
int Differential(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        std::printf("usage: library_tests --child differential SEED CASES\n");
        return 2;
    }
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(arguments[0].c_str(), nullptr, 10));
    const uint32_t cases = static_cast<uint32_t>(std::strtoul(arguments[1].c_str(), nullptr, 10));
    DifferentialRun run;
    if (!RunDifferential(seed, cases, run)) {
        std::printf("differential: library or msvcrt's _atof_l not available\n");
        return 2;
    }
    std::printf("%s\n", Summary(seed, run).c_str());
    for (const std::string& difference : run.first_differences) {
        std::printf("  %s\n", difference.c_str());
    }
    return run.differences == 0 && run.unit_differences == 0 ? 0 : 1;
}

const ChildScenario differential("differential", &Differential);

}  // namespace
