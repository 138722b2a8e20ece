// What the library tells the host about its module, and the library's two
// exports: plain names, cdecl, 32-bit results.
#pragma once

#include "se_types.h"

struct SEModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    int32_t flags;
    int32_t flags2;
    int32_t interface_version;
};

static_assert(sizeof(SEModuleProperties) == 24, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, name) == 0, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, id) == 4, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, about) == 8, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, flags) == 12, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, flags2) == 16, "SEModuleProperties");
static_assert(offsetof(SEModuleProperties, interface_version) == 20, "SEModuleProperties");

constexpr int32_t SE_OBJECT_PROCESSING = 1;
constexpr int32_t SE_OBJECT_EDITOR = 2;

// Both exports are called by the host on any thread, any number of times, in
// any order, while the library is loaded; they keep no state.
extern "C" {
// 1 for module 0, with the record filled; 0 for any other number.
// interface_version is written either way.
int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept;
// The record of a new processing (type 1) or editor (type 2) object of module
// 0, or null for anything else and when memory runs out. From then on the host
// owns the object; it ends on its dispatcher's opcode 1.
void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept;
}
