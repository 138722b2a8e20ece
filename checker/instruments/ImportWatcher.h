// Windows only. Watches one loaded library through its own import table:
// every routine it imports, and every routine it finds with GetProcAddress or
// ntdll's LdrGetProcedureAddress (of any module, by name or ordinal: the way
// delay-loaded imports are found too), is reached through a small counting
// thunk, so a host learns how often the library called each one on a thread
// of its choice (and can tell what it calls while it should be quick), and
// every heap a Windows library can use is redirected to counting versions
// that can fail every allocation from the k-th on:
// - the malloc family (malloc, calloc, realloc, _recalloc, free,
//   _aligned_malloc, _aligned_realloc, _aligned_recalloc, _aligned_free,
//   _strdup, _wcsdup; _msize, _aligned_msize and _expand answered for the
//   page heap's blocks) of msvcrt.dll, of the universal C runtime
//   (ucrtbase.dll, api-ms-win-crt-heap-*) and of the msvcr*.dll runtimes, each
//   kept on its own runtime's heap;
// - HeapAlloc, HeapReAlloc, HeapFree, HeapDestroy, LocalAlloc, LocalReAlloc,
//   LocalFree, GlobalAlloc, GlobalReAlloc, GlobalFree (their Size, Lock,
//   Unlock, Handle and Flags answered for the page heap's blocks),
//   VirtualAlloc and VirtualFree of KERNEL32.dll, kernelbase.dll and the
//   api-ms-win-core-heap and -memory sets, and RtlAllocateHeap,
//   RtlReAllocateHeap, RtlFreeHeap of ntdll.dll.
// Only the library's calls are seen, not the host's: this is how a host finds
// out what a plug-in allocates, locks, waits for or writes, and makes it run
// out of memory, without touching its own heap.
//
// Loaded through LoadWatched, a library is watched from before its TLS
// callbacks and DllMain run, so that what it calls at load, in makeModule
// and in open counts too, and a copy of its import table that it takes holds
// thunks. Its import slots are then read-only: a slot the library writes
// back (with a routine it found by itself, say) holds the routine's thunk
// again right after the write, so that no call through it goes uncounted,
// and its own VirtualProtect of them keeps them so (OnFault serves the write;
// a vectored handler of its own calls it). Each watcher made looks at the
// table again too.
//
// One library at a time per process. The counters may be read from any
// thread; the constructor must not overlap calls into the library. The thunks
// stay in place for the life of the process, so a routine address the library
// copied while watched keeps working.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace instruments {

// What an imported routine does, as far as a real-time path is concerned.
enum class ImportKind : uint8_t {
    Other,
    Allocation,      // a heap, or virtual memory
    LockOrWait,      // critical sections, mutexes, WaitFor*, Sleep*
    FileOrConsole,   // files, consoles, standard streams, the debugger's output
    ThreadCreation,  // threads, thread pools, timers, processes
    LoaderLock,      // what takes the loader's lock: GetModuleHandle, GetProcAddress, LoadLibrary, ...
};

// The kind's name as a report gives it: "allocation", "lock or wait", ...
const char* ImportKindName(ImportKind kind);
// The kind of an imported routine, by its name.
ImportKind KindOfImport(const char* name);

struct ImportEntry {
    std::string library;  // as the import table names it, e.g. "KERNEL32.dll"
    std::string name;     // the routine's name, or "#N" for an import by ordinal
    ImportKind kind = ImportKind::Other;
    bool counts_heap = false;  // one of the heap routines above
};

class ImportWatcher {
public:
    // Loads the library at `path` (LoadLibraryA) with its imports watched
    // from before its initialisation runs (through the loader's notice of a
    // library mapped); `error` receives GetLastError() when it fails.
    // `watched`, unless null, is called once as soon as the imports are
    // watched (before the library's initialisation when the loader gives
    // notice, else after the load), on the loading thread.
    static HMODULE LoadWatched(const std::string& path, DWORD* error, void (*watched)() = nullptr);
    // Whether the last library LoadWatched loaded was watched from its load.
    static bool WatchedFromLoad();
    // Makes every call of the kernel's routine `name` (or, when `module` is
    // given, of the routine of that library, as "user32.dll") that a library
    // watched from now on makes reach `replacement`; `*original` (unless
    // null) receives the routine.
    // Called before the library loads, from one thread.
    static void Override(const char* name, void* replacement, void** original, const char* module = nullptr);

    // Watches `library`'s import table (again) and starts counting afresh:
    // counters, allocations and live blocks from zero, the calls of the
    // calling thread counted.
    explicit ImportWatcher(HMODULE library);
    // Ends any failing of allocations. The thunks stay; blocks still live
    // stay the library's.
    ~ImportWatcher();
    ImportWatcher(const ImportWatcher&) = delete;
    ImportWatcher& operator=(const ImportWatcher&) = delete;

    // Serves a write of a library to its import slots (the access violation,
    // then the single step after it); false for any other exception. For
    // the first vectored handler in line.
    static bool OnFault(EXCEPTION_POINTERS* pointers);

    // Whether it found any routine to watch at all.
    bool Installed() const { return Count() != 0; }
    // Whether the library imports any heap routine that this watcher counts:
    // if not, its allocations cannot be counted.
    bool CountsAllocations() const;
    // The heap routines found, by library: "msvcrt.dll (calloc, free, malloc)".
    std::string Heaps() const;

    // The routines watched, in the order they were first reached; entries
    // are only added (a lookup can add one at any time). Calls(i) is how
    // often the library called entry i since the last watcher was made, on
    // the thread whose calls are counted (the one that made the watcher, or
    // the one named to CountCallsOf). Reading allocates nothing.
    static size_t Count();
    static const ImportEntry& Entry(size_t i);
    static uint32_t Calls(size_t entry);
    static void CountCallsOf(DWORD thread);
    // QueryPerformanceCounter ticks that the watcher's own work took on the
    // thread whose calls are counted, since the process began: its
    // bookkeeping of blocks, the page heap's pages and its lookups, time a
    // host's figures of the library leave out.
    static uint64_t OwnTicks();

    // Allocation calls (every call that can hand out a block) since install.
    static size_t Allocations();
    // Allocation calls that were refused.
    static size_t Refused();
    // Blocks handed out and not yet freed, and their bytes.
    static size_t LiveBlocks();
    static size_t LiveBytes();

    // Every allocation call from the `k`-th on (counting from 0, from now)
    // fails; Recover() ends that.
    static void FailFrom(size_t k);
    static void Recover();
};

}  // namespace instruments
