// The texts a careful host hands a module: every text it writes into a text
// pin is a copy in pages of its own (PageRuns), which becomes unreadable as
// soon as the host replaces it with the next text of that pin or closes the
// object, and whose addresses are not handed out again during the check; so
// a module that keeps the host's pointer and reads it later faults, and the
// fault is named (DataPlace.h).
//
// Called on the thread that runs the checks; DescribeHostText from the crash
// filter too.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace instruments {

// Reserves the texts' pages: called before any snapshot of the process's
// memory is taken.
void ReserveHostTexts();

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

// Which of the host's texts `address` lies in, or false. Takes no lock.
bool DescribeHostText(uintptr_t address, char* text, size_t size);

}  // namespace instruments
