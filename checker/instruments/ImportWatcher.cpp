#include "ImportWatcher.h"

#include "PageHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <cwchar>
#include <map>
#include <type_traits>
#include <utility>

namespace instruments {

namespace {

// ---------------------------------------------------------------------------
// What a routine is, by its name.

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool Among(const char* name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(name, n) == 0; });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// ---------------------------------------------------------------------------
// The watcher's own work on the thread whose calls are counted (its
// bookkeeping of blocks, the page heap's pages, its lookups), timed so that a
// host's figures of the library's time leave it out: a block of the page
// heap costs system calls that the library's heap would not.

volatile uint32_t counted_thread = 0;
std::atomic<uint64_t> own_ticks{0};
int own_depth = 0;  // touched by the counted thread only

struct OwnWork {
    OwnWork() : counted(GetCurrentThreadId() == counted_thread) {
        if (counted && own_depth++ == 0) {
            QueryPerformanceCounter(&start);
        }
    }
    ~OwnWork() {
        if (counted && --own_depth == 0) {
            LARGE_INTEGER stop;
            QueryPerformanceCounter(&stop);
            own_ticks += static_cast<uint64_t>(stop.QuadPart - start.QuadPart);
        }
    }
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;
    bool counted;
    LARGE_INTEGER start{};
};

// ---------------------------------------------------------------------------
// The blocks the library holds, so that a free of one we never handed out
// (the runtime's start-up allocations, the host's) is passed through without
// counting. `owner` is the heap of a HeapAlloc block, so that HeapDestroy
// forgets them all. A table of open addressing by the block's address (at
// most half full), so that neither a free of a block it never saw nor one of
// many live blocks costs a search of them all.

struct Block {
    void* memory;
    size_t size;
    void* owner;
};
constexpr size_t kMaxBlocks = 8192;
constexpr size_t kSlots = 2 * kMaxBlocks;  // a power of two
Block blocks[kSlots];
size_t live_blocks = 0;
size_t live_bytes = 0;
CRITICAL_SECTION blocks_lock;
std::atomic<bool> lock_ready{false};

std::atomic<size_t> allocations{0};
std::atomic<size_t> refused{0};
std::atomic<size_t> fail_from{SIZE_MAX};  // in units of `allocations`

struct Lock {
    Lock() { EnterCriticalSection(&blocks_lock); }
    ~Lock() { LeaveCriticalSection(&blocks_lock); }
};

size_t Home(const void* memory) {
    uint32_t x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    return x & (kSlots - 1);
}

// The slot holding `memory`, or kSlots. Under the lock.
size_t SlotOf(const void* memory) {
    for (size_t i = Home(memory);; i = (i + 1) & (kSlots - 1)) {
        if (blocks[i].memory == memory) {
            return i;
        }
        if (blocks[i].memory == nullptr) {
            return kSlots;
        }
    }
}

// Empties slot `hole`, moving later blocks of its run back so that every
// block stays reachable from its home. Under the lock.
void Erase(size_t hole) {
    live_bytes -= blocks[hole].size;
    --live_blocks;
    for (size_t next = (hole + 1) & (kSlots - 1); blocks[next].memory != nullptr; next = (next + 1) & (kSlots - 1)) {
        const size_t home = Home(blocks[next].memory);
        const bool stays = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (!stays) {
            blocks[hole] = blocks[next];
            hole = next;
        }
    }
    blocks[hole] = {nullptr, 0, nullptr};
}

void Remember(void* memory, size_t size, void* owner = nullptr) {
    if (memory == nullptr) {
        return;
    }
    const OwnWork own;
    Lock lock;
    const size_t found = SlotOf(memory);
    if (found != kSlots) {
        Erase(found);  // handed out again by a heap we did not see free it
    }
    if (live_blocks == kMaxBlocks) {
        return;
    }
    size_t i = Home(memory);
    while (blocks[i].memory != nullptr) {
        i = (i + 1) & (kSlots - 1);
    }
    blocks[i] = {memory, size, owner};
    ++live_blocks;
    live_bytes += size;
}

bool Forget(void* memory, size_t* size = nullptr) {
    if (memory == nullptr) {
        return false;
    }
    const OwnWork own;
    Lock lock;
    const size_t slot = SlotOf(memory);
    if (slot == kSlots) {
        return false;
    }
    if (size != nullptr) {
        *size = blocks[slot].size;
    }
    Erase(slot);
    return true;
}

void ForgetOwner(void* owner) {
    const OwnWork own;
    Lock lock;
    for (size_t i = 0; i < kSlots; ++i) {
        while (blocks[i].memory != nullptr && blocks[i].owner == owner) {
            Erase(i);  // a block of the run after it may move into slot i
        }
    }
}

// The page heap's work, as the watcher's own.
void* PagedAllocate(size_t size, size_t alignment, PageHeap::Routine routine, uintptr_t caller, void* owner = nullptr) {
    const OwnWork own;
    return PageHeap::Allocate(size, alignment, routine, caller, owner);
}
void PagedFree(void* memory, PageHeap::Routine routine, uintptr_t caller) {
    const OwnWork own;
    PageHeap::Free(memory, routine, caller);
}
void* PagedReallocate(void* memory, size_t size, size_t alignment, PageHeap::Routine routine, uintptr_t caller) {
    const OwnWork own;
    return PageHeap::Reallocate(memory, size, alignment, routine, caller);
}
size_t PagedSize(const void* memory, PageHeap::Routine routine, uintptr_t caller) {
    const OwnWork own;
    return PageHeap::Size(memory, routine, caller);
}

// Counts an allocation call; true when it is to be refused.
bool Refuse() {
    const size_t number = allocations++;
    if (number >= fail_from.load()) {
        ++refused;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The malloc family of one C runtime, on that runtime's own heap. Up to four
// runtimes in one library (msvcrt.dll beside ucrtbase.dll is already rare).

constexpr int kRuntimes = 4;
char runtime_names[kRuntimes][48];  // as the import table names each

// The return address into the library: the thunks jump to a replacement, so
// its own return address is the library's.
#define LUMO_CALLER() reinterpret_cast<uintptr_t>(__builtin_return_address(0))

template <int R>
struct Runtime {
    static inline void*(__cdecl* malloc_)(size_t) = nullptr;
    static inline void*(__cdecl* calloc_)(size_t, size_t) = nullptr;
    static inline void*(__cdecl* realloc_)(void*, size_t) = nullptr;
    static inline void(__cdecl* free_)(void*) = nullptr;
    static inline void*(__cdecl* aligned_malloc_)(size_t, size_t) = nullptr;
    static inline void*(__cdecl* aligned_realloc_)(void*, size_t, size_t) = nullptr;
    static inline void(__cdecl* aligned_free_)(void*) = nullptr;
    static inline char*(__cdecl* strdup_)(const char*) = nullptr;
    static inline wchar_t*(__cdecl* wcsdup_)(const wchar_t*) = nullptr;
    static inline size_t(__cdecl* aligned_msize_)(void*, size_t, size_t) = nullptr;
    static inline void*(__cdecl* aligned_recalloc_)(void*, size_t, size_t, size_t) = nullptr;
    static inline size_t(__cdecl* msize_)(void*) = nullptr;
    static inline void*(__cdecl* expand_)(void*, size_t) = nullptr;
    static inline void*(__cdecl* recalloc_)(void*, size_t, size_t) = nullptr;

    // While the page heap is on, blocks come from it (the real heap when it
    // is full); a block of it is freed, moved and measured there.
    static void* Paged(size_t size, size_t alignment, const char* routine, uintptr_t caller) {
        return PageHeap::On() ? PagedAllocate(size, alignment, {routine, runtime_names[R]}, caller) : nullptr;
    }
    static PageHeap::Routine Named(const char* routine) { return {routine, runtime_names[R]}; }

    static void* __cdecl Malloc(size_t size) {
        if (Refuse()) {
            return nullptr;
        }
        void* memory = Paged(size, 8, "malloc", LUMO_CALLER());
        memory = memory != nullptr ? memory : malloc_(size);
        Remember(memory, size);
        return memory;
    }
    static void* __cdecl Calloc(size_t count, size_t size) {
        if (Refuse()) {
            return nullptr;
        }
        void* memory = count != 0 && size > SIZE_MAX / count ? nullptr : Paged(count * size, 8, "calloc", LUMO_CALLER());
        memory = memory != nullptr ? memory : calloc_(count, size);
        Remember(memory, count * size);
        return memory;
    }
    static void __cdecl Free(void* memory) {
        Forget(memory);
        if (PageHeap::Owns(memory)) {
            return PagedFree(memory, Named("free"), LUMO_CALLER());
        }
        free_(memory);
    }
    static void* __cdecl Realloc(void* memory, size_t size) { return Moved(memory, size, "realloc", LUMO_CALLER()); }
    static void* Moved(void* memory, size_t size, const char* routine, uintptr_t caller) {
        const bool paged = PageHeap::Owns(memory) || (memory == nullptr && PageHeap::On());
        if (memory != nullptr && size == 0) {
            Forget(memory);
            if (paged) {
                PagedFree(memory, Named(routine), caller);
                return nullptr;
            }
            return realloc_(memory, 0);
        }
        if (Refuse()) {
            return nullptr;  // the old block stays the caller's
        }
        size_t old_size = 0;
        const bool ours = Forget(memory, &old_size);
        void* moved = paged ? PagedReallocate(memory, size, 8, Named(routine), caller) : nullptr;
        if (moved == nullptr && paged && memory != nullptr) {
            moved = OutOfPages(memory, size, malloc_(size), routine, caller);
        } else if (moved == nullptr) {
            moved = realloc_(memory, size);
        }
        if (moved != nullptr) {
            if (ours || memory == nullptr) {
                Remember(moved, size);
            }
        } else if (ours) {
            Remember(memory, old_size);  // still there, still live
        }
        return moved;
    }
    // A block of the page heap moved to the real heap's `block` when the
    // page heap is full: its bytes copied, the old one freed; null (the old
    // one kept) when the real heap is full too.
    static void* OutOfPages(void* memory, size_t size, void* block, const char* routine, uintptr_t caller) {
        if (block != nullptr) {
            std::memcpy(block, memory, std::min(size, PagedSize(memory, Named(routine), caller)));
            PagedFree(memory, Named(routine), caller);
        }
        return block;
    }
    static void* __cdecl AlignedMalloc(size_t size, size_t alignment) {
        if (Refuse()) {
            return nullptr;
        }
        void* memory = Paged(size, alignment, "_aligned_malloc", LUMO_CALLER());
        memory = memory != nullptr ? memory : aligned_malloc_(size, alignment);
        Remember(memory, size);
        return memory;
    }
    static void* __cdecl AlignedRealloc(void* memory, size_t size, size_t alignment) {
        return AlignedMoved(memory, size, alignment, LUMO_CALLER());
    }
    static void* AlignedMoved(void* memory, size_t size, size_t alignment, uintptr_t caller) {
        const bool paged = PageHeap::Owns(memory) || (memory == nullptr && PageHeap::On());
        if (memory != nullptr && size == 0) {
            Forget(memory);
            if (paged) {
                PagedFree(memory, Named("_aligned_realloc"), caller);
                return nullptr;
            }
            return aligned_realloc_(memory, 0, alignment);
        }
        if (Refuse()) {
            return nullptr;
        }
        size_t old_size = 0;
        const bool ours = Forget(memory, &old_size);
        void* moved =
            paged ? PagedReallocate(memory, size, alignment, Named("_aligned_realloc"), caller) : nullptr;
        if (moved == nullptr && paged && memory != nullptr) {
            moved = OutOfPages(memory, size, aligned_malloc_(size, alignment), "_aligned_realloc", caller);
        } else if (moved == nullptr) {
            moved = aligned_realloc_(memory, size, alignment);
        }
        if (moved != nullptr) {
            if (ours || memory == nullptr) {
                Remember(moved, size);
            }
        } else if (ours) {
            Remember(memory, old_size);
        }
        return moved;
    }
    static void __cdecl AlignedFree(void* memory) {
        Forget(memory);
        if (PageHeap::Owns(memory)) {
            return PagedFree(memory, Named("_aligned_free"), LUMO_CALLER());
        }
        aligned_free_(memory);
    }
    static size_t __cdecl AlignedMsize(void* memory, size_t alignment, size_t offset) {
        return PageHeap::Owns(memory) ? PagedSize(memory, Named("_aligned_msize"), LUMO_CALLER())
                                      : aligned_msize_(memory, alignment, offset);
    }
    static void* __cdecl AlignedRecalloc(void* memory, size_t count, size_t size, size_t alignment) {
        if (!PageHeap::Owns(memory) && !(memory == nullptr && PageHeap::On())) {
            return aligned_recalloc_(memory, count, size, alignment);
        }
        if (count != 0 && size > SIZE_MAX / count) {
            return nullptr;
        }
        const size_t old_size = memory != nullptr ? PagedSize(memory, Named("_aligned_recalloc"), LUMO_CALLER()) : 0;
        auto* moved = static_cast<unsigned char*>(AlignedMoved(memory, count * size, alignment, LUMO_CALLER()));
        if (moved != nullptr && count * size > old_size) {
            std::memset(moved + old_size, 0, count * size - old_size);
        }
        return moved;
    }
    static size_t __cdecl Msize(void* memory) {
        return PageHeap::Owns(memory) ? PagedSize(memory, Named("_msize"), LUMO_CALLER()) : msize_(memory);
    }
    // A block of the page heap cannot grow or shrink in place.
    static void* __cdecl Expand(void* memory, size_t size) {
        if (PageHeap::Owns(memory)) {
            return PagedSize(memory, Named("_expand"), LUMO_CALLER()) == size ? memory : nullptr;
        }
        return expand_(memory, size);
    }
    static void* __cdecl Recalloc(void* memory, size_t count, size_t size) {
        if (!PageHeap::Owns(memory) && !(memory == nullptr && PageHeap::On())) {
            return recalloc_(memory, count, size);
        }
        if (count != 0 && size > SIZE_MAX / count) {
            return nullptr;
        }
        const size_t old_size = memory != nullptr ? PagedSize(memory, Named("_recalloc"), LUMO_CALLER()) : 0;
        auto* moved = static_cast<unsigned char*>(Moved(memory, count * size, "_recalloc", LUMO_CALLER()));
        if (moved != nullptr && count * size > old_size) {
            std::memset(moved + old_size, 0, count * size - old_size);
        }
        return moved;
    }
    static char* __cdecl Strdup(const char* text) {
        if (Refuse()) {
            return nullptr;
        }
        auto* copy = static_cast<char*>(Paged(std::strlen(text) + 1, 1, "_strdup", LUMO_CALLER()));
        copy = copy != nullptr ? std::strcpy(copy, text) : strdup_(text);
        Remember(copy, copy != nullptr ? std::strlen(copy) + 1 : 0);
        return copy;
    }

    static wchar_t* __cdecl Wcsdup(const wchar_t* text) {
        if (Refuse()) {
            return nullptr;
        }
        const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        auto* copy = static_cast<wchar_t*>(Paged(bytes, alignof(wchar_t), "_wcsdup", LUMO_CALLER()));
        copy = copy != nullptr ? static_cast<wchar_t*>(std::memcpy(copy, text, bytes)) : wcsdup_(text);
        Remember(copy, copy != nullptr ? bytes : 0);
        return copy;
    }

    // The replacement for `name` of this runtime, calling `original` (what
    // the import table held); null if `name` is none of the family.
    static void* Replace(const char* name, void* original) {
        auto take = [&](auto& routine) {
            routine = reinterpret_cast<std::remove_reference_t<decltype(routine)>>(original);
            return true;
        };
        if (std::strcmp(name, "malloc") == 0 && take(malloc_)) return reinterpret_cast<void*>(&Malloc);
        if (std::strcmp(name, "calloc") == 0 && take(calloc_)) return reinterpret_cast<void*>(&Calloc);
        if (std::strcmp(name, "realloc") == 0 && take(realloc_)) return reinterpret_cast<void*>(&Realloc);
        if (std::strcmp(name, "free") == 0 && take(free_)) return reinterpret_cast<void*>(&Free);
        if (std::strcmp(name, "_aligned_malloc") == 0 && take(aligned_malloc_)) return reinterpret_cast<void*>(&AlignedMalloc);
        if (std::strcmp(name, "_aligned_realloc") == 0 && take(aligned_realloc_))
            return reinterpret_cast<void*>(&AlignedRealloc);
        if (std::strcmp(name, "_aligned_free") == 0 && take(aligned_free_)) return reinterpret_cast<void*>(&AlignedFree);
        if ((std::strcmp(name, "_strdup") == 0 || std::strcmp(name, "strdup") == 0) && take(strdup_))
            return reinterpret_cast<void*>(&Strdup);
        if ((std::strcmp(name, "_wcsdup") == 0 || std::strcmp(name, "wcsdup") == 0) && take(wcsdup_))
            return reinterpret_cast<void*>(&Wcsdup);
        if (std::strcmp(name, "_aligned_msize") == 0 && take(aligned_msize_))
            return reinterpret_cast<void*>(&AlignedMsize);
        if (std::strcmp(name, "_aligned_recalloc") == 0 && take(aligned_recalloc_))
            return reinterpret_cast<void*>(&AlignedRecalloc);
        if (std::strcmp(name, "_msize") == 0 && take(msize_)) return reinterpret_cast<void*>(&Msize);
        if (std::strcmp(name, "_expand") == 0 && take(expand_)) return reinterpret_cast<void*>(&Expand);
        if (std::strcmp(name, "_recalloc") == 0 && take(recalloc_)) return reinterpret_cast<void*>(&Recalloc);
        return nullptr;
    }
};

template <int... R>
void* ReplaceInRuntime(int runtime, const char* name, void* original, std::integer_sequence<int, R...>) {
    void* found = nullptr;
    ((runtime == R ? (found = Runtime<R>::Replace(name, original)) : nullptr), ...);
    return found;
}

// ---------------------------------------------------------------------------
// The heaps of Windows itself. One original per routine: KERNEL32's and
// kernelbase's HeapAlloc are the same heap.

// LocalAlloc and GlobalAlloc, with their ReAlloc and Free: one family each,
// of the same signatures (HLOCAL and HGLOBAL are both handles).
enum { LOCAL_HEAP, GLOBAL_HEAP };

template <int Family>
struct HandleHeap {
    static inline HANDLE(WINAPI* alloc)(UINT, SIZE_T) = nullptr;
    static inline HANDLE(WINAPI* realloc)(HANDLE, SIZE_T, UINT) = nullptr;
    static inline HANDLE(WINAPI* free)(HANDLE) = nullptr;
    static inline SIZE_T(WINAPI* size_of)(HANDLE) = nullptr;
    static inline LPVOID(WINAPI* lock)(HANDLE) = nullptr;
    static inline BOOL(WINAPI* unlock)(HANDLE) = nullptr;
    static inline HANDLE(WINAPI* handle)(LPCVOID) = nullptr;
    static inline UINT(WINAPI* flags_of)(HANDLE) = nullptr;
    static PageHeap::Routine Named(const char* local, const char* global) {
        return {Family == LOCAL_HEAP ? local : global, "KERNEL32.dll"};
    }

    // Blocks come from the page heap while it is on, fixed and moveable
    // alike: a moveable one's handle is its address, which Lock answers, so
    // that an overrun of a locked block faults where it happens too.
    static HANDLE WINAPI AllocCounted(UINT flags, SIZE_T size) {
        if (Refuse()) {
            return nullptr;
        }
        HANDLE memory =
            PageHeap::On() ? PagedAllocate(size, 8, Named("LocalAlloc", "GlobalAlloc"), LUMO_CALLER()) : nullptr;
        memory = memory != nullptr ? memory : alloc(flags, size);
        Remember(memory, size);
        return memory;
    }
    static HANDLE WINAPI ReAllocCounted(HANDLE memory, SIZE_T size, UINT flags) {
        if (PageHeap::Owns(memory) && (flags & LMEM_MODIFY) != 0) {
            return memory;
        }
        if (Refuse()) {
            return nullptr;
        }
        HANDLE moved = PageHeap::Owns(memory)
                           ? PagedReallocate(memory, size, 8, Named("LocalReAlloc", "GlobalReAlloc"), LUMO_CALLER())
                           : realloc(memory, size, flags);
        if (moved != nullptr && Forget(memory)) {
            Remember(moved, size);
        }
        return moved;
    }
    static HANDLE WINAPI FreeCounted(HANDLE memory) {
        Forget(memory);
        if (PageHeap::Owns(memory)) {
            PagedFree(memory, Named("LocalFree", "GlobalFree"), LUMO_CALLER());
            return nullptr;
        }
        return free(memory);
    }
    static SIZE_T WINAPI SizeOf(HANDLE memory) {
        return PageHeap::Owns(memory) ? PagedSize(memory, Named("LocalSize", "GlobalSize"), LUMO_CALLER())
                                      : size_of(memory);
    }
    // A block of the page heap is never moved while it lives: locked, it is
    // where its handle says; its lock count reads 0.
    static LPVOID WINAPI Lock(HANDLE memory) {
        if (PageHeap::Owns(memory)) {
            PagedSize(memory, Named("LocalLock", "GlobalLock"), LUMO_CALLER());  // a live block, or misuse
            return memory;
        }
        return lock(memory);
    }
    static BOOL WINAPI Unlock(HANDLE memory) {
        if (PageHeap::Owns(memory)) {
            PagedSize(memory, Named("LocalUnlock", "GlobalUnlock"), LUMO_CALLER());
            SetLastError(NO_ERROR);
            return FALSE;
        }
        return unlock(memory);
    }
    static HANDLE WINAPI HandleOf(LPCVOID memory) {
        return PageHeap::Owns(memory) ? const_cast<LPVOID>(memory) : handle(memory);
    }
    static UINT WINAPI FlagsOf(HANDLE memory) {
        if (PageHeap::Owns(memory)) {
            PagedSize(memory, Named("LocalFlags", "GlobalFlags"), LUMO_CALLER());
            return 0;
        }
        return flags_of(memory);
    }
};

struct Kernel {
    static inline LPVOID(WINAPI* heap_alloc)(HANDLE, DWORD, SIZE_T) = nullptr;
    static inline LPVOID(WINAPI* heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
    static inline BOOL(WINAPI* heap_free)(HANDLE, DWORD, LPVOID) = nullptr;
    static inline BOOL(WINAPI* heap_destroy)(HANDLE) = nullptr;
    static inline LPVOID(WINAPI* virtual_alloc)(LPVOID, SIZE_T, DWORD, DWORD) = nullptr;
    static inline BOOL(WINAPI* virtual_free)(LPVOID, SIZE_T, DWORD) = nullptr;
    static inline PVOID(WINAPI* rtl_alloc)(PVOID, ULONG, SIZE_T) = nullptr;
    static inline PVOID(WINAPI* rtl_realloc)(PVOID, ULONG, PVOID, SIZE_T) = nullptr;
    static inline BOOLEAN(WINAPI* rtl_free)(PVOID, ULONG, PVOID) = nullptr;
    static inline SIZE_T(WINAPI* heap_size)(HANDLE, DWORD, LPCVOID) = nullptr;

    // Blocks of any heap come from the page heap while it is on; a block of
    // it cannot grow in place.
    static void* Paged(HANDLE heap, SIZE_T size, PageHeap::Routine routine, uintptr_t caller) {
        return PageHeap::On() ? PagedAllocate(size, 8, routine, caller, heap) : nullptr;
    }
    static void* Moved(DWORD flags, void* memory, SIZE_T size, PageHeap::Routine routine, uintptr_t caller) {
        return (flags & HEAP_REALLOC_IN_PLACE_ONLY) != 0 ? nullptr : PagedReallocate(memory, size, 8, routine, caller);
    }

    static LPVOID WINAPI HeapAllocCounted(HANDLE heap, DWORD flags, SIZE_T size) {
        if (Refuse()) {
            return nullptr;
        }
        LPVOID memory = Paged(heap, size, {"HeapAlloc", "KERNEL32.dll"}, LUMO_CALLER());
        memory = memory != nullptr ? memory : heap_alloc(heap, flags, size);
        Remember(memory, size, heap);
        return memory;
    }
    static LPVOID WINAPI HeapReAllocCounted(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size) {
        if (Refuse()) {
            return nullptr;
        }
        LPVOID moved = PageHeap::Owns(memory)
                           ? Moved(flags, memory, size, {"HeapReAlloc", "KERNEL32.dll"}, LUMO_CALLER())
                           : heap_realloc(heap, flags, memory, size);
        if (moved != nullptr && Forget(memory)) {
            Remember(moved, size, heap);
        }
        return moved;
    }
    static BOOL WINAPI HeapFreeCounted(HANDLE heap, DWORD flags, LPVOID memory) {
        Forget(memory);
        if (PageHeap::Owns(memory)) {
            PagedFree(memory, {"HeapFree", "KERNEL32.dll"}, LUMO_CALLER());
            return TRUE;
        }
        return heap_free(heap, flags, memory);
    }
    static SIZE_T WINAPI HeapSizeOf(HANDLE heap, DWORD flags, LPCVOID memory) {
        return PageHeap::Owns(memory) ? PagedSize(memory, {"HeapSize", "KERNEL32.dll"}, LUMO_CALLER())
                                      : heap_size(heap, flags, memory);
    }
    static BOOL WINAPI HeapDestroyCounted(HANDLE heap) {
        ForgetOwner(heap);
        {
            const OwnWork own;
            PageHeap::FreeOwner(heap, LUMO_CALLER());
        }
        return heap_destroy(heap);
    }
    // A new region is a block; committing pages of a region already reserved
    // is an allocation call, but no block of its own.
    static LPVOID WINAPI VirtualAllocCounted(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
        if (Refuse()) {
            return nullptr;
        }
        LPVOID memory = virtual_alloc(address, size, type, protection);
        if (address == nullptr) {
            Remember(memory, size);
        }
        return memory;
    }
    static BOOL WINAPI VirtualFreeCounted(LPVOID address, SIZE_T size, DWORD type) {
        if ((type & MEM_RELEASE) != 0) {
            Forget(address);
        }
        return virtual_free(address, size, type);
    }
    static PVOID WINAPI RtlAllocateHeapCounted(PVOID heap, ULONG flags, SIZE_T size) {
        if (Refuse()) {
            return nullptr;
        }
        PVOID memory = Paged(heap, size, {"RtlAllocateHeap", "ntdll.dll"}, LUMO_CALLER());
        memory = memory != nullptr ? memory : rtl_alloc(heap, flags, size);
        Remember(memory, size, heap);
        return memory;
    }
    static PVOID WINAPI RtlReAllocateHeapCounted(PVOID heap, ULONG flags, PVOID memory, SIZE_T size) {
        if (Refuse()) {
            return nullptr;
        }
        PVOID moved = PageHeap::Owns(memory)
                          ? Moved(flags, memory, size, {"RtlReAllocateHeap", "ntdll.dll"}, LUMO_CALLER())
                          : rtl_realloc(heap, flags, memory, size);
        if (moved != nullptr && Forget(memory)) {
            Remember(moved, size, heap);
        }
        return moved;
    }
    static BOOLEAN WINAPI RtlFreeHeapCounted(PVOID heap, ULONG flags, PVOID memory) {
        Forget(memory);
        if (PageHeap::Owns(memory)) {
            PagedFree(memory, {"RtlFreeHeap", "ntdll.dll"}, LUMO_CALLER());
            return TRUE;
        }
        return rtl_free(heap, flags, memory);
    }

    // The replacement for `name`, calling `original` (what the import table
    // held: KERNEL32's HeapAlloc is ntdll's RtlAllocateHeap); null if `name`
    // is none of these.
    static void* Replace(const char* name, void* original) {
        auto take = [&](auto& routine) {
            if (routine == nullptr) {
                routine = reinterpret_cast<std::remove_reference_t<decltype(routine)>>(original);
            }
            return true;
        };
#define LUMO_KERNEL_ROUTINE(NAME, ORIGINAL, REPLACEMENT) \
    if (std::strcmp(name, NAME) == 0) return take(ORIGINAL) ? reinterpret_cast<void*>(&REPLACEMENT) : nullptr
        LUMO_KERNEL_ROUTINE("HeapAlloc", heap_alloc, HeapAllocCounted);
        LUMO_KERNEL_ROUTINE("HeapReAlloc", heap_realloc, HeapReAllocCounted);
        LUMO_KERNEL_ROUTINE("HeapFree", heap_free, HeapFreeCounted);
        LUMO_KERNEL_ROUTINE("HeapDestroy", heap_destroy, HeapDestroyCounted);
        LUMO_KERNEL_ROUTINE("HeapSize", heap_size, HeapSizeOf);
        LUMO_KERNEL_ROUTINE("LocalSize", HandleHeap<LOCAL_HEAP>::size_of, HandleHeap<LOCAL_HEAP>::SizeOf);
        LUMO_KERNEL_ROUTINE("GlobalSize", HandleHeap<GLOBAL_HEAP>::size_of, HandleHeap<GLOBAL_HEAP>::SizeOf);
        LUMO_KERNEL_ROUTINE("LocalAlloc", HandleHeap<LOCAL_HEAP>::alloc, HandleHeap<LOCAL_HEAP>::AllocCounted);
        LUMO_KERNEL_ROUTINE("LocalReAlloc", HandleHeap<LOCAL_HEAP>::realloc, HandleHeap<LOCAL_HEAP>::ReAllocCounted);
        LUMO_KERNEL_ROUTINE("LocalFree", HandleHeap<LOCAL_HEAP>::free, HandleHeap<LOCAL_HEAP>::FreeCounted);
        LUMO_KERNEL_ROUTINE("GlobalAlloc", HandleHeap<GLOBAL_HEAP>::alloc, HandleHeap<GLOBAL_HEAP>::AllocCounted);
        LUMO_KERNEL_ROUTINE("GlobalReAlloc", HandleHeap<GLOBAL_HEAP>::realloc,
                            HandleHeap<GLOBAL_HEAP>::ReAllocCounted);
        LUMO_KERNEL_ROUTINE("GlobalFree", HandleHeap<GLOBAL_HEAP>::free, HandleHeap<GLOBAL_HEAP>::FreeCounted);
        LUMO_KERNEL_ROUTINE("LocalLock", HandleHeap<LOCAL_HEAP>::lock, HandleHeap<LOCAL_HEAP>::Lock);
        LUMO_KERNEL_ROUTINE("GlobalLock", HandleHeap<GLOBAL_HEAP>::lock, HandleHeap<GLOBAL_HEAP>::Lock);
        LUMO_KERNEL_ROUTINE("LocalUnlock", HandleHeap<LOCAL_HEAP>::unlock, HandleHeap<LOCAL_HEAP>::Unlock);
        LUMO_KERNEL_ROUTINE("GlobalUnlock", HandleHeap<GLOBAL_HEAP>::unlock, HandleHeap<GLOBAL_HEAP>::Unlock);
        LUMO_KERNEL_ROUTINE("LocalHandle", HandleHeap<LOCAL_HEAP>::handle, HandleHeap<LOCAL_HEAP>::HandleOf);
        LUMO_KERNEL_ROUTINE("GlobalHandle", HandleHeap<GLOBAL_HEAP>::handle, HandleHeap<GLOBAL_HEAP>::HandleOf);
        LUMO_KERNEL_ROUTINE("LocalFlags", HandleHeap<LOCAL_HEAP>::flags_of, HandleHeap<LOCAL_HEAP>::FlagsOf);
        LUMO_KERNEL_ROUTINE("GlobalFlags", HandleHeap<GLOBAL_HEAP>::flags_of, HandleHeap<GLOBAL_HEAP>::FlagsOf);
        LUMO_KERNEL_ROUTINE("VirtualAlloc", virtual_alloc, VirtualAllocCounted);
        LUMO_KERNEL_ROUTINE("VirtualFree", virtual_free, VirtualFreeCounted);
        LUMO_KERNEL_ROUTINE("RtlAllocateHeap", rtl_alloc, RtlAllocateHeapCounted);
        LUMO_KERNEL_ROUTINE("RtlReAllocateHeap", rtl_realloc, RtlReAllocateHeapCounted);
        LUMO_KERNEL_ROUTINE("RtlFreeHeap", rtl_free, RtlFreeHeapCounted);
#undef LUMO_KERNEL_ROUTINE
        return nullptr;
    }
};

// Heap routines that hand out no block: sizes, locks, handles and flags.
bool IsHeapQuery(const char* name) {
    return Among(name, {"_msize", "_aligned_msize", "HeapSize", "LocalSize", "GlobalSize", "LocalLock", "GlobalLock",
                        "LocalUnlock", "GlobalUnlock", "LocalHandle", "GlobalHandle", "LocalFlags", "GlobalFlags"});
}

bool IsRuntimeLibrary(const std::string& library) {
    return StartsWith(library.c_str(), "msvcr") || StartsWith(library.c_str(), "ucrtbase") ||
           StartsWith(library.c_str(), "api-ms-win-crt-") || library == "crtdll.dll";
}

bool IsKernelLibrary(const std::string& library) {
    return library == "kernel32.dll" || library == "kernelbase.dll" || library == "ntdll.dll" ||
           StartsWith(library.c_str(), "api-ms-win-core-heap-") || StartsWith(library.c_str(), "api-ms-win-core-memory-");
}

// ---------------------------------------------------------------------------
// The counting thunks: per entry, when the calling thread is the one whose
// calls are counted (its id, at fs:[0x24] in its thread block, equals
// `counted_thread`), `lock inc dword [counter]`; then `jmp [target]`, where
// the target is the original routine or its counting replacement. Registers
// and the stack are as the library left them when the target runs.
//
// One table for the process: an entry per routine the library reached, by
// its import table or by GetProcAddress, found again by its original address
// (a routine imported and also looked up, or a library loaded afresh, keeps
// its entry). Entries are only added, under `table_lock`; readers read up to
// `table_size`.

constexpr size_t kMaxEntries = 4096;
constexpr size_t kThunkSize = 32;
volatile uint32_t counters[kMaxEntries];
void* targets[kMaxEntries];
void* originals[kMaxEntries];
ImportEntry table[kMaxEntries];
std::atomic<size_t> table_size{0};
unsigned char* thunks = nullptr;
CRITICAL_SECTION table_lock;
CRITICAL_SECTION guard_lock;  // the guarded import slots (below)
HMODULE runtimes[kRuntimes] = {};

struct TableLock {
    TableLock() { EnterCriticalSection(&table_lock); }
    ~TableLock() { LeaveCriticalSection(&table_lock); }
};

// Ready before main, so that a library's start-up code finds them.
struct Locks {
    Locks() {
        InitializeCriticalSection(&blocks_lock);
        InitializeCriticalSection(&table_lock);
        InitializeCriticalSection(&guard_lock);
        lock_ready = true;
    }
} locks;

unsigned char* Thunk(size_t entry) {
    if (thunks == nullptr) {
        thunks = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kMaxEntries * kThunkSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    }
    if (thunks == nullptr) {
        return nullptr;
    }
    unsigned char* thunk = thunks + entry * kThunkSize;
    const auto thread = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counted_thread));
    const auto counter = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counters[entry]));
    const auto target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&targets[entry]));
    const unsigned char code[kThunkSize] = {
        0x50,                                // push eax
        0x64, 0xA1, 0x24, 0x00, 0x00, 0x00,  // mov eax, fs:[0x24]
        0x3B, 0x05, 0, 0, 0, 0,              // cmp eax, [counted_thread]
        0x58,                                // pop eax (the flags stay)
        0x75, 0x07,                          // jne over the count
        0xF0, 0xFF, 0x05, 0, 0, 0, 0,        // lock inc dword [counter]
        0xFF, 0x25, 0, 0, 0, 0,              // jmp [target]
        0xCC, 0xCC, 0xCC};
    std::memcpy(thunk, code, sizeof code);
    std::memcpy(thunk + 9, &thread, 4);
    std::memcpy(thunk + 19, &counter, 4);
    std::memcpy(thunk + 25, &target, 4);
    FlushInstructionCache(GetCurrentProcess(), thunk, kThunkSize);
    return thunk;
}

