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
// enforces it), which only MXCSR governs; but the static runtime's maths
// functions (exp, pow, sin, cos, logf, exp2f, ldexp, the slow path of sqrtf
// and more) compute on the x87 unit whatever the build says, under the x87
// control word. So the scope (through SEFloatingPointEnter and
// SEFloatingPointLeave of SEFloatingPointState.h, which C modules call
// themselves):
//
// - on entry saves the host's MXCSR, x87 control word and x87 flags; loads the
//   default MXCSR control bits (round to nearest, no flush-to-zero, no
//   denormals-are-zero, every exception masked) with the host's flags, if its
//   control bits differ; and loads the platform's x87 control word (0x27F on
//   Windows: 53-bit precision, round to nearest, every exception masked), if
//   the host's differs;
// - on leaving gives the host its x87 flags back if the work changed them
//   (clearing what the work raised), then its x87 control word if it was
//   another, then its MXCSR, flags included (which drops every flag the work
//   raised in SSE).
//
// What a scope costs is mostly reading: MXCSR once and the x87 status word
// at each end, which the processor does slowly (about 5 ns each on the
// development machine, an AMD EPYC), where loading MXCSR or reading the x87
// control word takes under 1 ns and loading another x87 control word some
// 50 ns. So the scope reads MXCSR only on entry and loads it back at every
// leave (cheaper than reading it again to see whether it changed), and loads
// the x87 control word only for a host whose word differs. scripts/bench.sh shows the
// cost per scope (rows "floating-point scope") and of each instruction: about
// 20 ns under a host with the default control words, some 250 ns under
// Delphi's x87 control word. So open one scope per block or per change,
// never one per sample.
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

#include <cstdint>

#include "SEFloatingPointState.h"

class SEFloatingPointScope {
public:
    static constexpr uint32_t kDefaultControl = SE_MXCSR_DEFAULT_CONTROL;
    static constexpr uint32_t kFlags = SE_MXCSR_FLAGS;
    static constexpr uint16_t kX87DefaultControl = SE_X87_DEFAULT_CONTROL;
    static constexpr uint16_t kX87Flags = SE_X87_FLAGS;

    // The compiler does not see that arithmetic depends on MXCSR and the x87
    // control word: the memory barriers of Enter and Leave keep work that
    // reads memory (or calls out) inside the scope.
    SEFloatingPointScope() noexcept { SEFloatingPointEnter(&m_host); }
    ~SEFloatingPointScope() { SEFloatingPointLeave(&m_host); }
    SEFloatingPointScope(const SEFloatingPointScope&) = delete;
    SEFloatingPointScope& operator=(const SEFloatingPointScope&) = delete;

private:
    SEFloatingPointHost m_host;
};
