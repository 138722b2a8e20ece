#include "CheckedObject.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "CallWatch.h"
#include "CheckReport.h"
#include "ExceptionWatch.h"
#include "ImportWatcher.h"
#include "Registrations.h"
#include "ProcessResources.h"
#include "Memory.h"
#include "StrayThreads.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

void LibraryRelease::operator()(Library* library) const {
    const bool loaded = library->Loaded();
    if (loaded && ThreadRunsIn(library->Handle())) {
        library->KeepLoaded();
    }
    const HMODULE handle = library->Handle();
    size_t size = 0;
    if (loaded) {
        const auto* image = reinterpret_cast<const unsigned char*>(handle);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
        size = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew)->OptionalHeader.SizeOfImage;
    }
    const std::string& path = library->Path();
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto base = reinterpret_cast<uintptr_t>(handle);
    // A work item of the library's that would start while it goes starts
    // after it has gone, as it may in a host.
    registrations::BeginUnload();
    if (loaded) {
        exception_watch::ImageGoing(base, size, name.c_str());
    }
    delete library;
    MEMORY_BASIC_INFORMATION region{};
    if (loaded && (VirtualQuery(handle, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE)) {
        // Its pages inaccessible from now on: what of it runs after it was
        // unloaded faults, and is named.
        exception_watch::WatchFreedImage(base);
        LibraryUnloaded();
    } else if (loaded) {
        exception_watch::ImageStayed(base);
    }
    registrations::EndUnload();
}

CheckedLibrary LoadChecked(const std::string& path, void (*watched)(), bool watch_imports) {
    exception_watch::ReleaseFreedImages();  // the loader may want the range again
    Library::Loader loader;
    if (watch_imports) {
        loader = [watched](const std::string& file, DWORD* error) { return ImportWatcher::LoadWatched(file, error, watched); };
    }
    CheckedLibrary library(new Library(path, kOtherCompilers, loader));
    exception_watch::ImagesLoaded(reinterpret_cast<uintptr_t>(library->Handle()));
    return library;
}

std::string ProblemText(const Library& library) {
    const std::string problem = library.Problem();
    if (problem.empty()) {
        return "";
    }
    return library.Loaded() ? "'" + library.Path() + "' " + problem
                            : "cannot load '" + library.Path() + "': " + problem;
}

void* Make(const Library& library, int32_t module_number, int32_t object_type, CheckHost& host) {
    void* record = library.Make(module_number, object_type, host.entry, host.HostValue());
    host.Adopt(record, object_type == SE_OBJECT_EDITOR);
    return record;
}

std::string PinName(const Pin& pin) {
    const std::string name = pin.named ? Printable(pin.name) : pin.repeated ? "pin" : "pin " + std::to_string(pin.number);
    return pin.repeated ? name + "#" + std::to_string(pin.number) : name;
}

// ---------------------------------------------------------------------------
// One processing object.

CheckedObject::CheckedObject(const Library& library, int32_t module_number, CheckHost& host)
    : Object(library, static_cast<SEModStruct*>(Make(library, module_number, SE_OBJECT_PROCESSING, host)), host), m_host(host),
      m_watch_threads(MayStartThreads(library.Handle())) {
    if (m_watch_threads) {
        m_threads_at_make = ThreadIds();
    }
}

CheckedObject::CheckedObject(const Library& library, SEModStruct* made, CheckHost& host)
    : Object(library, made, host), m_host(host),
      m_watch_threads(made != nullptr && MayStartThreads(ModuleAt(reinterpret_cast<const void*>(made->dispatch_entry)))) {
    if (m_watch_threads) {
        m_threads_at_make = ThreadIds();
    }
}

CheckedObject::~CheckedObject() {
    if (record != nullptr) {
        Close();
    }
}

