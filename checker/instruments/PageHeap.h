// Windows only. The heap as a careful host sees a plug-in's use of it: while
// it is on, every block the library asks of a heap routine that ImportWatcher
// redirects comes from pages of its own (PageRuns). The block ends where its
// last page ends (its start aligned as the routine promises, and the few bytes
// left to the page's end filled with a pattern that is checked when the
// block is freed), and the page after it cannot be touched, so an overrun
// faults where it happens. A freed block becomes unreadable and its pages are
// not handed out again while address space is left, so a use after free
// faults too. Freeing what is no live block of it (a second free, a pointer
// into a block) is misuse: the handler set with OnMisuse is called with a
// line naming the routine, the block's size, where it was allocated and
// where the misuse happened, and the process ends with 0xC0000374 (the code
// Windows gives heap corruption).
//
// Blocks from before it was on stay with the real heap: whatever does not
// lie in its pages is freed there. Any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodePlace.h"

namespace instruments {

namespace PageHeap {

// A heap routine, as a report names it: "malloc" of "msvcrt.dll". Both are
// texts that live as long as the process (or null for the library).
struct Routine {
    const char* name;
    const char* library;
};

// Reserves the page heap's address space and turns it on; false if it cannot.
bool Enable();
// Whether blocks come from it now; whether it was ever enabled.
bool On();
bool Enabled();
// Off and on again, for a part of a check that times the library: blocks
// already handed out stay the page heap's.
void Pause(bool paused);

// Blocks handed out since it was enabled.
size_t Blocks();

// Called with the misuse's line before the process ends; the text lives
// until the process ends. Set before the library runs.
void OnMisuse(void (*report)(const char* line));

// Whether `memory` lies in the page heap's pages (a live block or not).
bool Owns(const void* memory);

// A block of `size` bytes aligned to `alignment` (a power of two); null when
// the page heap is full (the caller then uses the real heap). `caller` is the
// return address into the library; `owner` groups blocks of one heap.
void* Allocate(size_t size, size_t alignment, Routine routine, uintptr_t caller, void* owner = nullptr);
// Frees a block of the page heap (Owns is true); misuse ends the process.
void Free(void* memory, Routine routine, uintptr_t caller);
// A block of `size` bytes with the old block's bytes, the old one freed; null
// (the old block kept) when the page heap is full.
void* Reallocate(void* memory, size_t size, size_t alignment, Routine routine, uintptr_t caller);
// The size of a live block (misuse if it is none).
size_t Size(const void* memory, Routine routine, uintptr_t caller);
// Every live block of `owner` freed, as destroying a heap frees them.
void FreeOwner(void* owner, uintptr_t caller);

// What `address` lies in, for a crash report: "past the end of a block of 24
// bytes from malloc (msvcrt.dll), allocated at x.sem+0x1234", or "" if in none
// of its pages. Takes no lock: safe in an exception filter.
void Describe(uintptr_t address, char* text, size_t size);

}  // namespace PageHeap

// The page heap paused for a scope that times the library: its time is then
// what it would be on the real heap.
class PageHeapPause {
public:
    PageHeapPause() { PageHeap::Pause(true); }
    ~PageHeapPause() { PageHeap::Pause(false); }
    PageHeapPause(const PageHeapPause&) = delete;
    PageHeapPause& operator=(const PageHeapPause&) = delete;
};

}  // namespace instruments
