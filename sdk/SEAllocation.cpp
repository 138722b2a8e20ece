// The allocation operators of a module library: link this unit into the
// library (se_add_module does), never into a host or a test of the frame.
// 32-bit Windows only: it allocates with the C runtime's _aligned_malloc.
//
// Every form takes its memory from the C runtime's _aligned_malloc and gives
// it back with _aligned_free, so that a host or a checker that watches the
// library's heap imports sees every block, and asks for exactly the bytes the
// caller asked for, aligned as the caller needs:
// - the std::align_val_t forms, to their alignment;
// - the plain and nothrow forms, as the language promises them: for any
//   object of the requested size, that is to the largest power of two that
//   divides the size, up to __STDCPP_DEFAULT_NEW_ALIGNMENT__ (16 here). A
//   type's size is a multiple of its alignment, and so is every size a
//   new-expression, std::allocator or an array's cookie asks for; the
//   compiler itself assumes nothing more of a block than its type's
//   alignment.
// So the block's end is the end of what the heap handed out: a heap that
// puts blocks against a page that cannot be touched (a checker's page heap,
// a host's debugging heap) catches a write one byte past any block of the
// library where it happens, with no padding of ours to hide it.
//
// Nothing here throws. The runtime's own nothrow form calls the throwing one
// and catches std::bad_alloc; in a statically linked library that pulls in the
// exception machinery, whose emergency pool and its lock leak a thread-local
// slot and heap memory on every load, and which overflows the stack when
// memory itself runs out. So a module allocates with the nothrow forms only
// (new (std::nothrow) T), which answer null when memory runs out. A plain
// form cannot answer null (the compiler constructs on what it answers, and
// the containers of the standard library build on it): when it cannot
// allocate, it ends the process with the assertion report "out of memory: a
// plain operator new cannot answer null".
//
// Called from any thread the host calls in on; takes the C runtime heap's own
// lock. Never allocate on a path the host calls on its audio thread.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "se_types.h"

namespace {

constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// What an object of `size` bytes may need: the largest power of two that
// divides the size, at most the default alignment.
std::size_t PlainAlignment(std::size_t size) {
    const std::size_t lowest_bit = size & (~size + 1);
    return lowest_bit == 0 || lowest_bit > kDefaultAlignment ? kDefaultAlignment : lowest_bit;
}

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return nullptr;  // not a power of two: no such alignment
    }
    // The runtime adds its own header and the alignment to the size without
    // looking whether the sum still fits: a size near the top of the address
    // space is refused here.
    if (size > SIZE_MAX - alignment - 64) {
        return nullptr;
    }
    // A block of 0 bytes is one all the same: every new answers a block of its own.
    return _aligned_malloc(size != 0 ? size : 1, alignment);
}

void* AllocateOrEnd(std::size_t size, std::size_t alignment) noexcept {
    void* const memory = Allocate(size, alignment);
    if (memory == nullptr) {
        SEContractFailed("out of memory: a plain operator new cannot answer null", "SEAllocation", __LINE__,
                         "operator new");
    }
    return memory;
}

void Release(void* memory) noexcept { _aligned_free(memory); }

std::size_t Alignment(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, PlainAlignment(size)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, PlainAlignment(size));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(alignment));
}

void* operator new(std::size_t size) { return AllocateOrEnd(size, PlainAlignment(size)); }
void* operator new[](std::size_t size) { return AllocateOrEnd(size, PlainAlignment(size)); }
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