bool IsThunk(const void* address) {
    const auto* at = static_cast<const unsigned char*>(address);
    return thunks != nullptr && at >= thunks && at < thunks + kMaxEntries * kThunkSize;
}

bool IsCode(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT) {
        return false;
    }
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & executable) != 0;
}

void Write(void** slot, void* value) {
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// Routines whose replacement a user of the watcher installed (Override).
struct Overridden {
    std::string name;
    void* replacement;
    void** original;
    std::string module;  // lower case; "" for the kernel's libraries
};
std::vector<Overridden>& Overrides() {
    static std::vector<Overridden> overrides;
    return overrides;
}

void* Watch(const std::string& library, const std::string& name, void* original);

// GetProcAddress and ntdll's LdrGetProcedureAddress as the library sees
// them: what they find is reached through a thunk of its own.
FARPROC(WINAPI* get_proc_address)(HMODULE, LPCSTR) = nullptr;
LONG(WINAPI* ldr_get_procedure_address)(HMODULE, const void*, ULONG, void**) = nullptr;

std::string ModuleName(HMODULE module) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    std::string name(path, length);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string RoutineName(LPCSTR name) {
    if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) {
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    }
    return name;
}

FARPROC WINAPI GetProcAddressWatched(HMODULE module, LPCSTR name) {
    FARPROC found = get_proc_address(module, name);
    if (found == nullptr || !IsCode(reinterpret_cast<void*>(found))) {
        return found;
    }
    const OwnWork own;
    void* thunk = Watch(ModuleName(module), RoutineName(name), reinterpret_cast<void*>(found));
    return thunk != nullptr ? reinterpret_cast<FARPROC>(thunk) : found;
}

