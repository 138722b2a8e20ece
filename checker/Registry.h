// Every check of `lumo_host check`, known before a run: the registry. A check
// is one entry of its group's table (checks/GROUP.cpp, one file per group):
// its name within the group, its tier, the level from which it runs, whether
// it runs once for the library or once per module, what it requires, and its
// body. Its id is "GROUP.NAME", said once: the group is the id's prefix and
// the file's name. `--list`, the checker's table of checks in its README and
// the JSON schema's list of ids are made from this registry, and a test
// compares them (tests/checker/check_list_test.cmake).
//
// A body runs in a child process for one module (or the library), or in the
// parent from what the children reported; either reports exactly one result,
// through a Reporter bound to the check that runs. The parent builds the list
// a run expects from the registry, and so does each child, so that every
// check is reported on every run (a crash is the result of the check that
// was running) and two runs of one library list the same checks.
//
// How to add a check: checker/DESIGN.md.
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
const char* TierName(Tier tier);

enum class Scope { Library, Module };

// What a check found, as its body reports it and the parent reads it from
// the child's channel (one word each, OutcomeName).
enum class Outcome {
    Held,     // the rule holds
    Noted,    // a finding that is taste or a figure
    Broken,   // the rule does not hold: a FAIL, WARN or NOTE as the check's tier says
    Absent,   // nothing to look at in this module (an editor object the factory does not give)
    Skipped,  // does not apply to it, or cannot be measured
    Forged,   // the channel carried lines the checker did not write: fails at any tier
};
const char* OutcomeName(Outcome outcome);
// False for a word that names no outcome.
bool ParseOutcome(const std::string& word, Outcome* outcome);

// Where a body reports its check's one result.
class Reporter {
public:
    virtual void Report(Outcome outcome, const std::string& detail) = 0;

    void Ok(const std::string& detail) { Report(Outcome::Held, detail); }
    void Fail(const std::string& detail) { Report(Outcome::Broken, detail); }
    void Expect(bool holds, const std::string& detail) { Report(holds ? Outcome::Held : Outcome::Broken, detail); }
    // A finding that is the tool's taste or a figure: shown, never a failure.
    void Note(const std::string& detail) { Report(Outcome::Noted, detail); }
    void Absent(const std::string& detail) { Report(Outcome::Absent, detail); }
    void Skipped(const std::string& detail) { Report(Outcome::Skipped, detail); }

protected:
    ~Reporter() = default;
};

// One check of one run: a check and the module it is about (-1: the library).
struct CheckKey {
    std::string id;
    int32_t module = -1;

    std::string Text() const { return id + "@" + std::to_string(module); }
    bool operator==(const CheckKey& other) const { return id == other.id && module == other.module; }
};

struct Group;     // a child's run of a group (checks/Group.h)
class ParentRun;  // the parent's run, for the checks it runs (Check.cpp)

// A body in the child, for module `number` (-1 for a check of the library):
// reports through group.sink. Checks whose findings come from one run of the
// library share that run through Group::Shared, so each still runs alone.
using ChildBody = void (*)(Group& group, int32_t number);
// A body in the parent, from what the children reported (or from children
// it runs itself).
using ParentBody = void (*)(ParentRun& run, const CheckKey& key, Reporter& result);

struct CheckDefinition {
    std::string id;     // "group.name", stable: tests and CI match on it
    std::string group;  // the id's prefix
    std::string name;   // the rest of the id
    Tier tier;
    int level;  // runs from this level on
    Scope scope;
    std::string what;  // one line for --list and the checker's README
    ChildBody body = nullptr;
    ParentBody in_parent = nullptr;
    // The child that runs it ends its process in the body, and how the
    // process ended is the check's result (the parent reads it).
    bool ends_child = false;
    // A crash in a WARN check warns too (not only a floating-point trap):
    // the host did something the interface leaves to the module.
    bool crash_warns = false;
};

// One entry of a group's table: the check's name within the group and the
// rest of its definition.
struct CheckEntry {
    std::string name;
    Tier tier;
    int level;
    Scope scope;
    std::string what;
    ChildBody body = nullptr;
    ParentBody in_parent = nullptr;
    bool ends_child = false;
    bool crash_warns = false;
};
struct GroupTable {
    std::string group;
    std::vector<CheckEntry> checks;  // in the order they run
};

// In the order they run; within a group, per-module checks module by module.
const std::vector<CheckDefinition>& AllChecks();
const CheckDefinition* FindCheck(const std::string& id);
// Every group, in the order they run.
const std::vector<std::string>& Groups();

// Which checks a run runs: all (nothing named), or those of the groups and
// the checks named, without those excluded; and up to `level`, for one
// module (and the library's) or all (-1).
struct Selection {
    int level = 1;
    int32_t module = -1;
    std::vector<std::string> groups;
    std::vector<std::string> checks;
    std::vector<std::string> excluded;

    bool Selects(const CheckDefinition& check) const;
};

// The checks of `group` a run expects, in order, for the library's module
// numbers: those its children run, or (`in_parent`) those the parent runs.
std::vector<CheckKey> ExpectedChecks(const std::string& group, const std::vector<int32_t>& numbers,
                                     const Selection& selection, bool in_parent = false);

}  // namespace checker
