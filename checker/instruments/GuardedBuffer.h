// Windows only. Sample buffers as a careful host lays them for a module's
// stream pins: the last sample ends right before a page that cannot be
// touched, another such page lies before the page the buffer starts in, and
// the bytes between hold a pattern; so a write past either end, or a read of
// a buffer after its object closed, shows where it happens. A table of the
// live buffers names an address for a crash report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace instruments {

// A pin's sample buffer laid so that its last sample ends right before a page
// that cannot be touched, with another such page before the page it starts
// in; the bytes between that page and the first sample hold a pattern, so a
// write just before the buffer shows too. Made and released on one thread.
class GuardedBuffer {
public:
    GuardedBuffer(int32_t pin, size_t samples);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Made() const { return data != nullptr; }
    // The object it was given to closed: unreadable from now on. Its
    // addresses stay reserved for the life of the process, so that a library
    // that kept the pointer faults there rather than reading a later buffer.
    void Expire();
    void FillSlack();
    bool SlackIntact() const;

    float* data = nullptr;
    size_t samples = 0;
    int32_t pin = 0;

private:
    unsigned char* m_region = nullptr;
    size_t m_size = 0;
};

// Which buffer, or which of its guard pages, `address` lies in ("the page
// after the buffer of pin 1 (64 samples)", "the buffer of pin 0 (64 samples)
// after the host closed its object"), or false. Reads a table without
// locking: safe in an exception filter.
bool DescribeBufferAddress(uintptr_t address, char* text, size_t size);

}  // namespace instruments
