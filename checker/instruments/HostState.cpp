/*
 * Reads the parts of process and thread state that a library can change, describes how two
 * readings differ and puts an earlier one back. A reading can be taken whole, or lazily:
 * BeginHostCall opens a record for the thread, generated stubs in front of the state-changing
 * routines read a part just before it is first changed, and EndHostCall hands back what was read.
 * Timer resolution is followed by counting successful requests instead. WatchHostStateRoutines
 * must run first, as it makes the thread slot and the timer lock the rest relies on.
 */
#include "HostState.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <atomic>

#include "ImportWatcher.h"

namespace instruments {

namespace {

// Also the keys Categories looks for, and the order of its five results.
constexpr const char* kCategoryNames[5] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME"};

// Each category's locale from setlocale(LC_ALL, NULL)'s answer: one name
// for all, or "LC_COLLATE=...;LC_CTYPE=...;...".
void Categories(const char* all, std::string (&categories)[5]) {
    // An answer that does not start with a category's name is a single locale for all five.
    if (std::strncmp(all, "LC_", 3) != 0) {
        for (std::string& category : categories) {
            category = all;
        }
        return;
    }
    for (int i = 0; i < 5; ++i) {
        const std::string key = std::string(kCategoryNames[i]) + "=";
        // In "LC_COLLATE=C;LC_CTYPE=French_France.1252;LC_MONETARY=C" the key "LC_CTYPE=" leads to
        // "French_France.1252", cut at the next semicolon; the last category runs to the end of
        // the string. A missing category stays empty.
        const char* at = std::strstr(all, key.c_str());
        if (at != nullptr) {
            at += key.size();
            const char* end = std::strchr(at, ';');
            categories[i] = end != nullptr ? std::string(at, end) : std::string(at);
        }
    }
}
// Index i here, in kSignalNames and in HostState::signals means the same signal, so the three must
// keep one order.
constexpr int kSignals[kHostSignals] = {SIGABRT, SIGINT, SIGSEGV, SIGFPE, SIGTERM, SIGILL};
constexpr const char* kSignalNames[kHostSignals] = {"SIGABRT", "SIGINT", "SIGSEGV", "SIGFPE", "SIGTERM", "SIGILL"};

using SignalHandler = void(__cdecl*)(int);

// Gives one character for each wide one, '?' for what is not printable ASCII, so lengths stay the
// same.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// A text of 100 characters with most at 80 is shown as its first 80 and "...", all inside the
// quotes.
std::string Quoted(const std::wstring& text, size_t most = 80) {
    std::string shown = Narrow(text);
    if (shown.size() > most) {
        shown = shown.substr(0, most) + "...";
    }
    return "'" + shown + "'";
}

std::string Hex(uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The COM apartment of the calling thread, when COM is in the process at all.
void ReadApartment(HostState* state) {
    using GetApartmentType = HRESULT(WINAPI*)(int*, int*);
    // -1 stands whenever no apartment could be read: COM not in the process, or the query failing
    // on a thread that has not initialised it.
    state->apartment = -1;
    state->apartment_qualifier = 0;
    // GetModuleHandleA only finds modules already loaded, so taking a reading never brings COM
    // into the process. The first module with the routine decides, whatever it answers.
    for (const char* name : {"combase.dll", "ole32.dll"}) {
        HMODULE com = GetModuleHandleA(name);
        auto get = com != nullptr ? reinterpret_cast<GetApartmentType>(
                                        reinterpret_cast<void*>(GetProcAddress(com, "CoGetApartmentType")))
                                  : nullptr;
        if (get != nullptr) {
            int type = -1;
            int qualifier = 0;
            if (get(&type, &qualifier) == S_OK) {
                state->apartment = type;
                state->apartment_qualifier = qualifier;
            }
            return;
        }
    }
}

// 0 to 3 are the APTTYPE values CoGetApartmentType reports; -1 is the mark ReadApartment leaves.
std::string ApartmentText(int type) {
    switch (type) {
    case -1: return "COM not initialised";
    case 0: return "the single-threaded apartment (COM initialised)";
    case 1: return "the multithreaded apartment (COM initialised)";
    case 2: return "the neutral apartment";
    case 3: return "the main single-threaded apartment (COM initialised)";
    default: return "apartment type " + std::to_string(type);
    }
}

// A named level reads "2 (highest)"; a value between the names, such as 7, is shown as the bare
// number.
std::string PriorityText(int priority) {
    const char* name = "";
    switch (priority) {
    case THREAD_PRIORITY_IDLE: name = " (idle)"; break;
    case THREAD_PRIORITY_LOWEST: name = " (lowest)"; break;
    case THREAD_PRIORITY_BELOW_NORMAL: name = " (below normal)"; break;
    case THREAD_PRIORITY_NORMAL: name = " (normal)"; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: name = " (above normal)"; break;
    case THREAD_PRIORITY_HIGHEST: name = " (highest)"; break;
    case THREAD_PRIORITY_TIME_CRITICAL: name = " (time-critical)"; break;
    default: break;
    }
    return std::to_string(priority) + name;
}

std::string SignalText(uintptr_t handler, PlaceNamer place) {
    if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) {
        return "the default (SIG_DFL)";
    }
    if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) {
        return "ignored (SIG_IGN)";
    }
    // Without a namer the handler is shown as a plain hexadecimal address.
    return "a handler at " + (place != nullptr ? place(handler) : Hex(handler));
}

// "NAME" of "NAME=value" (a name may start with '=', as the drives'
// current directories do).
std::wstring VariableName(const std::wstring& entry) {
    // The search starts at index 1, so "=C:=C:\work" gives "=C:" and "PATH=x" gives "PATH". An
    // entry with no such sign is a name as a whole.
    const size_t equals = entry.find(L'=', 1);
    return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

// Matches entries by name, not position: one pass over the new list finds variables set or
// changed, one over the old list finds those unset. Expects lists that differ.
std::string EnvironmentDifference(const std::vector<std::wstring>& before, const std::vector<std::wstring>& after) {
    std::vector<std::string> changes;
    auto find = [](const std::vector<std::wstring>& list, const std::wstring& name) -> const std::wstring* {
        for (const std::wstring& entry : list) {
            // Windows ignores case in variable names, so "Path" and "PATH" are one variable.
            if (_wcsicmp(VariableName(entry).c_str(), name.c_str()) == 0) {
                return &entry;
            }
        }
        return nullptr;
    };
    for (const std::wstring& entry : after) {
        const std::wstring name = VariableName(entry);
        const std::wstring* was = find(before, name);
        // The minimum matters for an entry without '=': there name.size() + 1 lies past its end,
        // and substr would throw.
        const std::wstring value = entry.substr(std::min(entry.size(), name.size() + 1));
        if (was == nullptr) {
            changes.push_back(Narrow(name) + " set to " + Quoted(value) + " (unset before)");
        } else if (*was != entry) {
            const std::wstring old = was->substr(std::min(was->size(), name.size() + 1));
            // An addition at either end is shown alone, so a long PATH is not printed twice. From
            // "C:\a" to "C:\a;C:\b" the value grows from 4 to 9 characters and is reported as 5
            // characters longer, with ';C:\b' added at its end.
            if (value.size() > old.size() && value.compare(0, old.size(), old) == 0) {
                changes.push_back(Narrow(name) + " " + std::to_string(value.size() - old.size()) +
                                  " characters longer (" + Quoted(value.substr(old.size())) + " added at its end)");
            } else if (value.size() > old.size() && value.compare(value.size() - old.size(), old.size(), old) == 0) {
                changes.push_back(Narrow(name) + " " + std::to_string(value.size() - old.size()) +
                                  " characters longer (" + Quoted(value.substr(0, value.size() - old.size())) +
                                  " added at its start)");
            } else {
                changes.push_back(Narrow(name) + " " + Quoted(value) + " instead of " + Quoted(old));
            }
        }
    }
    for (const std::wstring& entry : before) {
        const std::wstring name = VariableName(entry);
        if (find(after, name) == nullptr) {
            changes.push_back(Narrow(name) + " unset (it was " + Quoted(entry.substr(std::min(entry.size(), name.size() + 1))) + ")");
        }
    }
    std::string text;
    // At most three changes are spelled out; with five, the text ends in ", and 2 more".
    for (size_t i = 0; i < changes.size() && i < 3; ++i) {
        text += (text.empty() ? "" : ", ") + changes[i];
    }
    if (changes.size() > 3) {
        text += ", and " + std::to_string(changes.size() - 3) + " more";
    }
    return "the environment variable" + std::string(changes.size() > 1 ? "s " : " ") + text;
}

// Mode 3 reads "3 (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX)". The number is always shown,
// so bits without a name here are not lost.
std::string ErrorModeText(UINT mode) {
    std::string names;
    const std::pair<UINT, const char*> flags[] = {{SEM_FAILCRITICALERRORS, "SEM_FAILCRITICALERRORS"},
                                                  {SEM_NOGPFAULTERRORBOX, "SEM_NOGPFAULTERRORBOX"},
                                                  {SEM_NOALIGNMENTFAULTEXCEPT, "SEM_NOALIGNMENTFAULTEXCEPT"},
                                                  {SEM_NOOPENFILEERRORBOX, "SEM_NOOPENFILEERRORBOX"}};
    for (const auto& [flag, name] : flags) {
        if ((mode & flag) != 0) {
            names += (names.empty() ? "" : " | ") + std::string(name);
        }
    }
    return std::to_string(mode) + (names.empty() ? "" : " (" + names + ")");
}

// ---------------------------------------------------------------------------
// The watch over the routines that change these parts.

DWORD call_slot = TLS_OUT_OF_INDEXES;  // this thread's CallRecord

// One per thread that has made a host call. depth counts nested calls, touched the parts whose
// routines were reached in the outermost one, and before holds those parts as they were.
struct CallRecord {
    int depth = 0;
    uint32_t touched = 0;
    HostState before;
};

// Called by a touch stub, on the library's thread, before the routine runs.
extern "C" void __stdcall HostStateTouched(uint32_t parts) {
    // TlsGetValue and the readings can change the last error, which the library may still be about
    // to look at, so it is saved here and put back at the end.
    const DWORD error = GetLastError();
    auto* record = call_slot != TLS_OUT_OF_INDEXES ? static_cast<CallRecord*>(TlsGetValue(call_slot)) : nullptr;
    // Threads without a record, and calls outside a host call, go straight on to the routine.
    if (record != nullptr && record->depth > 0) {
        // Only a part's first touch is read, as later ones would see the library's own changes.
        // After SetThreadPriority, a call of NtSetInformationThread reads the affinity alone.
        const uint32_t unread = parts & ~record->touched;
        if (unread != 0) {
            record->before.Read(unread);
        }
        record->touched |= parts;
    }
    SetLastError(error);
}

// A stub per routine: its parts read, then the routine itself.
//   pushad; push parts; call HostStateTouched; popad; jmp [original]
constexpr size_t kStubSize = 24;
// The block is never grown: past 128 stubs TouchStub returns null. WatchHostStateRoutines asks for
// 46.
constexpr size_t kStubs = 128;
unsigned char* stubs = nullptr;
size_t stubs_made = 0;

// Writes 32-bit x86 code. The call occupies bytes 6 to 10, the restore is byte 11, the jump is 12
// to 17 and the slot is 20 to 23, which fills the 24 bytes. HostStateTouched is __stdcall and
// removes its argument itself, so the registers are restored from the right place and the routine
// finds the caller's stack as it was.
void* TouchStub(uint32_t parts, void*** original) {
    if (stubs == nullptr) {
        stubs = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kStubSize * kStubs, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    }
    if (stubs == nullptr || stubs_made == kStubs) {
        return nullptr;
    }
    unsigned char* stub = stubs + kStubSize * stubs_made++;
    void** slot = reinterpret_cast<void**>(stub + 20);
    *slot = nullptr;
    const auto target = reinterpret_cast<uintptr_t>(&HostStateTouched);
    // A near call counts from the instruction after it, which is at offset 11.
    const auto relative = static_cast<uint32_t>(target - reinterpret_cast<uintptr_t>(stub + 11));
    // The jump goes through this absolute address, so it reads the slot on each call and the
    // original may be filled in after the stub is written.
    const auto slot_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot));
    stub[0] = 0x60;
    stub[1] = 0x68;
    std::memcpy(stub + 2, &parts, 4);
    stub[6] = 0xE8;
    std::memcpy(stub + 7, &relative, 4);
    stub[11] = 0x61;
    stub[12] = 0xFF;
    stub[13] = 0x25;
    std::memcpy(stub + 14, &slot_address, 4);
    // Filler behind the jump that puts the slot on a four-byte boundary.
    stub[18] = 0xCC;
    stub[19] = 0xCC;
    *original = slot;
    return stub;
}

