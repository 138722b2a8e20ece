/*
 * Requests to the operator new forms defined here go through Allocate, which counts them, fails
 * one if a failure is armed, and otherwise takes the memory from malloc; the delete forms hand it
 * back to free. The array forms also keep a balance of arrays still alive. The counters are
 * atomic, so threads may allocate at the same time.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> allocations{0};
std::atomic<long> live_arrays{0};
std::atomic<bool> fail_next{false};

void* Allocate(size_t size) noexcept {
    ++allocations;
    // The exchange reads and clears the flag in one step, so a single request fails even when
    // threads race for it. That request has already been counted.
    if (fail_next.exchange(false)) {
        return nullptr;
    }
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

namespace test_support::allocation_counter {
size_t Allocations() { return allocations.load(); }
long LiveArrays() { return live_arrays.load(); }
void FailNext() { fail_next = true; }
}  // namespace test_support::allocation_counter

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size) {
    void* memory = AllocateOrThrow(size);
    ++live_arrays;
    return memory;
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    void* memory = Allocate(size);
    // A failed request is not counted as live, since deleting null does not lower the balance
    // either.
    if (memory != nullptr) {
        ++live_arrays;
    }
    return memory;
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept {
    if (memory != nullptr) {
        --live_arrays;
    }
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept { operator delete[](memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { operator delete[](memory); }
