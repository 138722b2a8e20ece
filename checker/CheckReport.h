// What `lumo_host check` found: one result per check of the run's list, with
// a status of a known kind and what was expected and seen.
//
// The checks run in child processes (a crash is then a report, not the end of
// the run). A child writes on a result channel of its own, an inherited pipe
// used for nothing else (the module's standard output and error stay the
// module's): before each check a line naming it, so that the parent can tell
// which check a crash ended, and then its result. The parent takes results
// only for the checks it expects, each once, so a module can neither hide a
// check nor add one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Registry.h"

namespace checker {

// ---------------------------------------------------------------------------
// The child's side. One per child process; called from the thread that runs
// the group (the crash filter uses WriteLine alone).
class CheckSink : public Reporter {
public:
    // Runs the checks of `expected` from position `from` up to (not
    // including) `until`.
    CheckSink(HANDLE channel, std::vector<CheckKey> expected, size_t from, size_t until = SIZE_MAX);

    // Whether this child is to run `key`: it is on the list, at or after
    // where this child starts and before where it stops, and not reported.
    bool Wants(const CheckKey& key) const;
    // As Wants, and says that the check starts now: the results reported
    // from now on are its.
    bool Begin(const CheckKey& key);
    // The check begun last, and its name within its group ("" before any).
    const CheckKey& Current() const { return m_current; }
    std::string CurrentName() const;
    // The one result of the check begun last; a second one is not taken.
    void Report(Outcome outcome, const std::string& detail) override;
    // Whether the check begun last has its result.
    bool Reported() const;
    // Says what comes next, in case the library ends the process there.
    void Running(const std::string& step);
    // Requests so far that named a record no object had.
    void Tally(uint32_t unknown_record_requests);
    void Done();
    // A thread of the library found running after a close (StrayThreads.h):
    // the result of the check begun last, said on the channel, and then this
    // child ends before the thread can crash a later check; the parent goes
    // on from the next check in a new child.
    [[noreturn]] static void ThreadsLeftAfterClose(const std::string& threads);

    // Writes one line on the channel with one call, as the crash filter does:
    // the child's token first (empty until SetToken), then the line.
    static void WriteLine(const std::string& line);
    // The token every later line carries, kept in a page that cannot be read
    // except while a line is written.
    static void SetToken(const std::string& token);

private:
    int Position(const CheckKey& key) const;

    std::vector<CheckKey> m_expected;
    std::vector<bool> m_reported;
    size_t m_from;
    size_t m_until;
    CheckKey m_current;
    int m_current_at = -1;   // its position in the list, or -1 (a key of the runner's own)
    bool m_current_reported = false;
    LARGE_INTEGER m_mark{};  // when the last check began or reported
    uint32_t m_tally = 0;
};

// ---------------------------------------------------------------------------
// The parent's side.
enum class Status { Ok, Note, Warn, Fail, Crash, Absent, Skipped };

struct CheckResult {
    CheckKey key;
    Status status = Status::Fail;
    std::string detail;    // what was checked, or what was expected and seen
    double seconds = -1;   // how long it took in its child; -1 if it ended there
    std::string exception;  // for a crash: the exception code ("0xC0000005")
    std::string place;      // and where it happened ("qk_lumo.sem+0x1a2b")
    bool strict = false;    // a WARN-tier finding that --strict made a FAIL (or a crash of a WARN-tier check)
};

// One line of a child's channel, read.
struct ChannelLine {
    std::string kind;  // begin, result, step, tally, crash, stray, restart, ending, done; "forged" for any other
    std::vector<std::string> fields;  // for a forged line: the line itself
};
// The lines of a child whose token is `token`: a line must carry it, but for
// a step or crash line before the first line that does (the child learns
// the token as the library loads); any other line is "forged".
std::vector<ChannelLine> ParseChannel(const std::string& text, const std::string& token);

class CheckReport {
public:
    explicit CheckReport(bool strict) : m_strict(strict) {}

    // A check's outcome as its body reported it. A broken check reports at
    // its tier: FAIL, WARN (FAIL under --strict) or NOTE (never a failure);
    // a forged one (the channel carried lines the checker did not write, or
    // out of order) fails at any tier.
    void Add(const CheckKey& key, Outcome outcome, const std::string& detail, double seconds = -1);
    // The check ended its child: a crash or an exit (CRASH), or a stall
    // (FAIL). `floating_point` when the exception was a floating-point trap,
    // which a WARN- or NOTE-tier check reports at its tier. `exception` and `place`
    // say what the crash was and where, when the child could tell.
    void AddCrash(const CheckKey& key, bool floating_point, const std::string& detail, bool stalled = false,
                  const std::string& exception = "", const std::string& place = "");
    void Print(std::FILE* out, const CheckResult& result) const;
    const std::vector<CheckResult>& Results() const { return m_results; }
    size_t Count(Status status) const;
    // Whether the run fails: a FAIL or a crash, or under --strict a WARN.
    bool Failed() const;
    // Writes every result and the summary as JSON, as
    // checker/schema/check-report-3.schema.json describes it; false if the file cannot
    // be written.
    bool WriteJson(const std::string& path, const std::string& library, int level, unsigned seed,
                   double seconds) const;

    static const char* StatusWord(Status status);

private:
    void Take(CheckResult result);

    bool m_strict;
    std::vector<CheckResult> m_results;
};

}  // namespace checker
