/* Floating-point work of a module under the platform's default state, for C
 * and C++: SEFloatingPointEnter saves the host's state and loads the default,
 * SEFloatingPointLeave gives the host its own back. C++ modules use the
 * scope object of SEFloatingPointScope.h, which calls these two; a C module
 * calls them itself, around its float work only:
 *
 *     SEFloatingPointHost host;
 *     SEFloatingPointEnter(&host);
 *     ... float work, maths functions included; results stored to memory ...
 *     SEFloatingPointLeave(&host);
 *
 * Both units are covered. Arithmetic built for SSE2 (as se_add_module builds)
 * depends on MXCSR only, but the static runtime's maths functions (exp, pow,
 * sin, cos, logf, exp2f, ldexp, the slow path of sqrtf and more) compute on
 * the x87 unit, under its control word. Enter saves the host's MXCSR, x87
 * control word and x87 flags, and loads the default control bits (MXCSR
 * 0x1F80: round to nearest, no flush-to-zero or denormals-are-zero, every
 * exception masked, with the host's flags kept; x87 0x27F on Windows: 53-bit
 * precision, round to nearest, every exception masked) into each unit whose
 * control differs. Leave gives back the x87 flags if the work changed them
 * (clearing what it raised), then the x87 control word, then the MXCSR, flags
 * included. A host with the default control words pays for no x87 load; the
 * MXCSR is loaded back at every leave, which costs less than reading it
 * again (scripts/bench.sh, rows "floating-point scope").
 *
 * Never call the host between the two: its callback runs under its own state.
 * The memory barriers of both keep every load, store and call (the maths
 * functions among them) between them; keep results in memory (or return their
 * bits from a routine that is not inlined), not in registers across Leave.
 * Any thread; no lock, no allocation. Pairs may nest. Part of the module kit;
 * uses nothing but the C standard headers and the compiler's SSE header. */
#ifndef SE_FLOATING_POINT_STATE_H
#define SE_FLOATING_POINT_STATE_H

#include <stdint.h>
#include <xmmintrin.h>

#if !defined(__SSE2_MATH__)
#error "the module kit does its floating-point arithmetic in SSE2: build with -msse2 -mfpmath=sse"
#endif

enum {
    SE_MXCSR_DEFAULT_CONTROL = 0x1F80,
    SE_MXCSR_FLAGS = 0x3F,
    /* The x87 control word of the platform's own threads: 53-bit precision on
     * Windows, 64-bit on Linux (where only the kit's tests run); bit 6 is
     * reserved and reads as 1. */
#if defined(_WIN32)
    SE_X87_DEFAULT_CONTROL = 0x027F,
#else
    SE_X87_DEFAULT_CONTROL = 0x037F,
#endif
    SE_X87_FLAGS = 0x3F
};

/* The host's state while the work runs: filled by Enter, read by Leave. */
typedef struct SEFloatingPointHost {
    uint32_t mxcsr;
    uint16_t x87_control;
    uint16_t x87_status;
} SEFloatingPointHost;

static inline void SEFloatingPointEnter(SEFloatingPointHost* host) {
    static const uint16_t x87_default = SE_X87_DEFAULT_CONTROL;
    uint32_t ours;
    __asm__ __volatile__("stmxcsr %0" : "=m"(host->mxcsr));
    __asm__ __volatile__("fnstcw %0" : "=m"(host->x87_control));
    __asm__ __volatile__("fnstsw %0" : "=m"(host->x87_status));
    ours = SE_MXCSR_DEFAULT_CONTROL | (host->mxcsr & SE_MXCSR_FLAGS);
    if (ours != host->mxcsr) {
        _mm_setcsr(ours);
    }
    if (host->x87_control != SE_X87_DEFAULT_CONTROL) {
        __asm__ __volatile__("fldcw %0" : : "m"(x87_default) : "memory");
    }
    __asm__ __volatile__("" ::: "memory");
}

/* The x87 status word cannot be loaded alone: clear every flag when the host
 * had none (the usual case), or else load the environment with the host's
 * flags, its stack fault and its two summary bits. */
static inline void SEFloatingPointGiveBackX87Flags(const SEFloatingPointHost* host) {
    struct {
        uint32_t control, status, tag, instruction, code, operand, data;
    } environment; /* the 28 bytes of FNSTENV in 32-bit mode */
    const uint32_t kept = 0x80FF;
    if ((host->x87_status & SE_X87_FLAGS) == 0) {
        __asm__ __volatile__("fnclex" ::: "memory");
        return;
    }
    __asm__ __volatile__("fnstenv %0" : "=m"(environment));
    environment.status = (environment.status & ~kept) | (host->x87_status & kept);
    __asm__ __volatile__("fldenv %0" : : "m"(environment) : "memory");
}

static inline void SEFloatingPointLeave(const SEFloatingPointHost* host) {
    uint16_t status;
    __asm__ __volatile__("" ::: "memory");
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    /* The flags go back first: a flag the work raised, pending under the
     * host's unmasked exceptions, would trap at the host's next x87 step. */
    if (((status ^ host->x87_status) & SE_X87_FLAGS) != 0) {
        SEFloatingPointGiveBackX87Flags(host);
    }
    if (host->x87_control != SE_X87_DEFAULT_CONTROL) {
        __asm__ __volatile__("fldcw %0" : : "m"(host->x87_control) : "memory");
    }
    /* The host's MXCSR, flags included, loaded whether or not the work
     * changed it: loading it is cheaper than reading it again to see. It is
     * loaded from where Enter stored it, long ago: a load of a value just
     * stored (as _mm_setcsr makes) would wait for the store. */
    __asm__ __volatile__("ldmxcsr %0" : : "m"(host->mxcsr) : "memory");
}

#endif /* SE_FLOATING_POINT_STATE_H */
