#include "Object.h"

#include <algorithm>
#include <cstring>

#include "Memory.h"

namespace hostlib {

const char* DispatchName(int32_t opcode) {
    switch (opcode) {
    case 0: return "open (the dispatcher's opcode 0)";
    case 1: return "close (the dispatcher's opcode 1)";
    case 2: return "the dispatcher's opcode 2 (the sample rate)";
    case 3: return "the dispatcher's opcode 3 (the block size)";
    case 6: return "the dispatcher's opcode 6 (a pin's description)";
    case 13: return "the dispatcher's opcode 13 (the process routine)";
    default: return nullptr;
    }
}

namespace {

CallName DispatchCall(int32_t opcode) {
    const char* named = DispatchName(opcode);
    return named != nullptr ? CallName{named} : CallName{"the dispatcher, opcode", opcode};
}

// A text of the module's, read without trusting it.
bool Copied(const void* text, std::string* copy) {
    return text != nullptr && ReadText(text, 256, copy);
}

}  // namespace

Object::Object(const Library& library, int32_t number, HostCallback& host) : m_library(library), m_host(host) {
    const HostCallback::Answering scope(&m_host);
    record = static_cast<SEModStruct*>(library.Make(number, SE_OBJECT_PROCESSING, host.entry, host.HostValue()));
    host.Adopt(record, false);
}

Object::~Object() {
    if (record != nullptr) {
        Close();
    }
}

int32_t Object::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const HostCallback::Answering scope(&m_host);
    return static_cast<int32_t>(Call(record->dispatch_entry,
                                     {Word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index),
                                      static_cast<uint32_t>(value), Word(ptr), Bits(opt)},
                                     DispatchCall(opcode), m_library.Style()));
}

void Object::SetUp(float sample_rate, int32_t size) {
    Dispatch(2, 0, 0, nullptr, sample_rate);
    Dispatch(3, 0, size);
    block_size = size;
}

void Object::Describe(int32_t limit) {
    table.clear();
    table_walk_capped = false;
    int32_t number = 0;
    for (int32_t index = 0;; ++index) {
        if (index == limit) {
            table_walk_capped = true;
            break;
        }
        Pin pin;
        if (Dispatch(6, index, 0, &pin.properties) != 1) {
            break;
        }
        pin.table_index = index;
        pin.number = pin.processing() ? number++ : -1;
        pin.named = Copied(pin.properties.name, &pin.name);
        pin.has_default = Copied(pin.properties.default_value, &pin.default_value);
        table.push_back(std::move(pin));
    }
    pins.clear();
    for (const Pin& pin : table) {
        if (pin.number >= 0) {
            pins.push_back(pin);
        }
    }
}

bool Object::RepeatsLast() const {
    return !table.empty() && table.back().processing() && (table.back().flags() & IO_REPEAT_LAST) != 0;
}

void Object::HoldPins(int32_t count) {
    pins.clear();
    for (const Pin& pin : table) {
        if (pin.number >= 0) {
            pins.push_back(pin);
        }
    }
    const int32_t host_count = count < 0 ? static_cast<int32_t>(pins.size()) : count;
    if (host_count < static_cast<int32_t>(pins.size())) {
        pins.resize(static_cast<size_t>(host_count));
    }
    if (RepeatsLast()) {
        Pin repeat = table.back();
        repeat.properties.variable = nullptr;  // repeated pins keep their values in their own storage
        repeat.repeated = true;
        for (int32_t number = static_cast<int32_t>(pins.size()); number < host_count; ++number) {
            repeat.number = number;
            pins.push_back(repeat);
        }
    }
    m_host.pin_count = host_count;
}

int32_t Object::Open() {
    for (const Pin& pin : pins) {
        if (pin.datatype() == DT_FSAMPLE && pin.variable() != nullptr && m_host.pin_buffer) {
            const int32_t buffer = m_host.pin_buffer(pin.number);
            std::memcpy(pin.variable(), &buffer, sizeof buffer);
        }
    }
    return Dispatch(0);
}

