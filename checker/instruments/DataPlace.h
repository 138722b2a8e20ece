// Windows only. What a data address that a library faulted on lies in, as a
// crash report says it: one of the host's stream buffers or its guard pages
// (GuardedBuffer.h), a text the host gave (HostTexts.h), or a block of the
// page heap (PageHeap.h). Takes no lock: safe in an exception filter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace instruments {

// Writes at most `size` bytes of the description into `text`; "" if the
// address lies in none of them.
void DescribeDataAddress(uintptr_t address, char* text, size_t size);

}  // namespace instruments
