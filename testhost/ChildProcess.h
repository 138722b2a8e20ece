// Windows only. Runs this same program again as a child process, so that a
// case which may crash is a report and not the end of the run.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    unsigned long exit_code = 0;  // a Windows exception code when it crashed
    std::string output;           // standard output and error, CR removed
    bool started = false;
};

// Runs this program's own executable with `arguments` and waits for it.
ChildResult RunSelf(const std::vector<std::string>& arguments);

// The value of `key=` on a line of `output` ("" if none), as children report.
std::string ReportValue(const std::string& output, const std::string& key);
