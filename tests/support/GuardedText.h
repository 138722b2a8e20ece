// Memory in which a text ends right before a page that can be neither read
// nor written, as a host's text may end: a load that reaches past the text's
// NUL into that page faults, whatever a sanitizer sees.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace test_support {

class GuardedText {
public:
    // Room for texts of up to `capacity` bytes and their NUL.
    explicit GuardedText(size_t capacity) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
#else
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        m_readable = (capacity + 1 + m_page - 1) / m_page * m_page;
#if defined(_WIN32)
        void* memory = VirtualAlloc(nullptr, m_readable + m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        if (memory != nullptr && VirtualProtect(static_cast<char*>(memory) + m_readable, m_page, PAGE_NOACCESS, &old)) {
            m_memory = static_cast<char*>(memory);
        }
#else
        void* memory = mmap(nullptr, m_readable + m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED && mprotect(static_cast<char*>(memory) + m_readable, m_page, PROT_NONE) == 0) {
            m_memory = static_cast<char*>(memory);
        }
#endif
    }
    ~GuardedText() {
        if (m_memory != nullptr) {
#if defined(_WIN32)
            VirtualFree(m_memory, 0, MEM_RELEASE);
#else
            munmap(m_memory, m_readable + m_page);
#endif
        }
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    bool Usable() const { return m_memory != nullptr; }
    size_t Capacity() const { return m_readable - 1; }

    // Copies the text (at most Capacity() bytes) so that its NUL is the last
    // byte before the guard page, and answers the copy. The bytes before it
    // are filled with commas, which a read that starts too early would count.
    const char* Place(const std::string& text) {
        char* const copy = m_memory + m_readable - text.size() - 1;
        std::memset(m_memory, ',', m_readable);
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        return copy;
    }
    // The same with `shift` spaces before the text (which no reading sees),
    // so that shifts 0 to 15 start it at every alignment within 16 bytes.
    const char* Place(const std::string& text, size_t shift) { return Place(std::string(shift, ' ') + text); }

private:
    size_t m_page = 0;
    size_t m_readable = 0;
    char* m_memory = nullptr;
};

}  // namespace test_support
