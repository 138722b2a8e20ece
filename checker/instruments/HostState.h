// Windows only. What a host owns in its process and in the thread that calls
// a library, which the library must leave as it found it: the shared C
// runtime's locale (every category) and signal handlers, the current
// directory, the DLL search directory, the environment block, the error
// mode, and the calling thread's priority, affinity and COM apartment. And
// the timer resolution, which a module may raise while its objects live.
//
// A snapshot (HostState::Take) reads the parts asked for on the calling
// thread; Differences says what differs, the cause first; Restore gives back
// what differs (the apartment aside, which only its own thread can undo).
//
// The routines through which a library changes these (SetCurrentDirectory,
// setlocale, signal, CoInitializeEx, timeBeginPeriod, ...) are watched
// (WatchHostStateRoutines, through ImportWatcher::Override): a call of one
// made inside a call of the host's (between BeginHostCall and EndHostCall on
// that thread) has the parts it can change read before it runs, so that the
// host's call is compared precisely at no cost to calls that touch none.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace instruments {

// The parts, as bits.
enum HostStatePart : uint32_t {
    kLocale = 1u << 0,
    kSignalHandlers = 1u << 1,
    kCurrentDirectory = 1u << 2,
    kDllDirectory = 1u << 3,
    kEnvironment = 1u << 4,
    kErrorMode = 1u << 5,
    kThreadPriority = 1u << 6,
    kThreadAffinity = 1u << 7,
    kComApartment = 1u << 8,
    kAllHostState = (1u << 9) - 1,
};
// "locale", "signal-handlers", ...: the part's name as the checks name it.
const char* HostStatePartName(uint32_t part);

// The six signals a host may handle through the shared runtime.
constexpr int kHostSignals = 6;

struct HostState {
    uint32_t parts = 0;  // what was read
    char locale[512] = {};  // setlocale(LC_ALL, NULL): one name, or each category's
    int per_thread_locale = 0;  // _configthreadlocale's answer for the thread
    uintptr_t signals[kHostSignals] = {};
    wchar_t directory[MAX_PATH + 1] = {};
    wchar_t dll_directory[MAX_PATH + 1] = {};
    std::vector<std::wstring> environment;  // "NAME=value", as the block holds them
    UINT error_mode = 0;
    DWORD thread_error_mode = 0;
    int priority = 0;
    DWORD priority_class = 0;  // the process's
    uintptr_t affinity = 0;
    int apartment = -1;  // APTTYPE, or -1: COM not initialised on the thread
    int apartment_qualifier = 0;
    // When each part was read, in the order of every read of every snapshot
    // on any thread (a smaller number read earlier).
    uint32_t read_at[9] = {};

    // Reads `parts` of the process and of the calling thread.
    static HostState Take(uint32_t parts = kAllHostState);
    // Reads `parts` into this snapshot (others stay as they are).
    void Read(uint32_t parts);
};

// What differs in the parts both snapshots read, one entry per part that
// differs, in words, the new value first ("LC_NUMERIC German_Germany.1252
// instead of C"). `place` names a code address (a signal handler) as a
// report does.
using PlaceNamer = std::string (*)(uintptr_t address);
std::vector<std::pair<uint32_t, std::string>> Differences(const HostState& before, const HostState& after,
                                                          PlaceNamer place);
// Gives back, on the calling thread, what of `parts` differs from `to`.
void Restore(const HostState& to, const HostState& now, uint32_t parts);

// Watches the routines that change these parts (and the timer resolution).
// Called once, before the library loads, on the thread that runs the checks.
void WatchHostStateRoutines();

// Around one call of the host's into the library, on the calling thread (may
// nest: only the outermost counts). EndHostCall answers the parts that the
// library's routines may have changed during the call, as they were before
// the first such routine ran (valid until the thread's next call), or null
// when it called none.
void BeginHostCall();
const HostState* EndHostCall();
// The timer resolution the library asked for and did not give back yet:
// timeBeginPeriod calls without their timeEndPeriod, and NtSetTimerResolution
// requests left set; "" when none, else "timeBeginPeriod(1) x2".
int TimerRequests();
std::string TimerRequestsText();

}  // namespace instruments
