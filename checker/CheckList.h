// Every check of `lumo_host check`, known before a run: the registry of check
// units. Each unit is one check: its stable id, its group, its tier, the level
// from which it runs, whether it runs once per library or once per module,
// what it requires, and its body. `--list`, the README's table and the JSON
// schema's list of ids are made from this registry (a test compares them).
// The parent builds the list a run expects from it, and so does each child,
// so that every check is reported on every run (a crash is the result of the
// check that was running) and two runs of one library list the same checks.
//
// A new check is a unit in its group's table (ExportChecks.cpp, ...), in the
// order it runs; its body reports exactly one result for its id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace checker {

enum class Tier {
    Fail,  // a rule of the interface, or what breaks a host
    Warn,  // risky in some hosts; a FAIL under --strict
    Note,  // the tool's taste or a figure: shown, never a failure, not even under --strict
};

struct Group;

// A check's body: run in a child for one module (`number`, or -1 for a check
// of the library) between the runner's `sink.Begin(id)` and one result for
// its id. Checks whose findings come from one run of the library share that
// run through `Group::Shared`, so each still runs alone (`--isolate`).
using CheckBody = void (*)(Group& group, int32_t number);

struct CheckDefinition {
    const char* id;  // "group.check", stable: tests and CI match on it
    Tier tier;
    int level;  // runs from this level on
    const char* group;
    bool per_module;
    const char* what;  // one line for --list and the README
    CheckBody body;    // null: the parent runs it from what the children reported
    // A crash in a WARN check warns too (not only a floating-point trap):
    // the host did something the interface leaves to the module.
    bool crash_warns = false;
};

// In the order they run; within a group, per module checks run module by
// module.
const std::vector<CheckDefinition>& AllChecks();
const CheckDefinition* FindCheck(const std::string& id);
// Every group, in the order they run: those run in children, then those the
// parent runs (exhaustion, requests).
const std::vector<std::string>& Groups();
// The groups a child runs, in order.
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

}  // namespace checker
