// Windows only. What the process holds that a plug-in could leave behind:
// handles, threads, child processes, private memory, and the registrations
// of code the process calls later (Registrations.h: windows, hooks, timers,
// thread-pool items, console handlers, TLS and FLS slots), taken before a host
// makes an object and again after it closed it (or unloaded the library), so
// that what is left can be named.
//
// Handles are the values GetHandleInformation accepts (Wine answers 0 to
// GetProcessHandleCount); threads and child processes come from a Toolhelp
// snapshot; memory is the committed private regions found by a VirtualQuery
// walk, by allocation base, so that a heap merely growing in place is not
// taken for a leak (blocks of a heap are counted by ImportWatcher); thread
// stacks are left out, as their threads are counted.
//
// Any thread may take a snapshot; taking one creates no handle that outlives it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Registrations.h"

namespace instruments {

struct ProcessResources {
    std::vector<uint32_t> handles;
    std::vector<DWORD> threads;
    std::vector<DWORD> children;  // processes this one started that still run
    std::vector<std::pair<uintptr_t, size_t>> private_regions;  // allocation base, committed bytes
    std::vector<Registration> registrations;

    static ProcessResources Take();
};

// What `after` holds that `before` did not, in words; every text is "" when
// nothing of its kind was left.
struct Leftovers {
    std::string handles;    // "2 handle(s) (Event, Event)"
    std::string threads;    // "1 thread(s) (id 0x2C started at fixture.sem+0x1230, running in the library's code)"
    std::string processes;  // "1 child process(es) (ping.exe, id 312)"
    std::string memory;     // "1 region(s), 65536 bytes of private memory"
    std::string registrations;  // "2 message hook(s) (the first at x.sem+0x1230); 1 TLS slot(s) (index 7)"
    bool thread_in_library = false;  // a thread started in, or running in, the library's image
    // How many of each, for figures per object or per load.
    size_t handle_count = 0, thread_count = 0, process_count = 0, region_count = 0, region_bytes = 0;
    size_t registration_count = 0;
    size_t tls_slots = 0;  // of registration_count

    bool Empty() const {
        return handles.empty() && threads.empty() && processes.empty() && memory.empty() && registrations.empty();
    }
    // All of them, joined by "; ".
    std::string Text() const;
};

// `library` may be null (then no thread is placed in it).
Leftovers Left(const ProcessResources& before, const ProcessResources& after, HMODULE library);

// Where thread `id` started (its Win32 start address) and where it runs now
// (it is held for the moment that takes); false when it has ended or cannot
// be opened. Either address is 0 when it cannot be read.
bool ThreadPlace(DWORD id, uintptr_t* start, uintptr_t* eip);

// Whether a thread other than the caller started in `library` or is running
// its code now: unloading the library would then pull the code from under it.
bool ThreadRunsIn(HMODULE library);

}  // namespace instruments
