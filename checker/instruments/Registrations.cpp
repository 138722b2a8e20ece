/*
 * Records what a library leaves registered with the process for a later call, by standing in for
 * the system routines that make and take back such registrations. Watch installs the wrappers;
 * they call the real routine and then add an entry to one shared list or mark entries there as
 * taken back. Live returns the entries still standing plus the TLS slots read from the process
 * itself, while KindAt and ArgumentBytesAt search the whole list by code address, taken-back
 * entries included. Work items run through trampolines that count them in and out, and BeginUnload
 * and EndUnload use that count to hold new items back while the library unloads. One lock guards
 * the list, and Watch must run before a wrapper can be reached, since the wrappers call through
 * pointers it hands to ImportWatcher.
 */
#include "Registrations.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ImportWatcher.h"

namespace instruments {

namespace registrations {

namespace {

// Ready before Watch: the resources of a process are taken without it too.
SRWLOCK lock = SRWLOCK_INIT;
// Holds the lock for a scope. An SRW lock cannot be taken twice by one thread, so code that holds
// this must not call Add, Remove, Forget or a watched routine: it would wait for itself.
struct Lock {
    Lock() { AcquireSRWLockExclusive(&lock); }
    ~Lock() { ReleaseSRWLockExclusive(&lock); }
};

// Compares the text and not the pointer, since Note accepts a kind string from its caller.
bool Is(const Registration& registration, const char* kind) { return std::strcmp(registration.kind, kind) == 0; }

// Every registration made since the watch began; `live` until taken back.
struct Made {
    Registration registration;
    bool live = true;
};
std::atomic<uintptr_t> sequence{0};  // ids of what has no handle of its own

// Every caller holds the lock while it uses the list, because a push_back may move the entries.
// Entries are never erased, only marked, so the list grows with each registration and keeps its
// order of making.
std::vector<Made>& All() {
    static std::vector<Made> all;
    return all;
}

// `callback` may be 0 for a registration without code of its own, such as an FLS slot without a
// callback; KindAt and ArgumentBytesAt never match address 0. `stack_bytes` is what a 32-bit
// stdcall callback pops: 4 for each argument.
void Add(const char* kind, uintptr_t id, uintptr_t owner, uintptr_t callback, int32_t stack_bytes) {
    Lock held;
    All().push_back({{kind, id, owner, callback, {}, stack_bytes}, true});
}

// Takes back the live registrations of `kind` that `match` names.
template <typename Match>
void Remove(const char* kind, Match match) {
    Lock held;
    for (Made& made : All()) {
        if (made.live && Is(made.registration, kind) && match(made.registration)) {
            // Marked and not erased: a call can still arrive at the code of something taken back,
            // and KindAt must be able to name it then. `match` runs under the lock, so it must not
            // take it.
            made.live = false;
        }
    }
}

// These strings are both the keys that Is compares and the nouns that reports print. Two kinds
// with the same text would be taken back together, and a new first letter may need a new case in
// WithArticle.
const char* const kAtexit = "atexit function";
const char* const kOnexit = "_onexit function";
const char* const kFls = "FLS slot";
const char* const kTls = "TLS slot";
const char* const kWindowTimer = "SetTimer timer";
const char* const kQueueTimer = "timer-queue timer";
const char* const kMultimediaTimer = "timeSetEvent timer";
const char* const kHook = "message hook";
const char* const kConsoleHandler = "console control handler";
const char* const kWork = "thread-pool work item";
const char* const kUnfinishedWork = "unfinished thread-pool work item";  // queued or running when the last close answered
const char* const kWait = "thread-pool wait";
const char* const kWindow = "window";

// The routines themselves.
using Atexit = int(__cdecl*)(void(__cdecl*)(void));
using Onexit = void*(__cdecl*)(void*);
using FlsAllocRoutine = DWORD(WINAPI*)(PFLS_CALLBACK_FUNCTION);
using FlsFreeRoutine = BOOL(WINAPI*)(DWORD);
using SetTimerRoutine = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
using KillTimerRoutine = BOOL(WINAPI*)(HWND, UINT_PTR);
using CreateQueueTimer = BOOL(WINAPI*)(PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, DWORD, DWORD, ULONG);
using DeleteQueueTimer = BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE);
using DeleteQueueEx = BOOL(WINAPI*)(HANDLE, HANDLE);
using DeleteQueue = BOOL(WINAPI*)(HANDLE);
using TimeSetEvent = UINT(WINAPI*)(UINT, UINT, void*, DWORD_PTR, UINT);
using TimeKillEvent = UINT(WINAPI*)(UINT);
using SetHook = HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD);
using Unhook = BOOL(WINAPI*)(HHOOK);
using SetCtrlHandler = BOOL(WINAPI*)(PHANDLER_ROUTINE, BOOL);
using QueueWork = BOOL(WINAPI*)(LPTHREAD_START_ROUTINE, PVOID, ULONG);
using SubmitCallback = BOOL(WINAPI*)(PTP_SIMPLE_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON);
using RegisterWait = BOOL(WINAPI*)(PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, ULONG, ULONG);
using UnregisterWaitRoutine = BOOL(WINAPI*)(HANDLE);
using UnregisterWaitExRoutine = BOOL(WINAPI*)(HANDLE, HANDLE);

// The wrappers call through these without a null check, so each one must be set by the time its
// wrapper can be called. Watch passes their addresses to ImportWatcher::Override.
Atexit real_atexit = nullptr;
Onexit real_onexit = nullptr;
FlsAllocRoutine real_fls_alloc = nullptr;
FlsFreeRoutine real_fls_free = nullptr;
SetTimerRoutine real_set_timer = nullptr;
KillTimerRoutine real_kill_timer = nullptr;
CreateQueueTimer real_create_queue_timer = nullptr;
DeleteQueueTimer real_delete_queue_timer = nullptr;
DeleteQueueEx real_delete_queue_ex = nullptr;
DeleteQueue real_delete_queue = nullptr;
TimeSetEvent real_time_set_event = nullptr;
TimeKillEvent real_time_kill_event = nullptr;
SetHook real_set_hook_a = nullptr;
SetHook real_set_hook_w = nullptr;
Unhook real_unhook = nullptr;
SetCtrlHandler real_set_ctrl_handler = nullptr;
QueueWork real_queue_work = nullptr;
SubmitCallback real_submit_callback = nullptr;
RegisterWait real_register_wait = nullptr;
UnregisterWaitRoutine real_unregister_wait = nullptr;
UnregisterWaitExRoutine real_unregister_wait_ex = nullptr;

uintptr_t Address(const void* routine) { return reinterpret_cast<uintptr_t>(routine); }

int __cdecl AtexitWatched(void(__cdecl* function)(void)) {
    const int result = real_atexit(function);
    // Zero is success for atexit, whereas _onexit answers null on failure. Neither routine has a
    // counterpart that takes a function back, so these entries stay live; a fresh number as id
    // keeps two registrations of one function apart.
    if (result == 0) {
        Add(kAtexit, ++sequence, 0, Address(reinterpret_cast<void*>(function)), 0);
    }
    return result;
}

void* __cdecl OnexitWatched(void* function) {
    void* result = real_onexit(function);
    if (result != nullptr) {
        Add(kOnexit, ++sequence, 0, Address(function), 0);
    }
    return result;
}

DWORD WINAPI FlsAllocWatched(PFLS_CALLBACK_FUNCTION callback) {
    const DWORD slot = real_fls_alloc(callback);
    if (slot != FLS_OUT_OF_INDEXES) {
        // The slot number is the id. Windows can hand out a freed number again, which is why
        // FlsFreeWatched marks the old entry: a reused slot then has one live entry, not two. The
        // callback takes one pointer, hence 4 bytes.
        Add(kFls, slot, 0, Address(reinterpret_cast<void*>(callback)), 4);
    }
    return slot;
}

BOOL WINAPI FlsFreeWatched(DWORD slot) {
    const BOOL freed = real_fls_free(slot);
    if (freed) {
        Remove(kFls, [&](const Registration& r) { return r.id == slot; });
    }
    return freed;
}

UINT_PTR WINAPI SetTimerWatched(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    const UINT_PTR timer = real_set_timer(window, id, elapse, procedure);
    if (timer != 0) {
        const uintptr_t owner = Address(window);
        // Setting a timer again with the same window and id replaces the old one, so its entry
        // goes first. Without this, two SetTimer calls and one KillTimer would still balance, but
        // Live would list the one timer twice in between. The owner is compared too, since two
        // windows may use the same id.
        Remove(kWindowTimer, [&](const Registration& r) { return r.id == timer && r.owner == owner; });
        Add(kWindowTimer, timer, owner, Address(reinterpret_cast<void*>(procedure)), 16);
    }
    return timer;
}

BOOL WINAPI KillTimerWatched(HWND window, UINT_PTR id) {
    const BOOL killed = real_kill_timer(window, id);
    if (killed) {
        Remove(kWindowTimer, [&](const Registration& r) { return r.id == id && r.owner == Address(window); });
    }
    return killed;
}

BOOL WINAPI CreateQueueTimerWatched(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback, PVOID parameter,
                                    DWORD due, DWORD period, ULONG flags) {
    const BOOL made = real_create_queue_timer(timer, queue, callback, parameter, due, period, flags);
    if (made && timer != nullptr) {
        // The handle is read only after success, as the real routine writes it. The queue is kept
        // as owner so that deleting the queue can take back all its timers at once. The callback
        // takes a pointer and a BOOLEAN, 8 bytes on the stack.
        Add(kQueueTimer, Address(*timer), Address(queue), Address(reinterpret_cast<void*>(callback)), 8);
    }
    return made;
}

BOOL WINAPI DeleteQueueTimerWatched(HANDLE queue, HANDLE timer, HANDLE event) {
    const BOOL deleted = real_delete_queue_timer(queue, timer, event);
    // Taken back even when it answers ERROR_IO_PENDING (still running once).
    if (deleted || GetLastError() == ERROR_IO_PENDING) {
        Remove(kQueueTimer, [&](const Registration& r) { return r.id == Address(timer); });
    }
    return deleted;
}

BOOL WINAPI DeleteQueueExWatched(HANDLE queue, HANDLE event) {
    const BOOL deleted = real_delete_queue_ex(queue, event);
    if (deleted) {
        // Deleting a queue deletes its timers with it, without a call for each, so they are found
        // here by their owner.
        Remove(kQueueTimer, [&](const Registration& r) { return r.owner == Address(queue); });
    }
    return deleted;
}

BOOL WINAPI DeleteQueueWatched(HANDLE queue) {
    const BOOL deleted = real_delete_queue(queue);
    if (deleted) {
        Remove(kQueueTimer, [&](const Registration& r) { return r.owner == Address(queue); });
    }
    return deleted;
}

UINT WINAPI TimeSetEventWatched(UINT delay, UINT resolution, void* callback, DWORD_PTR user, UINT flags) {
    const UINT id = real_time_set_event(delay, resolution, callback, user, flags);
    // A one-shot timer goes by itself once it has called.
    if (id != 0 && (flags & TIME_PERIODIC) != 0) {
        Add(kMultimediaTimer, id, 0, Address(callback), 20);
    }
    return id;
}

UINT WINAPI TimeKillEventWatched(UINT id) {
    const UINT result = real_time_kill_event(id);
    // Zero (TIMERR_NOERROR) means the timer was cancelled; an unknown id answers an error and
    // leaves the list alone.
    if (result == 0) {
        Remove(kMultimediaTimer, [&](const Registration& r) { return r.id == id; });
    }
    return result;
}

HHOOK WINAPI SetHookAWatched(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
    const HHOOK hook = real_set_hook_a(type, procedure, module, thread);
    if (hook != nullptr) {
        // The hook's handle is the id, which is what UnhookWindowsHookEx is given later. A hook
        // procedure takes a code, a WPARAM and an LPARAM: 12 bytes.
        Add(kHook, Address(hook), 0, Address(reinterpret_cast<void*>(procedure)), 12);
    }
    return hook;
}

HHOOK WINAPI SetHookWWatched(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
    const HHOOK hook = real_set_hook_w(type, procedure, module, thread);
    if (hook != nullptr) {
        Add(kHook, Address(hook), 0, Address(reinterpret_cast<void*>(procedure)), 12);
    }
    return hook;
}

BOOL WINAPI UnhookWatched(HHOOK hook) {
    const BOOL done = real_unhook(hook);
    if (done) {
        Remove(kHook, [&](const Registration& r) { return r.id == Address(hook); });
    }
    return done;
}

BOOL WINAPI SetCtrlHandlerWatched(PHANDLER_ROUTINE handler, BOOL add) {
    const BOOL done = real_set_ctrl_handler(handler, add);
    // A null handler registers no routine: it only switches whether the process ignores Ctrl+C.
    // The system keeps a handler as many times as it was added, so one added twice and removed
    // once must leave one live entry, and Remove, which marks every match, would not do here.
    if (done && handler != nullptr) {
        const uintptr_t routine = Address(reinterpret_cast<void*>(handler));
        if (add) {
            Add(kConsoleHandler, ++sequence, 0, routine, 4);
        } else {
            Lock held;  // one registration taken back per removal
            for (Made& made : All()) {
                if (made.live && Is(made.registration, kConsoleHandler) && made.registration.callback == routine) {
                    made.live = false;
                    break;
                }
            }
        }
    }
    return done;
}

// A work item of the library's, run through a trampoline of ours.
std::atomic<long> unloading{0};
std::atomic<uintptr_t> work_numbers{0};
// Carries the library's routine and context through the pool to a trampoline. Just one of
// `routine` and `simple` is set, according to the routine that queued it. `number` is the id of
// its entry in the list. The trampoline frees it, or Unqueued when the item was never queued.
struct Work {
    LPTHREAD_START_ROUTINE routine = nullptr;
    PTP_SIMPLE_CALLBACK simple = nullptr;
    void* context = nullptr;
    uintptr_t number = 0;
};

std::atomic<long> running{0};  // items past Started, not yet Finished

void Started(const Work&) {
    // The library is on its way out: this item is to run after it has gone.
    // (Counted first, looked second, as BeginUnload does the other way round.)
    for (;;) {
        // If this looked before it counted, BeginUnload could raise `unloading` and read `running`
        // as 0 between the two steps, and the library would go while this item enters its code. In
        // this order at least one side sees the other; it relies on the atomics' default
        // sequentially consistent ordering.
        ++running;
        if (unloading.load() == 0) {
            return;
        }
        // An item held back must not stay counted: BeginUnload would wait for it while it waits
        // for EndUnload, until the rounds there run out. After the wait the loop counts and looks
        // again, as another unload may have begun.
        --running;
        while (unloading.load() != 0) {
            Sleep(1);
        }
    }
}

// Matches kWork alone, so an entry that KeepUnfinishedWork has renamed stays live even when its
// item ends later.
void Forget(const Work& work) {
    Lock held;
    for (Made& made : All()) {
        if (made.live && Is(made.registration, kWork) && made.registration.id == work.number) {
            made.live = false;
        }
    }
}

// Called after the library's routine has returned, so an unload that sees the lower count no
// longer takes code away from under this item.
void Finished(const Work& work) {
    --running;
    Forget(work);
}

DWORD WINAPI WorkTrampoline(void* parameter) {
    auto* work = static_cast<Work*>(parameter);
    Started(*work);
    // The routine's address is called as it was given at queuing time. If the item was held back
    // in Started, the library may have been unloaded by now, and this call then goes to code that
    // is gone, which is the case the hold is there to bring out.
    const DWORD result = work->routine(work->context);
    Finished(*work);
    delete work;
    return result;
}

VOID CALLBACK SimpleTrampoline(PTP_CALLBACK_INSTANCE instance, void* parameter) {
    auto* work = static_cast<Work*>(parameter);
    Started(*work);
    work->simple(instance, work->context);
    Finished(*work);
    delete work;
}

Work* NewWork(LPTHREAD_START_ROUTINE routine, PTP_SIMPLE_CALLBACK simple, void* context) {
    auto* work = new Work{routine, simple, context, ++work_numbers};
    // Entered before the item is queued, since the pool may run and finish it before the queuing
    // routine returns. An entry added afterwards would come too late for Forget and stay live for
    // good.
    Add(kWork, work->number, 0,
        routine != nullptr ? Address(reinterpret_cast<void*>(routine)) : Address(reinterpret_cast<void*>(simple)),
        routine != nullptr ? 4 : 8);
    return work;
}

// Only for an item the system refused: no trampoline will run for it, so its entry and its memory
// are still the caller's to clear.
void Unqueued(Work* work) {
    Forget(*work);
    delete work;
}

BOOL WINAPI QueueWorkWatched(LPTHREAD_START_ROUTINE routine, PVOID context, ULONG flags) {
    Work* work = NewWork(routine, nullptr, context);
    const BOOL queued = real_queue_work(&WorkTrampoline, work, flags);
    if (!queued) {
        Unqueued(work);
    }
    return queued;
}

BOOL WINAPI SubmitCallbackWatched(PTP_SIMPLE_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment) {
    Work* work = NewWork(nullptr, callback, context);
    const BOOL submitted = real_submit_callback(&SimpleTrampoline, work, environment);
    if (!submitted) {
        Unqueued(work);
    }
    return submitted;
}

BOOL WINAPI RegisterWaitWatched(PHANDLE wait, HANDLE object, WAITORTIMERCALLBACK callback, PVOID context,
                                ULONG milliseconds, ULONG flags) {
    const BOOL made = real_register_wait(wait, object, callback, context, milliseconds, flags);
    if (made && wait != nullptr) {
        Add(kWait, Address(*wait), 0, Address(reinterpret_cast<void*>(callback)), 8);
    }
    return made;
}

BOOL WINAPI UnregisterWaitWatched(HANDLE wait) {
    const BOOL done = real_unregister_wait(wait);
    // FALSE with ERROR_IO_PENDING means that the wait is unregistered but a callback is still
    // running. The error is read straight after the real call, before anything else can change it.
    if (done || GetLastError() == ERROR_IO_PENDING) {
        Remove(kWait, [&](const Registration& r) { return r.id == Address(wait); });
    }
    return done;
}

BOOL WINAPI UnregisterWaitExWatched(HANDLE wait, HANDLE event) {
    const BOOL done = real_unregister_wait_ex(wait, event);
    if (done || GetLastError() == ERROR_IO_PENDING) {
        Remove(kWait, [&](const Registration& r) { return r.id == Address(wait); });
    }
    return done;
}

// `replacement` and `*original` share one deduced type, so a wrapper whose signature or calling
// convention differs from its pointer does not compile, although the casts below would accept it.
// Pairs of the same type, such as the A and W hook routines, can still be swapped unnoticed.
template <typename Routine>
void Override(const char* name, Routine replacement, Routine* original, const char* module = nullptr) {
    ImportWatcher::Override(name, reinterpret_cast<void*>(replacement), reinterpret_cast<void**>(original), module);
}

// Windows the library made, with their procedures and classes, as user32
// tells them once made.
using CreateWindowA = HWND(WINAPI*)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
using CreateWindowW = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
using DestroyWindowRoutine = BOOL(WINAPI*)(HWND);
CreateWindowA real_create_window_a = nullptr;
CreateWindowW real_create_window_w = nullptr;
DestroyWindowRoutine real_destroy_window = nullptr;

using GetWindowLongRoutine = LONG(WINAPI*)(HWND, int);
using IsWindowRoutine = BOOL(WINAPI*)(HWND);
using GetClassNameRoutine = int(WINAPI*)(HWND, LPSTR, int);
// Looks only in a user32 that is already loaded, so the checker does not bring it into the process
// itself. Callers must allow for null.
template <typename Routine>
Routine UserRoutine(const char* name) {
    HMODULE user = GetModuleHandleA("user32.dll");
    return user != nullptr ? reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(user, name))) : nullptr;
}

