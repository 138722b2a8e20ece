// A text output that says, in words, at which sample rate and block size the
// host runs the module: "48000 Hz, blocks of 64 samples". The text is a
// std::string, rebuilt when the host sets either (SetSampleRate and
// SetBlockSize, on its main thread, before open and again when they change),
// never on the audio thread; the host is told in open and after each change
// that follows it. Until the host sets either, the text is null.
//
// Pins: Label, a text output (DT_TEXT: the variable is a const char* that
// the module writes and keeps valid until it sends the next status).
#include <string>

#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { LABEL_PIN, PIN_COUNT };

class RateLabel : public SEModule_base {
public:
    RateLabel(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        if (index != LABEL_PIN) {
            return false;
        }
        properties->name = "Label";
        properties->direction = DR_OUT;
        properties->datatype = DT_TEXT;
        properties->variable = &m_text;
        return true;
    }

    void SetSampleRate(float sample_rate) override {
        SEModule_base::SetSampleRate(sample_rate);
        Rebuild();
    }
    void SetBlockSize(int32_t block_size) override {
        SEModule_base::SetBlockSize(block_size);
        Rebuild();
    }

    // Announces the text built so far (none, null, if the host set neither):
    // open allocates nothing.
    void Open() override {
        SetProcessRoutine(&SEModule_base::ProcessIdle);  // nothing to do per block
        SEModule_base::Open();
        m_open = true;
        Announce();
    }

private:
    // The rate in whole hertz (a truncating conversion, which no rounding
    // mode of the host changes), then the text; announced once open.
    void Rebuild() {
        const float rate = SampleRate();
        const long hertz = rate >= 0.0f && rate < 1e9f ? static_cast<long>(rate) : 0;
        m_label = std::to_string(hertz) + " Hz, blocks of " + std::to_string(BlockSize()) + " samples";
        m_text = m_label.c_str();
        if (m_open) {
            Announce();
        }
    }

    void Announce() {
        if (PinCount() > LABEL_PIN) {
            PinAt(LABEL_PIN)->SendStatus(SampleClock(), ST_ONE_OFF);
        }
    }

    std::string m_label;
    const char* m_text = nullptr;
    bool m_open = false;
};

const char kIdentity[] = "Kit Rate Label";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    return SEMakeSingleModule<RateLabel, SEGUI_base>(module_number, object_type, callback, host_value);
}