// Each name and module pair needs a stub of its own, because the stub holds the pointer to that
// one original. If none can be made, no override is set and the library calls the routine
// directly.
void Watch(const char* name, uint32_t parts, const char* module = nullptr) {
    void** slot = nullptr;
    if (void* stub = TouchStub(parts, &slot)) {
        ImportWatcher::Override(name, stub, slot, module);
    }
}

// The timer resolution asked for.
CRITICAL_SECTION timer_lock;
constexpr UINT kPeriods = 64;
// Period 1 counts in periods[1]; 64 and anything larger, say 100, share periods[64]. An end
// without a begin takes a count below zero, which the totals leave out.
int periods[kPeriods + 1] = {};  // timeBeginPeriod(n) not yet ended, by n (the last for any larger n)
bool resolution_set = false;     // NtSetTimerResolution left set
ULONG resolution_asked = 0;

using TimePeriod = UINT(WINAPI*)(UINT);
using SetTimerResolution = LONG(WINAPI*)(ULONG, BOOLEAN, ULONG*);
// Filled through the slots handed to ImportWatcher::Override; the wrappers below call them without
// a check.
TimePeriod real_begin_period = nullptr;
TimePeriod real_end_period = nullptr;
SetTimerResolution real_set_resolution = nullptr;

UINT WINAPI BeginPeriodWatched(UINT period) {
    const UINT result = real_begin_period(period);
    // Zero is success; a refused request changes nothing in the system and so is not counted.
    if (result == 0) {
        EnterCriticalSection(&timer_lock);
        ++periods[std::min(period, kPeriods)];
        LeaveCriticalSection(&timer_lock);
    }
    return result;
}

