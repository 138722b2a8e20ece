// A host of our own for tests: its callback records every call and answers
// the sample clock, the pin count and the pin buffer as a test sets them.
// It finds itself through the host value in the caller's record, so every
// object made for it must be given its address as the host value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "se_types.h"

struct HostCall {
    void* record;
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
};

class RecordingHost {
public:
    RecordingHost() { calls.reserve(4096); }

    static int32_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                     void* ptr, float opt);

    void* HostValue() { return this; }
    std::vector<int32_t> Opcodes() const;
    size_t Count(int32_t opcode) const;
    void Clear() { calls.clear(); }

    std::vector<HostCall> calls;
    bool recording = true;

    uint32_t sample_clock = 0;
    int32_t pin_count = 0;
    std::function<int32_t(int32_t pin_number)> pin_buffer = [](int32_t) { return 0; };
    // Runs inside each call, after it is recorded: a test can look at the
    // object while the host is being asked.
    std::function<void(const HostCall&)> on_call;
};

uint32_t FloatBits(float value);

// Driving an object as the host does: only through its record's entries.
inline int32_t HostDispatch(SEModStruct* record, int32_t opcode, int32_t index = 0,
                            int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return record->dispatch_entry(record, opcode, index, value, ptr, opt);
}
inline void HostEvent(SEModStruct* record, SEEvent* event) { record->event_entry(record->object, event); }
inline void HostProcess(SEModStruct* record) { record->process_entry(record->object); }

inline SEEvent StatusEvent(uint32_t time, int32_t pin_number, int32_t status) {
    SEEvent event{};
    event.time_stamp = time;
    event.event_type = 0;
    event.int_value = status;
    event.ptr_value = reinterpret_cast<void*>(static_cast<intptr_t>(pin_number));
    return event;
}

// The regular expression that matches the platform's assertion report for a
// contract check, as a death test sees it on standard error.
std::string AssertionReport(const std::string& expression, const std::string& unit, unsigned line);
