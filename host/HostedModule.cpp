/*
 * Hosts one module of a library for the player and puts text in place of raw values in both
 * directions. A library is loaded and its modules are counted first; then Create makes an object,
 * reads its pin table and gives its stream pins buffers. Set writes values from text through each
 * pin's variable, Change and Block drive the module, and Value reads results back. Requests the
 * module makes meanwhile come in through the callbacks on `host`, which look up buffers and
 * collect the text TakeCalls hands out. Defaults and the pin count belong before Open.
 */
#include "HostedModule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LoadFailure.h"
#include "RequestNames.h"
#include "Values.h"

namespace player {
using namespace hostlib;

namespace {

// The first `limit` bytes of a text of the module's, or less up to its NUL.
std::string Prefix(const char* text, size_t limit) {
    size_t length = 0;
    // The limit is tested first, so the byte at text[limit] is never read and a text without a NUL
    // does no harm.
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return std::string(text, length);
}

// Upper limits for what a library is asked: one that answered for every module number would
// otherwise keep the count going forever.
constexpr int32_t kMostModules = 256;
constexpr int32_t kMostPins = 4096;

}  // namespace

std::unique_ptr<Library> LoadLibraryToPlay(const std::string& path, std::string* error) {
    auto library = std::make_unique<Library>(path);
    if (!library->Loaded()) {
        *error = "cannot load the library '" + path + "': " + library->Problem();
        return nullptr;
    }
    if (const char* missing = library->MissingExport()) {
        *error = "'" + path + "' does not export " + missing;
        return nullptr;
    }
    return library;
}

bool Describe(const Library& library, int32_t module, ModuleIdentity* identity) {
    identity->number = module;
    // Callers reuse one identity, so it is emptied first; fields the library leaves alone then do
    // not show the previous module's values.
    identity->properties = SEModuleProperties{};
    return library.Describe(module, &identity->properties);
}

std::vector<ModuleIdentity> Modules(const Library& library) {
    std::vector<ModuleIdentity> modules;
    ModuleIdentity identity;
    // The first number without an answer ends the list: a library that answers for 0, 1 and 3
    // gives two modules.
    for (int32_t module = 0; module < kMostModules && Describe(library, module, &identity); ++module) {
        modules.push_back(identity);
    }
    return modules;
}

HostedObject::HostedObject() {
    // The player keeps no record of requests: the calls' text, while it is
    // wanted, is its record.
    host.recording = false;
    // Both callbacks hold `this`, so the object must stay where it was made; a copy's callbacks
    // would still reach into the first one.
    host.pin_buffer = [this](int32_t number) { return static_cast<int32_t>(Word(Buffer(number))); };
    host.on_call = [this](const HostCall& call) { Note(call); };
}

HostedObject::~HostedObject() { Close(); }

bool HostedObject::Create(const Library& library, int32_t module, float sample_rate, int32_t size, int32_t pin_count,
                          std::string* error) {
    // Set before HoldPins, which sizes the stream buffers by it.
    block_size = size;
    m_object = std::make_unique<Object>(library, module, host);
    if (!m_object->Made()) {
        *error = "makeModule made no processing object for module " + std::to_string(module);
        return false;
    }
    m_object->SetUp(sample_rate, block_size);
    // The table has to be read before the pins are held, since the held pins are made from it.
    m_object->Describe(kMostPins);
    HoldPins(pin_count);
    return true;
}

void HostedObject::HoldPins(int32_t count) {
    m_object->HoldPins(count);
    // Sized by the host's pin count rather than by `count`, which may be -1 for "as described". A
    // negative size turned into size_t would be enormous, hence the max. All earlier buffers are
    // replaced, so pointers taken from Buffer before this call must not be used after it.
    m_buffers.assign(static_cast<size_t>(std::max(host.pin_count, 0)), {});
    for (const Pin& pin : Pins()) {
        if (pin.datatype() == DT_FSAMPLE) {
            m_buffers[static_cast<size_t>(pin.number)].assign(static_cast<size_t>(block_size), 0.0f);
        }
    }
}

void HostedObject::WriteDefaults() {
    for (const Pin& pin : Table()) {
        std::string ignored;
        // Stream pins are left out because Set refuses them. A default that cannot be read as the
        // pin's type is passed over, and the variable keeps what it held.
        if (pin.number >= 0 && pin.direction() == DR_IN && pin.has_default && pin.datatype() != DT_FSAMPLE) {
            Set(pin, pin.default_value, &ignored);
        }
    }
}

void HostedObject::Open() { m_object->Open(); }

void HostedObject::Close() {
    // The destructor comes here too, so this has to work when Create was never called or made no
    // object.
    if (m_object != nullptr && m_object->Made()) {
        m_object->Close();
    }
}

// With `write` false the same tests run and nothing is stored, so a caller can check a value ahead
// of time and get the same message as on writing.
bool HostedObject::Set(const Pin& pin, const std::string& text, std::string* error, bool write) {
    if (pin.datatype() == DT_FSAMPLE) {
        *error = "pin '" + pin.name + "' is an audio stream: its samples come from an input file, not a value";
        return false;
    }
    if (pin.variable() == nullptr) {
        *error = "pin '" + pin.name + "' names no variable the host could write its value into";
        return false;
    }
    long long whole = 0;
    switch (pin.datatype()) {
    case DT_TEXT: {
        if (write) {
            // The module receives a bare pointer to the characters. Each string sits in its own
            // allocation, because a growing vector would move strings held directly, and with them
            // the characters of short ones. They are kept until this object is destroyed.
            m_texts.push_back(std::make_unique<std::string>(text));
            const char* value = m_texts.back()->c_str();
            std::memcpy(pin.variable(), &value, sizeof value);
        }
        return true;
    }
    case DT_FLOAT: {
        double value = 0.0;
        // The limit is the largest finite 32-bit float; a greater double would not fit the cast
        // below.
        if (!ReadReal(text, &value) || std::fabs(value) > 3.4028234663852886e38) {
            *error = "'" + text + "' is no finite 32-bit float for pin '" + pin.name + "' (" + kRealRules + ")";
            return false;
        }
        const float stored = static_cast<float>(value);
        if (write) {
            std::memcpy(pin.variable(), &stored, sizeof stored);
        }
        return true;
    }
    case DT_INT:
        if (!ReadWhole(text, INT32_MIN, INT32_MAX, &whole)) {
            *error = "'" + text + "' is no whole number from -2147483648 to 2147483647 for pin '" + pin.name +
                     "' (" + kWholeRules + ")";
            return false;
        }
        {
            const int32_t stored = static_cast<int32_t>(whole);
            if (write) {
                std::memcpy(pin.variable(), &stored, sizeof stored);
            }
        }
        return true;
    case DT_INT16:
        // The range joins signed and unsigned 16-bit numbers: 65535 and -1 are both taken and
        // store the same bits, which Value reads back as -1.
        if (!ReadWhole(text, -32768, 65535, &whole)) {
            *error = "'" + text + "' is no 16-bit whole number (-32768 to 65535) for pin '" + pin.name + "' (" +
                     kWholeRules + ")";
            return false;
        }
        {
            const uint16_t stored = static_cast<uint16_t>(whole);
            if (write) {
                std::memcpy(pin.variable(), &stored, sizeof stored);
            }
        }
        return true;
    case DT_BYTE:
        // The two words stand for 1 and 0. Negative numbers wrap: -1 is stored as 255, and Value
        // shows it so.
        if (text == "true" || text == "false") {
            whole = text == "true" ? 1 : 0;
        } else if (!ReadWhole(text, -128, 255, &whole)) {
            *error = "'" + text + "' is no byte (0 to 255, -128 to -1, true or false) for pin '" + pin.name +
                     "' (" + kWholeRules + ")";
            return false;
        }
        if (write) {
            *static_cast<unsigned char*>(pin.variable()) = static_cast<unsigned char>(whole);
        }
        return true;
    default:
        *error = "pin '" + pin.name + "' has data type " + std::to_string(pin.datatype()) + ", which the host cannot write";
        return false;
    }
}

void HostedObject::Change(const Pin& pin, uint32_t time) {
    // The clock is put back afterwards, so a change stamped inside the coming block does not move
    // the block's own start.
    const uint32_t clock = host.sample_clock;
    m_object->Change(pin.number, time);
    host.sample_clock = clock;
}

void HostedObject::Block() {
    // Passed on anew for each block, as block_size is public. The buffers keep the length HoldPins
    // gave them, so a larger size needs HoldPins again first.
    m_object->block_size = block_size;
    m_object->Block();
}

float* HostedObject::Buffer(int32_t number) {
    // An empty buffer marks a pin that is not a stream, so such pins give null just as numbers out
    // of range do.
    if (number < 0 || static_cast<size_t>(number) >= m_buffers.size() || m_buffers[number].empty()) {
        return nullptr;
    }
    return m_buffers[static_cast<size_t>(number)].data();
}

std::string HostedObject::Value(const Pin& pin) const {
    char text[64] = "?";
    if (pin.datatype() == DT_FSAMPLE) {
        // Indexes without a test: the pin has to be one the host holds, as those of Pins() are.
        const std::vector<float>& buffer = m_buffers[static_cast<size_t>(pin.number)];
        float peak = 0.0f;
        for (float sample : buffer) {
            peak = std::max(peak, std::fabs(sample));
        }
        // Nine significant digits are enough to tell any two 32-bit floats apart.
        std::snprintf(text, sizeof text, "peak %.9g", static_cast<double>(peak));
        return text;
    }
    const void* variable = pin.variable();
    if (variable == nullptr) {
        return "-";
    }
    switch (pin.datatype()) {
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
        // Cut at 64 bytes, which also bounds the read when the module's text has no end.
        return value == nullptr ? "(null)" : "\"" + Prefix(value, 64) + "\"";
    }
    default: break;
    }
    return text;
}

