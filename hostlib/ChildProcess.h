// Windows only. Runs this same program again as a child process, so that a
// case which may crash is a report and not the end of the run.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    unsigned long exit_code = 0;  // a Windows exception code when it crashed
    std::string output;           // standard output and error, CR removed
    bool started = false;
    bool timed_out = false;       // it was ended after the time allowed
};

// Runs this program's own executable with `arguments` and waits for it, at
// most `timeout_ms` milliseconds (then it is ended).
ChildResult RunSelf(const std::vector<std::string>& arguments, unsigned long timeout_ms = 0xFFFFFFFFul);

// Whether an exit code is a Windows exception (0xC0000005 and the like)
// rather than a code the program chose.
inline bool IsException(unsigned long exit_code) { return (exit_code & 0xF0000000ul) == 0xC0000000ul; }

// The value of `key=` on a line of `output` ("" if none), as children report.
std::string ReportValue(const std::string& output, const std::string& key);
