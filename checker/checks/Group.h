// checks/: the checks of `lumo_host check`, one file per group named for it
// (exports.cpp, records.cpp, ..., the group the prefix of its checks' ids),
// each with its table (GroupTable, Registry.h). This header is what they
// share: the group being run in a child (Group), and the helpers their
// bodies use. The child's runner is ChildRunner.cpp, the parent's Check.cpp.
// Namespace checker::checks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Check.h"
#include "Registry.h"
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
    // A check left the process in a state later checks must not meet (a
    // thread of the library runs in a copy it cannot unload): the runner ends
    // this child once the current module's checks are reported, and the
    // parent goes on in a new one.
    bool restart_after_module = false;
    // A check unloaded the library and found it unloadable (lifecycle.unload):
    // once the current module's checks are reported, the runner unloads it
    // for good and the child lives on as a host does, what it then meets
    // of the library being this check's finding; the parent goes on in a
    // new child.
    bool live_on_after_module = false;
    CheckKey live_on_for;

    // The running check's name within its group.
    std::string Name() const { return sink.CurrentName(); }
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

namespace checks {

// Tiers and scopes as the groups' tables write them.
constexpr Tier F = Tier::Fail;
constexpr Tier W = Tier::Warn;
constexpr Tier N = Tier::Note;
constexpr Scope kLibrary = Scope::Library;
constexpr Scope kModule = Scope::Module;

std::string Module(int32_t number);
std::string RequestName(const HostRequest& request);
// What statuses a module sent that a host cannot take: for a pin that is not
// one of its outputs, or stamped with another time than the clock. "" if none.
std::string WrongStatuses(const CheckHost& host, const CheckedObject& object);
// An ordinary value for an input pin of `datatype`: `texts` (from ValuesFor
// DT_TEXT) gives the text; a float is 0.5, any other number 1.
InputValue Ordinary(int32_t datatype, const std::vector<InputValue>& texts);
// Makes the object ready as a host does (set-up, pin table, open); false with
// the reason, "module N: makeModule made no processing object", in *why.
bool Ready(Group& group, int32_t number, CheckedObject& object, std::string* why);
// Writes an ordinary value into every input pin of the table that takes one
// and sends a change on it, as a host does before blocks.
void ChangeEveryInput(CheckedObject& object, const std::vector<InputValue>& texts);
// One point of an exhaustion check, in a child of its own (exhaustion.cpp).
void Exhaust(Group& group, const std::vector<std::string>& arguments);

}  // namespace checks

}  // namespace checker