// Has to pick the index the same way as BeginPeriodWatched, or a begin and its end would not
// cancel.
UINT WINAPI EndPeriodWatched(UINT period) {
    const UINT result = real_end_period(period);
    if (result == 0) {
        EnterCriticalSection(&timer_lock);
        --periods[std::min(period, kPeriods)];
        LeaveCriticalSection(&timer_lock);
    }
    return result;
}

// Unlike the periods this is a single state, not a count: the last successful call decides, so
// setting and then unsetting leaves nothing outstanding.
LONG WINAPI SetResolutionWatched(ULONG desired, BOOLEAN set, ULONG* current) {
    const LONG status = real_set_resolution(desired, set, current);
    if (status >= 0) {
        EnterCriticalSection(&timer_lock);
        resolution_set = set != 0;
        resolution_asked = desired;
        LeaveCriticalSection(&timer_lock);
    }
    return status;
}

}  // namespace

// Takes a single part; a combination of several falls to "?".
const char* HostStatePartName(uint32_t part) {
    switch (part) {
    case kLocale: return "locale";
    case kSignalHandlers: return "signal-handlers";
    case kCurrentDirectory: return "current-directory";
    case kDllDirectory: return "dll-directory";
    case kEnvironment: return "environment-variables";
    case kErrorMode: return "error-mode";
    case kThreadPriority: return "thread-priority";
    case kThreadAffinity: return "thread-affinity";
    case kComApartment: return "com-apartment";
    default: return "?";
    }
}

