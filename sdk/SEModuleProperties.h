/* What a module library tells the host about its modules, and the library's
 * two exports, which every module library defines: plain names at ordinals 1
 * and 2 (the .def file that se_add_module writes, or the module's own), cdecl,
 * 32-bit results. Usable from C and C++; part of the module kit. */
#ifndef SE_MODULE_PROPERTIES_H
#define SE_MODULE_PROPERTIES_H

#include "se_types.h"

/* Filled by getModuleProperties into the host's record: 24 bytes, nothing
 * beyond them written. The texts must stay valid while the library is loaded
 * (constant texts in the library). */
typedef struct SEModuleProperties {
    const char* name;
    const char* id;     /* the module's identity: unique among all modules a host knows */
    const char* about;
    int32_t flags;      /* SE_PROPERTIES_FLAGS */
    int32_t flags2;     /* SE_PROPERTIES_FLAGS2 */
    int32_t interface_version; /* SE_INTERFACE_VERSION, written by every call */
} SEModuleProperties;

SE_STATIC_ASSERT(sizeof(SEModuleProperties) == 24, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, name) == 0, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, id) == 4, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, about) == 8, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, flags) == 12, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, flags2) == 16, "SEModuleProperties");
SE_STATIC_ASSERT(offsetof(SEModuleProperties, interface_version) == 20, "SEModuleProperties");

/* The numbers a module of this interface writes into its properties: the
 * interface version, and the two flag words as every module of this interface
 * sets them (what their bits mean is the host's business). */
enum {
    SE_INTERFACE_VERSION = 2230,
    SE_PROPERTIES_FLAGS = 0x200,
    SE_PROPERTIES_FLAGS2 = 0x100
};

/* The object types of makeModule. */
enum {
    SE_OBJECT_PROCESSING = 1,  /* answers the object's SEModStruct */
    SE_OBJECT_EDITOR = 2       /* answers the object's SEGuiStruct */
};

#ifdef __cplusplus
#define SE_NOEXCEPT noexcept
extern "C" {
#else
#define SE_NOEXCEPT
#endif

/* Both exports are called by the host on any thread, any number of times, in
 * any order, while the library is loaded; they keep no state and must let no
 * exception out. */

/* 1 for a module number the library holds, with the record filled; 0 for any
 * other number. interface_version is written either way. */
int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) SE_NOEXCEPT;
/* The record of a new processing (type 1) or editor (type 2) object of that
 * module, or null for anything else and when memory runs out. From then on the
 * host owns the object; it ends on its dispatcher's opcode 1. */
void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) SE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

/* getModuleProperties of a library that holds one module, number 0, whose
 * name, id and about are one constant text: interface_version for every
 * number, the rest for 0 only. A library of several modules writes its own. */
static inline int32_t SEDescribeSingleModule(int32_t module_number, SEModuleProperties* properties,
                                             const char* identity) {
    properties->interface_version = SE_INTERFACE_VERSION;
    if (module_number != 0) {
        return 0;
    }
    properties->name = identity;
    properties->id = identity;
    properties->about = identity;
    properties->flags = SE_PROPERTIES_FLAGS;
    properties->flags2 = SE_PROPERTIES_FLAGS2;
    return 1;
}

#ifdef __cplusplus
#include <new>

/* makeModule of a library that holds one module, number 0: a new Processing
 * object (type 1, derived from SEModule_base) or Editor object (type 2,
 * derived from SEGUI_base), each constructed with the callback and the host
 * value, answered as its record; null for anything else and when memory runs
 * out (nothing throws). */
template <class Processing, class Editor>
void* SEMakeSingleModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                         void* host_value) noexcept {
    if (module_number != 0) {
        return nullptr;
    }
    if (object_type == SE_OBJECT_PROCESSING) {
        Processing* object = new (std::nothrow) Processing(callback, host_value);
        return object != nullptr ? object->Record() : nullptr;
    }
    if (object_type == SE_OBJECT_EDITOR) {
        Editor* object = new (std::nothrow) Editor(callback, host_value);
        return object != nullptr ? object->Record() : nullptr;
    }
    return nullptr;
}
#endif

#endif /* SE_MODULE_PROPERTIES_H */
