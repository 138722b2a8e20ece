// The allocation operators of a module library: link this unit into the
// library (se_add_module does), never into a host or a test of the frame.
//
// Every form takes its memory from the C runtime's heap (malloc and free, so
// that a host or a checker that watches the library's heap imports sees every
// block) and answers a block aligned as its form promises: the plain and
// nothrow forms to __STDCPP_DEFAULT_NEW_ALIGNMENT__ (16 here, which the
// compiler assumes of every new; msvcrt's malloc keeps only 8), the
// std::align_val_t forms to their alignment, at least that. The block that
// malloc answered is kept in the word just before the one handed out.
//
// Nothing here throws. The runtime's own nothrow form calls the throwing one
// and catches std::bad_alloc; in a statically linked library that pulls in the
// exception machinery, whose emergency pool and its lock leak a thread-local
// slot and heap memory on every load, and which overflows the stack when malloc
// itself fails. So a module allocates with the nothrow forms only (new
// (std::nothrow) T), which answer null when memory runs out. A plain form
// cannot answer null (the compiler constructs on what it answers): when it
// cannot allocate, it ends the process with the assertion report "out of
// memory: a plain operator new cannot answer null".
//
// Called from any thread the host calls in on; takes the C runtime heap's own
// lock. Never allocate on a path the host calls on its audio thread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "se_types.h"

namespace {

constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (alignment < kDefaultAlignment) {
        alignment = kDefaultAlignment;
    }
    if ((alignment & (alignment - 1)) != 0) {
        return nullptr;  // not a power of two: no such alignment
    }
    const std::size_t extra = alignment - 1 + sizeof(void*);
    if (size > SIZE_MAX - extra) {
        return nullptr;
    }
    void* const block = std::malloc(size + extra);
    if (block == nullptr) {
        return nullptr;
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + extra) & ~(uintptr_t{alignment} - 1);
    reinterpret_cast<void**>(start)[-1] = block;
    return reinterpret_cast<void*>(start);
}

void* AllocateOrEnd(std::size_t size, std::size_t alignment) noexcept {
    void* const memory = Allocate(size, alignment);
    if (memory == nullptr) {
        SEContractFailed("out of memory: a plain operator new cannot answer null", "SEAllocation", __LINE__,
                         "operator new");
    }
    return memory;
}

void Release(void* memory) noexcept {
    if (memory != nullptr) {
        std::free(static_cast<void**>(memory)[-1]);
    }
}

std::size_t Alignment(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(alignment));
}

void* operator new(std::size_t size) { return AllocateOrEnd(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrEnd(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateOrEnd(size, Alignment(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrEnd(size, Alignment(alignment));
}

void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { Release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { Release(memory); }
