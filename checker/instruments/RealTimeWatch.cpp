#include "RealTimeWatch.h"

namespace instruments {

RealTimeWatch::RealTimeWatch(const ImportWatcher& imports, size_t steps)
    : m_imports(imports), m_before(ImportWatcher::Count()), m_totals(ImportWatcher::Count()) {
    m_microseconds.reserve(steps);
    m_blocking.reserve(steps);
    QueryPerformanceFrequency(&m_frequency);
    ImportWatcher::CountCallsOf(GetCurrentThreadId());
}

void RealTimeWatch::Begin() {
    // A routine the library looked up since holds an entry of its own now.
    if (ImportWatcher::Count() > m_before.size()) {
        m_before.resize(ImportWatcher::Count());
        m_totals.resize(m_before.size());
    }
    for (size_t i = 0; i < m_before.size(); ++i) {
        m_before[i] = ImportWatcher::Calls(i);
    }
    QueryPerformanceCounter(&m_start);
}

void RealTimeWatch::End(const std::string& cause) {
    LARGE_INTEGER stop;
    QueryPerformanceCounter(&stop);
    const double us = 1e6 * static_cast<double>(stop.QuadPart - m_start.QuadPart) / static_cast<double>(m_frequency.QuadPart);
    bool blocking = false;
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
        if (kind != ImportKind::Other && m_first_cause[static_cast<int>(kind)].empty()) {
            m_first_cause[static_cast<int>(kind)] = cause;
        }
        blocking = blocking || kind == ImportKind::LockOrWait || kind == ImportKind::FileOrConsole ||
                   kind == ImportKind::ThreadCreation;
    }
    if (us > m_worst_us || m_microseconds.empty()) {
        m_worst_us = us;
        m_worst_cause = cause;
    }
    m_microseconds.push_back(static_cast<float>(us));
    m_blocking.push_back(blocking ? 1 : 0);
}

double RealTimeWatch::MeanMicroseconds() const {
    double sum = 0;
    for (float us : m_microseconds) {
        sum += us;
    }
    return m_microseconds.empty() ? 0.0 : sum / static_cast<double>(m_microseconds.size());
}

double RealTimeWatch::WorstMilliseconds() const { return m_worst_us / 1000.0; }

std::vector<size_t> RealTimeWatch::Over(double ms) const {
    std::vector<size_t> over;
    for (size_t i = 0; i < m_microseconds.size(); ++i) {
        if (m_microseconds[i] > ms * 1000.0) {
            over.push_back(i);
        }
    }
    return over;
}

std::vector<RealTimeWatch::Finding> RealTimeWatch::Findings() const {
    std::vector<Finding> findings;
    for (ImportKind kind : {ImportKind::Allocation, ImportKind::LockOrWait, ImportKind::FileOrConsole,
                            ImportKind::ThreadCreation}) {
        Finding finding;
        finding.kind = kind;
        for (size_t i = 0; i < m_totals.size(); ++i) {
            if (m_totals[i] != 0 && ImportWatcher::Entry(i).kind == kind) {
                finding.calls += m_totals[i];
                finding.routines += (finding.routines.empty() ? "" : ", ") + ImportWatcher::Entry(i).name + " (" + ImportWatcher::Entry(i).library + ") x" +
                                    std::to_string(m_totals[i]);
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
