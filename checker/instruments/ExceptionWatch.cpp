/*
 * Keeps one vectored handler of the checker's own ahead of those the library adds, and records
 * what the library does with exception handling. Install hands ImportWatcher replacements for the
 * add, remove and set-filter routines; they call the real routine, update counters under one lock
 * and, after an add, move the checker's handler to the front again. That handler serves
 * import-slot writes, then faults in unloaded images, then notes one described data fault for
 * TakeGuardFault. Unloaded images go through a small state table, read by the handler without the
 * lock, so entries are published through atomics.
 */
#include "ExceptionWatch.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "DataPlace.h"
#include "ImportWatcher.h"

namespace instruments {

namespace exception_watch {
namespace {

using AddVectored = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
using RemoveVectored = ULONG(WINAPI*)(PVOID);
using SetFilter = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

// The kernel32 pair is looked up by Install itself and used for the checker's own handler too; the
// ntdll pair is filled in through the slots given to ImportWatcher::Override.
AddVectored real_add = nullptr;
RemoveVectored real_remove = nullptr;
AddVectored real_rtl_add = nullptr;
RemoveVectored real_rtl_remove = nullptr;
SetFilter real_set_filter = nullptr;

// Guards the handles, counters and filters below. The fault note and the image table do without
// it, as the exception handler reads them.
CRITICAL_SECTION lock;
PVOID ours = nullptr;  // our first handler's registration
constexpr int kHandles = 64;
PVOID library_handles[kHandles];
unsigned vectored_added = 0;
unsigned filters_set = 0;
LPTOP_LEVEL_EXCEPTION_FILTER first_found = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER last_set = nullptr;

// Written only while fault_noted is false and read only once it is true, so the first fault is
// kept until TakeGuardFault collects it.
char fault[512];
std::atomic<bool> fault_noted{false};

// Images of libraries unloaded (their ranges reserved), or on their way out
// or back in.
enum class ImageState { Unwatched, Going, Gone, Coming };
struct FreedImage {
    uintptr_t base = 0;
    size_t size = 0;
    std::atomic<ImageState> state{ImageState::Unwatched};
    char name[MAX_PATH] = "";
};
constexpr int kFreedImages = 16;
FreedImage freed[kFreedImages];
// Only grows: an entry that is no longer watched keeps its base and is used again when an image
// goes from there.
std::atomic<int> freed_count{0};
FreedImageFault on_freed = nullptr;

FreedImage* FreedAt(uintptr_t address) {
    for (int i = 0; i < freed_count.load(); ++i) {
        // The subtraction comes after the lower-bound test, so it cannot wrap, and no base + size
        // is formed that could overflow at the top of the address space.
        if (freed[i].state.load() != ImageState::Unwatched && address >= freed[i].base &&
            address - freed[i].base < freed[i].size) {
            return &freed[i];
        }
    }
    return nullptr;
}

// Finds an entry in whatever state, Unwatched included, which is how a base keeps to a single
// entry.
FreedImage* FreedAtBase(uintptr_t base) {
    for (int i = 0; i < freed_count.load(); ++i) {
        if (freed[i].base == base) {
            return &freed[i];
        }
    }
    return nullptr;
}

// Fails when something else already occupies part of the range; callers then stop watching the
// image.
bool Reserve(FreedImage& image) {
    return VirtualAlloc(reinterpret_cast<void*>(image.base), image.size, MEM_RESERVE, PAGE_NOACCESS) != nullptr;
}

// Import slots come first, since such a write is expected and execution simply resumes. Other
// access violations are offered to on_freed, and only what it declines can become a noted fault.
LONG WINAPI FirstInLine(EXCEPTION_POINTERS* pointers) {
    if (ImportWatcher::OnFault(pointers)) {
        return EXCEPTION_CONTINUE_EXECUTION;  // a write to its import slots, served
    }
    const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
    if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && on_freed != nullptr) {
        const auto at = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
        // Parameter 0 is the kind of access and parameter 1 the address touched; without them
        // there is no data address to look up.
        const uintptr_t data = exception->NumberParameters >= 2 ? exception->ExceptionInformation[1] : 0;
        if (const FreedImage* image = FreedAt(at)) {
            // Execution in the image is reported in every watched state, with the last argument
            // telling whether the range was certainly reserved at the time.
            if (on_freed(exception, pointers->ContextRecord, image->name, image->base, true, at,
                         image->state.load() == ImageState::Gone)) {
                return EXCEPTION_CONTINUE_EXECUTION;
            }
        } else if (const FreedImage* image = FreedAt(data)) {
            // Data faults count only for a Gone image: while it is Going or Coming it may still be
            // mapped, and the fault its own.
            if (image->state.load() == ImageState::Gone &&
                on_freed(exception, pointers->ContextRecord, image->name, image->base, false, data, true)) {
                return EXCEPTION_CONTINUE_EXECUTION;
            }
        }
    }
    if (exception->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || exception->NumberParameters < 2 ||
        fault_noted.load()) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const ULONG_PTR access = exception->ExceptionInformation[0];
    const uintptr_t data = exception->ExceptionInformation[1];
    char place[192];
    DescribeDataAddress(data, place, sizeof place);
    // An address nobody can describe is not one of the host's, so no note is taken and a later
    // fault can still be.
    if (place[0] == '\0') {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    std::snprintf(fault, sizeof fault, "%s 0x%08X: %s, at 0x%08X",
                  access == 1 ? "writing" : access == 8 ? "executing" : "reading", static_cast<unsigned>(data), place,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(exception->ExceptionAddress)));
    // Set after the text is complete, as a reader takes the flag as leave to copy it.
    fault_noted.store(true);
    return EXCEPTION_CONTINUE_SEARCH;  // the crash, or the library's handler, goes on as it would
}

// Ours first again, after the library put one of its own first.
void Reorder() {
    // Registering with a nonzero first argument puts a handler at the head of the list, so
    // removing ours and adding it again moves it there.
    if (ours != nullptr && real_remove != nullptr) {
        real_remove(ours);
    }
    ours = real_add != nullptr ? real_add(1, FirstInLine) : nullptr;
}

// A null handle is a failed registration and changes nothing. With all 64 slots taken the call is
// still counted, but the handle is not tracked, so vectored_live can reach 64 at most.
PVOID Added(PVOID handle) {
    if (handle == nullptr) {
        return handle;
    }
    EnterCriticalSection(&lock);
    ++vectored_added;
    for (PVOID& slot : library_handles) {
        if (slot == nullptr) {
            slot = handle;
            break;
        }
    }
    Reorder();
    LeaveCriticalSection(&lock);
    return handle;
}

// Runs before the real removal: once that is done, the system could hand the same handle value to
// another thread's registration.
void Removed(PVOID handle) {
    EnterCriticalSection(&lock);
    for (PVOID& slot : library_handles) {
        if (slot == handle && handle != nullptr) {
            slot = nullptr;
        }
    }
    LeaveCriticalSection(&lock);
}

PVOID WINAPI AddWatched(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) { return Added(real_add(first, handler)); }
PVOID WINAPI RtlAddWatched(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
    return Added(real_rtl_add(first, handler));
}
ULONG WINAPI RemoveWatched(PVOID handle) {
    Removed(handle);
    return real_remove(handle);
}
ULONG WINAPI RtlRemoveWatched(PVOID handle) {
    Removed(handle);
    return real_rtl_remove(handle);
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetFilterWatched(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = real_set_filter(filter);
    EnterCriticalSection(&lock);
    // Only the first call records what was installed before the library; each later one just moves
    // last_set.
    if (filters_set++ == 0) {
        first_found = previous;
    }
    last_set = filter;
    LeaveCriticalSection(&lock);
    return previous;
}

// Carries a routine's pointer through void*, both for GetProcAddress results and for the
// replacements given to Override.
template <typename F>
void* Address(F routine) {
    return reinterpret_cast<void*>(routine);
}

}  // namespace

// The lock and the real routines must be ready before the library can reach a replacement, as
// these use them unchecked.
void Install() {
    InitializeCriticalSection(&lock);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    real_add = reinterpret_cast<AddVectored>(Address(GetProcAddress(kernel, "AddVectoredExceptionHandler")));
    real_remove = reinterpret_cast<RemoveVectored>(Address(GetProcAddress(kernel, "RemoveVectoredExceptionHandler")));
    // What the library imports is taken from its own table, each the routine
    // of the module it names.
    ImportWatcher::Override("AddVectoredExceptionHandler", Address(&AddWatched), nullptr);
    ImportWatcher::Override("RemoveVectoredExceptionHandler", Address(&RemoveWatched), nullptr);
    ImportWatcher::Override("RtlAddVectoredExceptionHandler", Address(&RtlAddWatched),
                            reinterpret_cast<void**>(&real_rtl_add));
    ImportWatcher::Override("RtlRemoveVectoredExceptionHandler", Address(&RtlRemoveWatched),
                            reinterpret_cast<void**>(&real_rtl_remove));
    real_set_filter = &SetUnhandledExceptionFilter;
    ImportWatcher::Override("SetUnhandledExceptionFilter", Address(&SetFilterWatched), nullptr);
    ours = real_add(1, FirstInLine);
}

std::string TakeGuardFault() {
    if (!fault_noted.load()) {
        return "";
    }
    // Copied before the flag is cleared, since clearing it lets the handler write the buffer
    // again.
    std::string noted = fault;
    fault_noted.store(false);
    return noted;
}

// Three handlers added and one removed give vectored_added 3 and vectored_live 2. If the library
// found filter A, set B and then set A again, last_set equals first_found and the filter counts as
// restored.
State Current() {
    EnterCriticalSection(&lock);
    State state;
    state.vectored_added = vectored_added;
    for (PVOID handle : library_handles) {
        state.vectored_live += handle != nullptr ? 1 : 0;
    }
    state.filters_set = filters_set;
    state.filter_restored = filters_set == 0 || last_set == first_found;
    LeaveCriticalSection(&lock);
    return state;
}

void ImageGoing(uintptr_t base, size_t size, const char* name) {
    FreedImage* image = FreedAtBase(base);
    if (image == nullptr) {
        const int slot = freed_count.load();
        // A seventeenth distinct base is not watched; the later calls for it find no entry and do
        // nothing.
        if (slot == kFreedImages) {
            return;
        }
        image = &freed[slot];
        image->base = base;
        // The new entry is still Unwatched here, so FreedAt passes over it until its size and name
        // are in and the state is stored last.
        freed_count.store(slot + 1);
    }
    image->size = size;
    std::snprintf(image->name, sizeof image->name, "%s", name);
    image->state.store(ImageState::Going);
}

void WatchFreedImage(uintptr_t base) {
    if (FreedImage* image = FreedAtBase(base)) {
        image->state.store(Reserve(*image) ? ImageState::Gone : ImageState::Unwatched);
    }
}

void ImageStayed(uintptr_t base) {
    if (FreedImage* image = FreedAtBase(base)) {
        image->state.store(ImageState::Unwatched);
    }
}

void ReleaseFreedImages() {
    for (int i = 0; i < freed_count.load(); ++i) {
        if (freed[i].state.load() == ImageState::Gone) {
            // The state changes before the range is released, so a fault in between is no longer
            // reported as certainly in a missing image.
            freed[i].state.store(ImageState::Coming);
            VirtualFree(reinterpret_cast<void*>(freed[i].base), 0, MEM_RELEASE);
        }
    }
}

// With images A and B both Coming and the library loaded at A, A becomes Unwatched and B is
// reserved again, or dropped if its range has been taken.
void ImagesLoaded(uintptr_t base) {
    for (int i = 0; i < freed_count.load(); ++i) {
        if (freed[i].state.load() != ImageState::Coming) {
            continue;
        }
        if (freed[i].base == base) {
            freed[i].state.store(ImageState::Unwatched);  // its code is there again
        } else {
            freed[i].state.store(Reserve(freed[i]) ? ImageState::Gone : ImageState::Unwatched);
        }
    }
}

bool UnloadedImageAt(uintptr_t address, std::string* name, uintptr_t* base) {
    const FreedImage* image = FreedAt(address);
    if (image == nullptr || image->state.load() != ImageState::Gone) {
        return false;
    }
    *name = image->name;
    *base = image->base;
    return true;
}

// Until a handler is set, FirstInLine skips the whole check for unloaded images.
void OnFreedImageFault(FreedImageFault handler) { on_freed = handler; }

}  // namespace exception_watch

}  // namespace instruments