HostState HostState::Take(uint32_t parts) {
    HostState state;
    state.Read(parts);
    return state;
}

// Adds to what the state already holds: parts not asked for keep their earlier values, so a record
// can be filled one part at a time.
void HostState::Read(uint32_t read) {
    static volatile LONG reads = 0;
    // One number per call, rising across the process, so parts read together share a stamp and a
    // larger one means a later reading.
    const uint32_t stamp = static_cast<uint32_t>(InterlockedIncrement(&reads));
    for (int part = 0; part < 9; ++part) {
        if ((read & (1u << part)) != 0) {
            read_at[part] = stamp;
        }
    }
    parts |= read;
    if ((read & kLocale) != 0) {
        // A null locale only asks. The answer is copied at once, since the runtime owns the string
        // and a later setlocale may change it.
        const char* name = std::setlocale(LC_ALL, nullptr);
        std::snprintf(locale, sizeof locale, "%s", name != nullptr ? name : "?");
        // Zero asks for the thread's setting without changing it.
        per_thread_locale = _configthreadlocale(0);
    }
    if ((read & kSignalHandlers) != 0) {
        // No way to ask but to set: the default for an instant, then the
        // handler back.
        for (int i = 0; i < kHostSignals; ++i) {
            const SignalHandler handler = std::signal(kSignals[i], SIG_DFL);
            // After SIG_ERR nothing was replaced, so there is nothing to put back.
            if (handler != SIG_ERR) {
                std::signal(kSignals[i], handler);
            }
            signals[i] = reinterpret_cast<uintptr_t>(handler);
        }
    }
    if ((read & kCurrentDirectory) != 0) {
        // Emptied first, so that a failed call does not leave an earlier reading's path behind.
        directory[0] = L'\0';
        GetCurrentDirectoryW(MAX_PATH + 1, directory);
    }
    if ((read & kDllDirectory) != 0) {
        // Empty is also the regular answer when no directory is set, and Differences shows it as
        // the default search order.
        dll_directory[0] = L'\0';
        GetDllDirectoryW(MAX_PATH + 1, dll_directory);
    }
    if ((read & kEnvironment) != 0) {
        environment.clear();
        if (wchar_t* block = GetEnvironmentStringsW()) {
            // The block is a run of terminated strings closed by an empty one: "A=1", "B=2", "".
            // Stepping by length plus one lands on the next string.
            for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
                environment.emplace_back(entry);
            }
            FreeEnvironmentStringsW(block);
        }
    }
    if ((read & kErrorMode) != 0) {
        error_mode = GetErrorMode();
        // Kept apart from the process's mode because a thread can have one of its own.
        thread_error_mode = GetThreadErrorMode();
    }
    if ((read & kThreadPriority) != 0) {
        priority = GetThreadPriority(GetCurrentThread());
        priority_class = GetPriorityClass(GetCurrentProcess());
    }
    if ((read & kThreadAffinity) != 0) {
        using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
        // Win32 has no routine that only reads a thread's affinity mask, so it comes from ntdll,
        // looked up once.
        static const auto query = reinterpret_cast<QueryThread>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
        // The system fills this by position, so the fields and their order must match its own
        // structure.
        struct {  // THREAD_BASIC_INFORMATION
            LONG exit_status;
            void* teb;
            uintptr_t process, thread;
            uintptr_t affinity;
            LONG priority, base_priority;
        } basic{};
        // 0 means the mask could not be read; a real one has at least one bit set, and Restore
        // leaves a 0 alone.
        affinity = query != nullptr && query(GetCurrentThread(), 0, &basic, sizeof basic, nullptr) >= 0 ? basic.affinity : 0;
    }
    if ((read & kComApartment) != 0) {
        ReadApartment(this);
    }
}

