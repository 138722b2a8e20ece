// Calling a module's routines as a host does. Every call a host of ours makes
// into a library goes through Call: cdecl, with the stack alignment and ECX
// that a host built with other tools leaves (misaligned_call.S repairs
// whatever a routine of another convention leaves of the stack and the
// registers, so that it cannot break the host itself), and seen by the one
// observer of the process, if a host installed one (the checker compares
// its floating-point state after every call and names the call in a crash
// report). Any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

// Calls a cdecl routine with the given 32-bit arguments on a stack whose
// alignment is (16 - misalignment) mod 16 at the call, with ECX loaded with
// `ecx`; stores in *removed the bytes of arguments the routine itself took
// off the stack (0 for a cdecl routine). Returns the routine's 32-bit result.
extern "C" uint32_t CallAsHost(const void* routine, const uint32_t* arguments, uint32_t argument_count,
                               uint32_t misalignment, uint32_t ecx, int32_t* removed);

namespace hostlib {

// How a host calls: the stack and ECX as the routine finds them.
struct CallStyle {
    uint32_t misalignment = 0;  // bytes by which the stack misses a 16-byte boundary at the call
    uint32_t ecx = 0;           // a cdecl routine must not read it; thiscall reads `this` there
};

// As hosts built with other compilers call: the stack aligned to 4 bytes
// only, ECX holding garbage.
inline constexpr CallStyle kOtherCompilers{4, 0x5EC0DE5E};

// A call in a host's words, for reports: `what` a text that lives as long as
// the program ("event_entry (an input change), pin"), `value` a number
// shown after it (an opcode, a pin, a block), or -1.
struct CallName {
    const char* what = nullptr;
    int32_t value = -1;
};

// Sees every call into a library, on the thread that makes it, and makes
// it: `Call` must call `CallAsHost` with what it is given.
class CallObserver {
public:
    virtual uint32_t Call(const void* routine, const uint32_t* arguments, uint32_t argument_count,
                          const CallName& name, CallStyle style, int32_t* removed) = 0;

protected:
    ~CallObserver() = default;
};

// The observer of every later call in this process (null: none). Set it
// before the first call into a library, on the thread that makes them.
void ObserveCalls(CallObserver* observer);

// Calls `routine` of a library with the arguments, as a host does; `removed`
// receives the bytes of arguments the routine took off the stack itself.
uint32_t Call(const void* routine, std::initializer_list<uint32_t> arguments, const CallName& name = {},
              CallStyle style = {}, int32_t* removed = nullptr);
template <typename Routine>
uint32_t Call(Routine* routine, std::initializer_list<uint32_t> arguments, const CallName& name = {},
              CallStyle style = {}, int32_t* removed = nullptr) {
    return Call(reinterpret_cast<const void*>(routine), arguments, name, style, removed);
}

// The 32-bit words a host passes: a pointer, a float's bits.
inline uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// As Call with no name, at a given misalignment and ECX 0: for tests that
// call entries of our own frame at every alignment.
inline uint32_t CallWithMisalignedStack(const void* routine, const uint32_t* arguments, uint32_t argument_count,
                                        uint32_t misalignment) {
    int32_t removed = 0;
    return CallAsHost(routine, arguments, argument_count, misalignment, 0, &removed);
}

}  // namespace hostlib
