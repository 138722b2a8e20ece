// Windows only. Reading what a module hands a host without trusting it: a
// pointer may lead nowhere, a text may have no end. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace hostlib {

// Whether `size` bytes at `address` can be read.
bool Readable(const void* address, size_t size);
// The NUL-terminated text at `address` if it is readable and ends within
// `limit` bytes; otherwise false.
bool ReadText(const void* address, size_t limit, std::string* text);

}  // namespace hostlib
