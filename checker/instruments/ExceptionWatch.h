// The child's watch over exception handling: the checker's own vectored
// handler stays first in line at every call into the library, and every call
// the library makes to install or remove an exception handler is seen.
//
// A fault on one of the host's guard pages (around a pin buffer) is noted by
// that first handler before any handler of the library's can skip it, and
// the running check fails for it (CheckSink takes the note). Install is
// called once, before the library loads, on the thread that runs the checks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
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

// The image of a library this process unloads, made inaccessible once it
// is gone (its range reserved, so that nothing else is mapped there and
// every access faults): code run there, or memory of it read or written,
// after the unload reaches the checker's FreedImageFault before anything
// else sees it. ImageGoing is called right before FreeLibrary, and then
// WatchFreedImage once it has unloaded (or ImageStayed when it has not);
// ReleaseFreedImages gives the ranges back to the loader before the library
// is loaded again (a library without relocations loads only at its own
// base), and ImagesLoaded says where it was loaded: the ranges it does not
// take again are reserved again. While an image goes or comes back, a fault
// in it may be its unmapped code or its own: the handler is told which.
void ImageGoing(uintptr_t base, size_t size, const char* name);
void WatchFreedImage(uintptr_t base);
void ImageStayed(uintptr_t base);
void ReleaseFreedImages();
void ImagesLoaded(uintptr_t base);
// What the checker does with such a fault: `executing` when the code there
// ran, else `address` is the data read or written; `gone` when the image
// was certainly not there (its range reserved). It answers true when it
// has made `context` go on past the fault (a call it answered in the
// library's place), else the fault goes on as it would (or it does not
// return).
// The unloaded image `address` lies in, while its range is kept: its file
// name and base; false when it lies in none.
bool UnloadedImageAt(uintptr_t address, std::string* name, uintptr_t* base);
using FreedImageFault = bool (*)(const EXCEPTION_RECORD* exception, CONTEXT* context, const char* image, uintptr_t base,
                                 bool executing, uintptr_t address, bool gone);
void OnFreedImageFault(FreedImageFault handler);

}  // namespace exception_watch

}  // namespace instruments
