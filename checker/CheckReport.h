// What `lumo_host check` found: one result per check, `ok` or `FAIL` with
// what was expected and what was seen.
//
// The checks run in child processes (a crash is then a report, not the end of
// the run); a child writes each result as one line as soon as it has it, and
// before each risky step a line saying what it is about to do, so that the
// parent can tell where a crash happened.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CheckResult {
    std::string id;      // "group.check", stable: tests and CI match on it
    bool ok = false;
    std::string detail;  // what was checked, or what was expected and seen
};

// The child's side: writes results and steps to standard output at once.
class CheckSink {
public:
    void Ok(const std::string& id, const std::string& detail) { Emit({id, true, detail}); }
    void Fail(const std::string& id, const std::string& detail) { Emit({id, false, detail}); }
    void Expect(bool holds, const std::string& id, const std::string& detail) { Emit({id, holds, detail}); }
    // Says what comes next, in case the library ends the process there.
    void Running(const std::string& step);

private:
    void Emit(const CheckResult& result);
};

// The parent's side.
class CheckReport {
public:
    // Reads a child's lines; `last_step` receives the last step it announced.
    static std::vector<CheckResult> Parse(const std::string& output, std::string* last_step);

    void Add(const CheckResult& result) { m_results.push_back(result); }
    void Fail(const std::string& id, const std::string& detail) { m_results.push_back({id, false, detail}); }
    void Print(std::FILE* out, const CheckResult& result) const;
    size_t Failures() const;
    const std::vector<CheckResult>& Results() const { return m_results; }
    // Writes every result and the summary as JSON; false if the file cannot
    // be written.
    bool WriteJson(const std::string& path, const std::string& library, int level, unsigned seed) const;

private:
    std::vector<CheckResult> m_results;
};
