// A library of two modules:
//
// 0 "Example Pair Level": Output = Input x Level. Level is a control of the
//   editor side that the processing side follows too (IO_UI_COMMUNICATION |
//   IO_BOTH_SIDES), stored with the patch (IO_PATCH_STORE, which an input may
//   have only as such a pin or a private one); Caption is a text of the
//   editor side alone (IO_UI_COMMUNICATION without IO_BOTH_SIDES): it has no
//   processing-side pin, so the processing pins are numbered 0 Input,
//   1 Level, 2 Output, while the table's entries are 0 to 3. Its editor
//   object registers with the host when opened and withdraws when it goes.
// 1 "Example Pair Invert": Output = -Input, with the frame's editor object
//   as it stands (nothing to show).
//
// getModuleProperties and makeModule are written out for the two numbers;
// a library of one module writes them in a line each (see the gain example).
#include "SEFloatingPointScope.h"
#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "SEModule_base.h"

namespace {

// Table entries of the level module, and its processing-side pin numbers.
enum { INPUT_ENTRY, LEVEL_ENTRY, OUTPUT_ENTRY, CAPTION_ENTRY };
enum { INPUT_PIN, LEVEL_PIN, OUTPUT_PIN, LEVEL_PIN_COUNT };

class Level : public SEModule_base {
public:
    Level(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        switch (index) {
        case INPUT_ENTRY:
            properties->name = "Input";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;
            return true;
        case LEVEL_ENTRY:
            properties->name = "Level";
            properties->direction = DR_IN;
            properties->datatype = DT_FLOAT;
            properties->variable = &m_level;
            properties->default_value = "0.5";
            properties->flags = IO_UI_COMMUNICATION | IO_BOTH_SIDES | IO_PATCH_STORE;
            return true;
        case OUTPUT_ENTRY:
            properties->name = "Output";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        case CAPTION_ENTRY:
            properties->name = "Caption";
            properties->direction = DR_IN;
            properties->datatype = DT_TEXT;
            properties->default_value = "Level";
            properties->flags = IO_UI_COMMUNICATION | IO_PATCH_STORE;  // the editor's alone
            return true;
        default: return false;
        }
    }

    void Open() override {
        SetProcessRoutine<&Level::Process>();
        SEModule_base::Open();
        if (PinCount() >= LEVEL_PIN_COUNT) {
            PinAt(OUTPUT_PIN)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    void Process() {
        if (PinCount() < LEVEL_PIN_COUNT) {
            return;
        }
        const float* in = PinAt(INPUT_PIN)->Samples();
        float* out = PinAt(OUTPUT_PIN)->Samples();
        if (in == nullptr || out == nullptr) {
            return;
        }
        const int32_t count = BlockSize();
        const SEFloatingPointScope default_state;
        const float level = m_level;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = in[i] * level;
        }
    }

private:
    float m_level = 0.5f;
};

// The level module's editor object: known to the host from its open on,
// until it goes (opcode 1). Calls the host only from inside the host's calls.
class LevelEditor : public SEGUI_base {
public:
    LevelEditor(SEAudioMasterCallback callback, void* host_value) : SEGUI_base(callback, host_value) {}
    ~LevelEditor() override {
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

class Invert : public SEModule_base {
public:
    Invert(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        if (index != 0 && index != 1) {
            return false;
        }
        properties->name = index == 0 ? "Input" : "Output";
        properties->direction = index == 0 ? DR_IN : DR_OUT;
        properties->datatype = DT_FSAMPLE;
        return true;
    }

    void Open() override {
        SetProcessRoutine<&Invert::Process>();
        SEModule_base::Open();
        if (PinCount() >= 2) {
            PinAt(1)->SendStatus(SampleClock(), ST_RUN);
        }
    }

    void Process() {
        const float* in = PinCount() >= 2 ? PinAt(0)->Samples() : nullptr;
        float* out = PinCount() >= 2 ? PinAt(1)->Samples() : nullptr;
        if (in == nullptr || out == nullptr) {
            return;
        }
        const int32_t count = BlockSize();
        for (int32_t i = 0; i < count; ++i) {
            out[i] = -in[i];  // a sign flip: the same bits under every floating-point state
        }
    }
};

const char* const kIdentities[] = {"Example Pair Level", "Example Pair Invert"};

}  // namespace

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) noexcept {
    properties->interface_version = SE_INTERFACE_VERSION;
    if (module_number < 0 || module_number > 1) {
        return 0;
    }
    properties->name = kIdentities[module_number];
    properties->id = kIdentities[module_number];
    properties->about = kIdentities[module_number];
    properties->flags = SE_PROPERTIES_FLAGS;
    properties->flags2 = SE_PROPERTIES_FLAGS2;
    return 1;
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) noexcept {
    switch (module_number) {
    case 0: return SEMakeSingleModule<Level, LevelEditor>(0, object_type, callback, host_value);
    case 1: return SEMakeSingleModule<Invert, SEGUI_base>(0, object_type, callback, host_value);
    default: return nullptr;
    }
}
