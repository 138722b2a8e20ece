// A smoother: Output follows Input through a one-pole low-pass whose time
// constant is the Time input, in milliseconds:
//     y[n] = y[n-1] + (1 - a) * (x[n] - y[n-1]),   a = exp(-1 / (Time * rate))
// The coefficient comes from the maths library (std::exp), computed only when
// Time or the sample rate changes, inside an SEFloatingPointScope: the
// static runtime's exp runs on the x87 unit, whose state is the host's until
// the scope sets it, like MXCSR, to the platform default.
//
// Pins: Input and Output are sample streams; Time is a float the host writes.
#include <cmath>
#include <cstring>

#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { INPUT_PIN, TIME_PIN, OUTPUT_PIN, PIN_COUNT };

// The pole for a time constant in milliseconds at a sample rate, as the bits
// of a float: computed in a routine that is not inlined and answers an
// integer, so that none of the arithmetic can move out of the caller's scope.
__attribute__((noinline)) uint32_t PoleBits(float time_ms, float sample_rate) {
    float pole = 0.0f;  // no smoothing for a time of 0 or less, or an unknown rate
    if (time_ms > 0.0f && sample_rate > 0.0f) {
        pole = static_cast<float>(std::exp(-1000.0 / (static_cast<double>(time_ms) * sample_rate)));
    }
    uint32_t bits;
    std::memcpy(&bits, &pole, sizeof bits);
    return bits;
}

class Smoother : public SEModule_base {
public:
    Smoother(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case INPUT_PIN:
            properties->name = "Input";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case TIME_PIN:
            properties->name = "Time";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_time_ms;
            properties->default_value = "10";
            return true;
        case OUTPUT_PIN:
            properties->name = "Output";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        default: return false;
        }
    }

    void SetSampleRate(float sample_rate) override {
        SEModule_base::SetSampleRate(sample_rate);
        UpdatePole();
    }

    void Open() override {
        SetProcessRoutine<&Smoother::Process>();
        SEModule_base::Open();
        UpdatePole();
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Time changed: a new pole. No allocation, lock or wait.
    void OnPinStatusChange(SEPin* pin) override {
        if (pin->PinIndex() == TIME_PIN) {
            UpdatePole();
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
        const float gain = 1.0f - m_pole;
        float y = m_state;
        for (int32_t i = 0; i < count; ++i) {
            y += gain * (in[i] - y);
            out[i] = y;
        }
        // Below the smallest normal float the tail is silence: keep it out of
        // the denormal range, where every later block would be slow.
        m_state = std::fabs(y) < 1e-30f ? 0.0f : y;
    }

private:
    void UpdatePole() {
        const SEFloatingPointScope default_state;
        const uint32_t bits = PoleBits(m_time_ms, SampleRate());
        std::memcpy(&m_pole, &bits, sizeof m_pole);
    }

    float m_time_ms = 10.0f;
    float m_pole = 0.0f;
    float m_state = 0.0f;
};

const char kIdentity[] = "Example Smoother";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Smoother, SEGUI_base>(module_number, object_type, callback, host_value);
}
