// A gain: Output = Input x Gain, sample by sample, every block.
//
// Pins: Input and Output are sample streams (DT_FSAMPLE), whose buffers the
// host gives; Gain is a float the host writes into m_gain. The editor side
// has nothing to show: its object is the frame's SEGUI_base as it stands.
#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { INPUT_PIN, GAIN_PIN, OUTPUT_PIN, PIN_COUNT };

class Gain : public SEModule_base {
public:
    Gain(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case INPUT_PIN:
            properties->name = "Input";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case GAIN_PIN:
            properties->name = "Gain";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_gain;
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
        SetProcessRoutine<&Gain::Process>();
        SEModule_base::Open();
        // The output is a live stream from now on.
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Once per block, on the host's audio thread: no allocation, no lock.
    void Process() {
        if (PinCount() < PIN_COUNT) {
            return;  // the host gave fewer pins, or memory for them ran out
        }
        const float* in = PinAt(INPUT_PIN)->Samples();
        float* out = PinAt(OUTPUT_PIN)->Samples();
        if (in == nullptr || out == nullptr) {
            return;  // no buffers from the host
        }
        const int32_t count = BlockSize();
        const SEFloatingPointScope default_state;  // the host's MXCSR does not change the result
        const float gain = m_gain;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = in[i] * gain;
        }
    }

private:
    float m_gain = 1.0f;
};

const char kIdentity[] = "Example Gain";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Gain, SEGUI_base>(module_number, object_type, callback, host_value);
}
