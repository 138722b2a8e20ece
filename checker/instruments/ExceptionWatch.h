// The child's watch over exception handling: the checker's own vectored
// handler stays first in line at every call into the library, and every call
// the library makes to install or remove an exception handler is seen.
//
// A fault on one of the host's guard pages (around a pin buffer) is noted by
// that first handler before any handler of the library's can skip it, and
// the running check fails for it (CheckSink takes the note). Install is
// called once, before the library loads, on the thread that runs the checks.
#pragma once

#include <string>

namespace instruments {

namespace exception_watch {

void Install();

// The guard-page fault noted since the last call, as a report says it
// ("writing 0x011B5000: the page after the buffer of pin 1 (64 samples) at
// 0x706018D8 (x.sem+0x18d8)"), or "". Safe to call from any thread.
std::string TakeGuardFault();

// What the library did with the process's exception handling so far.
struct State {
    unsigned vectored_added = 0;    // AddVectoredExceptionHandler (and ntdll's) calls
    unsigned vectored_live = 0;     // of those, not removed again
    unsigned filters_set = 0;       // SetUnhandledExceptionFilter calls
    bool filter_restored = true;    // its last call put back what its first found
};
State Current();

}  // namespace exception_watch

}  // namespace instruments
