// Windows only. The built qk_lumo.sem as a host meets it: loaded by the
// Windows loader, its exports taken by plain name, each object driven only
// through its record and the host callback.
#pragma once

#include <windows.h>

#include <string>

#include "RecordingHost.h"
#include "SEModuleProperties.h"

using namespace hostlib; using namespace test_support; 

// The library beside the test program.
inline std::string LibraryPath(const char* file = "qk_lumo.sem") {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1) + file;
}

inline uint32_t Word(const void* pointer) { return reinterpret_cast<uint32_t>(pointer); }

typedef decltype(&getModuleProperties) GetModulePropertiesRoutine;
typedef decltype(&makeModule) MakeModuleRoutine;

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path = LibraryPath()) : handle(LoadLibraryA(path.c_str())) {
        if (handle != nullptr) {
            get_module_properties = reinterpret_cast<GetModulePropertiesRoutine>(
                reinterpret_cast<void (*)()>(GetProcAddress(handle, "getModuleProperties")));
            make_module = reinterpret_cast<MakeModuleRoutine>(
                reinterpret_cast<void (*)()>(GetProcAddress(handle, "makeModule")));
        }
    }
    ~LoadedLibrary() {
        if (handle != nullptr) {
            FreeLibrary(handle);
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Usable() const { return handle != nullptr && get_module_properties != nullptr && make_module != nullptr; }

    HMODULE handle;
    GetModulePropertiesRoutine get_module_properties = nullptr;
    MakeModuleRoutine make_module = nullptr;
};

// One processing object of the library's module 0, with its pin variables
// as its pin table gives them.
class LibrarySequencer {
public:
    LibrarySequencer(const LoadedLibrary& library, RecordingHost& host) : m_host(host) {
        m_host.pin_count = 3;
        record = static_cast<SEModStruct*>(
            library.make_module(0, SE_OBJECT_PROCESSING, &RecordingHost::Callback, m_host.HostValue()));
    }
    // Closes the object if the test has not.
    ~LibrarySequencer() {
        if (record != nullptr) {
            Close();
        }
    }
    LibrarySequencer(const LibrarySequencer&) = delete;
    LibrarySequencer& operator=(const LibrarySequencer&) = delete;

    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return record->dispatch_entry(record, opcode, index, value, ptr, opt);
    }
    // Asks for the three pins' descriptions, as a host does before open.
    bool Describe() {
        for (int32_t pin = 0; pin < 3; ++pin) {
            SEPinProperties properties{};
            if (Dispatch(6, pin, 0, &properties) != 1) {
                return false;
            }
            variables[pin] = properties.variable;
        }
        return true;
    }
    int32_t Open() { return Dispatch(0); }
    // Writes the inputs as the host does, then reports a change on `pin`.
    void Change(const char* array, int32_t index, int32_t pin = 0) {
        *static_cast<const char**>(variables[1]) = array;
        *static_cast<int32_t*>(variables[0]) = index;
        SEEvent event = StatusEvent(m_host.sample_clock, pin, 1);
        record->event_entry(record->object, &event);
    }
    float Output() const { return *static_cast<const float*>(variables[2]); }
    uint32_t OutputBits() const { return *static_cast<const uint32_t*>(variables[2]); }
    void Block() { record->process_entry(record->object); }
    int32_t Close() {
        const int32_t answer = Dispatch(1);
        record = nullptr;
        return answer;
    }

    SEModStruct* record = nullptr;
    void* variables[3] = {};

private:
    RecordingHost& m_host;
};
