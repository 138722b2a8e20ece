// How hosts name the requests a module makes of them and the module a line
// is about, for reports: the one table, shared by the player and the
// checker. Any thread, any time.
#pragma once

#include <cstdint>
#include <string>

#include "se_types.h"

namespace hostlib {

// The name of a processing-side request ("PIN_STATUS", "GET_SAMPLE_CLOCK",
// ...), or null for an opcode the interface does not define for that side.
inline const char* RequestName(int32_t opcode) {
    switch (opcode) {
    case HOST_PIN_STATUS: return "PIN_STATUS";
    case HOST_GET_SAMPLE_CLOCK: return "GET_SAMPLE_CLOCK";
    case HOST_GET_PIN_BUFFER: return "GET_PIN_BUFFER";
    case HOST_PROCESS_IDLE: return "PROCESS_IDLE";
    case HOST_GET_PIN_COUNT: return "GET_PIN_COUNT";
    case HOST_PROCESS_CHANGED: return "PROCESS_CHANGED";
    default: return nullptr;
    }
}

// "module N: " before a report line about module N; "" for a line about
// the library as a whole (a negative number).
inline std::string ModulePrefix(int32_t module) {
    return module >= 0 ? "module " + std::to_string(module) + ": " : "";
}

}  // namespace hostlib
