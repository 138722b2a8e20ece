// Floating-point work of a module under the platform's default state,
// whatever the host has set, with the host's own state given back as it was.
//
// Hosts run with all kinds of settings: Delphi programs unmask the invalid,
// divide-by-zero and overflow exceptions, audio hosts set flush-to-zero and
// denormals-are-zero, some libraries set the x87 precision to 24 bits or
// change the rounding. A module's results must not depend on any of that, and
// the host must not find an exception or a flag it did not raise itself.
//
// Both units are covered. The frame's own arithmetic is SSE2 (the build
// enforces it below), which only MXCSR governs; but the static runtime's maths
// functions (exp, pow, sin, cos, logf, exp2f, ldexp, the slow path of sqrtf
// and more) compute on the x87 unit whatever the build says, under the x87
// control word. So the scope:
//
// - on entry saves the host's MXCSR, x87 control word and x87 flags; loads the
//   default MXCSR control bits (round to nearest, no flush-to-zero, no
//   denormals-are-zero, every exception masked) with the host's flags, if its
//   control bits differ; and loads the platform's x87 control word (0x27F on
//   Windows: 53-bit precision, round to nearest, every exception masked), if
//   the host's differs;
// - on leaving gives the host its x87 flags back if the work changed them
//   (clearing what the work raised), then its x87 control word if it was
//   another, then its MXCSR if anything there differs (which also drops every
//   flag the work raised in SSE).
//
// A host that runs with the default control words pays for no load; work that
// raises no flag the host did not have pays for no clearing. Otherwise a load
// or two per end: a few nanoseconds (scripts/bench.sh shows the cost per
// scope).
//
// Open a scope around the work only, never around a call to the host: the
// host's callback runs under its own state. The compiler does not know that
// arithmetic depends on these control words; the scope's memory barriers keep
// inside it every load and store of memory and every call (the maths
// functions among them), and with them the arithmetic between them:
//
// - A loop over a block (a process routine): open the scope at the top of the
//   routine, after any call to the host, and read the inputs from and write
//   the results to the pins' buffers and the object's members inside it:
//
//       void Gain::Process() {
//           const SEFloatingPointScope default_state;
//           for (int32_t i = 0; i < count; ++i) out[i] = in[i] * m_gain;
//       }
//
// - A single result kept in registers (a value computed from arguments): do
//   the work in a routine that is not inlined and returns its result as an
//   integer (its bits), or store it to a member inside the scope, so that none
//   of it can be moved out of the scope.
//
// Takes no lock, allocates nothing, keeps no state beyond the object; use it
// on any thread. Scopes may nest.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#if !defined(__SSE2_MATH__)
#error "the module frame does its floating-point arithmetic in SSE2: build with -msse2 -mfpmath=sse"
#endif

class SEFloatingPointScope {
public:
    static constexpr uint32_t kDefaultControl = 0x1F80;
    static constexpr uint32_t kFlags = 0x3F;
    // The x87 control word of the platform's own threads: 53-bit precision on
    // Windows, 64-bit on Linux (where only the tests run); both round to
    // nearest and mask every exception. Bit 6 is reserved and reads as 1.
#if defined(_WIN32)
    static constexpr uint16_t kX87DefaultControl = 0x027F;
#else
    static constexpr uint16_t kX87DefaultControl = 0x037F;
#endif
    static constexpr uint16_t kX87Flags = 0x3F;

    // The compiler does not see that arithmetic depends on MXCSR and the x87
    // control word: the memory barriers keep work that reads memory (or calls
    // out) inside the scope.
    SEFloatingPointScope() noexcept : m_host_mxcsr(_mm_getcsr()) {
        asm volatile("fnstcw %0" : "=m"(m_host_x87_control));
        asm volatile("fnstsw %0" : "=m"(m_host_x87_status));
        const uint32_t ours = kDefaultControl | (m_host_mxcsr & kFlags);
        if (ours != m_host_mxcsr) {
            _mm_setcsr(ours);
        }
        if (m_host_x87_control != kX87DefaultControl) {
            asm volatile("fldcw %0" : : "m"(kX87DefaultControl) : "memory");
        }
        asm volatile("" ::: "memory");
    }
    ~SEFloatingPointScope() {
        asm volatile("" ::: "memory");
        uint16_t status;
        asm volatile("fnstsw %0" : "=m"(status));
        // The flags go back first: a flag the work raised, pending under the
        // host's unmasked exceptions, would trap at the host's next x87 step.
        if (((status ^ m_host_x87_status) & kX87Flags) != 0) {
            GiveBackX87Flags();
        }
        if (m_host_x87_control != kX87DefaultControl) {
            asm volatile("fldcw %0" : : "m"(m_host_x87_control) : "memory");
        }
        if (_mm_getcsr() != m_host_mxcsr) {
            _mm_setcsr(m_host_mxcsr);
        }
    }
    SEFloatingPointScope(const SEFloatingPointScope&) = delete;
    SEFloatingPointScope& operator=(const SEFloatingPointScope&) = delete;

private:
    // The x87 status word cannot be loaded alone: clear every flag when the
    // host had none (the usual case), or else load the environment with the
    // host's flags, its stack fault and its summary bits.
    void GiveBackX87Flags() const {
        if ((m_host_x87_status & kX87Flags) == 0) {
            asm volatile("fnclex" ::: "memory");
            return;
        }
        struct {
            uint32_t control, status, tag, instruction, code, operand, data;
        } environment;  // the 28 bytes of FNSTENV in 32-bit mode
        static_assert(sizeof environment == 28, "the x87 environment");
        asm volatile("fnstenv %0" : "=m"(environment));
        constexpr uint32_t kKept = 0x80FF;  // the flags, the stack fault, the two summaries
        environment.status = (environment.status & ~kKept) | (m_host_x87_status & kKept);
        asm volatile("fldenv %0" : : "m"(environment) : "memory");
    }

    uint32_t m_host_mxcsr;
    uint16_t m_host_x87_control;
    uint16_t m_host_x87_status;
};
