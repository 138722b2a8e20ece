// @NAME@: a module on the kit's C++ frame. As written it is a gain,
// Output = Input x Gain, sample by sample, every block: make it yours.
//
// Pins (the table's order is the pin numbers): Input and Output are sample
// streams (DT_FSAMPLE) whose buffers the host gives; Gain is a float the host
// writes into m_gain.
@if editor
// The editor side: Gain is a control of the editor side that the processing
// side follows too, stored with the patch; the editor object registers with
// the host when opened and withdraws when it goes.
@else
// The editor side has nothing to show: its object is the frame's SEGUI_base
// as it stands.
@end
#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

enum { INPUT_PIN, GAIN_PIN, OUTPUT_PIN, PIN_COUNT };

class Module : public SEModule_base {
public:
    Module(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    // The pin table, entry by entry; false and nothing written past its end.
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
@if editor
            properties->flags = IO_UI_COMMUNICATION | IO_BOTH_SIDES | IO_PATCH_STORE;
@end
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
        SetProcessRoutine<&Module::Process>();
        SEModule_base::Open();
        // The output is a live stream from now on.
        if (PinCount() >= PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    // Once per block, on the host's audio thread: no allocation, no lock, no
    // wait. Allocate what it needs in Open.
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
        const SEFloatingPointScope default_state;  // the host's floating-point state does not change the result
        const float gain = m_gain;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = in[i] * gain;
        }
    }

private:
    float m_gain = 1.0f;  // each input starts at its pin's default value
};
@if editor

// The editor object: known to the host from its open on, until it goes.
// Calls the host only from inside the host's calls.
class Editor : public SEGUI_base {
public:
    Editor(SEAudioMasterCallback callback, void* host_value) : SEGUI_base(callback, host_value) {}
    ~Editor() override {
        if (m_registered) {
            AskHost(HOST_GUI_REGISTER, 0, 0, nullptr, 0.0f);
        }
    }
    void Open(bool flag) override {
        if (!m_registered) {
            AskHost(HOST_GUI_REGISTER, 1, 0, nullptr, 0.0f);
            m_registered = true;
        }
        SEGUI_base::Open(flag);
    }

private:
    bool m_registered = false;
};
@end

// The module's identity: its name in the host, and its id, which a host keeps
// in every patch that uses the module. The id must be unique among the
// modules a host knows: keep it when the module changes, give a copy of the
// module that behaves differently an id of its own.
const char kName[] = "@NAME@";
const char kId[] = "@ID@";

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    properties->interface_version = SE_INTERFACE_VERSION;
    if (module_number != 0) {
        return 0;
    }
    properties->name = kName;
    properties->id = kId;
    properties->about = kName;
    properties->flags = SE_PROPERTIES_FLAGS;
    properties->flags2 = SE_PROPERTIES_FLAGS2;
    return 1;
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
@if editor
    return SEMakeSingleModule<Module, Editor>(module_number, object_type, callback, host_value);
@else
    return SEMakeSingleModule<Module, SEGUI_base>(module_number, object_type, callback, host_value);
@end
}
