/*
 * Serves heap calls from page runs and ends the process with a precise line when a block is
 * misused. Enable creates the shared arena and has to come first, since Free and Size use it
 * without a test; callers are expected to ask Owns before handing a pointer in. Allocate surrounds
 * a block with a fill pattern, and Free and Reallocate first have LiveBlock confirm the pointer,
 * then CheckFill the pattern, and only then release the run. Misuse is where all detected errors
 * end, while Describe explains an address that faulted.
 */
#include "PageHeap.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "PageRuns.h"

namespace instruments {

namespace {

// 256 MB of address space: blocks of a few bytes take two pages each, so
// some 30,000 small blocks before the oldest freed ones are handed out again.
constexpr size_t kArenaBytes = 256u << 20;
// Allocate writes this value and CheckFill looks for it, so a stray write of the very same value
// goes unnoticed.
constexpr unsigned char kFill = 0xC1;  // the bytes around a block in its pages

// Made once by Enable and kept from then on, so blocks handed out stay recognisable while the heap
// is paused.
PageRuns* arena = nullptr;
std::atomic<bool> on{false};
std::atomic<bool> paused{false};
// Counts blocks handed out, including those made by Reallocate; a free does not lower it.
std::atomic<size_t> handed{0};
void (*misuse_report)(const char*) = nullptr;

const char* Noun(size_t size) { return size == 1 ? "byte" : "bytes"; }

// "malloc (msvcrt.dll)".
void Name(const char* routine, const char* library, char* text, size_t size) {
    if (library != nullptr) {
        std::snprintf(text, size, "%s (%s)", routine != nullptr ? routine : "?", library);
    } else {
        std::snprintf(text, size, "%s", routine != nullptr ? routine : "?");
    }
}

// "a block of 24 bytes from malloc (msvcrt.dll), allocated at x.sem+0x1234".
void Block(const PageRunInfo& info, char* text, size_t size) {
    char from[96];
    char at[160];
    Name(info.routine, info.library, from, sizeof from);
    DescribeCodePlace(info.made_at, at, sizeof at);
    std::snprintf(text, size, "a block of %u %s from %s, allocated at %s", static_cast<unsigned>(info.size),
                  Noun(info.size), from, at);
}

// "; freed by free (msvcrt.dll) at x.sem+0x1250".
void Freed(const PageRunInfo& info, char* text, size_t size) {
    char by[96];
    char at[160];
    Name(info.ended_by, info.library, by, sizeof by);
    DescribeCodePlace(info.ended_at, at, sizeof at);
    std::snprintf(text, size, ", freed by %s at %s", by, at);
}

// Does not return, which LiveBlock relies on: it has no return value after its last call. The line
// is static because the handler may keep the pointer until the process ends.
[[noreturn]] void Misuse(const char* kind, PageHeap::Routine routine, uintptr_t caller, const char* what) {
    static char line[768];
    char at[160];
    char name[96];
    DescribeCodePlace(caller, at, sizeof at);
    Name(routine.name, routine.library, name, sizeof name);
    std::snprintf(line, sizeof line, "%s (0xC0000374) at 0x%08X (%s): %s %s", kind, static_cast<unsigned>(caller), at,
                  name, what);
    if (misuse_report != nullptr) {
        misuse_report(line);
    } else {
        std::fprintf(stderr, "heap misuse: %s\n", line);
    }
    TerminateProcess(GetCurrentProcess(), 0xC0000374u);
    // TerminateProcess is not declared as never returning, so the loop keeps the promise made by
    // [[noreturn]].
    for (;;) {
    }
}

// The live block at `memory`, or the end of the process naming what it is.
int LiveBlock(const void* memory, PageHeap::Routine routine, uintptr_t caller, const char* doing) {
    // Sorts a bad pointer into three cases: in no run at all, the exact start of a freed block, or
    // some other place in a run. `doing` is wording for the line and also selects the kind: "of"
    // comes from freeing and reallocating, so a freed start is then a double free, otherwise a use
    // after free.
    const auto address = reinterpret_cast<uintptr_t>(memory);
    const int run = arena->FindLive(address);
    if (run >= 0) {
        return run;
    }
    char what[512];
    char block[320];
    const int found = arena->Find(address);
    if (found < 0) {
        std::snprintf(what, sizeof what, "%s 0x%08X, which no block of the page heap holds", doing,
                      static_cast<unsigned>(address));
        Misuse("a free of memory that is no block", routine, caller, what);
    }
    const PageRunInfo& info = arena->Info(found);
    Block(info, block, sizeof block);
    if (!arena->Live(found) && info.data == address) {
        char freed[256];
        Freed(info, freed, sizeof freed);
        std::snprintf(what, sizeof what, "%s %s%s", doing, block, freed);
        Misuse(std::strcmp(doing, "of") == 0 ? "a double free" : "a use after free", routine, caller, what);
    }
    // The distance is taken from the block's start: a pointer 8 bytes past it reads "8 bytes
    // into", one 8 bytes lower "8 bytes before".
    const bool before = address < info.data;
    const auto distance = static_cast<size_t>(before ? info.data - address : address - info.data);
    std::snprintf(what, sizeof what, "%s 0x%08X, %u %s %s %s%s", doing, static_cast<unsigned>(address),
                  static_cast<unsigned>(distance), Noun(distance), before ? "before" : "into", block,
                  arena->Live(found) ? "" : " (freed already)");
    Misuse("a free of no block's start", routine, caller, what);
}

// The pattern around a live block, checked when it is freed: a write just
// before or after it that did not reach another page.
void CheckFill(int run, PageHeap::Routine routine, uintptr_t caller) {
    const PageRunInfo& info = arena->Info(run);
    const auto* begin = reinterpret_cast<const unsigned char*>(arena->PagesBegin(run));
    const auto* data = reinterpret_cast<const unsigned char*>(info.data);
    const auto* end = reinterpret_cast<const unsigned char*>(arena->PagesEnd(run));
    // Both scans run on to the far end of the fill and keep the farthest changed byte, so the
    // figure is the reach of the write, not the number of bytes altered. With only the third byte
    // past the end changed it is 3.
    size_t after = 0;
    for (const unsigned char* at = data + info.size; at < end; ++at) {
        if (*at != kFill) {
            after = static_cast<size_t>(at - (data + info.size)) + 1;
        }
    }
    size_t before = 0;
    // Compares first and steps down second, so it visits data - 1 down to begin and nothing when
    // the block starts its first page.
    for (const unsigned char* at = data; at-- > begin;) {
        if (*at != kFill) {
            before = static_cast<size_t>(data - at);
        }
    }
    if (after == 0 && before == 0) {
        return;
    }
    char block[320];
    char what[512];
    Block(info, block, sizeof block);
    std::snprintf(what, sizeof what, "found %u byte(s) %s %s changed, when it freed it (the write itself did not reach "
                  "the page that cannot be touched)",
                  static_cast<unsigned>(after != 0 ? after : before), after != 0 ? "past the end of" : "before", block);
    // When both sides changed, only the write past the end is reported.
    Misuse(after != 0 ? "a write past the end of a block" : "a write before a block", routine, caller, what);
}

}  // namespace

namespace PageHeap {

bool Enable() {
    // A second call keeps the existing arena, and with it every block already handed out.
    if (arena == nullptr) {
        arena = new PageRuns(kArenaBytes);
    }
    on = arena->Ready();
    return on;
}

// Decides only whether new blocks should come from here. Freeing goes by Owns instead, so a block
// allocated before a pause can still be returned during it.
bool On() { return on.load(std::memory_order_relaxed) && !paused.load(std::memory_order_relaxed); }
size_t Blocks() { return handed.load(); }
bool Enabled() { return on.load(std::memory_order_relaxed); }
void Pause(bool pause) { paused = pause; }
void OnMisuse(void (*report)(const char* line)) { misuse_report = report; }

bool Owns(const void* memory) {
    return arena != nullptr && arena->Contains(reinterpret_cast<uintptr_t>(memory));
}

void* Allocate(size_t size, size_t alignment, Routine routine, uintptr_t caller, void* owner) {
    // Nothing above a page can be promised, because the block is placed relative to a page
    // boundary.
    if (arena == nullptr || alignment == 0 || alignment > PageRuns::kPage) {
        return nullptr;
    }
    const size_t bytes = std::max<size_t>(size, 1);
    // The bytes left between block and page end so that its start is aligned: 24 bytes at
    // alignment 16 leave 24 % 16 = 8, so tail is 8 and the block starts 32 bytes before the page
    // end. 32 bytes leave no tail, and an overrun then faults on its first byte.
    const size_t tail = (alignment - bytes % alignment) % alignment;
    PageRunInfo info;
    info.made_at = caller;
    info.routine = routine.name;
    info.library = routine.library;
    info.owner = owner;
    const int run = arena->Take(bytes, tail, info);
    if (run < 0) {
        return nullptr;
    }
    ++handed;
    // A block of 0 bytes takes one; every byte past what was asked is fill.
    arena->Info(run).size = size;
    auto* begin = reinterpret_cast<unsigned char*>(arena->PagesBegin(run));
    auto* data = reinterpret_cast<unsigned char*>(arena->Info(run).data);
    std::memset(begin, kFill, static_cast<size_t>(data - begin));
    // For a request of 0 bytes, bytes is 1 and the recorded size 0, so the placeholder byte is
    // filled too; at alignment 16 that is 1 - 0 + 15 = 16 bytes. CheckFill starts at the recorded
    // size and expects just this.
    std::memset(data + size, kFill, bytes - size + tail);
    return data;
}

void Free(void* memory, Routine routine, uintptr_t caller) {
    const int run = LiveBlock(memory, routine, caller, "of");
    // Has to come before Release, after which the pages can no longer be read.
    CheckFill(run, routine, caller);
    arena->Info(run).ended_by = routine.name;
    arena->Release(run, caller);
}

void* Reallocate(void* memory, size_t size, size_t alignment, Routine routine, uintptr_t caller) {
    if (memory == nullptr) {
        return Allocate(size, alignment, routine, caller);
    }
    const int run = LiveBlock(memory, routine, caller, "of");
    CheckFill(run, routine, caller);
    const size_t old_size = arena->Info(run).size;
    // The new block is taken while the old one is still live, so a full arena returns null with
    // the old block untouched. The owner is carried over, so that FreeOwner still finds the moved
    // block.
    void* moved = Allocate(size, alignment, routine, caller, arena->Info(run).owner);
    if (moved == nullptr) {
        return nullptr;
    }
    // The smaller size bounds the copy: shrinking from 24 to 10 copies 10 bytes, growing from 10
    // to 24 copies 10 and leaves the others unset by this function.
    std::memcpy(moved, memory, std::min(old_size, size));
    arena->Info(run).ended_by = routine.name;
    arena->Release(run, caller);
    return moved;
}

size_t Size(const void* memory, Routine routine, uintptr_t caller) {
    // Gives the size that was asked for, without tail or placeholder byte, so a block of 0 bytes
    // answers 0.
    return arena->Info(LiveBlock(memory, routine, caller, "asked the size of")).size;
}

void FreeOwner(void* owner, uintptr_t caller) {
    if (arena == nullptr) {
        return;
    }
    for (int run : arena->LiveOf(owner)) {
        // Recorded before the release, so a later use of the block names the heap's destruction as
        // what freed it.
        arena->Info(run).ended_by = "HeapDestroy";
        arena->Release(run, caller);
    }
}

void Describe(uintptr_t address, char* text, size_t size) {
    // Set first, so each early return leaves an empty text; `size` must therefore be at least 1.
    text[0] = '\0';
    if (arena == nullptr) {
        return;
    }
    const int run = arena->Find(address);
    if (run < 0) {
        return;
    }
    const PageRunInfo& info = arena->Info(run);
    char block[320];
    Block(info, block, sizeof block);
    const bool live = arena->Live(run);
    char freed[256] = "";
    if (!live) {
        Freed(info, freed, sizeof freed);
    }
    // Beyond the run's own pages means the access ran off the end. The byte counts from the
    // block's start at 0: for 24 bytes at alignment 16 the first address there is byte 32, since
    // the 8 bytes of tail do not fault.
    if (address >= arena->PagesEnd(run)) {
        std::snprintf(text, size, "a heap overrun at byte %u of %s%s", static_cast<unsigned>(address - info.data), block,
                      freed);
    } else {
        std::snprintf(text, size, "a use after free: %s%s", block, freed);
    }
}

}  // namespace PageHeap

}  // namespace instruments
