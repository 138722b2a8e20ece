/*
 * Measures steps of work one at a time and records which watched routines were called in each.
 * Begin notes the call counters and clocks, and End takes the differences, decides how much of the
 * time to charge to the step, and adds the calls to running totals. Each End needs a Begin before
 * it. The remaining methods only read the recorded steps and totals, which share the entry
 * numbering of ImportWatcher.
 */
#include "RealTimeWatch.h"

#include <algorithm>

#include "ThreadClock.h"

namespace instruments {

// Decides in End whether a step is charged its wall time. Allocation is not among these kinds: it
// is reported by Findings but does not change how a step is timed.
bool Blocks(ImportKind kind) {
    return kind == ImportKind::LockOrWait || kind == ImportKind::FileOrConsole || kind == ImportKind::ThreadCreation ||
           kind == ImportKind::LoaderLock;
}

RealTimeWatch::RealTimeWatch(const ImportWatcher& imports, size_t steps)
    : m_imports(imports), m_before(ImportWatcher::Count()), m_totals(ImportWatcher::Count()) {
    // With room reserved for the expected number of steps, recording one does not have to
    // allocate.
    m_steps.reserve(steps);
    QueryPerformanceFrequency(&m_frequency);
    ImportWatcher::CountCallsOf(GetCurrentThreadId());
}

void RealTimeWatch::Begin() {
    // A routine the library looked up since holds an entry of its own now.
    if (ImportWatcher::Count() > m_before.size()) {
        m_before.resize(ImportWatcher::Count());
        m_totals.resize(m_before.size());
    }
    // The counters are copied before any clock is read, and the wall clock is read last, so this
    // preparation falls outside the measured time.
    for (size_t i = 0; i < m_before.size(); ++i) {
        m_before[i] = ImportWatcher::Calls(i);
    }
    m_cpu_start = ThreadCpuNanoseconds();
    m_own_start = ImportWatcher::OwnTicks();
    QueryPerformanceCounter(&m_start);
}

void RealTimeWatch::End(const std::string& cause) {
    LARGE_INTEGER stop;
    // Read before anything else, so that the work of End is not counted in the step.
    QueryPerformanceCounter(&stop);
    const uint64_t own_ticks = ImportWatcher::OwnTicks() - m_own_start;
    const int64_t cpu_ns = ThreadCpuNanoseconds() - m_cpu_start;
    // Microseconds per tick. At 10,000,000 ticks per second it is 0.1: a step of 25,000 ticks,
    // 5,000 of them the watcher's own, lasts 2500 - 500 = 2000 microseconds.
    const double per_us = 1e6 / static_cast<double>(m_frequency.QuadPart);
    const double watcher_us = per_us * static_cast<double>(own_ticks);
    const double wall_us = std::max(0.0, per_us * static_cast<double>(stop.QuadPart - m_start.QuadPart) - watcher_us);
    // The watcher's work is CPU time too, as far as it ran.
    const double cpu_us = std::max(0.0, std::min(1e-3 * static_cast<double>(cpu_ns), wall_us));
    uint16_t waited_in = 0;
    const size_t watched = ImportWatcher::Count();
    for (size_t i = 0; i < watched; ++i) {
        // An entry added during the step had no calls before it.
        const uint32_t calls = ImportWatcher::Calls(i) - (i < m_before.size() ? m_before[i] : 0);
        if (calls == 0) {
            continue;
        }
        if (i >= m_totals.size()) {
            m_totals.resize(watched);
        }
        m_totals[i] += calls;
        const ImportKind kind = ImportWatcher::Entry(i).kind;
        // Keeps the cause of the first step that called a routine of this kind; later steps leave
        // it alone.
        if (kind != ImportKind::Other && m_first_cause[static_cast<int>(kind)].empty()) {
            m_first_cause[static_cast<int>(kind)] = cause;
        }
        // Stored as the entry number plus one, so that 0 can mean no wait. With several blocking
        // routines in a step the lowest entry is kept, which need not be the first one called.
        if (Blocks(kind) && waited_in == 0) {
            waited_in = static_cast<uint16_t>(i + 1);
        }
    }
    // Time asleep in a blocking routine is the step's own doing, so the wall time is charged.
    // Otherwise only CPU time counts, and being preempted is not held against it: with 2000
    // microseconds of wall time and 1500 of CPU time, a step is charged 2000 if it called a
    // blocking routine and 1500 if not.
    const double own_us = waited_in != 0 ? wall_us : cpu_us;
    // The first step always sets the worst cause, even at 0 microseconds; this relies on the step
    // being appended only afterwards.
    if (own_us > m_worst_us || m_steps.empty()) {
        m_worst_us = own_us;
        m_worst_cause = cause;
    }
    m_steps.push_back({static_cast<float>(own_us), static_cast<float>(cpu_us), static_cast<float>(wall_us), waited_in});
}

std::string RealTimeWatch::WaitedIn(size_t step) const {
    // A step number out of range throws, as at() checks it.
    const uint16_t entry = m_steps.at(step).waited_in;
    if (entry == 0) {
        return "";
    }
    const ImportEntry& routine = ImportWatcher::Entry(entry - 1u);
    return routine.name + " (" + routine.library + ")";
}

double RealTimeWatch::MeanMicroseconds() const {
    double sum = 0;
    for (const Step& step : m_steps) {
        sum += step.own_us;
    }
    return m_steps.empty() ? 0.0 : sum / static_cast<double>(m_steps.size());
}

double RealTimeWatch::WorstMilliseconds() const { return m_worst_us / 1000.0; }

std::vector<size_t> RealTimeWatch::Over(double ms) const {
    std::vector<size_t> over;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        // The limit is in milliseconds, the steps in microseconds; a step exactly at the limit is
        // not over it.
        if (m_steps[i].own_us > ms * 1000.0) {
            over.push_back(i);
        }
    }
    return over;
}

