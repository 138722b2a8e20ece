#include "RealTimeFindings.h"

#include <cstdio>

namespace checker {


std::string Findings(const RealTimeWatch& watch) {
    std::string text;
    for (const RealTimeWatch::Finding& finding : watch.Findings()) {
        text += (text.empty() ? "" : "; ") + std::string(ImportKindName(finding.kind)) + ": " + finding.routines +
                ", first at " + finding.first_cause;
    }
    return text;
}

std::string OtherCalls(const RealTimeWatch& watch) {
    const std::string calls = watch.Calls();
    return calls.empty() ? "no import called at all" : "imports called: " + calls;
}

std::string Times(const RealTimeWatch& watch) {
    char text[96];
    const double worst = watch.WorstMilliseconds();
    std::snprintf(text, sizeof text, worst >= 1.0 ? "mean %.1f us, worst %.1f ms" : "mean %.1f us, worst %.1f us",
                  watch.MeanMicroseconds(), worst >= 1.0 ? worst : worst * 1000.0);
    return text + (watch.WorstCause().empty() ? "" : " (" + watch.WorstCause() + ")");
}

std::vector<size_t> Stalls(const RealTimeWatch& first, const ImportWatcher& imports,
                           const std::function<void(RealTimeWatch&)>& replay) {
    std::vector<size_t> slow;
    std::vector<bool> stalled(first.Steps(), false);
    for (size_t step : first.Over(kStallMs)) {
        if (first.Blocking(step)) {
            stalled[step] = true;
        } else {
            slow.push_back(step);
        }
    }
    // Each replay keeps only the steps that were slow in it too.
    for (int round = 0; round < kReplays && !slow.empty(); ++round) {
        RealTimeWatch again(imports, first.Steps());
        replay(again);
        std::vector<size_t> still;
        for (size_t step : slow) {
            if (step < again.Steps() && again.Milliseconds(step) > kStallMs) {
                still.push_back(step);
            }
        }
        slow.swap(still);
    }
    for (size_t step : slow) {
        stalled[step] = true;
    }
    std::vector<size_t> stalls;
    for (size_t step = 0; step < stalled.size(); ++step) {
        if (stalled[step]) {
            stalls.push_back(step);
        }
    }
    return stalls;
}

std::string HeapsCounted(const ImportWatcher& imports) {
    return imports.CountsAllocations()
               ? "counting " + imports.Heaps()
               : "cannot count: the library imports none of the heaps the checker watches (the malloc family of "
                 "msvcrt, ucrtbase or msvcr*, HeapAlloc, LocalAlloc, GlobalAlloc, VirtualAlloc)";
}


}  // namespace checker
