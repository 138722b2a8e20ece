// The benchmark's floor as a library a host loads (FloorModule.h).
#include "FloorModule.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, "Bench Floor");
}

// FloorModule answers for the processing object and SEGUI_base, with nothing added, for the
// editor; the benchmark asks for module 0 as SE_OBJECT_PROCESSING and drives the record it gets
// back.
void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<FloorModule, SEGUI_base>(module_number, object_type, callback, host_value);
}
