#include "Memory.h"

#include <windows.h>

#include <cstdint>

namespace hostlib {

bool Readable(const void* address, size_t size) {
    const auto* at = static_cast<const unsigned char*>(address);
    const auto* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (at == nullptr || VirtualQuery(at, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT ||
            (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
            return false;
        }
        at = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

bool ReadText(const void* address, size_t limit, std::string* text) {
    const auto* at = static_cast<const char*>(address);
    for (size_t length = 0; length < limit; ++length) {
        // Asked once per page: a page is readable or not as a whole.
        if ((length == 0 || (reinterpret_cast<uintptr_t>(at + length) & 4095) == 0) && !Readable(at + length, 1)) {
            return false;
        }
        if (at[length] == '\0') {
            text->assign(at, length);
            return true;
        }
    }
    return false;
}

}  // namespace hostlib
