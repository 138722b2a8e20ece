// What the check units share: the group being run in this child, and the
// helpers their bodies use. Each family of groups has a unit of its own with
// its table of checks; the child's runner is in CheckGroups.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Check.h"
#include "CheckList.h"
#include "CheckReport.h"
#include "CheckedObject.h"
#include "Memory.h"

namespace checker {
using namespace hostlib;
using namespace instruments;


struct Group {
    Group(const CheckOptions& options, CheckedLibrary library, CheckSink& sink, std::vector<int32_t> numbers)
        : options(options), library(std::move(library)), sink(sink), numbers(std::move(numbers)) {}

    const CheckOptions& options;
    CheckedLibrary library;  // a reload is a new one
    CheckSink& sink;
    std::vector<int32_t> numbers;

    // Random values per input pin, by level.
    size_t RandomCount() const { return options.level >= 3 ? 3000 : options.level == 2 ? 300 : 20; }
    uint32_t SeedFor(int32_t number, int32_t pin) const {
        return options.seed ^ (0x9E3779B9u * static_cast<uint32_t>(number + 1)) ^ (0x85EBCA6Bu * static_cast<uint32_t>(pin + 1));
    }

    // One run of the library that several checks of a module read their
    // findings from, made by the first of them that runs in this child
    // (`T(group, number)`) and kept until the runner moves on to another
    // module. A check run alone makes it for itself.
    template <class T>
    T& Shared(int32_t number) {
        std::shared_ptr<void>& slot = shared[{Tag<T>(), number}];
        if (!slot) {
            slot = std::make_shared<T>(*this, number);
        }
        return *static_cast<T*>(slot.get());
    }
    // Ends one shared run before its time (as before the library is unloaded).
    template <class T>
    void Forget(int32_t number) {
        shared.erase({Tag<T>(), number});
    }
    // Ends every shared run (their objects are closed).
    void Release() { shared.clear(); }

private:
    template <class T>
    static const void* Tag() {
        static const char tag = 0;
        return &tag;
    }
    std::map<std::pair<const void*, int32_t>, std::shared_ptr<void>> shared;
};

std::string Module(int32_t number);
std::string RequestName(const HostRequest& request);
// What statuses a module sent that a host cannot take: for a pin that is not
// one of its outputs, or stamped with another time than the clock. "" if none.
std::string WrongStatuses(const CheckHost& host, const CheckedObject& object);
// An ordinary value for an input pin of `datatype`: `texts` (from ValuesFor
// DT_TEXT) gives the text; a float is 0.5, any other number 1.
InputValue Ordinary(int32_t datatype, const std::vector<InputValue>& texts);
// A made, described and opened object, or a failed check saying why not.
bool Ready(Group& group, int32_t number, CheckedObject& object, const char* id);

// The tables of check units, one per group, in the order the groups run.
std::vector<CheckDefinition> ExportChecks();         // ExportChecks.cpp
std::vector<CheckDefinition> RecordChecks();         // RecordChecks.cpp
std::vector<CheckDefinition> CallChecks();           // CallChecks.cpp
std::vector<CheckDefinition> PinChecks();            // PinChecks.cpp
std::vector<CheckDefinition> ChangeChecks();         // RealTimeChecks.cpp
std::vector<CheckDefinition> BlockChecks();          // RealTimeChecks.cpp
std::vector<CheckDefinition> EnvironmentChecks();    // EnvironmentChecks.cpp
std::vector<CheckDefinition> FloatingPointChecks();  // EnvironmentChecks.cpp
std::vector<CheckDefinition> LifecycleChecks();      // LifecycleChecks.cpp
std::vector<CheckDefinition> ProcessChecks();        // ProcessChecks.cpp
std::vector<CheckDefinition> ExhaustionChecks();     // LifecycleChecks.cpp (run by the parent)
std::vector<CheckDefinition> RequestChecks();        // CheckGroups.cpp (run by the parent)

// One point of the exhaustion run that the parent drives.
void Exhaust(Group& group, const std::vector<std::string>& arguments);  // LifecycleChecks.cpp

constexpr Tier F = Tier::Fail;
constexpr Tier W = Tier::Warn;
constexpr Tier N = Tier::Note;


}  // namespace checker
