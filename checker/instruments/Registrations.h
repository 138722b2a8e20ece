// Windows only. What a library registers in the host's process for the
// process to call later: functions for the shared C runtime's end (atexit,
// _onexit), FLS slots and their callbacks, timers (SetTimer, timer-queue
// timers, multimedia timers), message hooks, console control handlers,
// thread-pool work items and waits, windows with their procedures; and,
// found by looking, the TLS slots in use.
// Each is a registration until the library takes it back; one left after a
// close or an unload is code the host may call into after the library is
// gone. The routines are watched through the library's imports
// (ImportWatcher::Override); a work item runs through a trampoline of ours,
// so that one still queued or running is known, and one that would start
// while the library is being unloaded waits until the unload is over (the
// order that crashes a host, made certain).
//
// Watch is called once, before the library loads, on the thread that runs
// the checks; the rest from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace instruments {

struct Registration {
    const char* kind = "";  // "message hook", "window", "TLS slot", ... (a noun: a report adds "a" or "an")
    uintptr_t id = 0;       // its handle, slot or number
    uintptr_t owner = 0;    // the window or queue it belongs to, or 0
    uintptr_t callback = 0; // the code the process calls, or 0
    std::string detail;     // a window's class name
    // The bytes of arguments its code takes off the stack as it returns
    // (stdcall callbacks; 0 for the runtime's cdecl ones), or -1 unknown.
    int32_t stack_bytes = -1;

    bool operator==(const Registration& other) const {
        return std::string(kind) == other.kind && id == other.id && owner == other.owner;
    }
};

namespace registrations {

void Watch();

// Every registration live now, and the process's TLS slots in use.
std::vector<Registration> Live();

// The work items of the library still queued or running stay registrations
// from now on (called as the last object of a library is closed, when none
// may be left); one that ends within a few milliseconds does not.
void KeepUnfinishedWork();
// Around the library's FreeLibrary: a work item running as it begins ends
// first (up to a second), and one that starts meanwhile waits for the end.
void BeginUnload();
void EndUnload();

// What the registration whose code is at `address` is, as a report names it
// ("an atexit function", "a window procedure (class 'X')"), for any made
// since the watch began, or for the handlers noted with Note; "" when none
// is.
std::string KindAt(uintptr_t address);
// The bytes of arguments the code registered at `address` takes off the
// stack as it returns (stdcall callbacks, 0 for the runtime's cdecl ones),
// for a call answered in its place; false when no registration says.
bool ArgumentBytesAt(uintptr_t address, uint32_t* bytes);
// A registration found some other way (a signal handler), for KindAt.
void Note(const char* kind, uintptr_t callback, const std::string& detail = "");

// "a" or "an" and the kind.
std::string WithArticle(const char* kind);

}  // namespace registrations

}  // namespace instruments