void Object::Write(const Pin& pin, uint32_t bits) {
    void* variable = pin.variable();
    if (variable == nullptr) {
        return;
    }
    switch (pin.datatype()) {
    case DT_INT16: {
        const uint16_t value = static_cast<uint16_t>(bits);
        std::memcpy(variable, &value, sizeof value);
        break;
    }
    case DT_BYTE: *static_cast<unsigned char*>(variable) = static_cast<unsigned char>(bits); break;
    case DT_INT:
    case DT_FLOAT: std::memcpy(variable, &bits, sizeof bits); break;
    default: break;
    }
}

void Object::WriteText(const Pin& pin, const char* text) {
    if (pin.variable() != nullptr && pin.datatype() == DT_TEXT) {
        std::memcpy(pin.variable(), &text, sizeof text);
    }
}

void Object::Change(int32_t number, uint32_t time, CallStyle style) {
    m_host.sample_clock = time;
    SEEvent event{};
    event.time_stamp = time;
    event.event_type = 0;
    event.int_value = ST_ONE_OFF;
    event.ptr_value = reinterpret_cast<void*>(static_cast<intptr_t>(number));
    const HostCallback::Answering scope(&m_host);
    Call(record->event_entry, {Word(record->object), Word(&event)}, {"event_entry (an input change), pin", number},
         style);
}

void Object::Block(CallStyle style) {
    {
        const HostCallback::Answering scope(&m_host);
        Call(record->process_entry, {Word(record->object)},
             {"process_entry (a block), block", static_cast<int32_t>(blocks)}, style);
    }
    ++blocks;
    m_host.sample_clock += static_cast<uint32_t>(std::max(block_size, 1));
}

int32_t Object::Close() {
    SEModStruct* closing = record;
    record = nullptr;
    const HostCallback::Answering scope(&m_host);
    // Read before close: the record is the library's, and goes with the object.
    const void* entry = reinterpret_cast<const void*>(closing->dispatch_entry);
    const int32_t answer = static_cast<int32_t>(
        Call(entry, {Word(closing), 1, 0, 0, 0, 0}, {DispatchName(1)}, m_library.Style()));
    m_host.Forget(closing);
    return answer;
}

const Pin* Object::PinAt(int32_t number) const {
    return number >= 0 && static_cast<size_t>(number) < pins.size() ? &pins[static_cast<size_t>(number)] : nullptr;
}

const Pin* Object::Find(const std::string& name) const {
    for (const Pin& pin : pins) {
        if (pin.name == name) {
            return &pin;
        }
    }
    return nullptr;
}

Editor::Editor(const Library& library, int32_t number, HostCallback& host) : m_library(library), m_host(host) {
    const HostCallback::Answering scope(&m_host, true);
    record = static_cast<SEGuiStruct*>(library.Make(number, SE_OBJECT_EDITOR, host.entry, host.HostValue()));
    host.Adopt(record, true);
}

Editor::~Editor() {
    if (record != nullptr) {
        Close();
    }
}

int32_t Editor::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt, CallStyle style) {
    const HostCallback::Answering scope(&m_host, true);
    return static_cast<int32_t>(Call(record->dispatch_entry,
                                     {Word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index),
                                      static_cast<uint32_t>(value), Word(ptr), Bits(opt)},
                                     {"the editor's dispatcher, opcode", opcode}, style));
}

int32_t Editor::Close() {
    SEGuiStruct* closing = record;
    record = nullptr;
    const HostCallback::Answering scope(&m_host, true);
    const void* entry = reinterpret_cast<const void*>(closing->dispatch_entry);
    const int32_t answer = static_cast<int32_t>(
        Call(entry, {Word(closing), 1, 0, 0, 0, 0}, {"the editor's dispatcher, opcode", 1}, m_library.Style()));
    m_host.Forget(closing);
    return answer;
}

}  // namespace hostlib