// Runs after creation has succeeded, so messages sent while the window was being made come before
// its entry. The lock is taken only for the final push, after the user32 lookups, so that no other
// thread waits on them.
void WindowMade(HWND window) {
    if (window == nullptr) {
        return;
    }
    const auto is_unicode = UserRoutine<IsWindowRoutine>("IsWindowUnicode");
    // The variant must match the window: asked across the ANSI and Unicode divide, GetWindowLong
    // may answer a handle for CallWindowProc in place of the procedure's address, and KindAt could
    // not match that to a code address.
    const auto get_long = UserRoutine<GetWindowLongRoutine>(is_unicode != nullptr && is_unicode(window) ? "GetWindowLongW"
                                                                                                        : "GetWindowLongA");
    const auto class_name = UserRoutine<GetClassNameRoutine>("GetClassNameA");
    Made made;
    made.registration.kind = kWindow;
    made.registration.id = Address(window);
    made.registration.callback = get_long != nullptr ? static_cast<uint32_t>(get_long(window, GWL_WNDPROC)) : 0;
    // Stays empty if the name cannot be read, and KindAt then leaves out the class. A name over
    // 127 characters is cut.
    char name[128] = "";
    if (class_name != nullptr) {
        class_name(window, name, sizeof name);
    }
    made.registration.detail = name;
    made.registration.stack_bytes = 16;
    Lock held;
    All().push_back(made);
}

