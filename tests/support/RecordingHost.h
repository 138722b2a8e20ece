// The tests' host: the shared host callback (hostlib/HostCallback.h). Its
// Callback records every call and answers the sample clock, the pin count
// and the pin buffer as a test sets them; it finds the host through the host
// value in the caller's record, so every object made for it must be given
// the host's `HostValue()`. Beside it, what tests need to drive an object as
// a host does and to expect the assertion report.
#pragma once

#include <cstdint>
#include <string>

#include "HostCallback.h"
#include "Calls.h"
#include "se_types.h"

namespace test_support {
using namespace hostlib;

using RecordingHost = HostCallback;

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

}  // namespace test_support