struct AnsiName {  // ANSI_STRING
    USHORT length;
    USHORT maximum;
    const char* buffer;
};

LONG WINAPI LdrGetProcedureAddressWatched(HMODULE module, const void* name, ULONG ordinal, void** found) {
    const LONG status = ldr_get_procedure_address(module, name, ordinal, found);
    if (status != 0 || found == nullptr || *found == nullptr || !IsCode(*found)) {
        return status;
    }
    const OwnWork own;
    const auto* ansi = static_cast<const AnsiName*>(name);
    const std::string routine = ansi != nullptr && ansi->buffer != nullptr ? std::string(ansi->buffer, ansi->length)
                                                                          : "#" + std::to_string(ordinal);
    if (void* thunk = Watch(ModuleName(module), routine, *found)) {
        *found = thunk;
    }
    return status;
}

// The library's VirtualProtect, VirtualProtectEx or NtProtectVirtualMemory as
// it reaches them (its slot pages kept read-only), or null for any other.
void* ProtectionReplacement(const std::string& library, const std::string& name, void* original);

// What a call of `name` (from `library`, whose code is `original` in
// `owner`) is to reach: a counting heap routine, a watched lookup, a
// replacement a user installed, or the routine itself.
void* TargetFor(const std::string& library, const std::string& name, void* original, HMODULE owner,
                bool* counts_heap) {
    const std::string lower = Lower(library);
    *counts_heap = false;
    for (const Overridden& o : Overrides()) {
        if (o.name == name && (o.module.empty() ? IsKernelLibrary(lower) : lower == o.module)) {
            if (o.original != nullptr && *o.original == nullptr) {
                *o.original = original;
            }
            return o.replacement;
        }
    }
    const bool loader = IsKernelLibrary(lower) || StartsWith(lower.c_str(), "api-ms-win-core-libraryloader-");
    if (loader && name == "GetProcAddress") {
        if (get_proc_address == nullptr) {
            get_proc_address = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(original);
        }
        return reinterpret_cast<void*>(&GetProcAddressWatched);
    }
    if (lower == "ntdll.dll" && name == "LdrGetProcedureAddress") {
        if (ldr_get_procedure_address == nullptr) {
            ldr_get_procedure_address = reinterpret_cast<LONG(WINAPI*)(HMODULE, const void*, ULONG, void**)>(original);
        }
        return reinterpret_cast<void*>(&LdrGetProcedureAddressWatched);
    }
    if (void* protect = ProtectionReplacement(lower, name, original)) {
        return protect;  // no heap routine
    }
    void* replacement = nullptr;
    if (owner != nullptr && IsRuntimeLibrary(lower)) {
        int runtime = 0;
        while (runtime < kRuntimes && runtimes[runtime] != nullptr && runtimes[runtime] != owner) {
            ++runtime;
        }
        if (runtime < kRuntimes) {
            runtimes[runtime] = owner;
            std::snprintf(runtime_names[runtime], sizeof runtime_names[runtime], "%s", library.c_str());
            replacement = ReplaceInRuntime(runtime, name.c_str(), original, std::make_integer_sequence<int, kRuntimes>{});
        }
    } else if (IsKernelLibrary(lower)) {
        replacement = Kernel::Replace(name.c_str(), original);
    }
    // A query (a size, a lock) is redirected for the page heap's blocks, but
    // counts nothing.
    *counts_heap = replacement != nullptr && !IsHeapQuery(name.c_str());
    return replacement != nullptr ? replacement : original;
}