HWND WINAPI CreateWindowAWatched(DWORD style_ex, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                                 int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
    const HWND window = real_create_window_a(style_ex, class_name, title, style, x, y, width, height, parent, menu,
                                             instance, parameter);
    WindowMade(window);
    return window;
}

HWND WINAPI CreateWindowWWatched(DWORD style_ex, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                                 int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
    const HWND window = real_create_window_w(style_ex, class_name, title, style, x, y, width, height, parent, menu,
                                             instance, parameter);
    WindowMade(window);
    return window;
}

BOOL WINAPI DestroyWindowWatched(HWND window) {
    const BOOL destroyed = real_destroy_window(window);
    if (destroyed) {
        Remove(kWindow, [&](const Registration& r) { return r.id == Address(window); });
    }
    return destroyed;
}

// The slots of TlsAlloc in use, from the process's bitmaps of them (64 in
// the first, 1024 in the expansion).
void TlsSlots(std::vector<Registration>* found) {
    // These offsets hold for a 32-bit process only: the TEB's pointer to the PEB, then the two
    // bitmaps within the PEB. A 64-bit build would read unrelated memory.
    const auto* teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
    const auto* peb = *reinterpret_cast<const unsigned char* const*>(teb + 0x30);
    const auto* bits = reinterpret_cast<const uint32_t*>(peb + 0x44);
    const auto* expansion = reinterpret_cast<const uint32_t*>(peb + 0x154);
    for (uint32_t slot = 0; slot < 64 + 1024; ++slot) {
        // Slot 100 lies in the expansion: (100 - 64) / 32 is word 1, and 100 % 32 is bit 4. The
        // bit needs no correction by 64, since 64 is a multiple of 32.
        const uint32_t word = slot < 64 ? bits[slot / 32] : expansion[(slot - 64) / 32];
        if ((word & (1u << (slot % 32))) != 0) {
            Registration registration;
            registration.kind = kTls;
            // The bitmap does not tell who took a slot, so slots of the host and the system are
            // listed as well, with no callback and `stack_bytes` left at -1.
            registration.id = slot;
            found->push_back(registration);
        }
    }
}

}  // namespace

