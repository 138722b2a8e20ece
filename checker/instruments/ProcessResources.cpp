/*
 * Lists what the process holds at one moment and puts into words what a later list has beyond an
 * earlier one. Take gathers the lists from a Toolhelp snapshot, a probe of handle values, a walk
 * of the address space and the registrations. Left compares two of them and asks the live process
 * for details: the type of a handle, the place of a thread, the image name of a child. It
 * therefore has to run in the same process, soon after the second Take, while those things still
 * exist. ThreadRunsIn uses the same pair of steps to answer a single question about a library that
 * is still loaded.
 */
#include "ProcessResources.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ExceptionWatch.h"

namespace instruments {

namespace {

bool Contains(const std::vector<DWORD>& list, DWORD value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// The type of a handle ("Event", "File", "Thread"), as Windows names it.
std::string HandleType(HANDLE handle) {
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up by name once, at the first call; when the lookup fails, every handle is shown as
    // "unknown type".
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    // Laid out like the start of what NtQueryObject writes: a counted wide string whose characters
    // go into the same buffer. Without the room in rest the query would fail for lack of space.
    struct TypeInformation {
        USHORT length;
        USHORT maximum_length;
        const wchar_t* name;
        unsigned char rest[512];
    } information{};
    ULONG length = 0;
    if (query == nullptr || query(handle, 2 /* ObjectTypeInformation */, &information, sizeof information, &length) < 0 ||
        information.name == nullptr) {
        return "unknown type";
    }
    std::string name;
    // The length is in bytes, so "Event" has length 10 and gives 5 characters. Anything outside
    // ASCII becomes '?', which keeps the report plain text.
    for (USHORT i = 0; i < information.length / 2; ++i) {
        name += static_cast<char>(information.name[i] < 128 ? information.name[i] : '?');
    }
    return name;
}

// Where a routine address lies: "library.sem+0x1a2b", "library.sem+0x1a2b
// (unloaded)", or the address itself.
std::string Place(uintptr_t address) {
    HMODULE module = nullptr;
    char text[MAX_PATH + 32];
    std::string unloaded;
    uintptr_t base = 0;
    // Unloaded images are asked about first, as a thread or a callback may outlast its library and
    // its address then belongs to no loaded module. Address 0 skips both lookups and is printed as
    // a number.
    if (address != 0 && exception_watch::UnloadedImageAt(address, &unloaded, &base)) {
        std::snprintf(text, sizeof text, "%s+0x%X (unloaded)", unloaded.c_str(), static_cast<unsigned>(address - base));
    } else if (address != 0 &&
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<const char*>(address), &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, MAX_PATH);
        // The later of the two separators wins; when the path has neither, both searches give null
        // and the whole path is shown.
        const char* name = std::max(std::strrchr(path, '\\'), std::strrchr(path, '/'));
        std::snprintf(text, sizeof text, "%s+0x%X", name != nullptr ? name + 1 : path,
                      static_cast<unsigned>(address - reinterpret_cast<uintptr_t>(module)));
    } else {
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    }
    return text;
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Wine frees the stack of a thread that has ended only when the next thread
// ends (a thread cannot free the stack it runs on): the last ended thread's
// stack, two allocations (the stack and the one right above it), stays until
// then. A thread of our own, started and ended before each look, frees any
// such stack of a library's thread, and its own is left out of the look; so
// an ended thread leaves nothing to see, as under Windows, where the stack
// goes with the thread.
struct EndedStack {
    uintptr_t base;  // the stack's allocation
    uintptr_t top;   // where it ends, and the allocation above it begins
};

// Runs on the thread whose stack is to be found, and writes its answer into the EndedStack of the
// waiting caller.
DWORD WINAPI NoteStackAndEnd(void* note) {
    MEMORY_BASIC_INFORMATION region{};
    // The local variable lies on this thread's stack, so asking about its own address yields the
    // stack's allocation.
    VirtualQuery(&region, &region, sizeof region);
    const auto base = reinterpret_cast<uintptr_t>(region.AllocationBase);
    uintptr_t top = base;
    // One allocation is several regions (reserved, guard, committed), each reported separately.
    // The walk goes from the base up until a region belongs to another allocation, and top is then
    // the address just past the last one.
    while (VirtualQuery(reinterpret_cast<const void*>(top), &region, sizeof region) == sizeof region &&
           reinterpret_cast<uintptr_t>(region.AllocationBase) == base && region.RegionSize != 0) {
        top = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    static_cast<EndedStack*>(note)->base = base;
    static_cast<EndedStack*>(note)->top = top;
    return 0;
}

EndedStack SettleEndedThreadStacks() {
    // Stays zero when no thread can be created; Take then leaves out no allocation on its account.
    EndedStack stack{};
    HANDLE thread = CreateThread(nullptr, 0, &NoteStackAndEnd, &stack, 0, nullptr);
    if (thread != nullptr) {
        // The wait must come before the return, since the thread writes into a local variable of
        // this function.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return stack;
}

}  // namespace

ProcessResources ProcessResources::Take() {
    // Comes before all the looks below, so that this helper thread has ended and its handle is
    // closed by the time threads and handles are listed.
    const EndedStack ours = SettleEndedThreadStacks();
    ProcessResources resources;
    const DWORD process = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 thread{};
        // Toolhelp refuses an entry whose dwSize is not set; the same goes for the process entry
        // below.
        thread.dwSize = sizeof thread;
        for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
            // A thread snapshot covers the whole system whatever process id it is given, so the
            // owner has to be checked here.
            if (thread.th32OwnerProcessID == process) {
                resources.threads.push_back(thread.th32ThreadID);
            }
        }
        PROCESSENTRY32 child{};
        child.dwSize = sizeof child;
        for (BOOL more = Process32First(snapshot, &child); more; more = Process32Next(snapshot, &child)) {
            if (child.th32ParentProcessID == process && child.th32ProcessID != process) {
                resources.children.push_back(child.th32ProcessID);
            }
        }
        // Closed before handles are probed, or the snapshot's own handle would be listed among
        // them.
        CloseHandle(snapshot);
    }
    // Handle values are handed out from the lowest free one; past the last in
    // use there is only a run of values that are not handles.
    DWORD flags = 0;
    // Handle values are multiples of 4. Each hit resets the count, so the probe gets across gaps
    // of up to 1023 unused values: with 512 as the last handle it goes on to 512 + 1024 * 4 = 4608
    // and stops.
    for (uint32_t value = 4, misses = 0; misses < 1024; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), &flags)) {
            resources.handles.push_back(value);
            misses = 0;
        } else {
            ++misses;
        }
    }
    // Thread stacks (a region holding a guard page) are left out, with the
    // block Wine places right after each: they go with their threads, which
    // are compared themselves, and Wine frees a stack only when the next
    // thread ends, some time after its own thread ended.
    struct Allocation {
        uintptr_t base;
        uintptr_t end;
        size_t committed;
        bool stack;
    };
    std::vector<Allocation> allocations;
    MEMORY_BASIC_INFORMATION region;
    // Addresses rise throughout the walk, which normally ends when VirtualQuery fails above the
    // user address space. The grouping and the stack test below both depend on that order.
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        const auto base = reinterpret_cast<uintptr_t>(region.AllocationBase);
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE && base != ours.base && base != ours.top) {
            // Regions of one allocation follow each other, so comparing with the last entry is
            // enough. Committed regions of 0x1000 and 0x3000 bytes with a reserved gap between
            // them become one entry of 0x4000 bytes.
            if (allocations.empty() || allocations.back().base != base) {
                allocations.push_back({base, base, 0, false});
            }
            allocations.back().committed += region.RegionSize;
            allocations.back().end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
            // One guard region marks the whole allocation as a stack, whichever of its regions it
            // is.
            allocations.back().stack = allocations.back().stack || (region.Protect & PAGE_GUARD) != 0;
        }
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) {
            break;  // wrapped around the top of the address space
        }
    }
    for (size_t i = 0; i < allocations.size(); ++i) {
        // Only the block that begins exactly where the stack's last committed region ends is left
        // out; the one after that is judged by itself again.
        const bool after_stack = i > 0 && allocations[i - 1].stack && allocations[i - 1].end == allocations[i].base;
        if (!allocations[i].stack && !after_stack) {
            resources.private_regions.push_back({allocations[i].base, allocations[i].committed});
        }
    }
    resources.registrations = registrations::Live();
    return resources;
}