// The thunk for `original`, made the first time; null when the table is full.
void* Watch(const std::string& library, const std::string& name, void* original) {
    if (IsThunk(original)) {
        return original;
    }
    // The module that really holds the routine: api-ms-win-crt-heap
    // resolves into ucrtbase.dll, whose heap it then is. Asked before the
    // table's lock is taken, as it takes the loader's.
    HMODULE owner = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const char*>(original), &owner);
    TableLock lock;
    const size_t size = table_size.load();
    for (size_t i = 0; i < size; ++i) {
        if (originals[i] == original) {
            return thunks + i * kThunkSize;
        }
    }
    if (size == kMaxEntries) {
        return nullptr;
    }
    ImportEntry& entry = table[size];
    entry.library = library;
    entry.name = name;
    entry.kind = KindOfImport(name.c_str());
    targets[size] = TargetFor(library, name, original, owner, &entry.counts_heap);
    originals[size] = original;
    counters[size] = 0;
    unsigned char* thunk = Thunk(size);
    if (thunk == nullptr) {
        return nullptr;
    }
    table_size.store(size + 1);
    return thunk;
}

// Every slot of `library`'s import table reached through a thunk: a slot
// that holds a routine (on a fresh load, or one the library wrote back) gets
// the routine's thunk; one that holds a thunk already stays. Only the slots
// in [from, to) when a range is given (a page of slots just written).
void PatchImports(HMODULE library, uintptr_t from = 0, uintptr_t to = UINTPTR_MAX) {
    auto* base = reinterpret_cast<unsigned char*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.Size == 0) {
        return;
    }
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        const char* library_name = reinterpret_cast<const char*>(base + import->Name);
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            void** slot = reinterpret_cast<void**>(&slots->u1.Function);
            const auto at = reinterpret_cast<uintptr_t>(slot);
            if (at < from || at >= to) {
                continue;
            }
            void* original = *slot;
            if (IsThunk(original) || !IsCode(original)) {
                continue;  // watched already; or an imported variable, or nothing bound
            }
            std::string name;
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                name = "#" + std::to_string(IMAGE_ORDINAL32(names->u1.Ordinal));
            } else {
                name = reinterpret_cast<const char*>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            }
            if (void* thunk = Watch(library_name, name, original)) {
                Write(slot, thunk);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The import slots, guarded against the library's own writes: once watched,
// the pages of a library's import address table are read-only, so that a
// slot it writes back (with a routine it found itself, say) faults where it
// does; the fault is served (the page writable for that one instruction, then
// every slot of the page that holds a routine gets its thunk again and the
// page is read-only again), and what the library calls through the slot next
// is counted. A library that makes the pages writable itself (VirtualProtect)
// finds them read-only for its writes all the same.

struct GuardedSlots {
    uintptr_t base = 0;   // the library
    uintptr_t begin = 0;  // its slots' pages
    uintptr_t end = 0;
};
constexpr int kGuarded = 8;
GuardedSlots guarded[kGuarded];
struct Stepping {  // a write to a guarded page, being single-stepped
    DWORD thread = 0;
    uintptr_t page = 0;
    uintptr_t base = 0;
};
constexpr int kStepping = 16;
Stepping stepping[kStepping];
constexpr uintptr_t kPageSize = 4096;
constexpr DWORD kTrapFlag = 0x100;

LONG WINAPI GuardHandler(EXCEPTION_POINTERS* pointers) {
    return ImportWatcher::OnFault(pointers) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// The slot pages of `library`: its import address table (or the span of its
// imports' slots).
bool SlotPages(HMODULE library, uintptr_t* begin, uintptr_t* end) {
    auto* base = reinterpret_cast<unsigned char*>(library);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    if (table.Size != 0) {
        low = reinterpret_cast<uintptr_t>(base + table.VirtualAddress);
        high = low + table.Size;
    } else {
        const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (directory.Size == 0) {
            return false;
        }
        for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             import->Name != 0; ++import) {
            auto* slot = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
            low = std::min(low, reinterpret_cast<uintptr_t>(slot));
            while (slot->u1.Function != 0) {
                ++slot;
            }
            high = std::max(high, reinterpret_cast<uintptr_t>(slot));
        }
    }
    if (low >= high) {
        return false;
    }
    *begin = low & ~(kPageSize - 1);
    *end = (high + kPageSize - 1) & ~(kPageSize - 1);
    return true;
}

// Guards the slots of `library`, one LoadWatched mapped afresh (never a
// module loaded before it: the code of the guard itself may run there), or,
// with `again`, only if they were guarded before (their protection given
// back after the watcher's own writes).
void GuardSlots(HMODULE library, bool again = false) {
    if (again) {
        bool known = false;
        EnterCriticalSection(&guard_lock);
        for (const GuardedSlots& entry : guarded) {
            known = known || entry.base == reinterpret_cast<uintptr_t>(library);
        }
        LeaveCriticalSection(&guard_lock);
        if (!known) {
            return;
        }
    }
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (!SlotPages(library, &begin, &end)) {
        return;
    }
    static const bool handler = AddVectoredExceptionHandler(1, &GuardHandler) != nullptr;
    (void)handler;
    {
        EnterCriticalSection(&guard_lock);
        const auto base = reinterpret_cast<uintptr_t>(library);
        GuardedSlots* chosen = nullptr;
        for (GuardedSlots& entry : guarded) {
            if (entry.base == base || (chosen == nullptr && entry.base == 0)) {
                chosen = &entry;
            }
        }
        if (chosen == nullptr) {
            chosen = &guarded[0];  // the oldest library's, long unloaded
        }
        *chosen = {base, begin, end};
        LeaveCriticalSection(&guard_lock);
    }
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(begin), end - begin, PAGE_READONLY, &old);
}