// Compares only parts that both states have read, and gives at most one entry per part, worded as
// the new value instead of the old.
std::vector<std::pair<uint32_t, std::string>> Differences(const HostState& before, const HostState& after,
                                                          PlaceNamer place) {
    std::vector<std::pair<uint32_t, std::string>> found;
    const uint32_t both = before.parts & after.parts;
    if ((both & kLocale) != 0) {
        std::string text;
        if (std::strcmp(before.locale, after.locale) != 0) {
            std::string was[5];
            std::string now[5];
            Categories(before.locale, was);
            Categories(after.locale, now);
            // Two plain names are reported as one LC_ALL change. If either is a list, both are
            // split: from "C" to a list where only LC_CTYPE differs, just that category is named.
            if (std::strncmp(before.locale, "LC_", 3) != 0 && std::strncmp(after.locale, "LC_", 3) != 0) {
                text = std::string("LC_ALL ") + after.locale + " instead of " + before.locale;
            } else {
                for (int i = 0; i < 5; ++i) {
                    if (was[i] != now[i]) {
                        text += (text.empty() ? "" : ", ") + std::string(kCategoryNames[i]) + " " + now[i] +
                                " instead of " + was[i];
                    }
                }
            }
        }
        // Checked apart from the name, as a thread can get a locale of its own that is still
        // called the same.
        if (before.per_thread_locale != after.per_thread_locale) {
            text += (text.empty() ? "" : ", ") + std::string(after.per_thread_locale == _ENABLE_PER_THREAD_LOCALE
                                                                 ? "a locale of its own for the host's thread"
                                                                 : "the host's thread back on the global locale");
        }
        if (!text.empty()) {
            found.push_back({kLocale, "the shared C runtime's locale " + text});
        }
    }
    if ((both & kSignalHandlers) != 0) {
        std::string text;
        for (int i = 0; i < kHostSignals; ++i) {
            if (before.signals[i] != after.signals[i]) {
                text += (text.empty() ? "" : ", ") + std::string(kSignalNames[i]) + " " +
                        SignalText(after.signals[i], place) + " instead of " + SignalText(before.signals[i], place);
            }
        }
        if (!text.empty()) {
            found.push_back({kSignalHandlers, "the shared C runtime's signal handlers: " + text});
        }
    }
    // Compared without case, as Windows paths are, so the same directory spelled otherwise is no
    // change.
    if ((both & kCurrentDirectory) != 0 && _wcsicmp(before.directory, after.directory) != 0) {
        found.push_back({kCurrentDirectory,
                         "the current directory " + Quoted(after.directory, 200) + " instead of " + Quoted(before.directory, 200)});
    }
    if ((both & kDllDirectory) != 0 && _wcsicmp(before.dll_directory, after.dll_directory) != 0) {
        auto shown = [](const wchar_t* directory) {
            return directory[0] == L'\0' ? std::string("none (the default search order)") : Quoted(directory, 200);
        };
        found.push_back({kDllDirectory, "the DLL search directory " + shown(after.dll_directory) + " instead of " +
                                            shown(before.dll_directory)});
    }
    if ((both & kEnvironment) != 0 && before.environment != after.environment) {
        found.push_back({kEnvironment, EnvironmentDifference(before.environment, after.environment)});
    }
    if ((both & kErrorMode) != 0) {
        if (before.error_mode != after.error_mode) {
            found.push_back({kErrorMode, "the process's error mode " + ErrorModeText(after.error_mode) + " instead of " +
                                             ErrorModeText(before.error_mode)});
        } else if (before.thread_error_mode != after.thread_error_mode) {
            found.push_back({kErrorMode, "the host's thread's error mode " + ErrorModeText(after.thread_error_mode) +
                                             " instead of " + ErrorModeText(before.thread_error_mode)});
        }
    }
    // The thread's priority goes before the process's class; when both changed, only the first is
    // reported.
    if ((both & kThreadPriority) != 0 && before.priority != after.priority) {
        found.push_back({kThreadPriority, "the host's thread's priority " + PriorityText(after.priority) + " instead of " +
                                              PriorityText(before.priority)});
    } else if ((both & kThreadPriority) != 0 && before.priority_class != after.priority_class) {
        found.push_back({kThreadPriority, "the host's process's priority class " + Hex(after.priority_class) +
                                              " instead of " + Hex(before.priority_class)});
    }
    if ((both & kThreadAffinity) != 0 && before.affinity != after.affinity) {
        found.push_back({kThreadAffinity, "the host's thread's affinity mask " + Hex(after.affinity) + " instead of " +
                                              Hex(before.affinity)});
    }
    if ((both & kComApartment) != 0 &&
        (before.apartment != after.apartment || before.apartment_qualifier != after.apartment_qualifier)) {
        // The explanation is added only when COM was not initialised before, since then it is the
        // library's choice of apartment that the host's own initialisation meets.
        found.push_back({kComApartment, "the host's thread in " + ApartmentText(after.apartment) + " instead of " +
                                            ApartmentText(before.apartment) +
                                            (before.apartment == -1 ? ": the host's own CoInitializeEx on it then "
                                                                      "answers as the library's left it"
                                                                    : "")});
    }
    return found;
}

