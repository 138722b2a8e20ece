// Windows only. The built qk_lumo.sem as a host meets it, through the host
// model every tool of ours uses (hostlib/Library.h, Object.h): loaded by the
// Windows loader, its exports taken by plain name, each object driven only
// through its record and the host callback.
#pragma once

#include <windows.h>

#include <string>

#include "Library.h"
#include "Object.h"
#include "RecordingHost.h"

using namespace hostlib; using namespace test_support;

// The library beside the test program.
inline std::string LibraryPath(const char* file = "qk_lumo.sem") {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1) + file;
}

class LoadedLibrary : public Library {
public:
    explicit LoadedLibrary(const std::string& path = LibraryPath()) : Library(path) {}
};

// One processing object of the library's module 0, with its pin variables
// as its pin table gives them; the host is found through the object's host
// value and holds 3 pins.
class LibrarySequencer : public Object {
public:
    LibrarySequencer(const Library& library, RecordingHost& host) : Object(library, 0, Prepared(host)), m_host(host) {}

    // Walks the pin table, as a host does before open; whether it describes
    // the sequencer's three pins.
    bool Describe() {
        Object::Describe();
        if (pins.size() < 3) {
            return false;
        }
        for (int32_t pin = 0; pin < 3; ++pin) {
            variables[pin] = pins[static_cast<size_t>(pin)].variable();
        }
        return true;
    }
    int32_t Open() { return Dispatch(0); }
    // Writes the inputs as the host does, then reports a change on `pin`.
    void Change(const char* array, int32_t index, int32_t pin = 0) {
        *static_cast<const char**>(variables[1]) = array;
        *static_cast<int32_t*>(variables[0]) = index;
        Object::Change(pin, m_host.sample_clock);
    }
    float Output() const { return *static_cast<const float*>(variables[2]); }
    uint32_t OutputBits() const { return *static_cast<const uint32_t*>(variables[2]); }
    // One block; the tests' clock stands still.
    void Block() {
        const uint32_t clock = m_host.sample_clock;
        Object::Block();
        m_host.sample_clock = clock;
    }

    void* variables[3] = {};

private:
    static RecordingHost& Prepared(RecordingHost& host) {
        host.pin_count = 3;
        host.entry = &RecordingHost::Callback;
        return host;
    }

    RecordingHost& m_host;
};
