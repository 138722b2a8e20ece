/*
 * Sends a call to the installed observer, or straight to CallAsHost when none is set, and hands
 * back the routine's result.
 */
#include "Calls.h"

namespace hostlib {

namespace {
CallObserver* observer = nullptr;
}  // namespace

void ObserveCalls(CallObserver* watching) { observer = watching; }

uint32_t Call(const void* routine, std::initializer_list<uint32_t> arguments, const CallName& name, CallStyle style,
              int32_t* removed) {
    // Both paths get a valid address to write to, so a caller may pass null for `removed`.
    int32_t taken = 0;
    const uint32_t count = static_cast<uint32_t>(arguments.size());
    const uint32_t result = observer != nullptr
                                ? observer->Call(routine, arguments.begin(), count, name, style, &taken)
                                : CallAsHost(routine, arguments.begin(), count, style.misalignment, style.ecx, &taken);
    if (removed != nullptr) {
        *removed = taken;
    }
    return result;
}

}  // namespace hostlib
