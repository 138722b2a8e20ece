/*
 * Turns what a RealTimeWatch recorded into report wording and step numbers. The text functions
 * read the watch and hand back a new string, while Stalls filters the watch's slow steps, if need
 * be against a second watch that ran them again.
 */
#include "RealTimeFindings.h"

#include <cstdio>

namespace checks {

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
    // The worst step switches to milliseconds at 1.0: 0.035 prints as 35.0 us, 1.5 as 1.5 ms. The
    // argument is scaled by the same test that picks the format, so the two must change together.
    std::snprintf(text, sizeof text, worst >= 1.0 ? "mean %.1f us, worst %.1f ms" : "mean %.1f us, worst %.1f us",
                  watch.MeanMicroseconds(), worst >= 1.0 ? worst : worst * 1000.0);
    return text + (watch.WorstCause().empty() ? "" : " (" + watch.WorstCause() + ")");
}

std::vector<size_t> Stalls(const RealTimeWatch& first, const RealTimeWatch* replay) {
    std::vector<size_t> stalls;
    for (size_t step : first.Over(kStallMs)) {
        // The index is checked first because a replay may have fewer steps; beyond its end only
        // blocking counts.
        if (first.Blocking(step) ||
            (replay != nullptr && step < replay->Steps() && replay->Milliseconds(step) > kStallMs)) {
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

}  // namespace checks
