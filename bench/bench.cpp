// Nanoseconds per input change of the sequencer, driven through its event
// entry as a host drives it, beside a straightforward reference and a lower
// bound, for lists of several sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "Library.h"
#endif

#include "FloorModule.h"
#include "Module.h"
#include "SEFloatingPointScope.h"
#include "SEModuleProperties.h"

using namespace sequencer; 

namespace {

int32_t SE_CDECL BenchHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
    switch (opcode) {
    case HOST_GET_PIN_COUNT: return 3;
    default: return 0;  // the sample clock stands at 0
    }
}

// The steps as plainly written: 1024 strings, all cleared on every split, the
// ARRAY text copied into a string and copied again for the split.
class ReferenceModule : public Module {
public:
    static constexpr int32_t MAX_ENTRIES = EntryList::MAX_ENTRIES;
    static constexpr size_t LIST_BUFFER_SIZE = EntryList::TEXT_LIMIT + 1;

    ReferenceModule() : Module(&BenchHost, nullptr) {}

    void OnPinStatusChange(SEPin*) override {
        const std::string text(*static_cast<const char* const*>(PinAt(1)->ValuePtr()));
        Split(text);
        *static_cast<float*>(PinAt(2)->ValuePtr()) = Select(*static_cast<int32_t*>(PinAt(0)->ValuePtr()));
        PinAt(2)->SendStatus(SampleClock(), 1);
    }

private:
    void Split(std::string text) {
        char text_buffer[LIST_BUFFER_SIZE];
        char entry_buffer[LIST_BUFFER_SIZE];
        const size_t length = std::min(text.size(), static_cast<size_t>(LIST_BUFFER_SIZE - 1));
        std::memcpy(text_buffer, text.data(), length);
        text_buffer[length] = '\0';
        for (std::string& entry : entries_) {
            entry = "";
        }
        size_t start = 0;
        int32_t count = 0;
        for (size_t i = 0; i <= length && count < MAX_ENTRIES; ++i) {
            if (text_buffer[i] == ',' || text_buffer[i] == '\0') {
                std::memcpy(entry_buffer, text_buffer + start, i - start);
                entry_buffer[i - start] = '\0';
                entries_[count++] = entry_buffer;
                start = i + 1;
            }
        }
        count_ = count;
    }

    float Select(int32_t k) const {
        while (count_ < k) {
            k -= count_;
        }
        if (k <= 0) {
            k = 1;
        }
        return static_cast<float>(std::atof(entries_[k - 1].c_str()));
    }

    std::string entries_[MAX_ENTRIES];
    int32_t count_ = 1;
};

volatile float bound_sink;

// What no implementation can avoid: one pass over the text to find the
// selected entry, and one conversion of it.
void Bound(const char* text, size_t length, int32_t index) {
    const char* end = text + length;
    const char* selected = text;
    int32_t entry = 1;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, ',', end - p))) != nullptr;) {
        ++p;
        if (++entry == index) {
            selected = p;
        }
    }
    bound_sink = static_cast<float>(std::atof(selected));
}

struct Driven {
    explicit Driven(SEModStruct* made) : record(made) {
        for (int32_t pin = 0; pin < 3; ++pin) {
            SEPinProperties properties{};
            record->dispatch_entry(record, 6, pin, 0, &properties, 0.0f);
            variables[pin] = properties.variable;
        }
        record->dispatch_entry(record, 0, 0, 0, nullptr, 0.0f);
    }
    ~Driven() { record->dispatch_entry(record, 1, 0, 0, nullptr, 0.0f); }

    void Change(const char* text, int32_t index) {
        *static_cast<const char**>(variables[1]) = text;
        *static_cast<int32_t*>(variables[0]) = index;
        SEEvent event{};
        event.ptr_value = reinterpret_cast<void*>(0);  // INDEX, status 1, at clock 0
        event.int_value = 1;
        record->event_entry(record->object, &event);
    }
    float Output() const { return *static_cast<const float*>(variables[2]); }

