// Replaces the global allocation operators of the program it is linked into,
// so that a test can count allocations and make the next one fail.
#pragma once

#include <cstddef>

namespace test_support::allocation_counter {

// Allocations (every form of operator new) since the program started.
size_t Allocations();
// Array allocations not yet released.
long LiveArrays();
// The next allocation of any form fails: null or std::bad_alloc.
void FailNext();

}  // namespace test_support::allocation_counter