void CheckedObject::SetUp(float sample_rate, int32_t size) {
    Object::SetUp(sample_rate, size);
    m_host.block_size = size;
    const size_t samples = static_cast<size_t>(std::max(size, 1));
    for (std::vector<float>& signal : m_signals) {
        signal.assign(samples, 0.0f);
    }
    const double step = 2.0 * 3.14159265358979323846 * 440.0 / static_cast<double>(sample_rate > 0 ? sample_rate : 44100.0f);
    for (size_t i = 0; i < samples; ++i) {
        m_signals[1][i] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
        m_signals[2][i] = i % 2 == 0 ? 1.0f : -1.0f;
        m_signals[3][i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1e-40f * static_cast<float>(1 + i % 7);
    }
}

int32_t CheckedObject::Open(int32_t host_pins) {
    HoldPins(host_pins);
    return Object::Open();
}

void CheckedObject::Write(const Pin& pin, const InputValue& value) {
    if (pin.datatype() == DT_TEXT) {
        if (pin.variable() != nullptr) {
            WriteText(pin, m_host.GiveText(pin.number, value.text));
        }
        return;
    }
    Object::Write(pin, value.bits);
}

void CheckedObject::Change(int32_t pin_number) {
    ++m_host.changes;
    Object::Change(pin_number, m_host.sample_clock + 64);
}

std::string CheckedObject::Outputs() const {
    std::string outputs;
    for (const Pin& pin : pins) {
        if (pin.direction() != DR_OUT || (pin.variable() == nullptr && pin.datatype() != DT_FSAMPLE)) {
            continue;
        }
        const void* variable = pin.variable();
        char value[48] = "?";
        switch (pin.datatype()) {
        case DT_FLOAT:
        case DT_INT: std::snprintf(value, sizeof value, "%08X", *static_cast<const uint32_t*>(variable)); break;
        case DT_INT16: std::snprintf(value, sizeof value, "%04X", *static_cast<const uint16_t*>(variable)); break;
        case DT_BYTE: std::snprintf(value, sizeof value, "%02X", *static_cast<const unsigned char*>(variable)); break;
        case DT_TEXT: {
            const char* text = *static_cast<const char* const*>(variable);
            std::string read;
            outputs += PinName(pin) + "=" + (text != nullptr && ReadText(text, 4096, &read) ? Shown(read) : "?") + " ";
            continue;
        }
        case DT_FSAMPLE: {
            const GuardedBuffer* buffer = m_host.Buffer(pin.number);
            if (buffer == nullptr || !buffer->Made()) {
                continue;
            }
            // FNV-1a over the samples' bytes: integer work only, safe under
            // any floating-point state.
            uint32_t digest = 2166136261u;
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer->data);
            for (size_t i = 0; i < buffer->samples * sizeof(float); ++i) {
                digest = (digest ^ bytes[i]) * 16777619u;
            }
            std::snprintf(value, sizeof value, "audio:%08X", digest);
            break;
        }
        default: continue;
        }
        outputs += PinName(pin) + "=" + value + " ";
    }
    return outputs;
}

void CheckedObject::Block(uint32_t misalignment) {
    if (m_signals[0].size() != static_cast<size_t>(std::max(m_host.block_size, 1))) {
        SetUp(44100.0f, m_host.block_size);
    }
    const std::vector<float>& signal = m_signals[blocks % 4];
    std::vector<bool>& running = m_running;
    running.assign(pins.size(), false);
    for (const Pin& pin : pins) {
        GuardedBuffer* buffer = pin.datatype() == DT_FSAMPLE ? m_host.Buffer(pin.number) : nullptr;
        if (buffer == nullptr || !buffer->Made()) {
            continue;
        }
        buffer->FillSlack();
        if (pin.direction() == DR_IN) {
            std::memcpy(buffer->data, signal.data(), std::min(buffer->samples, signal.size()) * sizeof(float));
        } else {
            std::fill_n(reinterpret_cast<uint32_t*>(buffer->data), buffer->samples, kUnwritten);
            running[static_cast<size_t>(&pin - pins.data())] = m_host.LastStatus(pin.number) == ST_RUN;
        }
    }
    block_size = m_host.block_size;
    Object::Block(CallStyle{misalignment, kOtherCompilers.ecx});
    for (const Pin& pin : pins) {
        GuardedBuffer* buffer = pin.datatype() == DT_FSAMPLE ? m_host.Buffer(pin.number) : nullptr;
        if (buffer == nullptr || !buffer->Made() || !running[static_cast<size_t>(&pin - pins.data())]) {
            continue;
        }
        ran_streams = true;
        const auto* samples = reinterpret_cast<const uint32_t*>(buffer->data);
        const size_t left = static_cast<size_t>(std::count(samples, samples + buffer->samples, kUnwritten));
        if (left != 0 && unwritten.empty()) {
            const size_t first = static_cast<size_t>(std::find(samples, samples + buffer->samples, kUnwritten) - samples);
            unwritten = "pin " + std::to_string(pin.number) + " " + PinName(pin) + ", reported running, left " +
                        std::to_string(left) + " of its " + std::to_string(buffer->samples) +
                        " samples as the host filled them (the first at sample " + std::to_string(first) +
                        ") in block " + std::to_string(blocks - 1) + " (block size " +
                        std::to_string(m_host.block_size) + ")";
        }
    }
    for (const Pin& pin : pins) {
        GuardedBuffer* buffer = pin.datatype() == DT_FSAMPLE ? m_host.Buffer(pin.number) : nullptr;
        if (buffer == nullptr || !buffer->Made() || !block_problem.empty()) {
            continue;
        }
        const std::string where = " (block size " + std::to_string(m_host.block_size) + ", block " +
                                  std::to_string(blocks) + ")";
        if (!buffer->SlackIntact()) {
            block_problem = "wrote before the buffer of pin " + std::to_string(pin.number) + " " + PinName(pin) + where;
        } else if (pin.direction() == DR_IN &&
                   std::memcmp(buffer->data, signal.data(), std::min(buffer->samples, signal.size()) * sizeof(float)) != 0) {
            block_problem = "wrote into the input buffer of pin " + std::to_string(pin.number) + " " + PinName(pin) + where;
        }
    }
}

