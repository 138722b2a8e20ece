// Windows only. Cases that may crash the process run in a child: the test
// program starts itself again with `--child NAME ARGUMENTS...`, the child runs
// the named scenario, prints `key=value` reports and exits 0 when its own
// checks held. A crash then fails one test instead of ending the run.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

using namespace instruments;

typedef int (*ChildScenarioRoutine)(const std::vector<std::string>& arguments);

// Registers a scenario under `name`; used as a namespace-scope object.
struct ChildScenario {
    ChildScenario(const char* name, ChildScenarioRoutine routine);
};

// Runs the scenario in this process (the child's side).
int RunChildScenario(const std::string& name, const std::vector<std::string>& arguments);

// Runs the scenario in a child process (the test's side).
inline ChildResult RunScenario(const std::string& name, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--child", name});
    return RunSelf(arguments);
}