// Sets back only what differs between the two states, among parts both have read, so now has to be
// a current reading. Thread settings apply to the calling thread, which must be the one that was
// read. The COM apartment is not put back.
void Restore(const HostState& to, const HostState& now, uint32_t parts) {
    parts &= to.parts & now.parts;
    if ((parts & kLocale) != 0) {
        // Before the locale itself, because this setting decides whether setlocale changes the
        // thread's own locale or the global one.
        if (to.per_thread_locale != now.per_thread_locale) {
            _configthreadlocale(to.per_thread_locale);
        }
        if (std::strcmp(to.locale, now.locale) != 0) {
            std::setlocale(LC_ALL, to.locale);
        }
    }
    if ((parts & kSignalHandlers) != 0) {
        for (int i = 0; i < kHostSignals; ++i) {
            if (to.signals[i] != now.signals[i]) {
                // The stored value is a handler's address, or SIG_DFL or SIG_IGN, and signal takes
                // each of them back as it is.
                std::signal(kSignals[i], reinterpret_cast<SignalHandler>(to.signals[i]));
            }
        }
    }
    if ((parts & kCurrentDirectory) != 0 && _wcsicmp(to.directory, now.directory) != 0) {
        SetCurrentDirectoryW(to.directory);
    }
    if ((parts & kDllDirectory) != 0 && _wcsicmp(to.dll_directory, now.dll_directory) != 0) {
        // Null brings back the default search order; an empty string would instead take the
        // current directory out of it.
        SetDllDirectoryW(to.dll_directory[0] != L'\0' ? to.dll_directory : nullptr);
    }
    if ((parts & kEnvironment) != 0 && to.environment != now.environment) {
        // Everything present now is unset first, so that variables the library added disappear,
        // and then the earlier ones are set. With A=1 and B=2 now and A=0 before, both go and A=0
        // returns.
        for (const std::wstring& entry : now.environment) {
            const std::wstring name = VariableName(entry);
            // Names starting with '=' hold the drives' current directories and are left alone in
            // both passes.
            if (name.empty() || name[0] == L'=') {
                continue;
            }
            SetEnvironmentVariableW(name.c_str(), nullptr);
        }
        for (const std::wstring& entry : to.environment) {
            const std::wstring name = VariableName(entry);
            // The length test proves there is an '=' to step over. For "A=" the pointer then
            // stands on the terminator, which sets an empty value rather than unsetting the
            // variable.
            if (!name.empty() && name[0] != L'=' && entry.size() > name.size()) {
                SetEnvironmentVariableW(name.c_str(), entry.c_str() + name.size() + 1);
            }
        }
    }
    if ((parts & kErrorMode) != 0) {
        if (to.error_mode != now.error_mode) {
            SetErrorMode(to.error_mode);
        }
        if (to.thread_error_mode != now.thread_error_mode) {
            SetThreadErrorMode(to.thread_error_mode, nullptr);
        }
    }
    // A class of 0 is a reading that failed and cannot be set.
    if ((parts & kThreadPriority) != 0 && to.priority_class != now.priority_class && to.priority_class != 0) {
        SetPriorityClass(GetCurrentProcess(), to.priority_class);
    }
    if ((parts & kThreadPriority) != 0 && to.priority != now.priority) {
        SetThreadPriority(GetCurrentThread(), to.priority);
    }
    // SetThreadAffinityMask refuses an empty mask, and 0 here only means that none was read.
    if ((parts & kThreadAffinity) != 0 && to.affinity != now.affinity && to.affinity != 0) {
        SetThreadAffinityMask(GetCurrentThread(), to.affinity);
    }
}

