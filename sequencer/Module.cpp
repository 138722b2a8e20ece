#include "Module.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

constexpr int32_t INDEX_PIN = 0;
constexpr int32_t ARRAY_PIN = 1;
constexpr int32_t OUTPUT_PIN = 2;

}  // namespace

static_assert(Module::LIST_BUFFER_SIZE <= UINT16_MAX, "entry starts are 16-bit offsets");

Module::Module(SEAudioMasterCallback callback, void* host_value)
    : SEModule_base(callback, host_value), m_index(0), m_output(0.0f), m_array(nullptr) {
    SplitList(std::string_view());  // one empty entry: every index reads 0
}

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
    SetProcessRoutine(static_cast<ProcessFunction>(&Module::ProcessIdle));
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
    // The text's own NUL ends it: one pass copies and splits it.
    Split(text, LIST_BUFFER_SIZE - 1);
    m_output = SelectValue(m_index);

    const uint32_t now = SampleClock();
    if (SEPin* output = PinAt(OUTPUT_PIN)) {
        output->SendStatus(now, 1);
    }
}

void Module::ProcessIdle() { AskHost(HOST_PROCESS_IDLE, 0, 0, nullptr, 0.0f); }

void Module::SplitList(std::string_view text) {
    Split(text.data(), std::min(text.size(), static_cast<size_t>(LIST_BUFFER_SIZE - 1)));
}

void Module::Split(const char* text, size_t limit) {
    // One pass over at most `limit` bytes, up to a NUL: each byte is copied,
    // and each comma ends an entry and becomes its NUL.
    int32_t count = 1;
    m_entry_starts[0] = 0;
    size_t i = 0;
    for (; i < limit && text[i] != '\0'; ++i) {
        if (text[i] != ',') {
            m_entry_text[i] = text[i];
            continue;
        }
        m_entry_text[i] = '\0';
        m_entry_starts[count] = static_cast<uint16_t>(i + 1);
        if (count == MAX_ENTRIES) {
            m_entry_count = count;  // the table is full; the rest is dropped
            return;
        }
        ++count;
    }
    m_entry_text[i] = '\0';
    m_entry_starts[count] = static_cast<uint16_t>(i + 1);
    m_entry_count = count;
}

float Module::SelectValue(int32_t index) const {
    int32_t k = index;
    if (m_entry_count < k) {
        k = 1 + (k - 1) % m_entry_count;  // k > m_entry_count >= 1: no overflow
    }
    if (k <= 0) {
        k = 1;
    }
    return static_cast<float>(std::atof(m_entry_text + m_entry_starts[k - 1]));
}

std::string_view Module::Entry(int32_t number) const {
    if (number < 1 || number > m_entry_count) {
        return std::string_view();
    }
    return std::string_view(m_entry_text + m_entry_starts[number - 1],
                            m_entry_starts[number] - m_entry_starts[number - 1] - 1u);
}
