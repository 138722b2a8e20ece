// Scanning text 16 bytes at a time with SSE2, which every CPU that runs a
// 32-bit Windows host today has; used by the list and the reading. All loads
// are unaligned loads: nothing here assumes the alignment of the host's text
// or of the stack. Any thread; no state.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace sequencer {

namespace blocks {

constexpr size_t kBlock = 16;

inline __m128i Load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The mask of the bytes of `bytes` equal to those of `byte`.
inline uint32_t Matches(__m128i bytes, __m128i byte) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, byte)));
}

}  // namespace blocks

}  // namespace sequencer