// Kinds with nothing left are skipped, so no separator stands alone and the text is empty exactly
// when Empty() is true.
std::string Leftovers::Text() const {
    std::string text;
    for (const std::string* part : {&handles, &threads, &processes, &memory, &registrations}) {
        if (!part->empty()) {
            text += (text.empty() ? "" : "; ") + *part;
        }
    }
    return text;
}

// Things are matched by value: handle value, thread or process id, allocation base, and equality
// of registrations. What went away between the two lists is not reported. The library must be null
// or still mapped, because its headers are read here.
Leftovers Left(const ProcessResources& before, const ProcessResources& after, HMODULE library) {
    Leftovers left;

    std::vector<std::string> types;
    for (uint32_t value : after.handles) {
        if (std::find(before.handles.begin(), before.handles.end(), value) == before.handles.end()) {
            types.push_back(HandleType(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value))));
        }
    }
    if (!types.empty()) {
        std::string list;
        for (const std::string& type : types) {
            list += (list.empty() ? "" : ", ") + type;
            // Only the list of names is cut short; the count in front of it covers every new
            // handle.
            if (list.size() > 120) {
                list += ", ...";
                break;
            }
        }
        left.handles = std::to_string(types.size()) + " handle(s) (" + list + ")";
        left.handle_count = types.size();
    }

    const auto* image = reinterpret_cast<const unsigned char*>(library);
    size_t image_size = 0;
    if (library != nullptr) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
        // A module handle is the address of the mapped image, and SizeOfImage in its headers gives
        // the extent that the range test below uses.
        image_size = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew)->OptionalHeader.SizeOfImage;
    }
    auto in_library = [&](uintptr_t address) {
        return library != nullptr && address >= reinterpret_cast<uintptr_t>(image) &&
               address < reinterpret_cast<uintptr_t>(image) + image_size;
    };
    size_t threads = 0;
    std::string thread_list;
    for (DWORD id : after.threads) {
        // The calling thread is passed over even when the earlier list lacks it; ThreadPlace would
        // also suspend it, and it could never resume itself.
        if (Contains(before.threads, id) || id == GetCurrentThreadId()) {
            continue;
        }
        // Counted before it is looked up, so a thread that cannot be opened still appears, by its
        // id alone.
        ++threads;
        std::string shown = "id " + Hex(id);
        uintptr_t start = 0;
        uintptr_t eip = 0;
        if (ThreadPlace(id, &start, &eip)) {
            if (start != 0) {
                shown += " started at " + Place(start);
            }
            // Either address is enough. A thread started in the library but now waiting inside a
            // system routine has only its start there, and is reported as still running the
            // library's code.
            if (in_library(start) || in_library(eip)) {
                left.thread_in_library = true;
                shown += in_library(eip) ? ", running in the library's code at " + Place(eip)
                                         : ", still running the library's code";
            }
        }
        thread_list += (thread_list.empty() ? "" : ", ") + shown;
    }
    if (threads != 0) {
        left.threads = std::to_string(threads) + " thread(s) still running (" + thread_list + ")";
        left.thread_count = threads;
    }

    size_t children = 0;
    std::string child_list;
    for (DWORD id : after.children) {
        if (Contains(before.children, id)) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (process == nullptr) {
            continue;
        }
        DWORD code = 0;
        // A process that has ended can still be opened while someone holds a handle to it, so the
        // exit code decides whether it counts.
        const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        // Remains "?" when the name cannot be read; the child is still counted and shown with its
        // id.
        char path[MAX_PATH] = "?";
        DWORD size = MAX_PATH;
        QueryFullProcessImageNameA(process, 0, path, &size);
        CloseHandle(process);
        if (!running) {
            continue;
        }
        const char* name = std::max(std::strrchr(path, '\\'), std::strrchr(path, '/'));
        ++children;
        child_list += (child_list.empty() ? "" : ", ") + std::string(name != nullptr ? name + 1 : path) + ", id " +
                      std::to_string(id);
    }
    if (children != 0) {
        left.processes = std::to_string(children) + " child process(es) still running (" + child_list + ")";
        left.process_count = children;
    }

    size_t regions = 0;
    size_t bytes = 0;
    for (const auto& [base, size] : after.private_regions) {
        // Only the base is compared: an allocation that merely committed more pages is known,
        // while a new one counts with all its committed bytes.
        const bool known = std::any_of(before.private_regions.begin(), before.private_regions.end(),
                                       [&](const auto& region) { return region.first == base; });
        if (!known) {
            ++regions;
            bytes += size;
        }
    }
    if (regions != 0) {
        left.memory = std::to_string(regions) + " region(s), " + std::to_string(bytes) + " bytes of private memory";
        left.region_count = regions;
        left.region_bytes = bytes;
    }

    // Registrations by kind, in the order first met, each with its first.
    std::vector<std::pair<const Registration*, size_t>> kinds;
    // The entries in kinds point into after.registrations, which stays unchanged while they are in
    // use.
    for (const Registration& registration : after.registrations) {
        if (std::find(before.registrations.begin(), before.registrations.end(), registration) !=
            before.registrations.end()) {
            continue;
        }
        ++left.registration_count;
        // TLS slots are counted in registration_count as well; this is a part of that figure, not
        // an addition to it.
        left.tls_slots += std::string(registration.kind) == "TLS slot" ? 1 : 0;
        // Kinds are matched by their text. The list is short, so a linear search does and keeps
        // the order in which kinds were first met.
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](const auto& k) { return std::string(k.first->kind) == registration.kind; });
        if (kind == kinds.end()) {
            kinds.push_back({&registration, 1});
        } else {
            ++kind->second;
        }
    }
    for (const auto& [first, count] : kinds) {
        const std::string kind = first->kind;
        std::string shown;
        if (kind == "window") {
            shown = "class '" + first->detail + "', its procedure at " + Place(first->callback);
        } else if (kind == "TLS slot") {
            shown = "index " + std::to_string(first->id);
        } else if (first->callback != 0) {
            shown = "at " + Place(first->callback);
        }
        // Two hooks give "2 message hook(s) (the first: at x.sem+0x1230)", a single slot "1 TLS
        // slot(s) (index 7)". A kind with neither a callback nor a special form gets its count
        // alone.
        if (!shown.empty()) {
            shown = " (" + std::string(count > 1 ? "the first: " : "") + shown + ")";
        }
        left.registrations += (left.registrations.empty() ? "" : "; ") + std::to_string(count) + " " + kind + "(s)" + shown;
    }
    return left;
}

