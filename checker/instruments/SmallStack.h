// Windows only. A thread with a small stack, as hosts' audio threads may
// have (64 KB, say): work runs on a thread of its own whose stack, for the
// work's duration, is a window of that size below the thread's stack base.
// The system is told the stack ends there (the thread's deallocation stack
// and limit), with a guard page above its last page as a stack has, so that
// a deeper stack overflows as it would on such a thread (0xC00000FD, with a
// few pages left for the exception's handlers); the pages below the window
// cannot be touched at all. Before the work the window below the thread's
// own frames is filled with a pattern, so that the deepest stack the work
// used can be told after it (the thread's own start and the runner's frames
// included).
//
// Wine gives every thread at least 1 MB of stack whatever CreateThread asks
// for; the window makes a small stack of it there as on Windows. Called from
// any thread; the work runs on the new thread while the caller waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace instruments {

struct SmallStackRun {
    bool ran = false;      // the work returned (false: its thread ended in it, with no room left to say why)
    size_t deepest = 0;    // bytes of the window the thread used at most, from its stack base
    size_t window = 0;     // the stack's size
};

// Runs `work` on a thread whose stack is `bytes` long (a multiple of 4096,
// at least 32 KB).
SmallStackRun RunOnSmallStack(size_t bytes, const std::function<void()>& work);

// Which small stack's pages `address` lies below, for a crash report: "1234
// bytes below the end of the 64 KB stack of the host's audio thread", or
// false. Takes no lock: safe in an exception filter.
bool DescribeStackAddress(uintptr_t address, char* text, size_t size);

}  // namespace instruments
