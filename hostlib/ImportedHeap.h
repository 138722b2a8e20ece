// Windows only. Takes over the C runtime heap of one loaded library, as seen
// through that library's own import table: its malloc, calloc, realloc and
// free from msvcrt.dll are redirected to counting versions, which can fail
// every allocation from the k-th on. Only the library's calls are seen, not the
// host's: this is how a host finds out what a plug-in allocates, and makes it
// run out of memory, without touching its own heap.
//
// One library at a time per process. The counters may be read from any
// thread; Install and the destructor must not overlap calls into the library.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class ImportedHeap {
public:
    // Patches `library`'s imports; Installed() tells whether it found any.
    explicit ImportedHeap(HMODULE library);
    // Puts the library's imports back as they were. Blocks still live stay the
    // library's: free them through it, or let FreeLibrary's runtime do it.
    ~ImportedHeap();
    ImportedHeap(const ImportedHeap&) = delete;
    ImportedHeap& operator=(const ImportedHeap&) = delete;

    bool Installed() const { return m_patched > 0; }

    // Allocation calls (malloc, calloc, realloc with a size) since Install.
    static size_t Allocations();
    // Allocation calls that were refused.
    static size_t Refused();
    // Blocks handed out and not yet freed, and their bytes.
    static size_t LiveBlocks();
    static size_t LiveBytes();

    // Every allocation call from the `k`-th on (counting from 0, from now)
    // returns null; Recover() ends that.
    static void FailFrom(size_t k);
    static void Recover();

private:
    HMODULE m_library;
    int m_patched = 0;
};
