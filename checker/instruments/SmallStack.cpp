#include "SmallStack.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace instruments {

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kPattern = 0xC5A5A55Cu;
// The TEB's DeallocationStack (32-bit): where the system takes the thread's
// stack to end, for its guard pages and its overflow.
constexpr size_t kDeallocationStack = 0xE0C;
// The window's last page (never to be touched) and two guard pages above it.
constexpr size_t kEndPages = 3;

// The small stack running now, for a crash report.
std::atomic<uintptr_t> below_begin{0};
std::atomic<uintptr_t> window_bottom{0};
std::atomic<size_t> window_bytes{0};

struct Job {
    size_t bytes;
    const std::function<void()>* work;
    SmallStackRun* run;
};

uintptr_t StackPointer() {
    uintptr_t esp;
    asm volatile("mov %%esp, %0" : "=r"(esp));
    return esp;
}

DWORD WINAPI Runner(void* argument) {
    const Job& job = *static_cast<const Job*>(argument);
    auto* tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
    void*& deallocation = *reinterpret_cast<void**>(reinterpret_cast<unsigned char*>(NtCurrentTeb()) + kDeallocationStack);
    auto* base = static_cast<unsigned char*>(tib->StackBase);
    unsigned char* bottom = base - job.bytes;
    auto* lowest = static_cast<unsigned char*>(deallocation);
    if (lowest == nullptr || bottom <= lowest) {  // a stack no larger than the window: as it is
        (*job.work)();
        job.run->ran = true;
        return 0;
    }
    // Every page below the window inaccessible, what it was kept.
    struct Region {
        unsigned char* begin;
        SIZE_T size;
        DWORD protection;
    };
    std::vector<Region> below;
    for (unsigned char* at = lowest; at < bottom;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(at, &region, sizeof region) != sizeof region) {
            break;
        }
        const SIZE_T size = std::min<SIZE_T>(region.RegionSize - (at - static_cast<unsigned char*>(region.BaseAddress)),
                                             static_cast<SIZE_T>(bottom - at));
        if (region.State == MEM_COMMIT) {
            DWORD old;
            below.push_back({at, size, region.Protect});
            VirtualProtect(at, size, PAGE_NOACCESS, &old);
        }
        at += size;
    }
    // The window as the end of a stack: its last page, two guard pages.
    VirtualAlloc(bottom, job.bytes, MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(bottom, kPage, PAGE_NOACCESS, &old);
    VirtualProtect(bottom + kPage, (kEndPages - 1) * kPage, PAGE_READWRITE | PAGE_GUARD, &old);
    void* const old_deallocation = deallocation;
    void* const old_limit = tib->StackLimit;
    deallocation = bottom;
    tib->StackLimit = bottom + kEndPages * kPage;
    below_begin = reinterpret_cast<uintptr_t>(lowest);
    window_bottom = reinterpret_cast<uintptr_t>(bottom);
    window_bytes = job.bytes;
    // The pattern, from above the guard pages to well below this frame.
    auto* fill_begin = reinterpret_cast<volatile uint32_t*>(bottom + kEndPages * kPage);
    auto* fill_end = reinterpret_cast<volatile uint32_t*>((StackPointer() - 512) & ~uintptr_t{3});
    for (volatile uint32_t* at = fill_begin; at < fill_end; ++at) {
        *at = kPattern;
    }
    (*job.work)();
    job.run->ran = true;
    const volatile uint32_t* touched = fill_begin;
    while (touched < fill_end && *touched == kPattern) {
        ++touched;
    }
    job.run->deepest = static_cast<size_t>(base - reinterpret_cast<const volatile unsigned char*>(touched));
    window_bytes = 0;
    window_bottom = 0;
    below_begin = 0;
    deallocation = old_deallocation;
    tib->StackLimit = old_limit;
    VirtualProtect(bottom, kEndPages * kPage, PAGE_READWRITE, &old);
    for (const Region& region : below) {
        VirtualProtect(region.begin, region.size, region.protection, &old);
    }
    return 0;
}

}  // namespace

SmallStackRun RunOnSmallStack(size_t bytes, const std::function<void()>& work) {
    SmallStackRun run;
    run.window = bytes;
    Job job{bytes, &work, &run};
    HANDLE thread = CreateThread(nullptr, 0, &Runner, &job, 0, nullptr);
    if (thread == nullptr) {
        return run;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return run;
}

bool DescribeStackAddress(uintptr_t address, char* text, size_t size) {
    const uintptr_t lowest = below_begin.load();
    const uintptr_t bottom = window_bottom.load();
    const size_t bytes = window_bytes.load();
    if (bytes == 0 || address < lowest || address >= bottom + kEndPages * kPage) {
        return false;
    }
    if (address < bottom) {
        std::snprintf(text, size, "%u bytes below the end of the %u KB stack of the host's audio thread",
                      static_cast<unsigned>(bottom - address), static_cast<unsigned>(bytes / 1024));
    } else {
        std::snprintf(text, size, "the last pages of the %u KB stack of the host's audio thread",
                      static_cast<unsigned>(bytes / 1024));
    }
    return true;
}

}  // namespace instruments
