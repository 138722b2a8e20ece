// A thread's own CPU time, as the checker's timed checks read it: it counts
// what the thread computes, to the microsecond, and neither its waits nor
// another thread's work.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "ThreadClock.h"

using namespace instruments;

namespace {

double WallSeconds() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Computes until the thread's own clock has advanced `ms`.
void Compute(double ms) {
    const int64_t until = ThreadCpuNanoseconds() + static_cast<int64_t>(ms * 1e6);
    volatile uint32_t work = 1;
    while (ThreadCpuNanoseconds() < until) {
        work = work * 1664525u + 1013904223u;
    }
}

TEST(ThreadClock, CountsTheThreadsOwnWorkToTheMicrosecond) {
    EXPECT_TRUE(ThreadClockIsFine()) << ThreadClockName();
    // Computing 20 ms takes at least 20 ms of the wall clock.
    const double wall = WallSeconds();
    Compute(20.0);
    EXPECT_GE(WallSeconds() - wall, 0.0199) << ThreadClockName();
    // A short piece of work reads as a short time, not as a tick.
    const int64_t before = ThreadCpuNanoseconds();
    Compute(0.05);
    const int64_t took = ThreadCpuNanoseconds() - before;
    EXPECT_GE(took, 50000);
    EXPECT_LT(took, 2000000) << "a clock of ticks";
}

TEST(ThreadClock, LeavesOutWaitsAndOtherThreads) {
    const int64_t before = ThreadCpuNanoseconds();
    Sleep(50);
    std::thread other([] { Compute(30.0); });
    other.join();
    EXPECT_LT(ThreadCpuNanoseconds() - before, 5000000) << ThreadClockName();
}

}  // namespace
