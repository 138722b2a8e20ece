#include "HostCallback.h"

#include <algorithm>
#include <cstring>

namespace hostlib {

HostCallback* HostCallback::s_answering = nullptr;
bool HostCallback::s_answering_editor = false;

int32_t HostCallback::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    uint32_t magic;
    std::memcpy(&magic, record, sizeof magic);
    const bool processing = magic == SE_MODULE_MAGIC;
    HostCallback* host = static_cast<HostCallback*>(processing ? static_cast<SEModStruct*>(record)->host_value
                                                               : static_cast<SEGuiStruct*>(record)->host_value);
    return host->Answer(record, !processing, opcode, index, value, ptr, opt);
}

int32_t HostCallback::ForCaller(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    HostCallback* host = s_answering;
    return host == nullptr ? 0 : host->Answer(record, s_answering_editor, opcode, index, value, ptr, opt);
}

int32_t HostCallback::Answer(void* record, bool editor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                             float opt) {
    int32_t answer = 0;
    if (!editor) {
        switch (opcode) {
        case HOST_GET_SAMPLE_CLOCK: answer = static_cast<int32_t>(sample_clock); break;
        case HOST_GET_PIN_COUNT: answer = pin_count; break;
        case HOST_GET_PIN_BUFFER: answer = pin_buffer ? pin_buffer(index) : 0; break;
        default: break;
        }
    }
    const HostCall call{record, opcode, index, value, ptr, opt, editor, sample_clock, answer};
    if (recording) {
        calls.push_back(call);
    }
    if (on_call) {
        on_call(call);
    }
    return answer;
}

std::vector<int32_t> HostCallback::Opcodes() const {
    std::vector<int32_t> opcodes;
    for (const HostCall& call : calls) {
        opcodes.push_back(call.opcode);
    }
    return opcodes;
}

size_t HostCallback::Count(int32_t opcode) const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const HostCall& c) { return c.opcode == opcode; }));
}

}  // namespace hostlib
