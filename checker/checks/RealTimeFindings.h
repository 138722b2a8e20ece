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
// A slow step that did not wait is run this many times more before it counts.
constexpr int kReplays = 3;
// The steps of `first` over kStallMs that were the library's doing: the step
// itself waited, locked, did I/O or started a thread, or it was over kStallMs
// again in each of kReplays runs of `replay`, which runs the same steps again
// into the watch it is given (a step it does not reach counts as quick). A
// loaded scheduler can make a quick step slow now and then, not four times
// running.
std::vector<size_t> Stalls(const RealTimeWatch& first, const ImportWatcher& imports,
                           const std::function<void(RealTimeWatch&)>& replay);
// The heaps a watcher counts, for a report: "counting msvcrt.dll (calloc,
// free, malloc)", or why it cannot count at all.
std::string HeapsCounted(const ImportWatcher& imports);


}  // namespace checker
