#include "SEModule_base.h"

#include <cstring>
#include <new>

namespace {

constexpr const char* kUnit = "SEModule_base";

uint32_t FunctionWord(ProcessFunction routine) {
    uint32_t words[2];
    std::memcpy(words, &routine, sizeof words);
    return words[0];
}

// Runs the member routine at `entry` on `object`, whichever way the routine
// takes its object: a thiscall member (every plain and virtual member on i686
// Windows) reads it from ECX, a cdecl member (a process routine) from its
// first stack argument, so both are loaded. The stack is given back as it
// was through EBP, whatever the routine took off it, and the call is made
// with the stack aligned to 16 bytes whatever the host left. Written out in
// assembly because no C++ call can load both.
__attribute__((naked, noipa)) void SE_CDECL RunMemberRoutine(const void* /*entry*/, void* /*object*/) {
    asm("pushl %ebp\n\t"
        "movl %esp, %ebp\n\t"
        "andl $-16, %esp\n\t"
        "subl $12, %esp\n\t"
        "movl 12(%ebp), %ecx\n\t"  // object
        "pushl %ecx\n\t"
        "call *8(%ebp)\n\t"        // entry
        "movl %ebp, %esp\n\t"
        "popl %ebp\n\t"
        "ret\n\t");
}

bool HasProcessingPin(const SEPinProperties& properties) {
    return (properties.flags & IO_UI_COMMUNICATION) == 0 || (properties.flags & IO_BOTH_SIDES) != 0;
}

}  // namespace

SEModule_base::SEModule_base(SEAudioMasterCallback callback, void* host_value)
    : m_pins(nullptr),
      m_pin_count(0),
      m_pins_unavailable(false),
      m_process_function(&SEModule_base::ProcessNothing) {
    seaudioMaster = callback;
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = SE_MODULE_MAGIC;
    m_record.process_entry = reinterpret_cast<SEProcessEntry>(FunctionWord(m_process_function));
    m_record.event_entry = &SEModule_base::EventEntry;
    m_record.dispatch_entry = &SEModule_base::DispatchEntry;
    m_record.host_value = host_value;
    m_record.object = this;
    m_record.version = 1;
    std::memset(&m_process_function_info, 0, sizeof m_process_function_info);
    m_sample_rate = 44100.0f;
    m_block_size = 1024;
}

SEModule_base::~SEModule_base() { ReleasePins(); }

void SEModule_base::ReleasePins() {
    delete[] m_pins;  // destroys the pins from the last to the first
    m_pins = nullptr;
    m_pin_count = 0;
    m_pins_unavailable = false;
}

int32_t SEModule_base::DispatchEntry(SEModStruct* record, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt) noexcept {
    return static_cast<SEModule_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

void SEModule_base::EventEntry(void* object, SEEvent* e) noexcept {
    static_cast<SEModule_base*>(object)->ReceiveEvent(e);
}

int32_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    switch (static_cast<uint32_t>(opcode)) {
    case MOD_OPEN: Open(); return 0;
    case MOD_CLOSE:
        Close();
        delete this;
        return 1;
    case MOD_SET_SAMPLE_RATE: SetSampleRate(opt); return 0;
    case MOD_SET_BLOCK_SIZE: SetBlockSize(value); return 0;
    case MOD_DESCRIBE_PIN: {
        const bool described = DescribePin(index, static_cast<SEPinProperties*>(ptr));
        // An input pin stored with the patch must be private or a UI-communication pin.
        SE_CONTRACT((((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0, kUnit, 80);
        return described ? 1 : 0;
    }
    case MOD_REQUEST_7: SE_CONTRACT(false, kUnit, 99); return 0;
    case MOD_REQUEST_8:
        OnRequest8();
        if (index > 0) {
            OnRequest8Index(index);
        }
        return 0;
    case MOD_REQUEST_10: SE_CONTRACT(false, kUnit, 119); return 0;
    case MOD_REQUEST_12: OnRequest12(value, index, ptr); return 0;
    case MOD_GET_PROCESS_FUNCTION:
        // The object's own record: objects on two threads never write one.
        m_process_function_info.info_version = 1;
        m_process_function_info.function_size = sizeof(ProcessFunction);
        m_process_function_info.process_function = &m_process_function;
        m_process_function_info.info_code = 1002;
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&m_process_function_info));
    default: return 0;  // 4, 5, 9, 11 and everything above 13
    }
}

int32_t SEModule_base::AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (seaudioMaster == nullptr) {
        return 0;
    }
    return seaudioMaster(&m_record, opcode, index, value, ptr, opt);
}

