/*
 * Lays each sample buffer against an inaccessible page and keeps a fixed table of the regions,
 * which the crash description reads without a lock. The constructor reserves the pages, fills the
 * slack before the samples and claims a table entry. Expire makes the region unreadable and marks
 * the entry closed, and the destructor gives back the memory but not the addresses. Entries are
 * never freed, only taken over once closed.
 */
#include "GuardedBuffer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace instruments {

namespace {

constexpr size_t kPage = 4096;
constexpr unsigned char kSlackPattern = 0xA7;

// The guard pages of every live buffer, for the crash filter.
struct GuardEntry {
    // Stored last when a free entry is filled, so a reader passes it over until the other fields
    // are in.
    std::atomic<uintptr_t> begin{0};  // the region; 0 for a free entry
    uintptr_t end = 0;
    uintptr_t data = 0;
    int32_t pin = 0;
    size_t samples = 0;
    std::atomic<bool> closed{false};  // of an object the host closed
};
constexpr size_t kGuards = 1024;
GuardEntry guards[kGuards];
std::mutex guard_table;

}  // namespace

GuardedBuffer::GuardedBuffer(int32_t pin_number, size_t sample_count) : samples(sample_count), pin(pin_number) {
    // For 64 samples: 256 bytes, one page, a region of 12288 bytes, and data at offset 8192 - 256
    // = 7936, leaving 3840 bytes of slack. Zero samples still take one page, all of it slack.
    const size_t bytes = std::max<size_t>(samples * sizeof(float), 1);
    const size_t pages = (bytes + kPage - 1) / kPage;
    m_size = (pages + 2) * kPage;
    m_region = static_cast<unsigned char*>(VirtualAlloc(nullptr, m_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (m_region == nullptr) {
        // data stays null, which is what Made reports.
        return;
    }
    DWORD old;
    VirtualProtect(m_region, kPage, PAGE_NOACCESS, &old);
    VirtualProtect(m_region + (pages + 1) * kPage, kPage, PAGE_NOACCESS, &old);
    data = reinterpret_cast<float*>(m_region + (pages + 1) * kPage - samples * sizeof(float));
    FillSlack();
    const std::lock_guard<std::mutex> lock(guard_table);
    // A free entry, or else one of a buffer whose object has closed.
    GuardEntry* chosen = nullptr;
    // The first free entry wins, else the first closed one. If all 1024 belong to open buffers the
    // new one goes unlisted: it is still guarded, but a fault on it is not named.
    for (GuardEntry& entry : guards) {
        if (entry.begin.load() == 0) {
            chosen = &entry;
            break;
        }
        if (chosen == nullptr && entry.closed) {
            chosen = &entry;
        }
    }
    for (GuardEntry& entry : guards) {
        if (&entry == chosen) {
            entry.end = reinterpret_cast<uintptr_t>(m_region) + m_size;
            entry.data = reinterpret_cast<uintptr_t>(data);
            entry.pin = pin;
            entry.samples = samples;
            entry.closed = false;
            entry.begin.store(reinterpret_cast<uintptr_t>(m_region));
            break;
        }
    }
}

GuardedBuffer::~GuardedBuffer() {
    if (m_region == nullptr) {
        return;
    }
    // Its addresses stay reserved, and unreadable, for the life of the
    // process: a library that kept the pointer faults, and is told so, rather
    // than reading the next host's buffer there.
    Expire();
    // Decommitting frees the memory while the range stays reserved, and the table entry stays so
    // that a late access can still be named.
    VirtualFree(m_region, m_size, MEM_DECOMMIT);
}

// Can be called again, as the destructor does, with the same result.
void GuardedBuffer::Expire() {
    if (m_region == nullptr) {
        return;
    }
    DWORD old;
    VirtualProtect(m_region, m_size, PAGE_NOACCESS, &old);
    for (GuardEntry& entry : guards) {
        if (entry.begin.load() == reinterpret_cast<uintptr_t>(m_region)) {
            entry.closed = true;
        }
    }
}

void GuardedBuffer::FillSlack() {
    if (m_region != nullptr) {
        std::memset(m_region + kPage, kSlackPattern, reinterpret_cast<unsigned char*>(data) - (m_region + kPage));
    }
}

bool GuardedBuffer::SlackIntact() const {
    // Reads the slack itself, so it has to come before Expire takes the access away.
    for (const unsigned char* at = m_region + kPage; at < reinterpret_cast<const unsigned char*>(data); ++at) {
        if (*at != kSlackPattern) {
            return false;
        }
    }
    return true;
}

bool DescribeBufferAddress(uintptr_t address, char* text, size_t size) {
    for (const GuardEntry& entry : guards) {
        const uintptr_t begin = entry.begin.load();
        if (begin == 0 || address < begin || address >= entry.end) {
            continue;
        }
        // The last page is the guard after the samples and the first the one before; an empty
        // string means the pages between, slack included.
        const char* where = address >= entry.end - kPage ? "after" : address < begin + kPage ? "before" : "";
        if (entry.closed) {
            std::snprintf(text, size, "the buffer of pin %d (%u samples) after the host closed its object",
                          static_cast<int>(entry.pin), static_cast<unsigned>(entry.samples));
        } else if (where[0] == '\0') {
            std::snprintf(text, size, "the buffer of pin %d (%u samples)", static_cast<int>(entry.pin),
                          static_cast<unsigned>(entry.samples));
        } else {
            std::snprintf(text, size, "the page %s the buffer of pin %d (%u samples)", where,
                          static_cast<int>(entry.pin), static_cast<unsigned>(entry.samples));
        }
        return true;
    }
    return false;
}

}  // namespace instruments
