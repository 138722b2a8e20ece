// Floating-point work of a module under the platform's default state,
// whatever the host has set, with the host's own state given back as it was.
//
// Hosts run with all kinds of settings: Delphi programs unmask the invalid,
// divide-by-zero and overflow exceptions, audio hosts set flush-to-zero and
// denormals-are-zero, some libraries change the rounding or the x87
// precision. A module's results must not depend on any of that, and the host
// must not find an exception or a flag it did not raise itself.
//
// The frame's arithmetic is SSE2 (the build enforces it below), so only MXCSR
// governs it: the scope saves the host's MXCSR and, if its control bits
// differ from the default (round to nearest, no flush-to-zero, no
// denormals-are-zero, every exception masked), loads the default with the
// host's flags; on leaving, it loads the host's MXCSR back if anything
// differs, which also drops every flag the work raised. A host that runs
// with the default control bits (and with the flags the work raises already
// set, as any host that ever did inexact arithmetic has) pays for neither
// load. The x87 unit is not used for arithmetic, so its control and status
// words stay the host's untouched.
//
// Open a scope around the work only, never around a call to the host: the
// host's callback runs under its own state. The compiler does not know that
// arithmetic depends on MXCSR; the scope's memory barriers keep inside it every
// load and store of memory, and with them the arithmetic between them:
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
//   integer (its bits), so that none of it can be moved out of the scope.
//
// The cost is one MXCSR read at each end, and a load at each end only under a
// host whose control bits differ from the default. Takes no lock, allocates
// nothing; use it on any thread.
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

    // The compiler does not see that arithmetic depends on MXCSR: the memory
    // barriers keep work that reads memory (or calls out) inside the scope.
    SEFloatingPointScope() noexcept : m_host_mxcsr(_mm_getcsr()) {
        const uint32_t ours = kDefaultControl | (m_host_mxcsr & kFlags);
        if (ours != m_host_mxcsr) {
            _mm_setcsr(ours);
        }
        asm volatile("" ::: "memory");
    }
    ~SEFloatingPointScope() {
        asm volatile("" ::: "memory");
        if (_mm_getcsr() != m_host_mxcsr) {
            _mm_setcsr(m_host_mxcsr);
        }
    }
    SEFloatingPointScope(const SEFloatingPointScope&) = delete;
    SEFloatingPointScope& operator=(const SEFloatingPointScope&) = delete;

private:
    uint32_t m_host_mxcsr;
};