    SEModStruct* record;
    void* variables[3];
};

#if defined(_WIN32)
// A processing object of module 0 of the library `file` beside this
// program, made through its factory as a host makes it; the library stays
// loaded for the whole run.
SEModStruct* MakeFromBeside(const char* file) {
    char path[MAX_PATH];
    const std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    static std::vector<std::unique_ptr<hostlib::Library>> loaded;
    loaded.push_back(std::make_unique<hostlib::Library>(program.substr(0, program.find_last_of("\\/") + 1) + file));
    const hostlib::Library& library = *loaded.back();
    if (!library.Usable()) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", library.Path().c_str(), library.Problem().c_str());
        std::exit(2);
    }
    return static_cast<SEModStruct*>(library.Make(0, SE_OBJECT_PROCESSING, &BenchHost, nullptr));
}
#endif

// Ours is what a host runs: on Windows the built qk_lumo.sem beside this
// program; elsewhere the same code linked in.
SEModStruct* MakeOurs() {
#if defined(_WIN32)
    return MakeFromBeside("qk_lumo.sem");
#else
    return static_cast<SEModStruct*>(makeModule(0, SE_OBJECT_PROCESSING, &BenchHost, nullptr));
#endif
}

// The floor: a library of the same pins whose change only writes OUTPUT and
// sends its status (FloorModule.h); on Windows bench_floor.sem beside this
// program, made through its factory as ours is; elsewhere linked in.
SEModStruct* MakeFloor() {
#if defined(_WIN32)
    return MakeFromBeside("bench_floor.sem");
#else
    return (new FloorModule(&BenchHost, nullptr))->Record();
#endif
}

template <typename Step>
double NanosecondsPerChange(int changes, Step step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < changes; ++i) {
        step(i);
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / changes;
}

std::string List(int entries, const char* const* values, int value_count) {
    std::string text;
    for (int i = 0; i < entries; ++i) {
        text += (i ? "," : "");
        text += values[i % value_count];
    }
    return text;
}

// Entries of the longest kind the list holds: 2047 bytes each.
std::vector<std::string> LongNumbers() {
    std::string digits;
    for (int i = 0; i < 2047; ++i) {
        digits += static_cast<char>('1' + i % 9);
    }
    std::string fraction = "0.";
    for (int i = 0; i < 2045; ++i) {
        fraction += static_cast<char>('0' + (i * 7 + 3) % 10);
    }
    // Halfway between the floats 1 and 1 + 2^-23, with a long tail: read to
    // double first, as atof then float does, it rounds to 1.
    std::string halfway = "1.000000059604644775390625";
    halfway += std::string(2047 - halfway.size() - 1, '0') + "1";
    return {digits, fraction, halfway};
}

// The hardest single entries of 2047 bytes, each a row of its own beside one
// atof of the same text: the long numbers one by one, a run of leading zeros,
// and a double halfway case whose tail decides (1 + 2^-53 above 2^53, then a
// long tail of zeros and a final 1: the next double up).
struct LongRow {
    const char* name;
    std::string text;
};
std::vector<LongRow> LongRows() {
    const std::vector<std::string> long_numbers = LongNumbers();
    std::string double_halfway = "9007199254740993.";
    double_halfway += std::string(2047 - double_halfway.size() - 1, '0') + "1";
    return {
        {"2040 zeros, 1.5", std::string(2040, '0') + "1.5000"},
        {"2047-digit integer", long_numbers[0]},
        {"0. and 2045 digits", long_numbers[1]},
        {"float halfway, tail", long_numbers[2]},
        {"double halfway, tail", double_halfway},
    };
}

// Many short rounds: the best of them is the one the machine left alone.
constexpr int kRounds = 121;

