// The library's two exports: one module, number 0, the list sequencer.
#include "GuiModule.h"
#include "Module.h"
#include "SEModuleProperties.h"

namespace {
// Both exports pass their arguments on unchanged to the shared single-module helpers and add only
// what is particular to this library: the identity string, and the classes for processing and
// editor objects.
const char kIdentity[] = "qk_Lumo";
}

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<sequencer::Module, sequencer::GuiModule>(module_number, object_type, callback, host_value);
}
