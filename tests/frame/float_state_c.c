/* The kit's floating-point state functions as a module written in C calls
 * them: the same maths functions as the C++ scope's test, inside
 * SEFloatingPointEnter and SEFloatingPointLeave. */
#include <math.h>
#include <string.h>

#include "SEFloatingPointState.h"

static uint64_t Bits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static float (*volatile library_sqrtf)(float) = &sqrtf;

/* Fills six results per argument, as ScopedMaths of the C++ test does. */
__attribute__((noinline)) void ScopedMathsFromC(const volatile double* arguments, size_t count, uint64_t* results) {
    SEFloatingPointHost host;
    size_t i;
    SEFloatingPointEnter(&host);
    for (i = 0; i < count; ++i) {
        const double x = arguments[i];
        uint64_t* out = results + 6 * i;
        float root;
        out[0] = Bits(exp(x));
        out[1] = Bits(pow(x, 1.7));
        out[2] = Bits(pow(1.1, x));
        out[3] = Bits(sin(x));
        root = sqrtf((float)x);
        out[4] = 0;
        memcpy(&out[4], &root, sizeof root);
        root = library_sqrtf((float)(x * 3.0));
        out[5] = 0;
        memcpy(&out[5], &root, sizeof root);
    }
    SEFloatingPointLeave(&host);
}
