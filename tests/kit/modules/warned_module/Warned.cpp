// A correct module with two things a careful compiler mentions: a variable
// that is never used (-Wall) and a parameter that is never used (-Wextra).
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

class Warned : public SEModule_base {
public:
    Warned(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}
    void Open() override {
        int32_t never_read = 0;
        SEModule_base::Open();
    }
    int32_t Twice(int32_t value, int32_t ignored_parameter) { return 2 * value; }
};

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, "Kit Warned");
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Warned, SEGUI_base>(module_number, object_type, callback, host_value);
}