// The guarded library whose slot pages hold `address`, still mapped there;
// 0 if none.
uintptr_t GuardedAt(uintptr_t address) {
    uintptr_t base = 0;
    EnterCriticalSection(&guard_lock);
    for (const GuardedSlots& entry : guarded) {
        if (entry.base != 0 && address >= entry.begin && address < entry.end) {
            base = entry.base;
        }
    }
    LeaveCriticalSection(&guard_lock);
    MEMORY_BASIC_INFORMATION region;
    if (base == 0 || VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != sizeof region ||
        reinterpret_cast<uintptr_t>(region.AllocationBase) != base || region.Type != MEM_IMAGE) {
        return 0;
    }
    return base;
}

// After a change of protection of [address, address + size): the guarded
// slot pages in it read-only again.
void Reguard(const void* address, SIZE_T size) {
    const auto from = reinterpret_cast<uintptr_t>(address);
    const uintptr_t to = from + size;
    EnterCriticalSection(&guard_lock);
    GuardedSlots copies[kGuarded];
    std::copy(std::begin(guarded), std::end(guarded), copies);
    LeaveCriticalSection(&guard_lock);
    for (const GuardedSlots& entry : copies) {
        const uintptr_t begin = std::max(from & ~(kPageSize - 1), entry.begin);
        const uintptr_t end = std::min(to, entry.end);
        if (entry.base != 0 && begin < end && GuardedAt(begin) == entry.base) {
            DWORD old;
            VirtualProtect(reinterpret_cast<void*>(begin), end - begin, PAGE_READONLY, &old);
        }
    }
}

