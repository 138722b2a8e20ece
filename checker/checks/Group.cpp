/*
 * Gives the groups' check bodies their common steps: bringing an object to the opened state,
 * feeding its inputs ordinary values, and wording or judging the requests it sent to the host.
 * Ready comes first, since the other helpers work from the object's pin table.
 */
#include "Group.h"

#include "RequestNames.h"

namespace checker {
using namespace hostlib;

namespace checks {

std::string Module(int32_t number) { return ModulePrefix(number); }

std::string RequestName(const HostRequest& request) {
    // Qualified because the unqualified name would find this function, which hides the one in
    // hostlib. The result can be null for an opcode without a name, which the default case turns
    // into "request N".
    const char* const name = hostlib::RequestName(request.opcode);
    switch (request.opcode) {
    case HOST_PIN_STATUS:
        return std::string(name) + "(pin " + std::to_string(request.index) + ", status " +
               std::to_string(request.value) + ")";
    case HOST_GET_PIN_BUFFER: return std::string(name) + "(pin " + std::to_string(request.index) + ")";
    default: return name != nullptr ? name : "request " + std::to_string(request.opcode);
    }
}

std::string WrongStatuses(const CheckHost& host, const CheckedObject& object) {
    for (const HostRequest& request : host.calls) {
        // Only pin statuses not marked as the editor's are judged, and the first wrong one ends
        // the search.
        if (request.opcode != HOST_PIN_STATUS || request.editor) {
            continue;
        }
        // The range is tested before the index is used, as the number comes from the module and
        // may be negative or past the table.
        const bool output = request.index >= 0 && request.index < static_cast<int32_t>(object.pins.size()) &&
                            object.pins[request.index].properties.direction == DR_OUT;
        if (!output) {
            return "a status for pin " + std::to_string(request.index) + ", which is not an output pin";
        }
        // A status carries its time stamp in the pointer field, as an integer; it must equal the
        // clock recorded with the request.
        const uintptr_t stamp = reinterpret_cast<uintptr_t>(request.ptr);
        if (stamp != request.clock) {
            return "a status stamped " + std::to_string(stamp) + " while the clock stood at " +
                   std::to_string(request.clock);
        }
    }
    return "";
}

InputValue Ordinary(int32_t datatype, const std::vector<InputValue>& texts) {
    if (datatype == DT_TEXT) {
        // Needs at least four texts; at() throws on a shorter list.
        return texts.at(3);
    }
    return datatype == DT_FLOAT ? InputValue{Bits(0.5f), nullptr, "0.5"} : InputValue{1, nullptr, "1"};
}

bool Ready(Group& group, int32_t number, CheckedObject& object, std::string* why) {
    if (!object.Made()) {
        *why = Module(number) + "makeModule made no processing object";
        return false;
    }
    group.sink.Running(Module(number) + "setting up, describing the pins and opening");
    object.SetUp(group.options.sample_rate, group.options.block_size);
    object.Describe();
    object.Open(group.options.pins);
    return true;
}

void ChangeEveryInput(CheckedObject& object, const std::vector<InputValue>& texts) {
    for (const Pin& pin : object.pins) {
        // Repeated pins are passed over, and the value is written before the change is sent, so
        // that the module finds it in place.
        if (pin.direction() == DR_IN && TakesValues(pin.datatype()) && !pin.repeated) {
            object.Write(pin, Ordinary(pin.datatype(), texts));
            object.Change(pin.number);
        }
    }
}

}  // namespace checks

}  // namespace checker
