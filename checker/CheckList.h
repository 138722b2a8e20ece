// Every check of `lumo_host check`, known before a run: its stable id, its
// tier, the level from which it runs, its group and whether it runs once per
// library or once per module. The parent builds the list a run expects from
// it, and so does each child, so that every check is reported on every run
// (a crash is the result of the check that was running) and two runs of one
// library list the same checks.
//
// A new check gets its definition here, in the order it runs, and is run in
// its group's unit between `sink.Begin(id)` and one result for that id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Tier {
    Fail,  // a rule of the interface, or host safety: breaking it breaks a host
    Warn,  // a robustness rule of ours; a FAIL under --strict
};

struct CheckDefinition {
    const char* id;  // "group.check", stable: tests and CI match on it
    Tier tier;
    int level;  // runs from this level on
    const char* group;
    bool per_module;
    const char* what;  // one line for --list and the README
    // A crash in a WARN check warns too (not only a floating-point trap):
    // the host did something the interface leaves to the module.
    bool crash_warns = false;
};

// In the order they run; within a group, per module checks run module by
// module.
const std::vector<CheckDefinition>& AllChecks();
const CheckDefinition* FindCheck(const std::string& id);
// The groups a child runs, in order, and the checks the parent runs itself.
const std::vector<std::string>& ChildGroups();
const char* TierName(Tier tier);

// One check of one run: a check and the module it is about (-1: the library).
struct CheckKey {
    std::string id;
    int32_t module = -1;

    std::string Text() const { return id + "@" + std::to_string(module); }
    bool operator==(const CheckKey& other) const { return id == other.id && module == other.module; }
};

// The checks a run of `group` expects, in order, for the library's module
// numbers; `only_module` (-1: all) keeps one module's checks and the
// library's.
std::vector<CheckKey> ExpectedChecks(const std::string& group, const std::vector<int32_t>& numbers, int level,
                                     int32_t only_module);