// The names are the exports as a library imports them, each paired with its wrapper and the
// pointer the wrapper calls through. A routine that makes a registration needs its counterpart
// here too, or what the library takes back would still be reported as live.
void Watch() {
    Override("atexit", &AtexitWatched, &real_atexit, "msvcrt.dll");
    Override("_onexit", &OnexitWatched, &real_onexit, "msvcrt.dll");
    Override("FlsAlloc", &FlsAllocWatched, &real_fls_alloc);
    Override("FlsFree", &FlsFreeWatched, &real_fls_free);
    Override("SetTimer", &SetTimerWatched, &real_set_timer, "user32.dll");
    Override("KillTimer", &KillTimerWatched, &real_kill_timer, "user32.dll");
    Override("CreateTimerQueueTimer", &CreateQueueTimerWatched, &real_create_queue_timer);
    Override("DeleteTimerQueueTimer", &DeleteQueueTimerWatched, &real_delete_queue_timer);
    Override("DeleteTimerQueueEx", &DeleteQueueExWatched, &real_delete_queue_ex);
    Override("DeleteTimerQueue", &DeleteQueueWatched, &real_delete_queue);
    Override("timeSetEvent", &TimeSetEventWatched, &real_time_set_event, "winmm.dll");
    Override("timeKillEvent", &TimeKillEventWatched, &real_time_kill_event, "winmm.dll");
    Override("SetWindowsHookExA", &SetHookAWatched, &real_set_hook_a, "user32.dll");
    Override("SetWindowsHookExW", &SetHookWWatched, &real_set_hook_w, "user32.dll");
    Override("UnhookWindowsHookEx", &UnhookWatched, &real_unhook, "user32.dll");
    Override("SetConsoleCtrlHandler", &SetCtrlHandlerWatched, &real_set_ctrl_handler);
    Override("QueueUserWorkItem", &QueueWorkWatched, &real_queue_work);
    Override("TrySubmitThreadpoolCallback", &SubmitCallbackWatched, &real_submit_callback);
    Override("CreateWindowExA", &CreateWindowAWatched, &real_create_window_a, "user32.dll");
    Override("CreateWindowExW", &CreateWindowWWatched, &real_create_window_w, "user32.dll");
    Override("DestroyWindow", &DestroyWindowWatched, &real_destroy_window, "user32.dll");
    Override("RegisterWaitForSingleObject", &RegisterWaitWatched, &real_register_wait);
    Override("UnregisterWait", &UnregisterWaitWatched, &real_unregister_wait);
    Override("UnregisterWaitEx", &UnregisterWaitExWatched, &real_unregister_wait_ex);
}

