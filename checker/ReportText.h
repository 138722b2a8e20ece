// How the checker's reports show values and texts of a library's inside a
// line. Any thread, any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace checker {

// A 32-bit value as a report shows it: 0x and eight hexadecimal digits.
std::string Hex(uint32_t value);
// A text of the library's as a report shows it inside a line: every byte
// outside printable ASCII (and the backslash) as \xNN.
std::string Printable(const std::string& text);
// A text as a report shows it: quoted, escaped, long ones shortened.
std::string Shown(const std::string& text, size_t keep = 40);

}  // namespace checker