void HostedObject::Note(const HostCall& request) {
    // Calls made while logging is off are dropped, not kept for later.
    if (!log_calls) {
        return;
    }
    const char* name = RequestName(request.opcode);
    std::string call = name != nullptr ? name : "request " + std::to_string(request.opcode);
    switch (request.opcode) {
    case HOST_PIN_STATUS:
        // The pointer argument carries a time here, not an address, so it is printed as a number.
        call += "(pin " + std::to_string(request.index) + ", status " + std::to_string(request.value) + ", at " +
                std::to_string(reinterpret_cast<uintptr_t>(request.ptr)) + ")";
        break;
    // Read as unsigned, so a clock past 2147483647 does not show as negative.
    case HOST_GET_SAMPLE_CLOCK: call += " -> " + std::to_string(static_cast<uint32_t>(request.answer)); break;
    case HOST_GET_PIN_COUNT: call += " -> " + std::to_string(request.answer); break;
    case HOST_GET_PIN_BUFFER:
        // Only a missing buffer is shown; an address would differ from run to run and make the
        // tables hard to compare.
        call += "(pin " + std::to_string(request.index) + ")" + (request.answer == 0 ? " -> 0" : "");
        break;
    default: break;
    }
    // While Create is still constructing its first Object, m_object is null, so a request arriving
    // then cannot be compared with it.
    if (m_object != nullptr && m_object->record != nullptr && request.record != m_object->record) {
        call += " (naming another record than its own)";
    }
    m_calls += (m_calls.empty() ? "" : ", ") + call;
}

std::string HostedObject::TakeCalls() {
    std::string taken = m_calls.empty() ? "-" : m_calls;
    m_calls.clear();
    return taken;
}

std::string EditorRun(const Library& library, int32_t module) {
    // Declared before the editor, so it is destroyed after it and the editor never outlives the
    // host it calls.
    HostCallback host;
    Editor editor(library, module, host);
    if (!editor.Made()) {
        return "none (makeModule made no editor object)";
    }
    // What the editor asked since the last take, "GUI_REGISTER(1)", or "-".
    auto take = [&host] {
        std::string calls;
        for (const HostCall& call : host.calls) {
            calls += (calls.empty() ? "" : ", ") +
                     (call.opcode == HOST_GUI_REGISTER ? "GUI_REGISTER(" + std::to_string(call.index) + ")"
                                                       : "editor request " + std::to_string(call.opcode));
        }
        // Emptied at each take, so every request is told under the step that caused it.
        host.Clear();
        return calls.empty() ? "-" : calls;
    };
    editor.Dispatch(0, 1);
    // Taken before Close runs, or the requests of both steps would run together.
    const std::string opened = take();
    editor.Close();
    return "open " + opened + ", close " + take();
}

}  // namespace player