// The library's own changes of protection, its slot pages kept read-only.
BOOL(WINAPI* real_protect)(LPVOID, SIZE_T, DWORD, PDWORD) = nullptr;
BOOL(WINAPI* real_protect_ex)(HANDLE, LPVOID, SIZE_T, DWORD, PDWORD) = nullptr;
LONG(WINAPI* real_nt_protect)(HANDLE, PVOID*, SIZE_T*, ULONG, ULONG*) = nullptr;
bool OwnProcess(HANDLE process) {
    return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}
BOOL WINAPI ProtectWatched(LPVOID address, SIZE_T size, DWORD protection, PDWORD old) {
    const BOOL done = real_protect(address, size, protection, old);
    Reguard(address, size);
    return done;
}
BOOL WINAPI ProtectExWatched(HANDLE process, LPVOID address, SIZE_T size, DWORD protection, PDWORD old) {
    const BOOL done = real_protect_ex(process, address, size, protection, old);
    if (OwnProcess(process)) {
        Reguard(address, size);
    }
    return done;
}
LONG WINAPI NtProtectWatched(HANDLE process, PVOID* address, SIZE_T* size, ULONG protection, ULONG* old) {
    const LONG status = real_nt_protect(process, address, size, protection, old);
    if (status == 0 && address != nullptr && size != nullptr && OwnProcess(process)) {
        Reguard(*address, *size);
    }
    return status;
}

