// A sine oscillator read from a table: Output is a sine at Frequency hertz,
// interpolated between the entries of a table of one period. The table is a
// std::unique_ptr<float[]>, allocated in open with new (std::nothrow), which
// answers null when memory runs out (the module then plays silence rather
// than ending the host), and filled with std::sin, which the static runtime
// computes on the x87 unit: inside an SEFloatingPointScope, like every block's
// arithmetic.
//
// Pins: Frequency is a float the host writes; Output is a sample stream.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { FREQUENCY_PIN, OUTPUT_PIN, PIN_COUNT };

constexpr int32_t kTableSize = 2048;  // entries of one period; one more repeats the first

class Wavetable : public SEModule_base {
public:
    Wavetable(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case FREQUENCY_PIN:
            properties->name = "Frequency";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_frequency;
            properties->default_value = "440";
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
        SetProcessRoutine<&Wavetable::Process>();
        SEModule_base::Open();
        if (m_table == nullptr) {
            m_table.reset(new (std::nothrow) float[kTableSize + 1]);
            if (m_table != nullptr) {
                Fill(m_table.get());
            }
        }
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Once per block, on the host's audio thread.
    void Process() {
        if (PinCount() < PIN_COUNT) {
            return;
        }
        float* out = PinAt(OUTPUT_PIN)->Samples();
        if (out == nullptr) {
            return;
        }
        const int32_t count = BlockSize();
        const SEFloatingPointScope default_state;
        const float* table = m_table.get();
        if (table == nullptr) {  // memory ran out in open
            for (int32_t i = 0; i < count; ++i) {
                out[i] = 0.0f;
            }
            return;
        }
        // Phase in periods, [0, 1); a frequency past half the rate, or none, is silence.
        const float rate = SampleRate();
        const float step = rate > 0.0f && m_frequency > 0.0f && m_frequency < rate / 2 ? m_frequency / rate : 0.0f;
        float phase = m_phase;
        for (int32_t i = 0; i < count; ++i) {
            const float at = phase * kTableSize;
            const int32_t entry = static_cast<int32_t>(at);
            const float fraction = at - static_cast<float>(entry);
            out[i] = table[entry] + fraction * (table[entry + 1] - table[entry]);
            phase += step;
            if (phase >= 1.0f) {
                phase -= 1.0f;
            }
        }
        m_phase = phase;
    }

private:
    // One period of the sine, the first entry repeated at the end; the
    // runtime's std::sin under the platform's default state.
    static void Fill(float* table) {
        const SEFloatingPointScope default_state;
        for (int32_t i = 0; i <= kTableSize; ++i) {
            table[i] = static_cast<float>(std::sin(6.283185307179586 * (i % kTableSize) / kTableSize));
        }
    }

    float m_frequency = 440.0f;
    float m_phase = 0.0f;
    std::unique_ptr<float[]> m_table;
};

const char kIdentity[] = "Kit Wavetable";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<Wavetable, SEGUI_base>(module_number, object_type, callback, host_value);
}