std::vector<Registration> Live() {
    // A window its thread's end (or anyone's DestroyWindow) took is gone.
    const auto is_window = UserRoutine<IsWindowRoutine>("IsWindow");
    std::vector<Registration> live;
    {
        Lock held;
        for (Made& made : All()) {
            // Without user32 in the process no window can exist, so a missing IsWindow counts as
            // gone. Marking the entry also keeps a later window that is given the same handle from
            // reviving it.
            if (made.live && Is(made.registration, kWindow) &&
                (is_window == nullptr || !is_window(reinterpret_cast<HWND>(made.registration.id)))) {
                made.live = false;
            }
            if (made.live) {
                live.push_back(made.registration);
            }
        }
    }
    // Read afresh on each call and never kept in the list, so KindAt does not know these slots.
    TlsSlots(&live);
    return live;
}

void KeepUnfinishedWork() {
    // An item that is on its way out as close answers (it set the event
    // close waited for, and returns) is given a moment to go.
    auto unfinished = [] {
        Lock held;
        return std::any_of(All().begin(), All().end(),
                           [](const Made& made) { return made.live && Is(made.registration, kWork); });
    };
    // At most five sleeps of a millisecond, and none when no item is left. The lambda lets go of
    // the lock before each sleep; held across it, the lock would keep a finishing item from
    // getting through Forget.
    for (int waited = 0; waited < 5 && unfinished(); ++waited) {
        Sleep(1);
    }
    Lock held;
    for (Made& made : All()) {
        if (made.live && Is(made.registration, kWork)) {
            // The new kind is what makes the finding last: Forget no longer matches it, so Live
            // keeps returning the item even if it ends a moment later.
            made.registration.kind = kUnfinishedWork;
        }
    }
}