void* ProtectionReplacement(const std::string& library, const std::string& name, void* original) {
    if (!IsKernelLibrary(library)) {
        return nullptr;
    }
    auto take = [&](auto& routine, auto replacement) {
        if (routine == nullptr) {
            routine = reinterpret_cast<std::remove_reference_t<decltype(routine)>>(original);
        }
        return reinterpret_cast<void*>(replacement);
    };
    if (name == "VirtualProtect") {
        return take(real_protect, &ProtectWatched);
    }
    if (name == "VirtualProtectEx") {
        return take(real_protect_ex, &ProtectExWatched);
    }
    if (name == "NtProtectVirtualMemory" || name == "ZwProtectVirtualMemory") {
        return take(real_nt_protect, &NtProtectWatched);
    }
    return nullptr;
}

// The loader's notice of a library mapped and bound, before its TLS
// callbacks and DllMain run.
struct UnicodeName {  // UNICODE_STRING
    USHORT length;
    USHORT maximum;
    const wchar_t* buffer;
};
struct LoadedNotice {  // LDR_DLL_LOADED_NOTIFICATION_DATA
    ULONG flags;
    const UnicodeName* full_name;
    const UnicodeName* base_name;
    void* base;
    ULONG size;
};
std::wstring awaited_name;  // the file name of the library LoadWatched loads
void (*on_watched)() = nullptr;
bool watched_from_load = false;

void CALLBACK OnLoaded(ULONG reason, const void* data, void*) {
    const auto* notice = static_cast<const LoadedNotice*>(data);
    if (reason != 1 || notice == nullptr || notice->base_name == nullptr) {  // 1: loaded
        return;
    }
    const std::wstring name(notice->base_name->buffer, notice->base_name->length / sizeof(wchar_t));
    if (_wcsicmp(name.c_str(), awaited_name.c_str()) == 0) {
        PatchImports(static_cast<HMODULE>(notice->base));
        GuardSlots(static_cast<HMODULE>(notice->base));
        watched_from_load = true;
        if (void (*call)() = on_watched) {
            on_watched = nullptr;
            call();
        }
    }
}

}  // namespace

const char* ImportKindName(ImportKind kind) {
    switch (kind) {
    case ImportKind::Allocation: return "allocation";
    case ImportKind::LockOrWait: return "lock or wait";
    case ImportKind::FileOrConsole: return "file or console I/O";
    case ImportKind::ThreadCreation: return "thread or process creation";
    case ImportKind::LoaderLock: return "the loader lock";
    default: return "other";
    }
}

ImportKind KindOfImport(const char* name) {
    // Allocation: the heaps above, and what allocates beside them.
    if (Among(name, {"malloc", "calloc", "realloc", "free", "_aligned_malloc", "_aligned_realloc", "_aligned_free",
                     "_aligned_offset_malloc", "_aligned_offset_realloc", "_aligned_recalloc", "_aligned_offset_recalloc",
                     "_recalloc", "_expand", "_strdup", "strdup", "_wcsdup", "wcsdup", "_malloca",
                     "_freea", "HeapAlloc", "HeapReAlloc", "HeapFree", "HeapCreate", "HeapDestroy", "HeapCompact",
                     "LocalAlloc", "LocalReAlloc", "LocalFree", "GlobalAlloc", "GlobalReAlloc", "GlobalFree",
                     "VirtualAlloc", "VirtualAllocEx", "VirtualFree", "VirtualFreeEx", "RtlAllocateHeap",
                     "RtlReAllocateHeap", "RtlFreeHeap", "NtAllocateVirtualMemory", "NtFreeVirtualMemory",
                     "CoTaskMemAlloc", "CoTaskMemRealloc", "CoTaskMemFree", "SysAllocString", "SysFreeString",
                     "??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z", "??_V@YAXPAX@Z", "_Znwj", "_Znaj", "_ZdlPv",
                     "_ZdaPv", "_ZdlPvj"})) {
        return ImportKind::Allocation;
    }
    // Locks and waits.
    if (std::strstr(name, "CriticalSection") != nullptr || std::strstr(name, "SRWLock") != nullptr ||
        std::strstr(name, "Mutex") != nullptr || std::strstr(name, "Semaphore") != nullptr ||
        std::strstr(name, "ConditionVariable") != nullptr || StartsWith(name, "WaitFor") ||
        StartsWith(name, "MsgWaitFor") || StartsWith(name, "NtWaitFor") || StartsWith(name, "Sleep") ||
        StartsWith(name, "pthread_mutex_") || StartsWith(name, "pthread_cond_") || StartsWith(name, "pthread_rwlock_") ||
        StartsWith(name, "pthread_spin_") || StartsWith(name, "pthread_join") ||
        Among(name, {"WaitOnAddress", "SignalObjectAndWait", "NtDelayExecution", "SwitchToThread", "_sleep",
                     "nanosleep", "usleep", "_lock", "_unlock", "_lock_file", "_unlock_file", "InitOnceExecuteOnce",
                     "InitOnceBeginInitialize", "RtlEnterCriticalSection", "RtlLeaveCriticalSection"})) {
        return ImportKind::LockOrWait;
    }
    // Files, consoles and the standard streams.
    if (StartsWith(name, "CreateFile") || StartsWith(name, "WriteFile") || StartsWith(name, "ReadFile") ||
        StartsWith(name, "WriteConsole") || StartsWith(name, "ReadConsole") || StartsWith(name, "OutputDebugString") ||
        StartsWith(name, "__stdio_common_vf") || StartsWith(name, "NtWriteFile") || StartsWith(name, "NtReadFile") ||
        StartsWith(name, "NtCreateFile") ||
        Among(name, {"printf", "wprintf", "vprintf", "vwprintf", "fprintf", "fwprintf", "vfprintf", "vfwprintf",
                     "puts", "_putws", "fputs", "fputws", "fputc", "fputwc", "putc", "putwc", "putchar", "_fputchar",
                     "putwchar", "fwrite", "fread", "fgets", "fgetws", "fgetc", "fgetwc", "getc", "getchar", "gets",
                     "fscanf", "scanf", "fopen", "_wfopen", "fopen_s", "freopen", "_fdopen", "fclose", "fflush",
                     "_flushall", "_write", "_read", "_open", "_wopen", "_sopen", "_close", "_commit", "_lseek",
                     "perror", "_cprintf", "_cputs", "_putch", "_getch", "DeviceIoControl", "FlushFileBuffers",
                     "SetFilePointer", "SetFilePointerEx", "FindFirstFileA", "FindFirstFileW", "DeleteFileA",
                     "DeleteFileW", "GetFileAttributesA", "GetFileAttributesW", "RegOpenKeyExA", "RegOpenKeyExW",
                     "RegQueryValueExA", "RegQueryValueExW"})) {
        return ImportKind::FileOrConsole;
    }
    // The loader's lock, which any thread loading a library holds for as long
    // as that library's initialisation runs.
    if (StartsWith(name, "GetModuleHandle") || StartsWith(name, "LoadLibrary") || StartsWith(name, "GetModuleFileName") ||
        StartsWith(name, "LdrGetDllHandle") ||
        Among(name, {"GetProcAddress", "FreeLibrary", "FreeLibraryAndExitThread", "LoadPackagedLibrary",
                     "DisableThreadLibraryCalls", "LdrGetProcedureAddress", "LdrGetProcedureAddressEx", "LdrLoadDll",
                     "LdrUnloadDll", "LdrLockLoaderLock", "LdrUnlockLoaderLock", "LdrFindEntryForAddress",
                     "LdrAddRefDll"})) {
        return ImportKind::LoaderLock;
    }
    // New threads and processes.
    if (StartsWith(name, "CreateThreadpool") || StartsWith(name, "CreateTimerQueue") || StartsWith(name, "CreateProcess") ||
        Among(name, {"CreateThread", "CreateRemoteThread", "CreateRemoteThreadEx", "_beginthread", "_beginthreadex",
                     "QueueUserWorkItem", "SubmitThreadpoolWork", "TrySubmitThreadpoolCallback", "pthread_create",
                     "ShellExecuteA", "ShellExecuteW", "WinExec", "system", "_spawnl", "_spawnv", "_spawnvp",
                     "_execv", "_execvp"})) {
        return ImportKind::ThreadCreation;
    }
    return ImportKind::Other;
}

