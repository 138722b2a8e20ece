// Windows only. Memory handed to a plug-in in pages of its own, as a careful
// host hands it out: every run of pages is followed (and preceded) by a page
// that cannot be touched, and a run that is given back becomes unreadable and
// keeps its addresses, so that a late read or write faults and can be named.
//
// One region of address space is reserved when the arena is made, with its
// first page committed for good: a snapshot of the process's private memory
// then sees the same region before and after a run is taken or given back.
// Released runs are reused only when the region is used up, oldest first.
//
// Take, Release and FindLive may be called from any thread (they take a lock);
// Find takes none, for an exception filter.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace instruments {

// What a run holds, as its user describes it in a report.
struct PageRunInfo {
    uintptr_t data = 0;      // the first byte handed out
    size_t size = 0;         // and how many
    uintptr_t made_at = 0;   // the code that asked for it (a return address), or 0
    uintptr_t ended_at = 0;  // the code that gave it back, or 0
    const char* routine = nullptr;  // through which routine ("malloc"), or null
    const char* library = nullptr;  // of which library ("msvcrt.dll"), or null
    const char* ended_by = nullptr;  // the routine that gave it back ("free"), or null
    void* owner = nullptr;          // a heap handle, or whatever the user groups runs by
    int32_t number = 0;             // the user's numbers (a pin, a change)
    int32_t other = 0;
    uint32_t ended_number = 0;
};

class PageRuns {
public:
    static constexpr size_t kPage = 4096;

    // Reserves `bytes` of address space (rounded to pages).
    explicit PageRuns(size_t bytes);
    ~PageRuns();
    PageRuns(const PageRuns&) = delete;
    PageRuns& operator=(const PageRuns&) = delete;

    bool Ready() const { return m_begin != 0; }
    // Whether `address` lies in the arena at all.
    bool Contains(uintptr_t address) const { return address >= m_begin && address < m_end; }

    // `bytes` (at least 1) handed out so that they end `tail` bytes before
    // the end of their last page, which a page that cannot be touched
    // follows; `tail` < page. Answers the run's number, or -1 when the arena
    // is full of live runs (or cannot commit). The bytes are zero.
    int Take(size_t bytes, size_t tail, const PageRunInfo& info);
    // The run's pages become unreadable; its addresses stay its own until
    // the arena needs them again.
    void Release(int run, uintptr_t ended_at, uint32_t ended_number = 0);
    // The live run whose data starts at `data`, or -1.
    int FindLive(uintptr_t data) const;
    // The run (live or released) whose pages, or the unreadable page after
    // them, hold `address`, or -1. Takes no lock.
    int Find(uintptr_t address) const;
    // The live runs whose owner is `owner`.
    std::vector<int> LiveOf(void* owner) const;

    bool Live(int run) const { return m_runs[run].state == kLive; }
    PageRunInfo& Info(int run) { return m_runs[run].info; }
    const PageRunInfo& Info(int run) const { return m_runs[run].info; }
    // The run's first page and its end (the unreadable page after it).
    uintptr_t PagesBegin(int run) const { return m_runs[run].begin; }
    uintptr_t PagesEnd(int run) const { return m_runs[run].begin + m_runs[run].pages * kPage; }

private:
    enum : uint8_t { kFree, kLive, kReleased };
    struct Run {
        uintptr_t begin = 0;  // first committed page
        size_t pages = 0;     // committed pages; one more follows, never committed
        volatile uint8_t state = kFree;
        PageRunInfo info;
    };

    uintptr_t Place(size_t span);  // where `span` pages fit, or 0

    uintptr_t m_begin = 0;
    uintptr_t m_end = 0;
    uintptr_t m_cursor = 0;
    std::vector<Run> m_runs;   // fixed size: the filter reads it
    std::vector<int> m_free;   // run numbers not in use
    std::map<uintptr_t, int> m_by_address;          // every run with addresses, by its first page
    std::unordered_map<uintptr_t, int> m_live;      // live runs by their data
    mutable CRITICAL_SECTION m_lock;
};

}  // namespace instruments