// Takes turns among the steps, so that a busy moment of the machine does not
// fall on one of them only; each keeps its best round.
template <size_t N, typename... Steps>
void BestOfRounds(double (&best)[N], const int (&changes)[N], Steps... steps) {
    for (double& b : best) {
        b = 1e30;
    }
    for (int round = 0; round < kRounds; ++round) {
        size_t s = 0;
        ((best[s] = std::min(best[s], NanosecondsPerChange(changes[s], steps)), ++s), ...);
    }
}

volatile uint32_t scope_sink;

__attribute__((noinline)) uint32_t RoundToFloat(double value) {
    const float rounded = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &rounded, sizeof bits);
    return bits;
}

__attribute__((noinline)) uint32_t ExpBits(double value) { return RoundToFloat(std::exp(value)); }

struct Goal {
    const char* row;
    double limit;  // of ours / bound
    bool below;    // strictly below the limit, rather than at most
};
const Goal kGoals[] = {{"8 entries", 0.35, false},          {"1024 entries", 0.1, false},
                       {"long numbers", 0.25, false},       {"2040 zeros, 1.5", 0.5, false},
                       {"2047-digit integer", 0.5, false},  {"0. and 2045 digits", 0.5, false},
                       {"float halfway, tail", 0.5, false}, {"double halfway, tail", 1.0, true}};

// "" for a row without a goal; otherwise the goal and whether it was met.
// The goals are set for the library a host loads, on win32.
std::string Verdict(const char* row, double ratio) {
#if !defined(_WIN32)
    (void)row;
    (void)ratio;
    return "";
#endif
    for (const Goal& goal : kGoals) {
        if (std::strcmp(goal.row, row) == 0) {
            char text[32];
            const bool met = goal.below ? ratio < goal.limit : ratio <= goal.limit;
            std::snprintf(text, sizeof text, "%s %.2f %s", goal.below ? "< " : "<=", goal.limit, met ? "met" : "MISSED");
            return text;
        }
    }
    return "";
}

}  // namespace

// An optional argument divides every count of changes, for runs under a
// profiler: `bench 100`.
int main(int argc, char** argv) {
    const int divisor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    static const char* const notes[] = {"60", "62", "64", "67", "72", "-12.5", "0.25", "3e2"};
    static const char* const digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const long_entries[] = {"123.456789012345678", "-0.00000000012345678e3",
                                               "98765.4321098765432"};
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // taken in turn
        int entries;
    };
    std::vector<Case> cases = {
        {"1 entry", {"60"}, 1},
        {"8 entries", {List(8, notes, 8)}, 8},
        {"64 entries", {List(64, notes, 8)}, 64},
        {"1024 entries", {List(1024, digits, 9)}, 1024},
        {"8 entries > 15 bytes", {List(8, long_entries, 3)}, 8},
        {"long numbers", LongNumbers(), 1},
    };
    for (const LongRow& row : LongRows()) {
        cases.push_back({row.name, {row.text}, 1});
    }

#if defined(_WIN32)
    std::printf("target: win32 (qk_lumo.sem, i686 Windows; under Wine when run on Linux)\n");
    const char* goal_heading = "goal";
#else
    std::printf("target: linux32 (Linux -m32, no sanitizers)\n");
    const char* goal_heading = "";
