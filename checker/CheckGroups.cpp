// The groups of `lumo_host check`, each run in a child process of its own:
// what a host may expect of any module of the interface, checked through the
// exports, the records and the callback only.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>

#include "CheckGroup.h"

namespace checks {

std::string Module(int32_t number) { return "module " + std::to_string(number) + ": "; }

std::string RequestName(const HostRequest& request) {
    switch (request.opcode) {
    case HOST_PIN_STATUS:
        return "PIN_STATUS(pin " + std::to_string(request.index) + ", status " + std::to_string(request.value) + ")";
    case HOST_GET_SAMPLE_CLOCK: return "GET_SAMPLE_CLOCK";
    case HOST_GET_PIN_BUFFER: return "GET_PIN_BUFFER(pin " + std::to_string(request.index) + ")";
    case HOST_PROCESS_IDLE: return "PROCESS_IDLE";
    case HOST_GET_PIN_COUNT: return "GET_PIN_COUNT";
    case HOST_PROCESS_CHANGED: return "PROCESS_CHANGED";
    default: return "request " + std::to_string(request.opcode);
    }
}

std::string WrongStatuses(const CheckHost& host, const CheckedObject& object) {
    for (const HostRequest& request : host.requests) {
        if (request.opcode != HOST_PIN_STATUS || request.editor) {
            continue;
        }
        const bool output = request.index >= 0 && request.index < static_cast<int32_t>(object.pins.size()) &&
                            object.pins[request.index].properties.direction == DR_OUT;
        if (!output) {
            return "a status for pin " + std::to_string(request.index) + ", which is not an output pin";
        }
        if (request.ptr != host.sample_clock) {
            return "a status stamped " + std::to_string(request.ptr) + " while the clock stood at " +
                   std::to_string(host.sample_clock);
        }
    }
    return "";
}

bool Ready(Group& group, int32_t number, CheckedObject& object, const char* id) {
    if (!object.Made()) {
        group.sink.Fail(id, Module(number) + "makeModule made no processing object");
        return false;
    }
    group.sink.Running(Module(number) + "describing the pins and opening");
    object.Describe();
    object.Open();
    return true;
}

}  // namespace checks

using namespace checks;

const std::vector<std::string>& CheckGroups() {
    static const std::vector<std::string> groups = {"exports", "records",     "calls",          "pins",     "changes",
                                                    "blocks",  "environment", "floating-point", "lifecycle"};
    return groups;
}

int RunCheckGroup(const std::string& name, const CheckOptions& options, const std::vector<std::string>& arguments) {
    CheckedLibrary library(options.library);
    if (!library.Problem().empty()) {
        std::printf("problem\t%s\n", library.Problem().c_str());
        return 2;
    }
    CheckSink sink;
    sink.Running("asking which module numbers the library answers for");
    Group group{options, library, sink, library.ModuleNumbers()};
    std::string numbers;
    for (int32_t number : group.numbers) {
        numbers += (numbers.empty() ? "" : " ") + std::to_string(number);
    }
    std::printf("numbers\t%s\n", numbers.c_str());
    std::fflush(stdout);
    static const std::map<std::string, std::function<void(Group&)>> groups = {
        {"exports", Exports},       {"records", Records},         {"calls", Calls},
        {"pins", Pins},             {"changes", Changes},         {"blocks", Blocks},
        {"environment", Environment}, {"floating-point", FloatingPoint}, {"lifecycle", Lifecycle},
    };
    if (name == "exhaust") {
        Exhaust(group, arguments);
        return 0;
    }
    const auto found = groups.find(name);
    if (found == groups.end()) {
        std::printf("problem\tno check group '%s'\n", name.c_str());
        return 2;
    }
    found->second(group);
    // A module calls the host with its own record first; the host finds the
    // object by it, so a request naming any other record is a fault.
    if (CheckHost::UnknownRecordRequests() != 0) {
        sink.Fail(name + ".callback-record",
                  std::to_string(CheckHost::UnknownRecordRequests()) +
                      " host request(s) named a record that makeModule had not answered, or one already closed; "
                      "expected the object's own record as the first argument");
    }
    sink.Running("done");
    return 0;
}
