/*
 * Joins the groups' tables into one flat list of checks and answers questions about it: lookup by
 * id, the group names, and which checks a run should expect. AllChecks builds the list on first
 * use and everything else reads it, so table order decides run order. ExpectedChecks filters the
 * list through Selection and then expands it into keys, one per check and module.
 */
#include "Registry.h"

#include <algorithm>

namespace checker {

namespace checks {
// The groups' tables (checks/GROUP.cpp).
GroupTable Exports();
GroupTable Records();
GroupTable Calls();
GroupTable Pins();
GroupTable Changes();
GroupTable Blocks();
GroupTable Environment();
GroupTable Lifecycle();
GroupTable Process();
GroupTable Exhaustion();
GroupTable FloatingPoint();
GroupTable HostState();
GroupTable Requests();
}  // namespace checks

namespace {

std::vector<CheckDefinition> Build() {
    std::vector<CheckDefinition> checks;
    // The groups in the order they run. Those whose checks the parent runs
    // from what every child reported come after the groups they read:
    // floating-point.every-call, the host-state group and requests.own-record
    // after every other.
    for (const GroupTable& table :
         {checks::Exports(), checks::Records(), checks::Calls(), checks::Pins(), checks::Changes(), checks::Blocks(),
          checks::Environment(), checks::Lifecycle(), checks::Process(), checks::Exhaustion(),
          checks::FloatingPoint(), checks::HostState(), checks::Requests()}) {
        for (const CheckEntry& entry : table.checks) {
            // Filled by position, so this follows the field order of CheckDefinition: a field
            // added there in the middle shifts the ones after it. The id is put together here
            // only, from group and name.
            checks.push_back({table.group + "." + entry.name, table.group, entry.name, entry.tier, entry.level,
                              entry.scope, entry.what, entry.body, entry.in_parent, entry.ends_child,
                              entry.crash_warns});
        }
    }
    return checks;
}

// Indexed by the enumerator's value, so the order must stay that of Outcome: Broken is 2 and reads
// "broken". OutcomeName and ParseOutcome share the table, which lets one read back what the other
// wrote.
const char* const kOutcomeNames[] = {"held", "noted", "broken", "absent", "skipped", "forged"};

}  // namespace

const char* TierName(Tier tier) {
    switch (tier) {
    case Tier::Fail: return "FAIL";
    case Tier::Warn: return "WARN";
    case Tier::Note: return "NOTE";
    }
    return "?";
}

const char* OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

bool ParseOutcome(const std::string& word, Outcome* outcome) {
    for (size_t i = 0; i < std::size(kOutcomeNames); ++i) {
        if (word == kOutcomeNames[i]) {
            *outcome = static_cast<Outcome>(i);
            return true;
        }
    }
    return false;
}

const std::vector<CheckDefinition>& AllChecks() {
    // Built once and never changed afterwards, so pointers into it, as FindCheck returns and
    // ExpectedChecks collects, stay valid.
    static const std::vector<CheckDefinition> checks = Build();
    return checks;
}

const CheckDefinition* FindCheck(const std::string& id) {
    for (const CheckDefinition& check : AllChecks()) {
        if (id == check.id) {
            return &check;
        }
    }
    return nullptr;
}

const std::vector<std::string>& Groups() {
    static const std::vector<std::string> groups = [] {
        std::vector<std::string> names;
        for (const CheckDefinition& check : AllChecks()) {
            // Comparing with the last name is enough because Build puts a table's checks side by
            // side.
            if (names.empty() || names.back() != check.group) {
                names.push_back(check.group);
            }
        }
        return names;
    }();
    return groups;
}

bool Selection::Selects(const CheckDefinition& check) const {
    auto named = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Level and exclusion are tested before the names, so naming a check does not override them: a
    // level 2 check named in a level 1 run stays out. The selection's module is not looked at
    // here; ExpectedChecks applies it.
    if (check.level > level || named(excluded, check.id)) {
        return false;
    }
    return (groups.empty() && checks.empty()) || named(groups, check.group) || named(checks, check.id);
}

std::vector<CheckKey> ExpectedChecks(const std::string& group, const std::vector<int32_t>& numbers,
                                     const Selection& selection, bool in_parent) {
    std::vector<const CheckDefinition*> checks;
    bool first = true;
    bool by_table = false;
    for (const CheckDefinition& check : AllChecks()) {
        if (group != check.group) {
            continue;
        }
        // A group that begins with a check of the library asks in its
        // table's order (the library's checks once, the modules' in between);
        // any other goes module by module, the library's checks after.
        by_table = by_table || (first && check.scope == Scope::Library);
        // Cleared before the selection is asked, so the group's first entry settles the order even
        // when that entry is left out, and a narrowed run keeps the order of a full one.
        first = false;
        if ((check.in_parent != nullptr) == in_parent && selection.Selects(check)) {
            checks.push_back(&check);
        }
    }
    std::vector<CheckKey> keys;
    // Applied to module checks only: library checks carry -1 and stay in a run for one module.
    auto wanted = [&](int32_t number) { return selection.module < 0 || number == selection.module; };
    // With library check A first, then module checks B and C, modules 0 and 1 give A@-1, B@0, B@1,
    // C@0, C@1. Were A last in the table, the loops below would give B@0, C@0, B@1, C@1, A@-1.
    if (by_table) {
        for (const CheckDefinition* check : checks) {
            if (check->scope == Scope::Library) {
                keys.push_back({check->id, -1});
                continue;
            }
            for (int32_t number : numbers) {
                if (wanted(number)) {
                    keys.push_back({check->id, number});
                }
            }
        }
        return keys;
    }
    for (int32_t number : numbers) {
        if (!wanted(number)) {
            continue;
        }
        for (const CheckDefinition* check : checks) {
            if (check->scope == Scope::Module) {
                keys.push_back({check->id, number});
            }
        }
    }
    for (const CheckDefinition* check : checks) {
        if (check->scope == Scope::Library) {
            keys.push_back({check->id, -1});
        }
    }
    return keys;
}

}  // namespace checker