HMODULE ImportWatcher::LoadWatched(const std::string& path, DWORD* error, void (*watched)()) {
    using Notification = void(CALLBACK*)(ULONG, const void*, void*);
    using Register = LONG(WINAPI*)(ULONG, Notification, void*, void**);
    using Unregister = LONG(WINAPI*)(void*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto register_notice = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    auto unregister_notice = reinterpret_cast<Unregister>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    const size_t slash = path.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    awaited_name.assign(file.begin(), file.end());
    on_watched = watched;
    watched_from_load = false;
    void* cookie = nullptr;
    const bool noticed = register_notice != nullptr && register_notice(0, &OnLoaded, nullptr, &cookie) == 0;
    const bool loaded_before = GetModuleHandleA(path.c_str()) != nullptr;
    HMODULE library = LoadLibraryA(path.c_str());
    if (error != nullptr) {
        *error = GetLastError();
    }
    if (noticed && unregister_notice != nullptr) {
        unregister_notice(cookie);
    }
    awaited_name.clear();
    if (library != nullptr) {
        PatchImports(library);  // when the loader gave no notice: from now on
        if (!loaded_before) {
            GuardSlots(library, watched_from_load);
        }
    }
    if (void (*call)() = on_watched) {
        on_watched = nullptr;
        call();
    }
    return library;
}

bool ImportWatcher::WatchedFromLoad() { return watched_from_load; }

void ImportWatcher::Override(const char* name, void* replacement, void** original, const char* module) {
    Overrides().push_back({name, replacement, original, module != nullptr ? Lower(module) : std::string()});
}

ImportWatcher::ImportWatcher(HMODULE library) {
    allocations = 0;
    refused = 0;
    fail_from = SIZE_MAX;
    {
        Lock lock;
        std::memset(blocks, 0, sizeof blocks);
        live_blocks = 0;
        live_bytes = 0;
    }
    for (volatile uint32_t& counter : counters) {
        counter = 0;
    }
    counted_thread = GetCurrentThreadId();
    PatchImports(library);
    GuardSlots(library, true);
}

ImportWatcher::~ImportWatcher() { fail_from = SIZE_MAX; }

size_t ImportWatcher::Count() { return table_size.load(); }
const ImportEntry& ImportWatcher::Entry(size_t i) { return table[i]; }

bool ImportWatcher::CountsAllocations() const {
    const size_t size = Count();
    return std::any_of(table, table + size, [](const ImportEntry& e) { return e.counts_heap; });
}

std::string ImportWatcher::Heaps() const {
    std::map<std::string, std::string> by_library;
    for (size_t i = 0; i < Count(); ++i) {
        const ImportEntry& entry = table[i];
        if (entry.counts_heap) {
            std::string& names = by_library[entry.library];
            names += (names.empty() ? "" : ", ") + entry.name;
        }
    }
    std::string heaps;
    for (const auto& [library, names] : by_library) {
        heaps += (heaps.empty() ? "" : "; ") + library + " (" + names + ")";
    }
    return heaps;
}

bool ImportWatcher::OnFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
    CONTEXT* context = pointers->ContextRecord;
    const DWORD thread = GetCurrentThreadId();
    if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2 &&
        exception->ExceptionInformation[0] == 1) {
        const uintptr_t address = exception->ExceptionInformation[1];
        const uintptr_t base = GuardedAt(address);
        if (base == 0) {
            return false;
        }
        // The write goes ahead, alone; the single step after it guards again.
        const uintptr_t page = address & ~(kPageSize - 1);
        EnterCriticalSection(&guard_lock);
        bool noted = false;
        for (Stepping& step : stepping) {
            if (!noted && (step.thread == 0 || step.thread == thread)) {
                step = {thread, page, base};
                noted = true;
            }
        }
        LeaveCriticalSection(&guard_lock);
        if (!noted) {
            return false;
        }
        DWORD old;
        VirtualProtect(reinterpret_cast<void*>(page), kPageSize, PAGE_READWRITE, &old);
        context->EFlags |= kTrapFlag;
        return true;
    }
    if (exception->ExceptionCode != EXCEPTION_SINGLE_STEP) {
        return false;
    }
    Stepping done;
    EnterCriticalSection(&guard_lock);
    for (Stepping& step : stepping) {
        if (step.thread == thread) {
            done = step;
            step = Stepping{};
        }
    }
    LeaveCriticalSection(&guard_lock);
    if (done.thread == 0) {
        return false;
    }
    PatchImports(reinterpret_cast<HMODULE>(done.base), done.page, done.page + kPageSize);
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(done.page), kPageSize, PAGE_READONLY, &old);
    context->EFlags &= ~kTrapFlag;
    return true;
}

uint64_t ImportWatcher::OwnTicks() { return own_ticks.load(); }
uint32_t ImportWatcher::Calls(size_t entry) { return entry < kMaxEntries ? counters[entry] : 0; }
void ImportWatcher::CountCallsOf(DWORD thread) { counted_thread = thread; }
size_t ImportWatcher::Allocations() { return allocations.load(); }
size_t ImportWatcher::Refused() { return refused.load(); }
size_t ImportWatcher::LiveBlocks() {
    Lock lock;
    return live_blocks;
}
size_t ImportWatcher::LiveBytes() {
    Lock lock;
    return live_bytes;
}
void ImportWatcher::FailFrom(size_t k) { fail_from = allocations.load() + k; }
void ImportWatcher::Recover() { fail_from = SIZE_MAX; }

}  // namespace instruments