int32_t CheckedObject::Close() {
    // Read before close: the record is the library's, and may go with it.
    const void* entry = reinterpret_cast<const void*>(record->dispatch_entry);
    const int32_t answer = Object::Close();
    m_host.Closed();
    if (m_watch_threads) {
        const std::string threads = ThreadsLeftAfterClose(ModuleAt(entry), m_threads_at_make);
        if (!threads.empty()) {
            CheckSink::ThreadsLeftAfterClose(threads);
        }
    }
    return answer;
}

// ---------------------------------------------------------------------------
// Values.

TextStore::~TextStore() {
    for (std::string* text : m_texts) {
        delete text;
    }
    for (void* pages : m_pages) {
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

const char* TextStore::Keep(std::string text) {
    m_texts.push_back(new std::string(std::move(text)));
    return m_texts.back()->c_str();
}

const char* TextStore::BeforeGuardPage(const std::string& text) {
    constexpr size_t kPage = 4096;
    auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pages == nullptr || text.size() >= kPage) {
        return Keep(text);
    }
    DWORD protection;
    VirtualProtect(pages + kPage, kPage, PAGE_NOACCESS, &protection);
    m_pages.push_back(pages);
    char* start = pages + kPage - 1 - text.size();
    std::memcpy(start, text.c_str(), text.size() + 1);
    return start;
}

bool TakesValues(int32_t datatype) {
    return datatype == DT_TEXT || datatype == DT_INT || datatype == DT_INT16 || datatype == DT_BYTE ||
           datatype == DT_FLOAT;
}

namespace {

std::string RandomText(std::mt19937& random) {
    static const char* const alphabets[] = {"0123456789,,,.-+eE ", "0123456789", ",", " \t\r\n,.xX-+eEinfa0123",
                                            "abcdefXYZ,;:!\"'\\%"};
    auto pick = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); };
    const size_t limits[] = {8, 40, 300, 2047, 2100, 4000};
    const size_t length = pick(limits[pick(std::size(limits))] + 1);
    std::string text;
    if (pick(8) == 0) {
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>(1 + pick(255));  // any byte but NUL
        }
        return text;
    }
    const char* alphabet = alphabets[pick(std::size(alphabets))];
    const size_t size = std::strlen(alphabet);
    for (size_t i = 0; i < length; ++i) {
        text += alphabet[pick(size)];
    }
    return text;
}

}  // namespace

std::vector<InputValue> ValuesFor(int32_t datatype, size_t random_count, uint32_t seed, TextStore& store) {
    std::vector<InputValue> values;
    std::mt19937 random(seed);
    auto number = [&](uint32_t bits, const std::string& shown) { values.push_back({bits, nullptr, shown}); };
    switch (datatype) {
    case DT_INT:
        for (int64_t v : {int64_t{INT32_MIN}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{1024},
                          int64_t{1025}, int64_t{INT32_MAX}}) {
            number(static_cast<uint32_t>(v), std::to_string(v));
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random();
            number(bits, std::to_string(static_cast<int32_t>(bits)) + " (random #" + std::to_string(i) + ")");
        }
        break;
    case DT_INT16:
    case DT_BYTE: {
        const uint32_t top = datatype == DT_BYTE ? 0xFF : 0xFFFF;
        for (uint32_t v : {0u, 1u, top / 2, top / 2 + 1, top}) {
            number(v, std::to_string(v));
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random() & top;
            number(bits, std::to_string(bits) + " (random #" + std::to_string(i) + ")");
        }
        break;
    }
    case DT_FLOAT: {
        const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, INFINITY, -INFINITY, NAN};
        for (float v : specials) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", static_cast<double>(v));
            number(Bits(v), shown);
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random();
            char shown[48];
            std::snprintf(shown, sizeof shown, "bits %08X (random #%u)", bits, static_cast<unsigned>(i));
            number(bits, shown);
        }
        break;
    }
    case DT_TEXT: {
        auto text = [&](const std::string& t, const std::string& what) {
            values.push_back({0, store.Keep(t), what + " " + Shown(t)});
        };
        for (const char* plain : {"", "0", "1,2,3", "60,62,64,67", "-2.5e3,x, 7 ,,", " \t\r\n", "inf,nan,infinity,0x10"}) {
            text(plain, "text");
        }
        for (size_t length : {2047u, 2048u, 4096u, 65536u}) {
            text(std::string(length, '7'), "digits");
        }
        text(std::string(5000, ','), "commas");
        std::string list;
        for (int i = 0; i < 1500; ++i) {
            list += i ? ",9" : "9";
        }
        text(list, "1500 entries");
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 2047u, 2048u, 4095u}) {
            const std::string t(length, '3');
            values.push_back({0, store.BeforeGuardPage(t),
                              std::to_string(length) + " bytes ending right before a page that cannot be read"});
        }
        for (size_t i = 0; i < random_count; ++i) {
            const std::string t = RandomText(random);
            values.push_back({0, store.Keep(t), "random text #" + std::to_string(i) + " " + Shown(t)});
        }
        break;
    }
    default: break;
    }
    return values;
}

}  // namespace checker
