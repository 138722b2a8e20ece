// What the checks of the real-time paths say about a RealTimeWatch: the
// imports a library called while it should have been quick, the worst single
// step beside the mean, and which slow steps were the library's doing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ImportWatcher.h"
#include "RealTimeWatch.h"

namespace checker {
using namespace instruments;


// A step over this of the library's own time (RealTimeWatch.h) is a stall a
// host hears.
constexpr double kStallMs = 10.0;

// "" when the path called no allocation, lock, wait, I/O or thread creation;
// otherwise each kind with its routines, counts and the first step that
// called one ("allocation: malloc (msvcrt.dll) x69, first at pin ARRAY = ...").
std::string Findings(const RealTimeWatch& watch);
// The other routines called on the path, or "no import called at all".
std::string OtherCalls(const RealTimeWatch& watch);
// "mean 1.2 us, worst 35.0 us (pin ARRAY = ...)": the steps' own times.
std::string Times(const RealTimeWatch& watch);
// The steps over kStallMs of the library's own time: a step that computed
// that long (its thread's CPU time), or that waited, locked or did I/O in
// what it called and took that long. Whether a step repeats has no part in
// it; a step the machine preempted is not among them.
std::vector<size_t> Stalls(const RealTimeWatch& watch);
// What made stall `step` the library's: "15.1 ms of its thread's CPU time",
// "waiting in Sleep (KERNEL32.dll)".
std::string StallCause(const RealTimeWatch& watch, size_t step);
// "; 3 <steps> took over 10 ms by the wall clock while the library neither ran
// nor waited that long (the machine's preemption, not the library's)", or "".
std::string Preempted(const RealTimeWatch& watch, const char* steps);
// The heaps a watcher counts, for a report: "counting msvcrt.dll (calloc,
// free, malloc)", or why it cannot count at all.
std::string HeapsCounted(const ImportWatcher& imports);


}  // namespace checker
