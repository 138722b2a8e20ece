// A delay of a quarter of a second with feedback, its line a std::vector:
//     Output[n] = line[n - L],   line[n] = Input[n] + Feedback * line[n - L]
// where L is a quarter of the sample rate in samples. The line follows the
// host's sample rate: it is sized when the rate arrives (SetSampleRate, on the
// host's main thread, before open and again whenever the host changes it),
// never in a block; a host that never says its rate hears silence. With DELAY_WRITES_ONE_PAST the write head wraps one
// sample late: the fault the checker's page heap must find in the block that
// writes past the line's end.
//
// Pins: Input and Output are sample streams; Feedback is a float the host
// writes (at most 0.99 in magnitude is used).
#include <algorithm>
#include <vector>

#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { INPUT_PIN, FEEDBACK_PIN, OUTPUT_PIN, PIN_COUNT };

class Delay : public SEModule_base {
public:
    Delay(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case INPUT_PIN:
            properties->name = "Input";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case FEEDBACK_PIN:
            properties->name = "Feedback";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_feedback;
            properties->default_value = "0";
            return true;
        case OUTPUT_PIN:
            properties->name = "Output";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        default: return false;
        }
    }

    // A new rate: a line of a quarter second at it, silent. The conversion
    // truncates, which no rounding mode of the host changes.
    void SetSampleRate(float sample_rate) override {
        SEModule_base::SetSampleRate(sample_rate);
        const float rate = sample_rate >= 1.0f && sample_rate <= 1536000.0f ? sample_rate : 44100.0f;
        m_line.assign(static_cast<size_t>(rate / 4), 0.0f);
        m_read = 0;
        m_write = 0;
    }

    void Open() override {
        SetProcessRoutine<&Delay::Process>();
        SEModule_base::Open();
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Once per block, on the host's audio thread: no allocation, no lock.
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
        const size_t length = m_line.size();
        if (length == 0) {  // a host that never said its rate
            std::fill(out, out + count, 0.0f);
            return;
        }
        float* line = m_line.data();
        const SEFloatingPointScope default_state;  // the feedback's arithmetic, whatever the host set
        const float feedback = m_feedback == m_feedback ? std::clamp(m_feedback, -0.99f, 0.99f) : 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const float delayed = line[m_read];
            line[m_write] = in[i] + feedback * delayed;
            out[i] = delayed;
            if (++m_read == length) {
                m_read = 0;
            }
#if defined(DELAY_WRITES_ONE_PAST)
            if (++m_write > length) {  // the fault: one sample late
#else
            if (++m_write == length) {
#endif
                m_write = 0;
            }
        }
    }

private:
    float m_feedback = 0.0f;
    std::vector<float> m_line;
    size_t m_read = 0;
    size_t m_write = 0;
};

const char kIdentity[] = "Kit Delay";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Delay, SEGUI_base>(module_number, object_type, callback, host_value);
}