// The slot and the lock come first, since the stubs and timer wrappers use them. Should TlsAlloc
// fail, call_slot keeps the out-of-indexes value and the host call functions record nothing.
void WatchHostStateRoutines() {
    call_slot = TlsAlloc();
    InitializeCriticalSection(&timer_lock);
    for (const char* name : {"SetCurrentDirectoryA", "SetCurrentDirectoryW", "RtlSetCurrentDirectory_U"}) {
        Watch(name, kCurrentDirectory);
    }
    // A touch only causes a reading; whether anything changed is settled later by comparing.
    // Routines whose effect is not among the values read can therefore be listed without a false
    // report.
    for (const char* name : {"SetDllDirectoryA", "SetDllDirectoryW", "AddDllDirectory", "RemoveDllDirectory",
                             "SetDefaultDllDirectories"}) {
        Watch(name, kDllDirectory);
    }
    for (const char* name : {"SetEnvironmentVariableA", "SetEnvironmentVariableW", "SetEnvironmentStringsA",
                             "SetEnvironmentStringsW", "SetEnvironmentStrings", "RtlSetEnvironmentVariable"}) {
        Watch(name, kEnvironment);
    }
    for (const char* name : {"SetErrorMode", "SetThreadErrorMode", "RtlSetThreadErrorMode"}) {
        Watch(name, kErrorMode);
    }
    for (const char* name : {"SetThreadPriority", "SetThreadPriorityBoost", "SetPriorityClass"}) {
        Watch(name, kThreadPriority);
    }
    for (const char* name : {"SetThreadAffinityMask", "SetThreadGroupAffinity", "SetThreadIdealProcessor",
                             "SetThreadIdealProcessorEx", "SetProcessAffinityMask"}) {
        Watch(name, kThreadAffinity);
    }
    // Which of the two it sets depends on an argument the stub does not look at, so both are read.
    Watch("NtSetInformationThread", kThreadPriority | kThreadAffinity);
    // The shared runtime's own routines.
    for (const char* name : {"setlocale", "_wsetlocale", "_configthreadlocale"}) {
        Watch(name, kLocale, "msvcrt.dll");
    }
    Watch("signal", kSignalHandlers, "msvcrt.dll");
    for (const char* name : {"_chdir", "_wchdir"}) {
        Watch(name, kCurrentDirectory, "msvcrt.dll");
    }
    for (const char* name : {"_putenv", "_wputenv", "_putenv_s", "_wputenv_s"}) {
        Watch(name, kEnvironment, "msvcrt.dll");
    }
    // The library may import these from either module, so each pair gets its own stub.
    for (const char* module : {"ole32.dll", "combase.dll"}) {
        for (const char* name : {"CoInitializeEx", "CoInitialize", "OleInitialize", "CoUninitialize", "OleUninitialize"}) {
            Watch(name, kComApartment, module);
        }
    }
    // The timer routines get wrappers rather than stubs, because counting needs their arguments
    // and results.
    ImportWatcher::Override("timeBeginPeriod", reinterpret_cast<void*>(&BeginPeriodWatched),
                            reinterpret_cast<void**>(&real_begin_period), "winmm.dll");
    ImportWatcher::Override("timeEndPeriod", reinterpret_cast<void*>(&EndPeriodWatched),
                            reinterpret_cast<void**>(&real_end_period), "winmm.dll");
    ImportWatcher::Override("NtSetTimerResolution", reinterpret_cast<void*>(&SetResolutionWatched),
                            reinterpret_cast<void**>(&real_set_resolution));
}

