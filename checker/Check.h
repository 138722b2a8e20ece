// `lumo_host check`: loads any library of the module interface the way a
// host does and checks what a host may expect of every module in it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Registry.h"

namespace checker {

struct CheckOptions {
    std::string library;
    int level = 1;             // 1 quick, 2 more values, 3 everything with long random runs
    uint32_t seed = 20261218;  // replays the random values of a run
    std::string json;          // also write the results here, if set
    bool strict = false;       // a WARN fails the run too
    // Which checks run: all when nothing is named; else those of the groups
    // and the checks named (--group, --check), less those excluded.
    std::vector<std::string> groups;
    std::vector<std::string> checks;
    std::vector<std::string> excluded;
    bool isolate = false;      // every check in a child process of its own
    int32_t module = -1;       // run only this module's checks (and the library's); -1 all
    bool show_output = false;  // show what the library wrote on standard output and error
    int stall_seconds = 60;    // a child that reports nothing for this long is ended
    int deadline_seconds = 0;  // the whole run's deadline; 0: by level (300, 600, 1800 s)
    bool page_heap = false;    // the library's heap blocks in pages of their own (always at level 3)
    // The host's set-up for every object (the set-up checks vary it further).
    int32_t block_size = 64;
    float sample_rate = 44100.0f;
    int32_t pins = -1;  // the pin count the host reports; -1 as many as the table describes

    Selection Selected() const { return {level, module, groups, checks, excluded}; }
};

// What one child process is asked to do.
struct CheckChild {
    CheckOptions options;
    std::string group;
    std::vector<int32_t> numbers;  // the library's module numbers, as the survey found them
    size_t from = 0;               // the position in the group's list where this child starts
    HANDLE channel = INVALID_HANDLE_VALUE;
    std::vector<std::string> extra;  // an exhaustion point's arguments (its module, operation and point)
    size_t until = SIZE_MAX;         // where in the group's list this child stops (--isolate: from + 1)
};

// The parent: runs every group of checks in child processes, prints one line
// per check and a summary. Answers the exit code: 0 when everything holds,
// 1 when a check fails (or, under --strict, warns), 2 when the library cannot
// be checked at all.
int RunCheck(const CheckOptions& options);

// Prints every check with its group, tier, level and scope; `markdown`: as
// the README's table.
void ListChecks(bool markdown = false);

// The child: `lumo_host check-group ...`, as RunCheck starts it.
bool ParseCheckChild(const std::vector<std::string>& arguments, CheckChild* child);
int RunCheckGroup(const CheckChild& child);

}  // namespace checker
