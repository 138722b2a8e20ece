/*
 * Turns what a RealTimeWatch recorded over its steps into pieces of text that a check joins into
 * its report. The functions keep no state and only read the watcher they are given. Findings and
 * Preempted return an empty string when there is nothing to say, so a caller can test the first
 * for emptiness and append the second without a condition.
 */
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
    // worst is in milliseconds, and the format and its argument switch on the same test, so they
    // must change together: 0.035 prints as 35.0 us, 1.5 as 1.5 ms.
    std::snprintf(text, sizeof text, worst >= 1.0 ? "mean %.1f us, worst %.1f ms" : "mean %.1f us, worst %.1f us",
                  watch.MeanMicroseconds(), worst >= 1.0 ? worst : worst * 1000.0);
    return text + (watch.WorstCause().empty() ? "" : " (" + watch.WorstCause() + ")");
}

std::vector<size_t> Stalls(const RealTimeWatch& watch) { return watch.Over(kStallMs); }

std::string StallCause(const RealTimeWatch& watch, size_t step) {
    const std::string waited = watch.WaitedIn(step);
    // A wait takes precedence: the CPU time is given only for a step with no wait to name.
    if (!waited.empty()) {
        return "waiting in " + waited;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms of its thread's CPU time", watch.CpuMilliseconds(step));
    return text;
}

std::string Preempted(const RealTimeWatch& watch, const char* steps) {
    const size_t preempted = watch.PreemptedOver(kStallMs);
    if (preempted == 0) {
        return "";
    }
    return "; " + std::to_string(preempted) + " " + steps +
           " took over 10 ms by the wall clock while the library neither ran nor waited that long (the machine's "
           "preemption, not the library's)";
}

std::string HeapsCounted(const ImportWatcher& imports) {
    return imports.CountsAllocations()
               ? "counting " + imports.Heaps()
               : "cannot count: the library imports none of the heaps the checker watches (the malloc family of "
                 "msvcrt, ucrtbase or msvcr*, HeapAlloc, LocalAlloc, GlobalAlloc, VirtualAlloc)";
}


}  // namespace checker
