// Windows only. What a library does on a path that a host runs in real time
// (its input changes, its blocks): every call it makes through its imports
// and the routines it looked up during each step, counted per routine, and
// how long each step took of the library's own time.
// A host's audio thread must never wait for the library, so allocation, locks
// and waits, the loader's lock, file and console I/O and new threads there
// are findings, each named with its count and the first step that made one.
//
// A step's own time is what the library spent: its thread's CPU time
// (ThreadClock.h), or, for a step that waited, locked, took the loader's lock,
// did I/O or started a thread, the wall time the step took; the import
// watcher's own work in the step (its bookkeeping, the page heap) is left out
// of both. A step that took long by the wall clock while its thread neither
// ran nor waited in anything it called was preempted by the machine: not the
// library's doing.
//
// Used on the thread that runs the steps; Begin and End allocate nothing but
// the first cause of each kind of finding, the slowest step's cause and room
// for a routine first looked up during the steps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImportWatcher.h"

namespace instruments {

class RealTimeWatch {
public:
    // `steps` is how many steps are expected (room is kept for them). The
    // steps run on the calling thread; calls of other threads do not count.
    RealTimeWatch(const ImportWatcher& imports, size_t steps);

    // Around one step. `cause` says what the step was ("pin ARRAY = text
    // \"1,2\"", "block 17"), as the report names it.
    void Begin();
    void End(const std::string& cause);

    size_t Steps() const { return m_steps.size(); }
    // Over the steps' own times.
    double MeanMicroseconds() const;
    double WorstMilliseconds() const;
    const std::string& WorstCause() const { return m_worst_cause; }
    // The step's own time, its thread's CPU time in it and its wall time,
    // the watcher's own work left out of each.
    double Milliseconds(size_t step) const { return m_steps.at(step).own_us / 1000.0; }
    double CpuMilliseconds(size_t step) const { return m_steps.at(step).cpu_us / 1000.0; }
    double WallMilliseconds(size_t step) const { return m_steps.at(step).wall_us / 1000.0; }
    // The routine the step waited, locked or did I/O in (the first it
    // called), "" if none: then its own time is its CPU time.
    std::string WaitedIn(size_t step) const;
    // Steps whose own time is over `ms` milliseconds.
    std::vector<size_t> Over(double ms) const;
    // Steps over `ms` by the wall clock whose own time is not: preempted.
    size_t PreemptedOver(double ms) const;

    struct Finding {
        ImportKind kind;
        uint64_t calls = 0;
        std::string routines;     // "Sleep x3, WaitForSingleObject x1"
        std::string first_cause;  // the first step that made such a call
    };
    // One per kind of finding that occurred, in the order of ImportKind.
    std::vector<Finding> Findings() const;
    // Every routine called on the path with its count ("" if none).
    std::string Calls() const;
    uint64_t TotalCalls() const;

private:
    struct Step {
        float own_us;
        float cpu_us;
        float wall_us;
        uint16_t waited_in;  // 1 + the entry it waited in, or 0
    };
    static constexpr int kKinds = static_cast<int>(ImportKind::LoaderLock) + 1;

    const ImportWatcher& m_imports;
    std::vector<uint32_t> m_before;
    std::vector<uint64_t> m_totals;
    std::vector<Step> m_steps;
    std::string m_first_cause[kKinds];
    std::string m_worst_cause;
    double m_worst_us = 0;
    LARGE_INTEGER m_frequency{};
    LARGE_INTEGER m_start{};
    uint64_t m_own_start = 0;
    int64_t m_cpu_start = 0;
};

// Whether a call of this kind makes a step's wall time the library's own:
// it waited, locked, did I/O or started a thread there.
bool Blocks(ImportKind kind);

}  // namespace instruments