void BeginUnload() {
    // An item that counts itself after this line sees the raised count and backs out. Each call
    // needs its EndUnload, or the items held in Started sleep on and keep their pool threads.
    ++unloading;
    // An item running already finishes first (up to a second): the close
    // that left it has its finding, and the unload is the same in every run.
    for (int waited = 0; running.load() != 0 && waited < 1000; ++waited) {
        Sleep(1);
    }
}
void EndUnload() { --unloading; }

// Searches from the newest entry back, live or not: when an address was registered more than once,
// the latest registration names it. An unfinished item is reported under the plain work-item noun,
// and a slot or a timer by its callback, since the address is that of code.
std::string KindAt(uintptr_t address) {
    Lock held;
    for (auto made = All().rbegin(); made != All().rend(); ++made) {
        const Registration& r = made->registration;
        if (r.callback != address || address == 0) {
            continue;
        }
        if (Is(r, kWindow)) {
            return "a window procedure" + (r.detail.empty() ? std::string() : " (class '" + r.detail + "')");
        }
        if (Is(r, kFls)) {
            return "an FLS callback";
        }
        if (Is(r, kWindowTimer) || Is(r, kQueueTimer) || Is(r, kMultimediaTimer)) {
            return "the callback of " + WithArticle(r.kind);
        }
        if (Is(r, kUnfinishedWork)) {
            return WithArticle(kWork);
        }
        return WithArticle(r.kind) + (r.detail.empty() ? std::string() : " (" + r.detail + ")");
    }
    return "";
}

