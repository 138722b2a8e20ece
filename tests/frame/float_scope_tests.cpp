// SEFloatingPointScope, in this process: the runtime's maths functions (x87
// code even in an SSE2 build) give the same bits under every floating-point
// state a host may leave, trap under none, and the host finds its control
// words and flags as it left them; and the same of the C functions under it,
// called from C.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FloatStateRun.h"
#include "FloatingPointState.h"
#include "SEFloatingPointScope.h"

using namespace hostlib;
using test_support::RaiseX87Flags;

extern "C" void ScopedMathsFromC(const volatile double* arguments, size_t count, uint64_t* results);

namespace {

// Arguments that round differently at 24-bit precision or under other
// rounding, that overflow, underflow, divide by zero or are invalid for some
// of the functions (traps under a host's unmasked exceptions), and denormals.
volatile const double kArguments[] = {-1000.0, -745.25, -10.3, -1.0, -0.1, 0.0, 1e-310, 1e-5, 0.1, 0.3333,
                                      0.5, 1.0, 1.7, 2.5, 3.14159265, 10.3, 77.7, 100.7, 709.5, 1000.0, 1e22};
constexpr size_t kCount = sizeof kArguments / sizeof kArguments[0];
constexpr size_t kFunctions = 6;

struct Results {
    uint64_t bits[kCount][kFunctions];
};

template <typename T>
uint64_t Bits(T value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

float (*volatile library_sqrtf)(float) = &sqrtf;  // the runtime's own, never the inline instruction

// All the floating-point work inside one scope; none outside it, so that the
// host's unmasked exceptions cannot trap on the test's own arithmetic.
__attribute__((noinline)) void ScopedMaths(Results* results) {
    const SEFloatingPointScope default_state;
    for (size_t i = 0; i < kCount; ++i) {
        const double x = kArguments[i];
        uint64_t* out = results->bits[i];
        out[0] = Bits(std::exp(x));
        out[1] = Bits(std::pow(x, 1.7));
        out[2] = Bits(std::pow(1.1, x));
        out[3] = Bits(std::sin(x));
        out[4] = Bits(std::sqrt(static_cast<float>(x)));
        out[5] = Bits(library_sqrtf(static_cast<float>(x * 3.0)));
    }
}

const char* const kFunctionNames[kFunctions] = {"exp(x)", "pow(x, 1.7)", "pow(1.1, x)", "sin(x)", "sqrtf(x)",
                                                 "sqrtf(3x) (library)"};

// The same work in C, between SEFloatingPointEnter and SEFloatingPointLeave.
__attribute__((noinline)) void ScopedMathsInC(Results* results) {
    ScopedMathsFromC(kArguments, kCount, &results->bits[0][0]);
}

struct Left {
    FloatingPointState state;
    uint16_t x87_flags;
};

// Runs the work under the host's state, with `flags` already raised in both
// units, and answers what the host finds afterwards.
Left UnderHostState(const FloatingPointState& host, uint16_t flags, Results* results,
                    void (*work)(Results*) = &ScopedMaths) {
    const FloatingPointState ours = CurrentFloatingPointState();
    SetFloatingPointState(host);
    if (flags != 0) {
        RaiseX87Flags(flags);
        _mm_setcsr(host.mxcsr | flags);
    }
    work(results);
    Left left{CurrentFloatingPointState(), X87Flags()};
    SetFloatingPointState(ours);
    return left;
}

FloatingPointState AsRead(const FloatingPointState& state) {
    const FloatingPointState ours = CurrentFloatingPointState();
    SetFloatingPointState(state);
    const FloatingPointState read = CurrentFloatingPointState();  // the x87 shows a reserved bit set
    SetFloatingPointState(ours);
    return read;
}

TEST(FloatingPointScope, MathsFunctionsGiveTheSameBitsUnderEveryHostStateAndLeaveNothing) {
    Results reference{};
    UnderHostState(kHostFloatingPointStates[0].state, 0, &reference);
    const struct {
        const char* language;
        void (*work)(Results*);
    } works[] = {{"C++ scope", &ScopedMaths}, {"C functions", &ScopedMathsInC}};
    for (const auto& work : works) {
        for (const HostFloatingPointState& host : kHostFloatingPointStates) {
            Results results{};
            const Left left = UnderHostState(host.state, 0, &results, work.work);
            for (size_t i = 0; i < kCount; ++i) {
                for (size_t f = 0; f < kFunctions; ++f) {
                    EXPECT_EQ(results.bits[i][f], reference.bits[i][f])
                        << work.language << ", " << host.name << ": " << kFunctionNames[f] << " of x = "
                        << kArguments[i];
                }
            }
            const FloatingPointState as_set = AsRead(host.state);
            EXPECT_EQ(left.state.x87_control, as_set.x87_control) << work.language << ", " << host.name;
            EXPECT_EQ(left.state.mxcsr, as_set.mxcsr) << work.language << ", " << host.name << ": MXCSR, flags included";
            EXPECT_EQ(left.x87_flags, 0) << work.language << ", " << host.name << ": x87 flags";
        }
    }
}

TEST(FloatingPointScope, KeepsTheFlagsTheHostHadAndAddsNone) {
    // The precision flag, as any host that ever rounded has it; only where
    // the host masks it, else the host itself would trap on its next step.
    constexpr uint16_t kPrecision = 0x20;
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        if ((host.state.x87_control & kPrecision) == 0 || (host.state.mxcsr & (kPrecision << 7)) == 0) {
            continue;
        }
        Results results{};
        const Left left = UnderHostState(host.state, kPrecision, &results);
        EXPECT_EQ(left.x87_flags, kPrecision) << host.name;
        EXPECT_EQ(left.state.mxcsr, host.state.mxcsr | kPrecision) << host.name;
        EXPECT_EQ(left.state.x87_control, AsRead(host.state).x87_control) << host.name;
    }
}

// What the work inside a scope runs under, read there.
__attribute__((noinline)) void ReadInsideScope(FloatingPointState* inside) {
    const SEFloatingPointScope default_state;
    *inside = CurrentFloatingPointState();
}

// Inside a scope the work runs under the platform's own control words,
// written out here: x87 0x27F on Windows (53-bit precision, what the
// runtime's maths functions there are written for), 0x37F on Linux (64-bit),
// and MXCSR 0x1F80 with whatever flags the host had.
TEST(FloatingPointScope, TheWorkRunsUnderThePlatformsOwnControlWords) {
#if defined(_WIN32)
    constexpr uint16_t kPlatformX87 = 0x027F;
#else
    constexpr uint16_t kPlatformX87 = 0x037F;
#endif
    for (const HostFloatingPointState& host : kHostFloatingPointStates) {
        const FloatingPointState ours = CurrentFloatingPointState();
        SetFloatingPointState(host.state);
        FloatingPointState inside{};
        ReadInsideScope(&inside);
        SetFloatingPointState(ours);
        EXPECT_EQ(inside.x87_control, kPlatformX87) << host.name;
        EXPECT_EQ(inside.mxcsr & ~0x3Fu, 0x1F80u) << host.name;
    }
}

}  // namespace
