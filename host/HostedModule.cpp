#include "HostedModule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "LoadFailure.h"
#include "HostCalls.h"
#include "RequestNames.h"

namespace player {
using namespace hostlib;

namespace {

constexpr int32_t kMostModules = 256;
constexpr int32_t kMostPins = 4096;

uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
uint32_t Word(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
template <typename Routine>
uint32_t Word(Routine* routine) {
    return Word(reinterpret_cast<const void*>(routine));
}

// Calls a routine of the module as a host built with another compiler does:
// cdecl, the stack aligned to 16, whatever the routine leaves of the stack
// and the registers repaired, so that a routine of another convention cannot
// break the player itself.
uint32_t Call(const void* routine, std::initializer_list<uint32_t> arguments) {
    int32_t removed = 0;
    return CallAsHost(routine, arguments.begin(), static_cast<uint32_t>(arguments.size()), 0, 0, &removed);
}
template <typename Routine>
uint32_t Call(Routine* routine, std::initializer_list<uint32_t> arguments) {
    return Call(reinterpret_cast<const void*>(routine), arguments);
}

int32_t Dispatch(SEModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return static_cast<int32_t>(Call(record->dispatch_entry, {Word(record), static_cast<uint32_t>(opcode),
                                                              static_cast<uint32_t>(index),
                                                              static_cast<uint32_t>(value), Word(ptr), Word(opt)}));
}

template <typename Routine>
Routine Export(HMODULE library, const char* name) {
    return reinterpret_cast<Routine>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// A text of the module's, copied with at most `limit` bytes.
std::string Copied(const char* text, size_t limit = 256) {
    if (text == nullptr) {
        return "";
    }
    size_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return std::string(text, length);
}

bool ReadWhole(const std::string& text, long long low, long long high, long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end != text.c_str() && *end == '\0' && errno != ERANGE && *value >= low && *value <= high;
}

}  // namespace

bool HostedLibrary::Load(const std::string& library_path, std::string* error) {
    path = library_path;
    m_library = LoadLibraryA(path.c_str());
    if (m_library == nullptr) {
        const DWORD code = GetLastError();
        *error = "cannot load the library '" + path + "': " + LoadFailure(path, code);
        return false;
    }
    get_module_properties = Export<decltype(&getModuleProperties)>(m_library, "getModuleProperties");
    make_module = Export<decltype(&makeModule)>(m_library, "makeModule");
    for (const auto& [found, name] : {std::pair{get_module_properties != nullptr, "getModuleProperties"},
                                      std::pair{make_module != nullptr, "makeModule"}}) {
        if (!found) {
            *error = "'" + path + "' does not export " + name;
            return false;
        }
    }
    return true;
}

bool HostedLibrary::Describe(int32_t module, ModuleIdentity* identity) const {
    identity->number = module;
    identity->properties = SEModuleProperties{};
    return Call(get_module_properties, {static_cast<uint32_t>(module), Word(&identity->properties)}) == 1;
}

std::vector<ModuleIdentity> HostedLibrary::Modules() const {
    std::vector<ModuleIdentity> modules;
    ModuleIdentity identity;
    for (int32_t module = 0; module < kMostModules && Describe(module, &identity); ++module) {
        modules.push_back(identity);
    }
    return modules;
}

HostedObject::HostedObject() {
    // The player keeps no record of requests: the calls' text, while it is
    // wanted, is its record.
    host.recording = false;
    host.pin_buffer = [this](int32_t number) { return static_cast<int32_t>(Word(Buffer(number))); };
    host.on_call = [this](const HostCall& call) { Note(call); };
}

HostedObject::~HostedObject() { Close(); }

bool HostedObject::Create(const HostedLibrary& library, int32_t module, float sample_rate, int32_t size,
                          int32_t pin_count, std::string* error) {
    const HostCallback::Answering scope(&host);
    block_size = size;
    m_record = reinterpret_cast<SEModStruct*>(static_cast<uintptr_t>(Call(
        library.make_module, {static_cast<uint32_t>(module), SE_OBJECT_PROCESSING, Word(&HostCallback::ForCaller),
                              Word(&host)})));
    if (m_record == nullptr) {
        *error = "makeModule made no processing object for module " + std::to_string(module);
        return false;
    }
    Dispatch(m_record, 2, 0, 0, nullptr, sample_rate);
    Dispatch(m_record, 3, 0, block_size, nullptr, 0.0f);
    for (int32_t number = 0; number < kMostPins; ++number) {
        SEPinProperties properties{};
        if (Dispatch(m_record, 6, number, 0, &properties, 0.0f) == 0) {
            break;
        }
        PinInfo pin;
        pin.number = number;
        pin.name = Copied(properties.name);
        pin.direction = properties.direction;
        pin.datatype = properties.datatype;
        pin.has_default = properties.default_value != nullptr;
        pin.default_value = Copied(properties.default_value);
        pin.flags = properties.flags;
        pin.variable = properties.variable;
        table.push_back(pin);
    }
    HoldPins(pin_count < 0 ? static_cast<int32_t>(table.size()) : pin_count);
    return true;
}

void HostedObject::HoldPins(int32_t count) {
    pins.assign(table.begin(), table.begin() + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(table.size()), count));
    while (!table.empty() && pins.size() < static_cast<size_t>(count)) {
        PinInfo repeat = table.back();
        repeat.number = static_cast<int32_t>(pins.size());
        repeat.repeated = true;
        pins.push_back(repeat);
    }
    host.pin_count = static_cast<int32_t>(pins.size());
    m_buffers.assign(pins.size(), {});
    for (const PinInfo& pin : pins) {
        if (pin.datatype == DT_FSAMPLE) {
            m_buffers[static_cast<size_t>(pin.number)].assign(static_cast<size_t>(block_size), 0.0f);
        }
    }
}

void HostedObject::WriteDefaults() {
    for (const PinInfo& pin : table) {
        std::string ignored;
        if (pin.direction == DR_IN && pin.has_default && pin.datatype != DT_FSAMPLE) {
            Set(pin, pin.default_value, &ignored);
        }
    }
}

void HostedObject::Open() {
    const HostCallback::Answering scope(&host);
    Dispatch(m_record, 0, 0, 0, nullptr, 0.0f);
    m_open = true;
}

void HostedObject::Close() {
    if (m_record != nullptr) {
        const HostCallback::Answering scope(&host);
        SEModStruct* closing = m_record;
        m_record = nullptr;
        Dispatch(closing, 1, 0, 0, nullptr, 0.0f);
    }
}

const PinInfo* HostedObject::Find(const std::string& name) const {
    for (const PinInfo& pin : table) {
        if (pin.name == name) {
            return &pin;
        }
    }
    return nullptr;
}

bool HostedObject::Set(const PinInfo& pin, const std::string& text, std::string* error, bool write) {
    if (pin.datatype == DT_FSAMPLE) {
        *error = "pin '" + pin.name + "' is an audio stream: its samples come from an input file, not a value";
        return false;
    }
    if (pin.variable == nullptr) {
        *error = "pin '" + pin.name + "' names no variable the host could write its value into";
        return false;
    }
    long long whole = 0;
    switch (pin.datatype) {
    case DT_TEXT: {
        if (write) {
            m_texts.push_back(std::make_unique<std::string>(text));
            const char* value = m_texts.back()->c_str();
            std::memcpy(pin.variable, &value, sizeof value);
        }
        return true;
    }
    case DT_FLOAT: {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 3.4028234663852886e38) {
            *error = "'" + text + "' is no finite 32-bit float for pin '" + pin.name + "'";
            return false;
        }
        const float stored = static_cast<float>(value);
        if (write) {
            std::memcpy(pin.variable, &stored, sizeof stored);
        }
        return true;
    }
    case DT_INT:
        if (!ReadWhole(text, INT32_MIN, INT32_MAX, &whole)) {
            *error = "'" + text + "' is no whole number from -2147483648 to 2147483647 for pin '" + pin.name + "'";
            return false;
        }
        {
            const int32_t stored = static_cast<int32_t>(whole);
            if (write) {
                std::memcpy(pin.variable, &stored, sizeof stored);
            }
        }
        return true;
    case DT_INT16:
        if (!ReadWhole(text, -32768, 65535, &whole)) {
            *error = "'" + text + "' is no 16-bit whole number (-32768 to 65535) for pin '" + pin.name + "'";
            return false;
        }
        {
            const uint16_t stored = static_cast<uint16_t>(whole);
            if (write) {
                std::memcpy(pin.variable, &stored, sizeof stored);
            }
        }
        return true;
    case DT_BYTE:
        if (text == "true" || text == "false") {
            whole = text == "true" ? 1 : 0;
        } else if (!ReadWhole(text, -128, 255, &whole)) {
            *error = "'" + text + "' is no byte (0 to 255, -128 to -1, true or false) for pin '" + pin.name + "'";
            return false;
        }
        if (write) {
            *static_cast<unsigned char*>(pin.variable) = static_cast<unsigned char>(whole);
        }
        return true;
    default:
        *error = "pin '" + pin.name + "' has data type " + std::to_string(pin.datatype) + ", which the host cannot write";
        return false;
    }
}

void HostedObject::Change(const PinInfo& pin, uint32_t time) {
    const HostCallback::Answering scope(&host);
    const uint32_t clock = host.sample_clock;
    host.sample_clock = time;
    SEEvent event{};
    event.time_stamp = time;
    event.event_type = 0;
    event.int_value = ST_ONE_OFF;
    event.ptr_value = reinterpret_cast<void*>(static_cast<intptr_t>(pin.number));
    Call(m_record->event_entry, {Word(m_record->object), Word(&event)});
    host.sample_clock = clock;
}

void HostedObject::Block() {
    const HostCallback::Answering scope(&host);
    Call(m_record->process_entry, {Word(m_record->object)});
    host.sample_clock += static_cast<uint32_t>(block_size);
}

float* HostedObject::Buffer(int32_t number) {
    if (number < 0 || static_cast<size_t>(number) >= m_buffers.size() || m_buffers[number].empty()) {
        return nullptr;
    }
    return m_buffers[static_cast<size_t>(number)].data();
}

std::string HostedObject::Value(const PinInfo& pin) const {
    char text[64] = "?";
    if (pin.datatype == DT_FSAMPLE) {
        const std::vector<float>& buffer = m_buffers[static_cast<size_t>(pin.number)];
        float peak = 0.0f;
        for (float sample : buffer) {
            peak = std::max(peak, std::fabs(sample));
        }
        std::snprintf(text, sizeof text, "peak %.9g", static_cast<double>(peak));
        return text;
    }
    const void* variable = pin.variable;
    if (variable == nullptr) {
        return "-";
    }
    switch (pin.datatype) {
    case DT_FLOAT: {
        float value;
        std::memcpy(&value, variable, sizeof value);
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
        break;
    }
    case DT_INT: {
        int32_t value;
        std::memcpy(&value, variable, sizeof value);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
        break;
    }
    case DT_INT16: {
        int16_t value;
        std::memcpy(&value, variable, sizeof value);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
        break;
    }
    case DT_BYTE: std::snprintf(text, sizeof text, "%u", *static_cast<const unsigned char*>(variable)); break;
    case DT_TEXT: {
        const char* value;
        std::memcpy(&value, variable, sizeof value);
        return value == nullptr ? "(null)" : "\"" + Copied(value, 64) + "\"";
    }
    default: break;
    }
    return text;
}

void HostedObject::Note(const HostCall& request) {
    if (!log_calls) {
        return;
    }
    const char* name = RequestName(request.opcode);
    std::string call = name != nullptr ? name : "request " + std::to_string(request.opcode);
    switch (request.opcode) {
    case HOST_PIN_STATUS:
        call += "(pin " + std::to_string(request.index) + ", status " + std::to_string(request.value) + ", at " +
                std::to_string(reinterpret_cast<uintptr_t>(request.ptr)) + ")";
        break;
    case HOST_GET_SAMPLE_CLOCK: call += " -> " + std::to_string(static_cast<uint32_t>(request.answer)); break;
    case HOST_GET_PIN_COUNT: call += " -> " + std::to_string(request.answer); break;
    case HOST_GET_PIN_BUFFER:
        call += "(pin " + std::to_string(request.index) + ")" + (request.answer == 0 ? " -> 0" : "");
        break;
    default: break;
    }
    if (m_record != nullptr && request.record != m_record) {
        call += " (naming another record than its own)";
    }
    m_calls += (m_calls.empty() ? "" : ", ") + call;
}

std::string HostedObject::TakeCalls() {
    std::string taken = m_calls.empty() ? "-" : m_calls;
    m_calls.clear();
    return taken;
}

std::string HostedLibrary::EditorRun(int32_t module) const {
    HostCallback host;
    const HostCallback::Answering scope(&host, true);
    auto* editor = reinterpret_cast<SEGuiStruct*>(static_cast<uintptr_t>(Call(
        make_module, {static_cast<uint32_t>(module), SE_OBJECT_EDITOR, Word(&HostCallback::ForCaller), Word(&host)})));
    if (editor == nullptr) {
        return "none (makeModule made no editor object)";
    }
    auto dispatch = [editor](int32_t opcode, int32_t index) {
        Call(editor->dispatch_entry, {Word(editor), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index), 0, 0,
                                      0});
    };
    // What the editor asked since the last take, "GUI_REGISTER(1)", or "-".
    auto take = [&host] {
        std::string calls;
        for (const HostCall& call : host.calls) {
            calls += (calls.empty() ? "" : ", ") +
                     (call.opcode == HOST_GUI_REGISTER ? "GUI_REGISTER(" + std::to_string(call.index) + ")"
                                                       : "editor request " + std::to_string(call.opcode));
        }
        host.Clear();
        return calls.empty() ? "-" : calls;
    };
    dispatch(0, 1);
    const std::string opened = take();
    dispatch(1, 0);
    return "open " + opened + ", close " + take();
}

}  // namespace player
