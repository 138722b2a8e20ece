#include "RecordingHost.h"

#include <algorithm>
#include <cstring>

int32_t RecordingHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                void* ptr, float opt) {
    uint32_t magic;
    std::memcpy(&magic, record, sizeof magic);
    const bool processing = magic == SE_MODULE_MAGIC;
    RecordingHost* host = static_cast<RecordingHost*>(
        processing ? static_cast<SEModStruct*>(record)->host_value
                   : static_cast<SEGuiStruct*>(record)->host_value);

    const HostCall call{record, opcode, index, value, ptr, opt};
    if (host->recording) {
        host->calls.push_back(call);
    }
    if (host->on_call) {
        host->on_call(call);
    }
    if (!processing) {
        return 0;
    }
    switch (opcode) {
    case HOST_GET_SAMPLE_CLOCK: return static_cast<int32_t>(host->sample_clock);
    case HOST_GET_PIN_COUNT: return host->pin_count;
    case HOST_GET_PIN_BUFFER: return host->pin_buffer(index);
    default: return 0;
    }
}

std::vector<int32_t> RecordingHost::Opcodes() const {
    std::vector<int32_t> opcodes;
    for (const HostCall& call : calls) {
        opcodes.push_back(call.opcode);
    }
    return opcodes;
}

size_t RecordingHost::Count(int32_t opcode) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const HostCall& c) { return c.opcode == opcode; }));
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

namespace {

// Escapes what is special both to POSIX extended expressions and to the
// simple expressions GoogleTest uses on Windows.
std::string Literal(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::string AssertionReport(const std::string& expression, const std::string& unit, unsigned line) {
#if defined(_WIN32)
    return "Assertion failed: " + Literal(expression) + ", file " + Literal(unit) + ", line " +
           std::to_string(line);
#else
    return Literal(unit) + ":" + std::to_string(line) + ": .*Assertion `" + Literal(expression) +
           "' failed";
#endif
}
