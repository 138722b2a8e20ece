// How hosts name what a pin description holds, for reports: shared by the
// player and the checker. Any thread, any time.
#pragma once

#include <cstdint>

#include "se_types.h"

namespace hostlib {

// "int16", "text", "byte", "audio", "float", "int", or "unknown" for a code
// the interface does not define.
inline const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
    case DT_INT16: return "int16";
    case DT_TEXT: return "text";
    case DT_BYTE: return "byte";
    case DT_FSAMPLE: return "audio";
    case DT_FLOAT: return "float";
    case DT_INT: return "int";
    default: return "unknown";
    }
}

}  // namespace hostlib