// Counts steps that took longer than the limit only by the wall clock. As the charged time never
// exceeds the wall time, these and the steps from Over are together all whose wall time passed the
// limit: at 2 ms, a step of 3000 microseconds charged with 500 is counted here, one charged with
// 3000 is in Over.
size_t RealTimeWatch::PreemptedOver(double ms) const {
    return static_cast<size_t>(std::count_if(m_steps.begin(), m_steps.end(), [&](const Step& step) {
        return step.wall_us > ms * 1000.0 && step.own_us <= ms * 1000.0;
    }));
}

// One finding for each kind that was called, in the fixed order below, with its routines listed
// like "malloc (msvcrt.dll) x3". Routines of kind Other are left out, though Calls and TotalCalls
// include them.
std::vector<RealTimeWatch::Finding> RealTimeWatch::Findings() const {
    std::vector<Finding> findings;
    for (ImportKind kind : {ImportKind::Allocation, ImportKind::LockOrWait, ImportKind::LoaderLock,
                            ImportKind::FileOrConsole, ImportKind::ThreadCreation}) {
        Finding finding;
        finding.kind = kind;
        for (size_t i = 0; i < m_totals.size(); ++i) {
            if (m_totals[i] != 0 && ImportWatcher::Entry(i).kind == kind) {
                finding.calls += m_totals[i];
                finding.routines += (finding.routines.empty() ? "" : ", ") + ImportWatcher::Entry(i).name + " (" +
                                    ImportWatcher::Entry(i).library + ") x" + std::to_string(m_totals[i]);
            }
        }
        if (finding.calls != 0) {
            finding.first_cause = m_first_cause[static_cast<int>(kind)];
            findings.push_back(finding);
        }
    }
    return findings;
}

std::string RealTimeWatch::Calls() const {
    std::string calls;
    for (size_t i = 0; i < m_totals.size(); ++i) {
        if (m_totals[i] != 0) {
            calls += (calls.empty() ? "" : ", ") + ImportWatcher::Entry(i).name + " x" + std::to_string(m_totals[i]);
        }
    }
    return calls;
}

uint64_t RealTimeWatch::TotalCalls() const {
    uint64_t total = 0;
    for (uint64_t calls : m_totals) {
        total += calls;
    }
    return total;
}

}  // namespace instruments
