// Reading one entry of the list as a number, as the classic Windows C
// runtime's atof reads it in the "C" locale, whatever locale the process has
// set:
//   [white space] [sign] [digits] [.digits] [{e | E | d | D} [sign] digits]
// Leading C white space (space, tab, line feed, vertical tab, form feed,
// carriage return) is skipped and the longest leading number of that form is
// taken, correctly rounded to double; nothing readable reads 0. "inf", "nan",
// "infinity" and hexadecimal forms read 0 (or their leading "0"), as there.
//
// Any thread, any time, several at once: no state, no allocation, no lock, no
// call into the C runtime. The arithmetic runs under the floating-point state
// it finds: call it under the default one (SEFloatingPointScope), as the
// module does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sequencer {

namespace reading {

// Bytes after `last` that the reading may load (16 at a time) and ignores:
// the memory after a text must stay readable for that many bytes. The list's
// copy of the text keeps that room.
constexpr size_t kReadableAfter = 15;

// The double that the text [first, last) reads as. Handed back through a
// reference: a double result would travel through the x87 unit on i686 and
// set its flags in the host's x87 state.
void ReadDouble(const char* first, const char* last, double& value);

// The bits of the float nearest to that double.
uint32_t ReadFloatBits(const char* first, const char* last);

}  // namespace reading

}  // namespace sequencer
