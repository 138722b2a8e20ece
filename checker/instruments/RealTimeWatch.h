// Windows only. What a library does on a path that a host runs in real time
// (its input changes, its blocks): every call it makes through its imports
// and the routines it looked up during each step, counted per routine, and
// how long each step took.
// A host's audio thread must never wait for the library, so allocation, locks
// and waits, file and console I/O and new threads there are findings, each
// named with its count and the first step that made one.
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

    size_t Steps() const { return m_microseconds.size(); }
    double MeanMicroseconds() const;
    double WorstMilliseconds() const;
    const std::string& WorstCause() const { return m_worst_cause; }
    double Milliseconds(size_t step) const { return m_microseconds.at(step) / 1000.0; }
    // Whether the step called a routine that waits, locks, does I/O or
    // starts a thread: then a long step was the library's doing, not the
    // scheduler's.
    bool Blocking(size_t step) const { return m_blocking.at(step) != 0; }
    // Steps over `ms` milliseconds.
    std::vector<size_t> Over(double ms) const;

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
    const ImportWatcher& m_imports;
    std::vector<uint32_t> m_before;
    std::vector<uint64_t> m_totals;
    std::vector<float> m_microseconds;
    std::vector<uint8_t> m_blocking;
    std::string m_first_cause[5];
    std::string m_worst_cause;
    double m_worst_us = 0;
    LARGE_INTEGER m_frequency{};
    LARGE_INTEGER m_start{};
};

}  // namespace instruments
