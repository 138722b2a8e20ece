// Windows only. The calling thread's own CPU time: what the thread spent
// running, not what it spent waiting or preempted by other work, so that a
// host can tell a step that was slow by a library's own doing (it computed,
// or it waited in something it called) from one the machine made slow.
//
// Read from the best clock the system gives: under Wine, the Linux kernel's
// own clock of the thread (clock_gettime of CLOCK_THREAD_CPUTIME_ID, by a
// system call), since Wine answers GetThreadTimes in 10 ms ticks and does not
// implement QueryThreadCycleTime; on Windows QueryThreadCycleTime, its cycles
// made nanoseconds by the rate measured once against the performance counter;
// GetThreadTimes (in ticks of about 10 to 16 ms) when neither works.
//
// Any thread may call it; it allocates nothing.
#pragma once

#include <cstdint>

namespace instruments {

// Nanoseconds of CPU time the calling thread has used so far.
int64_t ThreadCpuNanoseconds();
// Whether the clock resolves microseconds (false: only the ticks of
// GetThreadTimes).
bool ThreadClockIsFine();
// Which clock is read, for a report: "the kernel's thread clock (under Wine)".
const char* ThreadClockName();

}  // namespace instruments
