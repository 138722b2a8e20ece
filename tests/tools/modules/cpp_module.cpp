// A module of the host interface in C++, written the way a C++ author who
// knows the interface but not our kit might: an object model of its own (a
// base class with virtual operations behind cdecl trampolines), the static
// libstdc++ of this cross compiler linked with -static, static constructors,
// exceptions thrown and caught inside, and standard containers made in open
// and freed in close.
//
// Module 0, "fixture c++ tally": LIST (text input), COUNT and SUM (int
// outputs). On a change of LIST, COUNT becomes the number of its
// comma-separated entries and SUM the sum of those that are whole numbers.
//
// Built as is, it breaks no rule. One macro gives it one more habit:
// - CPP_THREAD: open starts a std::thread that waits for work, and close
//   tells it to stop and joins it; correct code, but the posix runtime's
//   thread library keeps a record of every thread it meets (the host's
//   included) with a handle and an event, which no unload frees;
// - CPP_HANDLE_PER_OBJECT: every object makes a wake-up event it never
//   closes (a fault);
// - CPP_ONE_TIME_SET_UP: the first open makes what the whole library shares
//   (a 3 MB region, two semaphores, ten small blocks) and keeps it until the
//   library is unloaded: set-up that does not grow with the objects.
// None of these is ever installed.
#include <windows.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>
#if defined(CPP_THREAD)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#define _Static_assert static_assert  // the C header's record checks, in C++
extern "C" {
#include "fixture_interface.h"
}

namespace {

struct ModStruct {
    uint32_t magic;
    int32_t version;
    void* host_value;
    void* object;
    uint32_t reserved1;
    int32_t(__cdecl* dispatch_entry)(ModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float opt);
    void(__cdecl* process_entry)(void* object);
    void(__cdecl* event_entry)(void* object, Event* event);
    uint32_t reserved2[4];
};
static_assert(sizeof(ModStruct) == 48, "ModStruct");

enum : int32_t { kDirectionIn = 0, kDirectionOut = 1, kText = 1, kInt = 8 };
enum : int32_t { kPinStatus = 0, kSampleClock = 3, kProcessIdle = 10, kPinCount = 14, kProcessChanged = 22 };

const char kIdentity[] = "fixture c++ tally";

// Units the module knows, made by a static constructor at load and freed by
// the static destructor at unload.
const std::vector<std::string> kUnits = {"entries", "whole numbers", "sum"};

// The module's own object model: the host's record wraps a Plugin.
class Plugin {
public:
    Plugin(Callback host, void* host_value) : m_host(host) {
        m_record.magic = 0x5345504C;
        m_record.version = 1;
        m_record.host_value = host_value;
        m_record.object = this;
        m_record.dispatch_entry = &DispatchEntry;
        m_record.process_entry = &IdleEntry;
        m_record.event_entry = &EventEntry;
        m_process_function[0] = reinterpret_cast<void*>(&IdleEntry);
    }
    virtual ~Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    ModStruct* Record() { return &m_record; }

protected:
    virtual void Open() = 0;
    virtual int32_t Describe(int32_t index, PinProperties* properties) = 0;
    virtual void Changed(int32_t pin) = 0;
    virtual void Close() {}

    int32_t Ask(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr) {
        return m_host(&m_record, opcode, index, value, ptr, 0.0f);
    }
    void UseProcess(void(__cdecl* routine)(void*)) {
        if (m_record.process_entry != routine) {
            m_record.process_entry = routine;
            m_process_function[0] = reinterpret_cast<void*>(routine);
            Ask(kProcessChanged);
        }
    }

    static void __cdecl IdleEntry(void* object) { static_cast<Plugin*>(object)->Ask(kProcessIdle); }

private:
    static int32_t __cdecl DispatchEntry(ModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                         float) noexcept {
        auto* plugin = static_cast<Plugin*>(record->object);
        (void)value;
        switch (opcode) {
        case 0: plugin->Open(); return 0;
        case 1:
            plugin->Close();
            delete plugin;
            return 1;
        case 6: return plugin->Describe(index, static_cast<PinProperties*>(ptr));
        case 13: {
            static struct {
                int32_t info_version;
                int32_t function_size;
                void* process_function;
                int32_t info_code;
            } info;
            info = {1, 8, plugin->m_process_function, 1002};
            return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&info));
        }
        default: return 0;
        }
    }
    static void __cdecl EventEntry(void* object, Event* event) noexcept {
        auto* plugin = static_cast<Plugin*>(object);
        if (event->event_type == 0) {
            plugin->Changed(static_cast<int32_t>(reinterpret_cast<uintptr_t>(event->ptr_value)));
        }
    }

    ModStruct m_record{};
    void* m_process_function[2] = {nullptr, nullptr};
    Callback m_host;
};

