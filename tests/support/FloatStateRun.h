// Reads every hard text under a host's floating-point state and checks what
// a host depends on: the bits, and its own state given back with no new flag.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "FloatingPointState.h"
#include "HardReadings.h"

namespace test_support {
using namespace hostlib;

// Raises x87 flags as earlier work of the host would have left them.
inline void RaiseX87Flags(uint16_t flags) {
    struct {
        uint32_t control, status, rest[5];
    } environment;
    asm volatile("fnstenv %0" : "=m"(environment));
    environment.status |= flags;
    asm volatile("fldenv %0" : : "m"(environment));
}

// `read` changes ARRAY to the text and answers OUTPUT's bits; it must do no
// floating-point work of its own. With `flags`, the host has those exception
// flags raised in both units before the first text (where it masks them),
// and must find them as they were. Prints what it found on standard error
// (with `table`, every text and its bits) and answers 0 when everything held.
template <typename Read>
int ReadUnderHostState(const HostFloatingPointState& host, Read read, bool table = false, uint16_t flags = 0) {
    std::vector<std::string> texts;
    for (const HardReading& reading : kHardReadings) {
        texts.push_back(Text(reading));
    }
    std::vector<uint32_t> bits(texts.size());

    const FloatingPointState ours = CurrentFloatingPointState();
    SetFloatingPointState(host.state);
    if (flags != 0) {
        RaiseX87Flags(flags);
        const uint32_t with_flags = host.state.mxcsr | flags;
        asm volatile("ldmxcsr %0" : : "m"(with_flags));
    }
    const FloatingPointState as_set = CurrentFloatingPointState();  // the x87 shows a reserved bit set
    for (size_t t = 0; t < texts.size(); ++t) {
        bits[t] = read(texts[t].c_str());
    }
    const FloatingPointState after = CurrentFloatingPointState();
    const uint16_t x87_flags = X87Flags();
    SetFloatingPointState(ours);

    int mismatches = 0;
    for (size_t t = 0; t < texts.size(); ++t) {
        if (table) {
            std::fprintf(stderr, "%-62s 0x%08X %s\n", kHardReadings[t].what, static_cast<unsigned>(bits[t]),
                         bits[t] == kHardReadings[t].bits ? "as expected" : "WRONG");
        }
        if (bits[t] != kHardReadings[t].bits) {
            std::fprintf(stderr, "%s: \"%s\" gives 0x%08X, expected 0x%08X\n", kHardReadings[t].what,
                         Shown(texts[t]).c_str(), static_cast<unsigned>(bits[t]),
                         static_cast<unsigned>(kHardReadings[t].bits));
            ++mismatches;
        }
    }
    std::fprintf(stderr, "state=%s texts=%u mismatches=%d x87_control=0x%04X mxcsr=0x%04X x87_flags=0x%02X\n",
                 host.name, static_cast<unsigned>(texts.size()), mismatches, after.x87_control,
                 static_cast<unsigned>(after.mxcsr), x87_flags);
    const bool given_back =
        after.x87_control == as_set.x87_control && after.mxcsr == as_set.mxcsr && x87_flags == flags;
    if (!given_back) {
        std::fprintf(stderr, "the host had x87 0x%04X and MXCSR 0x%04X with x87 flags 0x%02X\n", as_set.x87_control,
                     static_cast<unsigned>(as_set.mxcsr), flags);
    }
    return mismatches == 0 && given_back ? 0 : 1;
}

}  // namespace test_support
