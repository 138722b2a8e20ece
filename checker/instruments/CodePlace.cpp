/*
 * Turns a code address into a short text of module name and offset, using only the caller's
 * buffers and the stack. CodePlace asks the loader for the module, then holds the address against
 * the image size in that module's own header; DescribeCodePlace falls back to the bare address
 * when this fails.
 */
#include "CodePlace.h"

#include <windows.h>

#include <cstdio>

namespace instruments {

bool CodePlace(uintptr_t address, char* text, size_t size, char* module_name, size_t name_size) {
    // Emptied first, so every early return leaves both texts "". Both sizes must be at least 1.
    text[0] = '\0';
    module_name[0] = '\0';
    HMODULE module = nullptr;
    if (address == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module) ||
        module == nullptr) {
        return false;
    }
    const auto* image = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
    if (address < reinterpret_cast<uintptr_t>(image) ||
        address - reinterpret_cast<uintptr_t>(image) >= nt->OptionalHeader.SizeOfImage) {
        return false;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    const char* name = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            name = path + i + 1;
        }
    }
    std::snprintf(module_name, name_size, "%s", length != 0 ? name : "?");
    // An image at 0x10000000 and address 0x10001a2b give offset 0x1a2b.
    std::snprintf(text, size, "%s+0x%x", module_name, static_cast<unsigned>(address - reinterpret_cast<uintptr_t>(image)));
    return true;
}

void DescribeCodePlace(uintptr_t address, char* text, size_t size) {
    char module_name[MAX_PATH];
    if (!CodePlace(address, text, size, module_name, sizeof module_name)) {
        std::snprintf(text, size, "0x%08X", static_cast<unsigned>(address));
    }
}

}  // namespace instruments
