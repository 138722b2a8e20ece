// What the checks of the real-time paths say about a RealTimeWatch: the
// imports a library called while it should have been quick, the worst single
// step beside the mean, and which slow steps were the library's doing.
#pragma once

#include <string>
#include <vector>

#include "ImportWatcher.h"
#include "RealTimeWatch.h"

namespace checks {

// A step over this is a stall a host hears.
constexpr double kStallMs = 10.0;

// "" when the path called no allocation, lock, wait, I/O or thread creation;
// otherwise each kind with its routines, counts and the first step that
// called one ("allocation: malloc (msvcrt.dll) x69, first at pin ARRAY = ...").
std::string Findings(const RealTimeWatch& watch);
// The other routines called on the path, or "no import called at all".
std::string OtherCalls(const RealTimeWatch& watch);
// "mean 1.2 us, worst 35.0 us (pin ARRAY = ...)" over `steps` named as such.
std::string Times(const RealTimeWatch& watch);
// The steps of `first` over kStallMs that were the library's doing: the step
// itself waited, locked, did I/O or started a thread, or it was as slow when
// `replay` (the same steps again, on a fresh object) ran it. A step that was
// slow once only was the scheduler's.
std::vector<size_t> Stalls(const RealTimeWatch& first, const RealTimeWatch* replay);
// The heaps a watcher counts, for a report: "counting msvcrt.dll (calloc,
// free, malloc)", or why it cannot count at all.
std::string HeapsCounted(const ImportWatcher& imports);

}  // namespace checks
