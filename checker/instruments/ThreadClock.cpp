#include "ThreadClock.h"

#include <windows.h>

#include <algorithm>

namespace instruments {

namespace {

enum class Source { Kernel, Cycles, Ticks };

// clock_gettime(CLOCK_THREAD_CPUTIME_ID) of the Linux kernel under Wine: the
// i386 system call 265 with clock 3, into a timespec of two 32-bit fields.
struct KernelTime {
    int32_t seconds;
    int32_t nanoseconds;
};
bool KernelClock(int64_t* nanoseconds) {
    KernelTime time{};
    int32_t result;
    asm volatile("int $0x80" : "=a"(result) : "a"(265), "b"(3), "c"(&time) : "memory");
    if (result != 0) {
        return false;
    }
    *nanoseconds = static_cast<int64_t>(time.seconds) * 1000000000 + time.nanoseconds;
    return true;
}

int64_t Ticks() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        return 0;
    }
    auto hundreds = [](FILETIME time) {
        return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return 100 * (hundreds(kernel) + hundreds(user));
}

uint64_t Cycles() {
    ULONG64 cycles = 0;
    QueryThreadCycleTime(GetCurrentThread(), &cycles);
    return cycles;
}

// The thread's cycles per nanosecond, measured over a few short spins of the
// performance counter; the spin least disturbed by other work is taken.
double CyclesPerNanosecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 0;
    for (int spin = 0; spin < 3; ++spin) {
        LARGE_INTEGER start, now;
        const uint64_t first = Cycles();
        QueryPerformanceCounter(&start);
        do {
            QueryPerformanceCounter(&now);
        } while (now.QuadPart - start.QuadPart < frequency.QuadPart / 200);  // 5 ms
        const double ns = 1e9 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        best = std::max(best, static_cast<double>(Cycles() - first) / ns);
    }
    return best;
}

struct Clock {
    Source source = Source::Ticks;
    double cycles_per_ns = 0;

    Clock() {
        int64_t now = 0;
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
        ULONG64 cycles = 0;
        if (wine && KernelClock(&now) && now > 0) {
            source = Source::Kernel;
        } else if (QueryThreadCycleTime(GetCurrentThread(), &cycles) && cycles != 0) {
            cycles_per_ns = CyclesPerNanosecond();
            source = cycles_per_ns > 0 ? Source::Cycles : Source::Ticks;
        }
    }
};
// Ready before main: the checks and the library's own start-up find it.
const Clock clock;

}  // namespace

int64_t ThreadCpuNanoseconds() {
    int64_t nanoseconds = 0;
    switch (clock.source) {
    case Source::Kernel: return KernelClock(&nanoseconds) ? nanoseconds : Ticks();
    case Source::Cycles: return static_cast<int64_t>(static_cast<double>(Cycles()) / clock.cycles_per_ns);
    default: return Ticks();
    }
}

bool ThreadClockIsFine() { return clock.source != Source::Ticks; }

const char* ThreadClockName() {
    switch (clock.source) {
    case Source::Kernel: return "the kernel's clock of the thread (under Wine)";
    case Source::Cycles: return "QueryThreadCycleTime";
    default: return "GetThreadTimes";
    }
}

}  // namespace instruments
