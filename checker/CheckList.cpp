/*
 * Joins the check tables of the groups into one registry, built on first use and kept until the
 * process ends, and answers questions about it: a check by id, the group names, and the ordered
 * keys a run has to report. The order of the joined table carries through to every list made from
 * it, since nothing here sorts. Pointers and references handed out lead into static data that is
 * not changed after it is built, so callers may keep them.
 */
#include "CheckList.h"

#include "CheckGroup.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace {

std::vector<CheckDefinition> Build() {
    std::vector<CheckDefinition> checks;
    // The groups' tables, in the order the groups run.
    for (const std::vector<CheckDefinition>& table :
         {ExportChecks(), RecordChecks(), CallChecks(), PinChecks(),
          ChangeChecks(), BlockChecks(), EnvironmentChecks(), FloatingPointChecks(),
          LifecycleChecks(), ProcessChecks(), ExhaustionChecks(), RequestChecks()}) {
        checks.insert(checks.end(), table.begin(), table.end());
    }
    return checks;
}

}  // namespace

const std::vector<CheckDefinition>& AllChecks() {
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
            // Only the last name is compared, so the checks of a group must lie next to each other
            // in the registry; a group split in two would be listed twice.
            if (names.empty() || names.back() != check.group) {
                names.push_back(check.group);
            }
        }
        return names;
    }();
    return groups;
}

const std::vector<std::string>& ChildGroups() {
    static const std::vector<std::string> groups = [] {
        std::vector<std::string> names;
        for (const std::string& group : Groups()) {
            const CheckDefinition* first = nullptr;
            for (const CheckDefinition& check : AllChecks()) {
                if (group == check.group) {
                    first = &check;
                    break;
                }
            }
            // The first check decides for its whole group: a null body there leaves the group to
            // the parent, so a group must not mix the two kinds.
            if (first != nullptr && first->body != nullptr) {
                names.push_back(group);
            }
        }
        return names;
    }();
    return groups;
}

const char* TierName(Tier tier) {
    switch (tier) {
    case Tier::Fail: return "FAIL";
    case Tier::Warn: return "WARN";
    case Tier::Note: return "NOTE";
    }
    return "?";
}

std::vector<CheckKey> ExpectedChecks(const std::string& group, const std::vector<int32_t>& numbers, int level,
                                     int32_t only_module) {
    std::vector<const CheckDefinition*> checks;
    for (const CheckDefinition& check : AllChecks()) {
        if (group == check.group && check.level <= level) {
            checks.push_back(&check);
        }
    }
    std::vector<CheckKey> keys;
    // The exports group asks of the library first and of each module in
    // between; every other group goes module by module.
    const bool library_group = group == "exports" || group == "requests";
    // A negative only_module lets every number through. Keys of library checks are added without
    // asking here, so they stay whichever module is chosen.
    auto wanted = [&](int32_t number) { return only_module < 0 || number == only_module; };
    if (library_group) {
        for (const CheckDefinition* check : checks) {
            if (!check->per_module) {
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
        // Here per_module is not consulted. For modules 0 and 2 and checks a and b the keys are
        // a@0, b@0, a@2, b@2; the branch above would give a@0, a@2, b@0, b@2 for per-module
        // checks.
        for (const CheckDefinition* check : checks) {
            keys.push_back({check->id, number});
        }
    }
    return keys;
}

}  // namespace checker
