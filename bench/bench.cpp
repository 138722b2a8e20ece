// Nanoseconds per input change of the sequencer, driven through its event
// entry as a host drives it, beside a straightforward reference and a lower
// bound, for lists of several sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Module.h"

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
    explicit Driven(Module* module) : record(module->Record()) {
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
        std::string text;
        int entries;
    };
    const Case cases[] = {
        {"1 entry", "60", 1},
        {"8 entries", List(8, notes, 8), 8},
        {"64 entries", List(64, notes, 8), 64},
        {"1024 entries", List(1024, digits, 9), 1024},
        {"8 entries > 15 bytes", List(8, long_entries, 3), 8},
    };

#if defined(_WIN32)
    std::printf("target: win32 (i686 Windows; under Wine when run on Linux)\n");
#else
    std::printf("target: linux32 (Linux -m32, no sanitizers)\n");
#endif
    std::printf("%-22s %10s %14s %10s %10s %11s\n", "ARRAY", "ours ns", "reference ns", "bound ns",
                "ref/ours", "ours/bound");

    Driven ours(new Module(&BenchHost, nullptr));
    Driven reference(new ReferenceModule());
    int failures = 0;
    for (const Case& c : cases) {
        const char* text = c.text.c_str();
        const size_t length = c.text.size();
        const int changes = std::max(8, (c.entries >= 1024 ? 4000 : 40000) / divisor);
        const int32_t entries = c.entries;
        auto index = [entries](int i) { return 1 + i % (entries + 3); };  // some wrap

        for (int i = 0; i < 50; ++i) {  // the two must agree before they are timed
            ours.Change(text, index(i));
            reference.Change(text, index(i));
            const float a = ours.Output(), b = reference.Output();
            failures += std::memcmp(&a, &b, sizeof a) != 0;
        }
        // The three take turns, so that a busy moment of the machine does not
        // fall on one of them only; each keeps its best round.
        double ours_ns = 1e30, reference_ns = 1e30, bound_ns = 1e30;
        for (int round = 0; round < 15; ++round) {
            ours_ns = std::min(ours_ns, NanosecondsPerChange(changes, [&](int i) { ours.Change(text, index(i)); }));
            reference_ns = std::min(reference_ns, NanosecondsPerChange(std::max(1, changes / 8), [&](int i) {
                                        reference.Change(text, index(i));
                                    }));
            bound_ns = std::min(bound_ns, NanosecondsPerChange(changes, [&](int i) {
                                    const int32_t k = index(i);
                                    Bound(text, length, k > entries ? k - entries : k);
                                }));
        }
        std::printf("%-22s %10.1f %14.1f %10.1f %9.1fx %10.2fx\n", c.name, ours_ns, reference_ns, bound_ns,
                    reference_ns / ours_ns, ours_ns / bound_ns);
    }
    if (failures != 0) {
        std::printf("ours and the reference disagree in %d changes\n", failures);
        return 1;
    }
    return 0;
}
