// A median filter: Output is the median of the last five Input samples,
// limited to [-Limit, Limit]. The window is a std::array, the median comes
// from std::nth_element, the limit from std::clamp, each sample's work is a
// lambda, and the limit in use is a std::optional<float>: empty until the
// host gives a usable one, 1 then. Nothing allocates.
//
// Comparisons are float work too: under a host's denormals-are-zero a
// denormal compares equal to zero, so the block runs inside an
// SEFloatingPointScope.
//
// Pins: Input and Output are sample streams; Limit is a float the host
// writes (a positive one is used).
#include <algorithm>
#include <array>
#include <optional>

#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { INPUT_PIN, LIMIT_PIN, OUTPUT_PIN, PIN_COUNT };

class Median : public SEModule_base {
public:
    Median(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case INPUT_PIN:
            properties->name = "Input";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case LIMIT_PIN:
            properties->name = "Limit";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_limit_input;
            properties->default_value = "1";
            return true;
        case OUTPUT_PIN:
            properties->name = "Output";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        default: return false;
        }
    }

    void Open() override {
        SetProcessRoutine<&Median::Process>();
        SEModule_base::Open();
        TakeLimit();
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Limit changed (the event entry): keep it if it is usable.
    void OnPinStatusChange(SEPin* pin) override {
        if (pin->PinIndex() == LIMIT_PIN) {
            TakeLimit();
        }
    }

    // Once per block, on the host's audio thread.
    void Process() {
        if (PinCount() < PIN_COUNT) {
            return;
        }
        const float* in = PinAt(INPUT_PIN)->Samples();
        float* out = PinAt(OUTPUT_PIN)->Samples();
        if (in == nullptr || out == nullptr) {
            return;
        }
        const int32_t count = BlockSize();
        const SEFloatingPointScope default_state;
        const float limit = m_limit.value_or(1.0f);
        auto filtered = [this, limit](float x) {
            std::rotate(m_window.begin(), m_window.begin() + 1, m_window.end());
            m_window.back() = x;
            std::array<float, 5> sorted = m_window;
            std::nth_element(sorted.begin(), sorted.begin() + 2, sorted.end());
            return std::clamp(sorted[2], -limit, limit);
        };
        std::transform(in, in + count, out, filtered);
    }

private:
    void TakeLimit() {
        const SEFloatingPointScope default_state;
        if (m_limit_input > 0.0f && m_limit_input < 1e30f) {
            m_limit = m_limit_input;
        }
    }

    float m_limit_input = 1.0f;
    std::optional<float> m_limit;
    std::array<float, 5> m_window{};
};

const char kIdentity[] = "Kit Median";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Median, SEGUI_base>(module_number, object_type, callback, host_value);
}