// Pairs with EndHostCall on the same thread. Only the outermost call clears the record, so a
// nested one, for instance when the library calls back into the host and is called again, adds to
// the same readings.
void BeginHostCall() {
    if (call_slot == TLS_OUT_OF_INDEXES) {
        return;
    }
    auto* record = static_cast<CallRecord*>(TlsGetValue(call_slot));
    if (record == nullptr) {
        // Made on a thread's first host call and kept for its later ones.
        record = new CallRecord;
        TlsSetValue(call_slot, record);
    }
    if (record->depth++ == 0) {
        record->touched = 0;
        // Marks the old readings as not taken; their contents stay until Read replaces them.
        record->before.parts = 0;
    }
}

// Null for a nested call, for one without a begin, and when no watched routine was reached.
// Otherwise the result points into the thread's record and holds only until its next outermost
// BeginHostCall.
const HostState* EndHostCall() {
    auto* record = call_slot != TLS_OUT_OF_INDEXES ? static_cast<CallRecord*>(TlsGetValue(call_slot)) : nullptr;
    // The zero test stands before the decrement, so an unmatched end cannot take depth below zero.
    if (record == nullptr || record->depth == 0 || --record->depth != 0 || record->touched == 0) {
        return nullptr;
    }
    return &record->before;
}

// Two requests for 1 ms, one for 5 ms and a resolution left set make 4. A negative count adds
// nothing, so it cannot hide another period's request.
int TimerRequests() {
    EnterCriticalSection(&timer_lock);
    int requests = resolution_set ? 1 : 0;
    for (int count : periods) {
        requests += std::max(count, 0);
    }
    LeaveCriticalSection(&timer_lock);
    return requests;
}

// Those same requests read "timeBeginPeriod(1) x2, timeBeginPeriod(5), NtSetTimerResolution(5000)
// left set" if 5000 was asked for. Periods above 64 appear as 64.
std::string TimerRequestsText() {
    std::string text;
    EnterCriticalSection(&timer_lock);
    for (UINT period = 0; period <= kPeriods; ++period) {
        if (periods[period] > 0) {
            text += (text.empty() ? "" : ", ") + std::string("timeBeginPeriod(") + std::to_string(period) + ")" +
                    (periods[period] > 1 ? " x" + std::to_string(periods[period]) : "");
        }
    }
    if (resolution_set) {
        text += (text.empty() ? "" : ", ") + std::string("NtSetTimerResolution(") + std::to_string(resolution_asked) +
                ") left set";
    }
    LeaveCriticalSection(&timer_lock);
    return text;
}

}  // namespace instruments
