#include "Module.h"

#include <cstring>
#include <iterator>

#include "Reading.h"
#include "SEFloatingPointScope.h"

namespace sequencer {

namespace {

constexpr int32_t INDEX_PIN = 0;
constexpr int32_t ARRAY_PIN = 1;
constexpr int32_t OUTPUT_PIN = 2;

}  // namespace

// One object per module a host makes, allocated by makeModule.
static_assert(sizeof(Module) <= 8 * 1024, "a sequencer object stays within 8 KiB");

Module::Module(SEAudioMasterCallback callback, void* host_value)
    : SEModule_base(callback, host_value), m_index(0), m_output(0.0f), m_array(nullptr) {}

Module::~Module() = default;

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
    struct PinDescription {
        const char* name;
        int32_t direction;
        int32_t datatype;
        const char* default_value;  // written only where there is one
    };
    static constexpr PinDescription kPins[] = {
        {"INDEX", DR_IN, DT_INT, nullptr},
        {"ARRAY", DR_IN, DT_TEXT, nullptr},
        {"OUTPUT", DR_OUT, DT_FLOAT, "0"},
    };
    void* const variables[] = {&m_index, &m_array, &m_output};
    if (index < 0 || index >= static_cast<int32_t>(std::size(kPins))) {
        return false;
    }
    const PinDescription& pin = kPins[index];
    properties->name = pin.name;
    properties->variable = variables[index];
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    if (pin.default_value != nullptr) {
        properties->default_value = pin.default_value;
    }
    return true;
}

void Module::Open() {
    SetProcessRoutine(&SEModule_base::ProcessIdle);
    SEModule_base::Open();
    m_output = 0.0f;
    const uint32_t now = SampleClock();
    if (SEPin* output = PinAt(OUTPUT_PIN)) {
        output->SendStatus(now, 2);
    }
}

void Module::OnPinStatusChange(SEPin*) {
    // Any pin's change recomputes OUTPUT from the current ARRAY and INDEX.
    const char* text = "";  // also what an ARRAY the host has not set reads as
    if (SEPin* array = PinAt(ARRAY_PIN); array != nullptr && array->ValuePtr() != nullptr) {
        if (const char* stored = *static_cast<const char* const*>(array->ValuePtr())) {
            text = stored;
        }
    }
    m_list.Split(text, EntryList::TEXT_LIMIT);
    // The entry ends at its comma, which no number reading goes past, or at
    // the end of the list. As bits: a float in the x87 unit would touch the
    // host's x87 state.
    uint32_t bits;
    {
        const SEFloatingPointScope default_floating_point;
        bits = reading::ReadFloatBits(m_list.Selected(m_index), m_list.End());
    }
    std::memcpy(&m_output, &bits, sizeof bits);

    const uint32_t now = SampleClock();
    if (SEPin* output = PinAt(OUTPUT_PIN)) {
        output->SendStatus(now, 1);
    }
}

}  // namespace sequencer