// Uses the newest entry for the address, as KindAt does. For a window procedure it gives 16 (four
// arguments of 4 bytes), for an atexit function 0. `bytes` means something only when the answer is
// true; with no match it is left as it was.
bool ArgumentBytesAt(uintptr_t address, uint32_t* bytes) {
    Lock held;
    for (auto made = All().rbegin(); made != All().rend(); ++made) {
        if (made->registration.callback == address && address != 0) {
            *bytes = static_cast<uint32_t>(made->registration.stack_bytes);
            return made->registration.stack_bytes >= 0;
        }
    }
    return false;
}

// Entered as not live, so KindAt and ArgumentBytesAt find it but Live never lists it. Only the
// pointer `kind` is stored, so the string must last as long as the list; `detail` is copied.
void Note(const char* kind, uintptr_t callback, const std::string& detail) {
    Lock held;
    All().push_back({{kind, callback, 0, callback, detail, 0}, false});  // a signal handler: cdecl
}

// Chosen by how the kind is spoken: 'F' is there for "an FLS slot" and '_' for "an _onexit
// function", while "TLS slot" and "SetTimer timer" take "a". Other capital vowels are not covered.
// `kind` must not be null.
std::string WithArticle(const char* kind) {
    const char first = kind[0];
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u' || first == 'F' ||
                       first == '_';
    return std::string(vowel ? "an " : "a ") + kind;
}

}  // namespace registrations

}  // namespace instruments
