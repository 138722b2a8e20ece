// `lumo_host check`: loads any library of the module interface the way a
// host does and checks what a host may expect of every module in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CheckOptions {
    std::string library;
    int level = 1;             // 1 quick, 2 more values, 3 everything with long random runs
    uint32_t seed = 20261218;  // replays the random values of a run
    std::string json;          // also write the results here, if set
};

// The parent: runs every group of checks in a child process, prints one line
// per check and a summary. Answers the exit code: 0 when everything holds,
// 1 when a check fails, 2 when the library cannot be checked at all.
int RunCheck(const CheckOptions& options);

// The child: runs one group and writes its results as lines for the parent.
int RunCheckGroup(const std::string& group, const CheckOptions& options, const std::vector<std::string>& arguments);

// The groups, in the order they run.
const std::vector<std::string>& CheckGroups();
