/*
 * Plays the host's side of the buffers and texts a module is given, so that use of them after
 * their time can be noticed. A pin's buffer is made on first request and kept while the block size
 * stays the same; a text is handed over as a copy that expires when the next one arrives. Closed
 * expires whatever is left, and the destructor does so for texts still held.
 */
#include "CheckHost.h"

#include <windows.h>

#include <algorithm>

#include "HostTexts.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

// A bad pin gets null, and just the first such request is kept in buffer_problem. A block size of
// 0 or less still gives one sample. After a change of block size, the old buffer stays in
// m_buffers, so an address the module kept is not freed under it.
float* CheckHost::BufferFor(int32_t pin) {
    if (pin < 0 || pin >= pin_count) {
        if (buffer_problem.empty()) {
            buffer_problem = "GET_PIN_BUFFER for pin " + std::to_string(pin) + ", while the host holds " +
                             std::to_string(pin_count) + " pins";
        }
        return nullptr;
    }
    const size_t samples = static_cast<size_t>(std::max(block_size, 1));
    if (m_current.size() <= static_cast<size_t>(pin)) {
        m_current.resize(pin + 1, nullptr);
    }
    // Asked again at the same block size (a second open, or every block),
    // the host answers the same buffer.
    if (m_current[pin] != nullptr && m_current[pin]->samples == samples && m_current[pin]->Made()) {
        return m_current[pin]->data;
    }
    m_buffers.push_back(std::make_unique<GuardedBuffer>(pin, samples));
    m_current[pin] = m_buffers.back().get();
    return m_buffers.back()->data;
}

GuardedBuffer* CheckHost::Buffer(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < m_current.size() ? m_current[pin] : nullptr;
}

// A negative pin, or copying switched off, passes the caller's pointer through.
const char* CheckHost::GiveText(int32_t pin, const char* text) {
    if (pin < 0 || !copy_texts) {
        return text;
    }
    if (m_texts.size() <= static_cast<size_t>(pin)) {
        m_texts.resize(pin + 1, -1);
    }
    // The new copy is made before the old one expires, so the two cannot share an address and a
    // stale pointer stays distinguishable.
    int run = -1;
    const char* copy = instruments::GiveText(text, pin, changes + 1, this, &run);
    ExpireText(m_texts[pin], changes + 1);
    m_texts[pin] = run;
    return copy;
}

// Buffers are expired but not released; clearing m_current makes a later open get new ones.
// Setting each run to -1 keeps the destructor from expiring it again.
void CheckHost::Closed() {
    for (int& run : m_texts) {
        ExpireText(run, 0);
        run = -1;
    }
    for (const std::unique_ptr<GuardedBuffer>& buffer : m_buffers) {
        buffer->Expire();
    }
    m_current.clear();
}

CheckHost::CheckHost() {
    entry = &ForRecord;
    sample_clock = 4096;
    pin_buffer = [this](int32_t pin) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(BufferFor(pin))); };
}

CheckHost::~CheckHost() {
    for (int run : m_texts) {
        ExpireText(run, 0);
    }
}

}  // namespace checker
