#include "RecordingHost.h"

#include <cstring>

namespace test_support {
using namespace hostlib;

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

namespace {

// Escapes what is special both to POSIX extended expressions and to the
// simple expressions GoogleTest uses on Windows.
std::string Literal(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::string AssertionReport(const std::string& expression, const std::string& unit, unsigned line) {
#if defined(_WIN32)
    return "Assertion failed: " + Literal(expression) + ", file " + Literal(unit) + ", line " +
           std::to_string(line);
#else
    return Literal(unit) + ":" + std::to_string(line) + ": .*Assertion `" + Literal(expression) +
           "' failed";
#endif
}

}  // namespace test_support
