// What the check groups share: the group being run in this child, and the
// helpers its checks use. Each family of groups has a unit of its own; the
// table of groups and the child's entry are in CheckGroups.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "CheckReport.h"
#include "CheckedLibrary.h"

namespace checks {

struct Group {
    const CheckOptions& options;
    CheckedLibrary& library;
    CheckSink& sink;
    std::vector<int32_t> numbers;

    // Random values per input pin, by level.
    size_t RandomCount() const { return options.level >= 3 ? 3000 : options.level == 2 ? 300 : 20; }
    uint32_t SeedFor(int32_t number, int32_t pin) const {
        return options.seed ^ (0x9E3779B9u * static_cast<uint32_t>(number + 1)) ^ (0x85EBCA6Bu * static_cast<uint32_t>(pin + 1));
    }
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

// The groups, one function each; a group reports every check it runs.
void Exports(Group& group);                                              // ExportChecks.cpp
void Records(Group& group);                                              // RecordChecks.cpp
void Calls(Group& group);                                                // CallChecks.cpp
void Pins(Group& group);                                                 // PinChecks.cpp
void Changes(Group& group);                                              // RealTimeChecks.cpp
void Blocks(Group& group);                                               // RealTimeChecks.cpp
void Environment(Group& group);                                          // EnvironmentChecks.cpp
void FloatingPoint(Group& group);                                        // EnvironmentChecks.cpp
void Lifecycle(Group& group);                                            // LifecycleChecks.cpp
void Process(Group& group);                                              // ProcessChecks.cpp
void Exhaust(Group& group, const std::vector<std::string>& arguments);  // LifecycleChecks.cpp

}  // namespace checks