// The id must not be the caller's own: the thread would suspend itself and never reach
// ResumeThread. Both results are set to 0 first, so they hold something defined on every return.
bool ThreadPlace(DWORD id, uintptr_t* start, uintptr_t* eip) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    *start = 0;
    *eip = 0;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
    if (thread == nullptr) {
        return false;
    }
    DWORD code = 0;
    // A thread object outlives its thread while a handle to it is open, so opening it does not
    // show that it still runs.
    if (GetExitCodeThread(thread, &code) && code != STILL_ACTIVE) {
        CloseHandle(thread);
        return false;
    }
    if (query != nullptr && query(thread, 9 /* ThreadQuerySetWin32StartAddress */, start, sizeof *start, nullptr) < 0) {
        *start = 0;
    }
    // The context of a running thread is not reliable, so it is held while Eip is read. Nothing is
    // allocated before ResumeThread: the held thread may own the heap's lock, and waiting for that
    // would never end. It is resumed only if the suspension succeeded.
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context)) {
            *eip = context.Eip;
        }
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return true;
}

bool ThreadRunsIn(HMODULE library) {
    ProcessResources now = ProcessResources::Take();
    // The copy differs from the snapshot only in its empty thread list. Left then treats every
    // thread but the caller as new, while handles, children, memory and registrations cancel out
    // and cost no lookups. With a null library the answer is false.
    ProcessResources before = now;
    before.threads.clear();
    return Left(before, now, library).thread_in_library;
}

}  // namespace instruments
