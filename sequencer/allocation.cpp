// The library's own allocation operators, linked into qk_lumo.sem only (the
// tests and our hosts keep the runtime's, or replace them for counting).
//
// They take memory from the C runtime's heap and report a failure as a null
// pointer. The runtime's own nothrow form calls the throwing one and catches
// std::bad_alloc; in a statically linked library that pulls in the exception
// machinery, whose emergency pool and its lock leak a thread-local slot and
// heap memory on every load, and which overflows the stack when malloc itself
// fails. The library is built without exceptions and uses only the nothrow
// forms; the others are defined so that nothing of the runtime's is linked.
//
// Called from any thread the host calls in on; never on the input-change path.
#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Never used by the library: a null from them would be constructed on.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
