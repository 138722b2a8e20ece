// What the checker's host hands a module, and takes back, as a careful host
// does: every text it writes into a text pin is a copy in pages of its own
// (PageRuns), which becomes unreadable as soon as the host replaces it with
// the next text of that pin or closes the object, and whose addresses are not
// handed out again during the check; so a module that keeps the host's
// pointer and reads it later faults, and the fault is named. And, at level 3
// or with --page-heap, the library's heap blocks come from the page heap.
//
// Called on the thread that runs the group; DescribeHostMemory from the crash
// filter too.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace checker {

struct CheckOptions;

// Turns the page heap on when the options ask for it (level 3, --page-heap),
// with its misuse reported on the result channel as the crash of the check
// that was running. Called once in a child, after the library is loaded.
// The library's heap routines are then watched for the rest of the child's
// life, so that every block of it comes from the page heap.
void StartPageHeap(const CheckOptions& options, HMODULE library);

// A copy of `text` for pin `pin`, given at the host's change `change` (its
// count of input changes, this one included). A text that ends right before
// a page that cannot be read (a test of reading past the end) is placed so
// again; any other gets a few readable bytes after its NUL, as a heap block
// would. Answers the copy (or `text` itself when no pages are left) and its
// run in `run` (-1 then).
const char* GiveText(const char* text, int32_t pin, uint32_t change, const void* host, int* run);
// The copy is unreadable from now on: the host replaced it at change
// `change`, or (0) closed the object.
void ExpireText(int run, uint32_t change);

// What `address` lies in, among the host's texts and the page heap's blocks,
// or "". Takes no lock.
void DescribeHostMemory(uintptr_t address, char* text, size_t size);

}  // namespace checker
