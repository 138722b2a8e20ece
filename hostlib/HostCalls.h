// Calling a module's entries as hosts built with other compilers call them
// (misaligned_call.S): shared by the checker and the tests. Any thread.
#pragma once

#include <cstdint>

namespace hostlib {

// Calls a cdecl routine with the given 32-bit arguments on a stack whose
// alignment is (16 - misalignment) mod 16 at the call, with ECX loaded with
// `ecx`; stores in *removed the bytes of arguments the routine itself took
// off the stack (0 for a cdecl routine). Returns the routine's 32-bit result.
extern "C" uint32_t CallAsHost(const void* routine, const uint32_t* arguments, uint32_t argument_count,
                               uint32_t misalignment, uint32_t ecx, int32_t* removed);

// As CallAsHost, with ECX 0 and the removed bytes not asked for.
inline uint32_t CallWithMisalignedStack(const void* routine, const uint32_t* arguments, uint32_t argument_count,
                                        uint32_t misalignment) {
    int32_t removed = 0;
    return CallAsHost(routine, arguments, argument_count, misalignment, 0, &removed);
}

}  // namespace hostlib
