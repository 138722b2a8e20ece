// The floating-point state a host may leave for the module: the x87 control
// word and MXCSR, as hosts built with other tools set them, and a way for a
// test to set them, read them back and read the flags raised meanwhile.
// Between SetFloatingPointState and the next SetFloatingPointState the test
// itself must do no floating-point work: with exceptions unmasked, its own
// would trap.
#pragma once

#include <cstdint>

namespace hostlib {

struct FloatingPointState {
    uint16_t x87_control;
    uint32_t mxcsr;
};

struct HostFloatingPointState {
    const char* name;  // one word, usable as a command-line argument
    FloatingPointState state;
};

// x87 control word: bits 0-5 mask the exceptions, 8-9 the precision (00 24
// bits, 10 53 bits, 11 64 bits), 10-11 the rounding (00 nearest, 01 down, 10
// up, 11 toward zero). MXCSR: bits 7-12 mask the exceptions, 13-14 the
// rounding, 15 flush-to-zero, 6 denormals-are-zero, 0-5 the flags.
inline const HostFloatingPointState kHostFloatingPointStates[] = {
    {"platform-default", {0x027F, 0x1F80}},
    {"delphi", {0x1332, 0x1900}},  // invalid, divide-by-zero and overflow unmasked in both
    {"x87-precision-24", {0x007F, 0x1F80}},
    {"x87-precision-53", {0x027F, 0x1F80}},
    {"x87-toward-zero", {0x0E7F, 0x1F80}},
    {"x87-up", {0x0A7F, 0x1F80}},
    {"mxcsr-ftz-daz", {0x027F, 0x9FC0}},  // flush-to-zero and denormals-are-zero
    {"mxcsr-toward-zero", {0x027F, 0x7F80}},
    {"every-exception-unmasked", {0x0240, 0x0000}},
};

inline FloatingPointState CurrentFloatingPointState() {
    FloatingPointState state;
    asm volatile("fnstcw %0" : "=m"(state.x87_control));
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

// Clears the x87 flags first, so that no flag left pending traps.
inline void SetFloatingPointState(const FloatingPointState& state) {
    asm volatile("fnclex");
    asm volatile("fldcw %0" : : "m"(state.x87_control));
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

// The x87 exception flags raised since the state was set.
inline uint16_t X87Flags() {
    uint16_t status;
    asm volatile("fnstsw %0" : "=m"(status));
    return status & 0x3F;
}

}  // namespace hostlib