#endif
    std::printf("%-22s %10s %14s %10s %10s %11s  %s\n", "ARRAY", "ours ns", "reference ns", "bound ns", "ref/ours",
                "ours/bound", goal_heading);

    Driven ours(MakeOurs());
    Driven reference((new ReferenceModule())->Record());
    int failures = 0;
    bool missed = false;
    for (const Case& c : cases) {
        const size_t turns = c.texts.size();
        const int changes = std::max(8, (c.entries >= 1024 ? 400 : c.texts[0].size() > 1000 ? 24 : 3000) / divisor);
        const int32_t entries = c.entries;
        auto index = [entries](int i) { return 1 + i % (entries + 3); };  // some wrap
        auto text = [&](int i) { return c.texts[static_cast<size_t>(i) % turns].c_str(); };

        for (int i = 0; i < 50; ++i) {  // the two must agree before they are timed
            ours.Change(text(i), index(i));
            reference.Change(text(i), index(i));
            const float a = ours.Output(), b = reference.Output();
            failures += std::memcmp(&a, &b, sizeof a) != 0;
        }
        // The bound: one memchr pass over the text and one atof of the
        // entry; for the long numbers, one atof of the same text alone.
        const bool atof_alone = c.entries == 1 && c.texts[0].size() > 1000;
        auto bound = [&](int i) {
            const std::string& t = c.texts[static_cast<size_t>(i) % turns];
            if (atof_alone) {
                bound_sink = static_cast<float>(std::atof(t.c_str()));
                return;
            }
            const int32_t k = index(i);
            Bound(t.c_str(), t.size(), k > entries ? k - entries : k);
        };
        double best[3];
        const int counts[3] = {changes, std::max(1, changes / 8), changes};
        BestOfRounds(best, counts, [&](int i) { ours.Change(text(i), index(i)); },
                     [&](int i) { reference.Change(text(i), index(i)); }, bound);
        const double ratio = best[0] / best[2];
        const std::string verdict = Verdict(c.name, ratio);
        missed |= verdict.find("MISSED") != std::string::npos;
        std::printf("%-22s %10.1f %14.1f %10.1f %9.1fx %10.2fx  %s\n", c.name, best[0], best[1], best[2],
                    best[1] / best[0], ratio, verdict.c_str());
    }

    // The sequencer's change beside the floor's (the same frame, pins and
    // host calls; no splitting, reading or scope) and the bound, taking
    // turns. What ours costs beyond the floor is its own work.
    Driven floor(MakeFloor());
    std::printf("\n%-22s %10s %10s %10s %11s %11s  %s\n", "change beside the floor", "ours ns", "floor ns", "bound ns",
                "ours/floor", "ours/bound", goal_heading);
    for (const Case& c : cases) {
        const bool eight = std::strcmp(c.name, "8 entries") == 0;
        if (!eight && std::strcmp(c.name, "1024 entries") != 0) {
            continue;
        }
        const std::string& t = c.texts[0];
        const int32_t entries = c.entries;
        auto index = [entries](int i) { return 1 + i % entries; };
        const int changes = std::max(8, (entries >= 1024 ? 400 : 3000) / divisor);
        double best[3];
        const int counts[3] = {changes, changes, changes};
        BestOfRounds(best, counts, [&](int i) { ours.Change(t.c_str(), index(i)); },
                     [&](int i) { floor.Change(t.c_str(), index(i)); },
                     [&](int i) { Bound(t.c_str(), t.size(), index(i)); });
        const double to_floor = best[0] / best[1];
        const double to_bound = best[0] / best[2];
        std::string goal;
#if defined(_WIN32)
        // At 8 entries at most twice the floor and 0.35 of the bound; at 1024
        // at most 0.1 of the bound.
        const bool met = eight ? to_floor <= 2.0 && to_bound <= 0.35 : to_bound <= 0.1;
        goal = std::string(eight ? "floor <= 2, bound <= 0.35 " : "bound <= 0.10 ") + (met ? "met" : "MISSED");
        missed |= !met;
#endif
        std::printf("%-22s %10.1f %10.1f %10.1f %10.2fx %10.2fx  %s\n", c.name, best[0], best[1], best[2], to_floor,
                    to_bound, goal.c_str());
    }
    std::printf("\n");

    // What the floating-point scope costs per scope: the same work with the
    // scope around it and without, under the host's default control words and
    // under hosts with other settings (both units loaded at each end), with
    // work that raises an x87 flag the host did not have (cleared on leaving).
    const struct {
        const char* host;
        uint16_t x87_control;
        uint32_t mxcsr;
        bool x87_work;
    } states[] = {{"the default state", SEFloatingPointScope::kX87DefaultControl, 0x1F80, false},
                  {"the default state, std::exp inside", SEFloatingPointScope::kX87DefaultControl, 0x1F80, true},
                  {"x87 precision 24, flush-to-zero, denormals-are-zero", 0x007F, 0x9FE0, false},
                  {"Delphi's unmasked exceptions, std::exp inside", 0x1332, 0x19A0, true}};
    const uint32_t bench_mxcsr = _mm_getcsr();
    uint16_t bench_x87;
    asm volatile("fnstcw %0" : "=m"(bench_x87));
    for (const auto& host : states) {
        double scope_ns[2];
        const int scope_counts[2] = {200000 / divisor, 200000 / divisor};
        asm volatile("fnclex\n\tfldcw %0" : : "m"(host.x87_control));
        _mm_setcsr(host.mxcsr);
        if (host.x87_work) {
            BestOfRounds(
                scope_ns, scope_counts,
                [&](int i) {
                    const SEFloatingPointScope scope;
                    scope_sink = ExpBits(0.1 * (i & 7));
                },
                [&](int i) { scope_sink = ExpBits(0.1 * (i & 7)); });
        } else {
            BestOfRounds(
                scope_ns, scope_counts,
                [&](int i) {
                    const SEFloatingPointScope scope;
                    scope_sink = RoundToFloat(0.1 * (i & 7));
                },
                [&](int i) { scope_sink = RoundToFloat(0.1 * (i & 7)); });
        }
        _mm_setcsr(bench_mxcsr);
        asm volatile("fnclex\n\tfldcw %0" : : "m"(bench_x87));
        const double cost = scope_ns[0] - scope_ns[1];
        std::string goal;
#if defined(_WIN32)
        // Entering and leaving costs next to nothing where nothing differs.
        if (&host == &states[0]) {
            goal = std::string("  goal <= 5 ns ") + (cost <= 5.0 ? "met" : "MISSED");
            missed |= cost > 5.0;
        }
#endif
        std::printf("floating-point scope, host with %s (x87 0x%04X, MXCSR 0x%04X): %+.1f ns per scope%s\n",
                    host.host, host.x87_control, static_cast<unsigned>(host.mxcsr), cost, goal.c_str());
    }

    // What the scope is made of, each instruction alone in a loop: reading
    // a unit's state, and loading it (the x87 control word with another
    // value each time, as a host with another state makes the scope do).
    {
        uint32_t mxcsr_word = bench_mxcsr;
        uint16_t x87_word = bench_x87;
        const uint16_t x87_words[2] = {bench_x87, static_cast<uint16_t>(bench_x87 & ~0x0300u)};
        double part_ns[5];
        const int part_counts[5] = {400000 / divisor, 400000 / divisor, 400000 / divisor, 400000 / divisor,
                                    400000 / divisor};
        BestOfRounds(
            part_ns, part_counts, [&](int) { asm volatile("stmxcsr %0" : "=m"(mxcsr_word)::"memory"); },
            [&](int) { asm volatile("fnstsw %0" : "=m"(x87_word)::"memory"); },
            [&](int) { asm volatile("fnstcw %0" : "=m"(x87_word)::"memory"); },
            [&](int) { asm volatile("ldmxcsr %0" : : "m"(bench_mxcsr) : "memory"); },
            [&](int i) { asm volatile("fldcw %0" : : "m"(x87_words[i & 1]) : "memory"); });
        asm volatile("fldcw %0" : : "m"(bench_x87));
        std::printf("the scope's instructions, each alone: reading MXCSR (stmxcsr) %.1f ns, the x87 status word "
                    "(fnstsw) %.1f ns, the x87 control word (fnstcw) %.1f ns; loading MXCSR (ldmxcsr) %.1f ns, the "
                    "x87 control word with another value (fldcw) %.1f ns\n",
                    part_ns[0], part_ns[1], part_ns[2], part_ns[3], part_ns[4]);
    }

    if (failures != 0) {
        std::printf("ours and the reference disagree in %d changes\n", failures);
        return 1;
    }
    return missed ? 3 : 0;
}
