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
// host's callback runs under its own state. Do the work in a routine that is
// not inlined and returns its result as an integer, so that none of it can be
// moved out of the scope. Takes no lock, allocates nothing; use it on any
// thread.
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
