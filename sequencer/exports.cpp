#include <new>

#include "GuiModule.h"
#include "Module.h"
#include "SEModuleProperties.h"

namespace {
const char kIdentity[] = "qk_Lumo";
}

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    properties->interface_version = SE_INTERFACE_VERSION;
    if (module_number != 0) {
        return 0;
    }
    properties->name = kIdentity;
    properties->id = kIdentity;
    properties->about = kIdentity;
    properties->flags2 = SE_PROPERTIES_FLAGS2;
    properties->flags = SE_PROPERTIES_FLAGS;
    return 1;
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    if (module_number != 0) {
        return nullptr;
    }
    switch (object_type) {
    case SE_OBJECT_PROCESSING: {
        Module* module = new (std::nothrow) Module(callback, host_value);
        return module != nullptr ? module->Record() : nullptr;
    }
    case SE_OBJECT_EDITOR: {
        GuiModule* module = new (std::nothrow) GuiModule(callback, host_value);
        return module != nullptr ? module->Record() : nullptr;
    }
    default: return nullptr;
    }
}