#if defined(CPP_ONE_TIME_SET_UP)
// What every object of the library shares, made once, at the first open.
struct Shared {
    Shared() {
        region = VirtualAlloc(nullptr, 3 << 20, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        for (HANDLE& semaphore : semaphores) {
            semaphore = CreateSemaphoreA(nullptr, 0, 16, nullptr);
        }
        for (void*& block : blocks) {
            block = std::malloc(48);
        }
    }
    ~Shared() {
        VirtualFree(region, 0, MEM_RELEASE);
        for (HANDLE semaphore : semaphores) {
            CloseHandle(semaphore);
        }
        for (void* block : blocks) {
            std::free(block);
        }
    }
    void* region = nullptr;
    HANDLE semaphores[2] = {};
    void* blocks[10] = {};
};

Shared& SharedTables() {
    static Shared shared;
    return shared;
}
#endif

class Tally final : public Plugin {
public:
    using Plugin::Plugin;
#if defined(CPP_HANDLE_PER_OBJECT)
    Tally(Callback host, void* host_value) : Plugin(host, host_value) {
        m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // never closed
    }
#endif

private:
    void Open() override {
        UseProcess(&IdleEntry);
        m_pins = Ask(kPinCount);
        // A setting read the C++ way: "auto" is no number, which std::stoi
        // answers with an exception, caught here.
        try {
            m_limit = static_cast<size_t>(std::stoi(m_setting));
        } catch (const std::invalid_argument&) {
            m_limit = 1024;
        }
        m_text.reserve(4096);
        m_values.reserve(m_limit);
#if defined(CPP_ONE_TIME_SET_UP)
        m_shared = &SharedTables();
#endif
#if defined(CPP_THREAD)
        if (!m_worker.joinable()) {  // one worker, however often the host opens
            m_worker = std::thread([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_started = true;
                m_wake.notify_all();
                m_wake.wait(lock, [this] { return m_stop; });
            });
            // Open answers once the worker waits: its start is open's work.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_started; });
        }
#endif
        Publish(static_cast<uint32_t>(Ask(kSampleClock)));
    }

    void Close() override {
#if defined(CPP_THREAD)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_worker.joinable()) {
            m_worker.join();
        }
#endif
        // The containers go with the object.
        std::vector<int32_t>().swap(m_values);
        std::string().swap(m_text);
    }

    int32_t Describe(int32_t index, PinProperties* properties) override {
        static const char* const names[] = {"LIST", "COUNT", "SUM"};
        if (index < 0 || index > 2) {
            return 0;
        }
        void* const variables[] = {&m_list, &m_count, &m_sum};
        properties->name = names[index];
        properties->variable = variables[index];
        properties->direction = index == 0 ? kDirectionIn : kDirectionOut;
        properties->datatype = index == 0 ? kText : kInt;
        return 1;
    }

    // Counts and sums without allocating: the text is copied into the
    // string open reserved (up to its capacity) and read with from_chars.
    void Changed(int32_t pin) override {
        const uint32_t now = static_cast<uint32_t>(Ask(kSampleClock));
        if (pin != 0) {
            return;
        }
        const char* list = m_list != nullptr ? m_list : "";
        const size_t length = strnlen(list, m_text.capacity() - 1);
        m_text.assign(list, length);
        m_values.clear();
        int32_t count = 1;
        int64_t sum = 0;
        const char* entry = m_text.data();
        const char* end = entry + m_text.size();
        for (const char* at = entry;; ++at) {
            if (at == end || *at == ',') {
                int32_t value = 0;
                const auto [stop, error] = std::from_chars(entry, at, value);
                if (error == std::errc() && stop == at && m_values.size() < m_values.capacity()) {
                    m_values.push_back(value);
                    sum += value;
                }
                if (at == end) {
                    break;
                }
                ++count;
                entry = at + 1;
            }
        }
        m_count = count;
        m_sum = static_cast<int32_t>(sum);
        Publish(now);
    }

    void Publish(uint32_t now) {
        for (int32_t pin : {1, 2}) {
            if (pin < m_pins) {
                Ask(kPinStatus, pin, 2, reinterpret_cast<void*>(static_cast<uintptr_t>(now)));
            }
        }
    }

    const char* m_list = nullptr;
    int32_t m_count = 0;
    int32_t m_sum = 0;
    int32_t m_pins = 0;
    std::string m_setting = "auto";
    size_t m_limit = 0;
    std::string m_text;
    std::vector<int32_t> m_values;
#if defined(CPP_ONE_TIME_SET_UP)
    Shared* m_shared = nullptr;
#endif
#if defined(CPP_HANDLE_PER_OBJECT)
    HANDLE m_wake = nullptr;
#endif
#if defined(CPP_THREAD)
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_stop = false;
#endif
};

}  // namespace

extern "C" int32_t __cdecl getModuleProperties(int32_t number, ModuleProperties* properties) {
    properties->interface_version = 2230;
    if (number != 0 || kUnits.empty()) {
        return 0;
    }
    properties->name = kIdentity;
    properties->id = kIdentity;
    properties->about = kIdentity;
    properties->flags = 0;
    properties->flags2 = 0;
    return 1;
}

extern "C" void* __cdecl makeModule(int32_t number, int32_t type, Callback host, void* host_value) {
    if (number != 0 || type != 1 || host == nullptr) {
        return nullptr;
    }
    try {
        return (new Tally(host, host_value))->Record();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