uint32_t SEModule_base::SampleClock() {
    return static_cast<uint32_t>(AskHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

void SEModule_base::Open() {
    ReleasePins();  // a second open must not leak the first array

    int32_t pin_count = AskHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
    if (pin_count > 0) {
        // A count the address space cannot hold is refused here rather than
        // left to the size computation of new[].
        const bool fits = static_cast<uint32_t>(pin_count) <= (SIZE_MAX / 2) / sizeof(SEPin);
        m_pins = fits ? new (std::nothrow) SEPin[pin_count] : nullptr;
    }
    if (m_pins == nullptr) {
        // No array: the walk goes on as with no pins. When the host did
        // report pins, memory ran out; that host still gets an answer.
        m_pins_unavailable = pin_count > 0;
        pin_count = 0;
    }
    m_pin_count = pin_count;

    SEPinProperties properties;
    int32_t table_index = 0;
    int32_t pin_number = 0;
    for (;; ++table_index) {
        std::memset(&properties, 0, sizeof properties);
        if (!DescribePin(table_index, &properties) || pin_number >= pin_count) {
            break;
        }
        if (HasProcessingPin(properties)) {
            m_pins[pin_number].Bind(this, pin_number, properties.datatype, properties.variable);
            ++pin_number;
        }
    }

    std::memset(&properties, 0, sizeof properties);
    DescribePin(table_index - 1, &properties);
    if (HasProcessingPin(properties) && (properties.flags & IO_REPEAT_LAST) != 0) {
        for (; pin_number < pin_count; ++pin_number) {
            m_pins[pin_number].Bind(this, pin_number, properties.datatype, nullptr);
        }
    }
}

SEPin* SEModule_base::PinAt(int32_t pin_number) {
    if (m_pins_unavailable) {
        return nullptr;
    }
    SE_CONTRACT(m_pins != 0, kUnit, 150);
    if (pin_number < 0 || pin_number >= m_pin_count) {
        return nullptr;
    }
    return &m_pins[pin_number];
}

void SEModule_base::ReceiveEvent(SEEvent* e) {
    SE_CONTRACT(e->time_stamp == SampleClock(), kUnit, 276);

    switch (e->event_type) {
    case EVENT_PIN_STATUS: {
        SEPin* pin = PinAt(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->ptr_value)));
        if (pin != nullptr) {
            pin->ReceiveStatus(e->int_value);
        }
        break;
    }
    case EVENT_TYPE_2:
        OnEventType2(e->time_stamp, e->int_value, static_cast<int16_t>(e->short_value & 0xFFFF));
        break;
    case EVENT_DEFERRED_CALL: {
        // The first word of a member-routine pointer (its adjustment is 0): an
        // even word is the routine's entry, an odd word w names the virtual
        // operation whose entry stands w - 1 bytes into the object's table.
        const uintptr_t word = reinterpret_cast<uintptr_t>(e->ptr_value);
        if (word == 0) {
            break;  // names no routine
        }
        const void* entry = reinterpret_cast<const void*>(word);
        if ((word & 1u) != 0) {
            const char* table = *reinterpret_cast<const char* const*>(this);
            std::memcpy(&entry, table + (word - 1), sizeof entry);
        }
        RunMemberRoutine(entry, this);
        break;
    }
    default: break;
    }
}

void SEModule_base::SetProcessRoutine(ProcessFunction routine) {
    if (routine == m_process_function) {
        return;
    }
    m_process_function = routine;
    m_record.process_entry = reinterpret_cast<SEProcessEntry>(FunctionWord(routine));
    AskHost(HOST_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
}

void SEModule_base::ProcessNothing() {}
void SEModule_base::ProcessIdle() { AskHost(HOST_PROCESS_IDLE, 0, 0, nullptr, 0.0f); }

void SEModule_base::OnPinStatusChange(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::ReservedA() {}
void SEModule_base::SetSampleRate(float sample_rate) { m_sample_rate = sample_rate; }
void SEModule_base::SetBlockSize(int32_t block_size) { m_block_size = block_size; }
float SEModule_base::SampleRate() { return m_sample_rate; }
int32_t SEModule_base::BlockSize() { return m_block_size; }
bool SEModule_base::DescribePin(int32_t, SEPinProperties*) { return false; }
int32_t SEModule_base::ReservedB() { return 0; }
int32_t SEModule_base::ReservedC() { return 0; }
void SEModule_base::OnRequest8() {}
void SEModule_base::OnRequest8Index(int32_t) {}
void SEModule_base::OnEventType2(uint32_t, int32_t, int16_t) {}
void SEModule_base::OnRequest12(int32_t, int32_t, void*) {}
