/*
 * Hands out runs of whole pages from one reserved region and tracks them by number. Take asks
 * Place for addresses, commits all but the last page and fills a slot of the run table. Release
 * decommits the pages but leaves the slot and its address entry, which Place clears when its
 * cursor comes round to them again. A slot thus goes from free to live to released and back to
 * free. Once the arena is built, the maps and the free list change only under the lock.
 */
#include "PageRuns.h"

#include <algorithm>

namespace instruments {

namespace {

struct Hold {
    explicit Hold(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~Hold() { LeaveCriticalSection(&m_lock); }
    CRITICAL_SECTION& m_lock;
};

}  // namespace

PageRuns::PageRuns(size_t bytes) {
    InitializeCriticalSection(&m_lock);
    // Four pages are the least that can serve: the committed first page, the unreadable second
    // one, and a run of one page with its guard.
    const size_t pages = std::max<size_t>(bytes / kPage, 4);
    void* region = VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE, PAGE_NOACCESS);
    if (region == nullptr || VirtualAlloc(region, kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return;
    }
    m_begin = reinterpret_cast<uintptr_t>(region);
    m_end = m_begin + pages * kPage;
    // The first page stays committed (the region is the same one in every
    // snapshot); the one after it stays unreadable, before the first run.
    m_cursor = m_begin + 2 * kPage;
    // A run takes two pages at least.
    m_runs.resize(pages / 2);
    m_free.reserve(m_runs.size());
    // Filled from the highest number down, as Take draws from the back: the first run gets number
    // 0.
    for (size_t i = m_runs.size(); i-- > 0;) {
        m_free.push_back(static_cast<int>(i));
    }
    m_live.reserve(1024);
}

PageRuns::~PageRuns() {
    if (m_begin != 0) {
        VirtualFree(reinterpret_cast<void*>(m_begin), 0, MEM_RELEASE);
    }
    DeleteCriticalSection(&m_lock);
}

uintptr_t PageRuns::Place(size_t span) {
    const uintptr_t first = m_begin + 2 * kPage;
    bool wrapped = false;
    for (;;) {
        // The search starts over at the first run once. Reaching the end a second time means that
        // live runs leave no gap of this size.
        if (m_cursor + span * kPage > m_end) {
            if (wrapped) {
                return 0;
            }
            wrapped = true;
            m_cursor = first;
            continue;
        }
        const uintptr_t end = m_cursor + span * kPage;
        // The runs in the way: a live one is stepped over, released ones give
        // their addresses up (the oldest are the ones ahead of the cursor).
        bool blocked = false;
        auto at = m_by_address.lower_bound(m_cursor);
        while (at != m_by_address.end() && at->first < end) {
            const Run& run = m_runs[at->second];
            if (run.state == kLive) {
                m_cursor = run.begin + (run.pages + 1) * kPage;
                blocked = true;
                break;
            }
            ++at;
        }
        if (blocked) {
            continue;
        }
        // Released runs are dropped only once no live run is in the way, so a blocked attempt
        // forgets none of them.
        for (auto it = m_by_address.lower_bound(m_cursor); it != m_by_address.end() && it->first < end;) {
            m_runs[it->second].state = kFree;
            m_free.push_back(it->second);
            it = m_by_address.erase(it);
        }
        const uintptr_t place = m_cursor;
        m_cursor = end;
        return place;
    }
}

int PageRuns::Take(size_t bytes, size_t tail, const PageRunInfo& info) {
    if (m_begin == 0) {
        return -1;
    }
    // Rounded up to whole pages: 5000 bytes with a tail of 8 give (5000 + 8 + 4095) / 4096 = 2
    // pages, and the data starts at place + 8192 - 8 - 5000, 3184 bytes into the run.
    const size_t pages = (std::max<size_t>(bytes, 1) + tail + kPage - 1) / kPage;
    Hold hold(m_lock);
    const uintptr_t place = Place(pages + 1);
    // The free list is looked at after Place, which may just have put numbers back into it.
    if (place == 0 || m_free.empty()) {
        return -1;
    }
    if (VirtualAlloc(reinterpret_cast<void*>(place), pages * kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return -1;
    }
    const int number = m_free.back();
    m_free.pop_back();
    Run& run = m_runs[number];
    run.begin = place;
    run.pages = pages;
    run.info = info;
    run.info.data = place + pages * kPage - tail - bytes;
    run.info.size = bytes;
    run.info.ended_at = 0;
    run.state = kLive;
    m_by_address[place] = number;
    m_live[run.info.data] = number;
    return number;
}

void PageRuns::Release(int number, uintptr_t ended_at, uint32_t ended_number) {
    Hold hold(m_lock);
    Run& run = m_runs[number];
    // A second release changes nothing, so the routine that first ended the run stays on record.
    if (run.state != kLive) {
        return;
    }
    m_live.erase(run.info.data);
    run.info.ended_at = ended_at;
    run.info.ended_number = ended_number;
    run.state = kReleased;
    // Decommitting comes last: a thread that faults on these pages finds the run already marked
    // released, with ended_at filled in.
    VirtualFree(reinterpret_cast<void*>(run.begin), run.pages * kPage, MEM_DECOMMIT);
}

int PageRuns::FindLive(uintptr_t data) const {
    Hold hold(m_lock);
    const auto found = m_live.find(data);
    return found == m_live.end() ? -1 : found->second;
}

int PageRuns::Find(uintptr_t address) const {
    if (!Contains(address)) {
        return -1;
    }
    // Walks the table, not the maps, which another thread may be changing; the table keeps its
    // size after the constructor. The extra page in the test is the guard, so an overrun is laid
    // to the run before it.
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const Run& run = m_runs[i];
        if (run.state != kFree && address >= run.begin && address < run.begin + (run.pages + 1) * kPage) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<int> PageRuns::LiveOf(void* owner) const {
    Hold hold(m_lock);
    std::vector<int> runs;
    for (const auto& [data, number] : m_live) {
        if (m_runs[number].info.owner == owner) {
            runs.push_back(number);
        }
    }
    return runs;
}

}  // namespace instruments
