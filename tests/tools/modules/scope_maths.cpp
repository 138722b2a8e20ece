// A module on the kit whose every input change runs the static runtime's
// maths functions (x87 code even in an SSE2 build) inside an
// SEFloatingPointScope: built with se_add_module as any author's module is,
// and checked under every floating-point state the checker plays. Each output
// carries the bits of one result, folded to 32, so that a last-bit difference
// shows as another value.
#include <cmath>
#include <cstring>

#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { X_PIN, EXP_PIN, POW_PIN, SIN_PIN, SQRT_PIN, PIN_COUNT };

const char* const kNames[PIN_COUNT] = {"X", "EXP", "POW", "SIN", "SQRT"};

template <typename T>
int32_t Folded(T value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return static_cast<int32_t>(static_cast<uint32_t>(bits ^ (bits >> 32)));
}

class ScopeMaths : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        if (index < 0 || index >= PIN_COUNT) {
            return false;
        }
        properties->name = kNames[index];
        if (index == X_PIN) {
            properties->variable = &m_x;
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->default_value = "0";
        } else {
            properties->variable = &m_results[index - 1];
            properties->direction = DR_OUT;
            properties->datatype = DT_INT;
            properties->default_value = "0";
        }
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        Compute();
        Announce();
    }

    void OnPinStatusChange(SEPin* pin) override {
        if (pin->PinIndex() == X_PIN) {
            Compute();
            Announce();
        }
    }

private:
    // The results are stored inside the scope, so none of the work can move
    // out of it.
    void Compute() {
        const SEFloatingPointScope default_state;
        const float x = m_x;
        m_results[0] = Folded(std::exp(x * 10.0));
        m_results[1] = Folded(std::pow(x, 1.7));
        m_results[2] = Folded(std::sin(x * 100.0));
        m_results[3] = Folded(sqrtf(x));
    }
    void Announce() {
        if (PinCount() < PIN_COUNT) {
            return;
        }
        const uint32_t now = SampleClock();
        for (int32_t pin = EXP_PIN; pin < PIN_COUNT; ++pin) {
            PinAt(pin)->SendStatus(now, ST_ONE_OFF);
        }
    }

    float m_x = 0.0f;
    int32_t m_results[PIN_COUNT - 1] = {};
};

const char kIdentity[] = "Scope Maths";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<ScopeMaths, SEGUI_base>(module_number, object_type, callback, host_value);
}
