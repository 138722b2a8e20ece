// The pins group: the pin table, the pin-storage rule, indexes past the
// table, and what open asks of the host.
#include <climits>
#include <cstring>
#include <vector>

#include "CheckGroup.h"

namespace checks {

namespace {

// A table whose last entry repeats, with the host holding more pins than the
// table describes, as hosts do for such modules (1, 3 and 64 more, each with
// an object of its own): open, a change on every input pin (repeated ones by
// their status alone) and blocks.
void RepeatLast(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    if (!sink.Begin("pins.repeat-last")) {
        return;
    }
    std::string wrong;
    std::string counts;
    size_t entries = 0;
    // Every count gets a host and an object of its own, so nothing one round did to the module's
    // object carries over into the next.
    for (int32_t more : {1, 3, 64}) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        // Returning here, rather than breaking, keeps the Expect at the end from adding a second
        // result for the same check.
        if (!object.Made()) {
            sink.Fail("pins.repeat-last", Module(number) + "makeModule made no processing object");
            return;
        }
        object.SetUp(group.options.sample_rate, group.options.block_size);
        sink.Running(Module(number) + "describing the pins");
        object.Describe();
        // This relies on Describe having walked the table. A table that does not repeat ends the
        // check in the first round, before anything is opened.
        if (!object.RepeatsLast()) {
            sink.Skipped("pins.repeat-last", Module(number) + "the table's last entry does not repeat");
            return;
        }
        entries = object.table.size();
        // The host's count builds on object.pins, while the report's entry count comes from the
        // table. With 5 pins the rounds open with 6, 8 and 69.
        const int32_t count = static_cast<int32_t>(object.pins.size()) + more;
        // The separator is chosen by value, giving "6, 8 and 69"; 64 has to stay the last entry of
        // the loop's list for the sentence to read properly.
        counts += (counts.empty() ? "" : more == 64 ? " and " : ", ") + std::to_string(count);
        sink.Running(Module(number) + "open with the host holding " + std::to_string(count) + " pins");
        object.Open(count);
        TextStore store;
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction == DR_IN) {
                sink.Running(Module(number) + "a change on pin " + std::to_string(pin.number) + " " + pin.name +
                             " of " + std::to_string(count));
                // The value is in place before Change announces it. A pin whose data type takes no
                // values gets the change alone.
                if (TakesValues(pin.properties.datatype)) {
                    object.Write(pin, Ordinary(pin.properties.datatype, texts));
                }
                object.Change(pin.number);
            }
        }
        sink.Running(Module(number) + "16 blocks with " + std::to_string(count) + " pins");
        for (int block = 0; block < 16; ++block) {
            object.Block();
        }
        // The first problem found wins: the host's buffers, then the blocks, then the pin
        // statuses. All of it is gathered before Close, so only what happened while the object was
        // open is judged.
        wrong = host.buffer_problem;
        if (wrong.empty()) {
            wrong = object.block_problem;
        }
        if (wrong.empty()) {
            wrong = WrongStatuses(host, object);
        }
        sink.Running(Module(number) + "close with the host holding " + std::to_string(count) + " pins");
        // Close runs for a failed round too, before the break below.
        object.Close();
        if (!wrong.empty()) {
            // The count is added because one verdict covers all three rounds. The break keeps this
            // text, which the next round would overwrite.
            wrong = "with the host holding " + std::to_string(count) + " pins: " + wrong;
            break;
        }
    }
    sink.Expect(wrong.empty(), "pins.repeat-last",
                Module(number) + std::to_string(entries) + " table entries" +
                    (wrong.empty() ? ", the host holding " + counts + " pins: each opened, every input changed, 16 "
                                                                      "blocks run"
                                   : "; " + wrong));
}

// The pin table, its past end, and what open asks of the host.
void Table(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    // The table is walked if at least one of the four checks is wanted. The && stops at the first
    // Begin that answers true, so later sections call Begin again for their own check.
    if (!sink.Begin("pins.described") && !sink.Begin("pins.storage-rule") && !sink.Begin("pins.past-the-table") &&
        !sink.Begin("open.requests")) {
        return;
    }
    CheckHost host;
    CheckedObject object(group.library, number, host);
    if (!object.Made()) {
        // All four checks depend on the object, so each gets its own failure and none is left
        // without a result.
        for (const char* id : {"pins.described", "pins.storage-rule", "pins.past-the-table", "open.requests"}) {
            sink.Fail(id, Module(number) + "makeModule made no processing object");
        }
        return;
    }
    sink.Running(Module(number) + "describing the pins");
    object.Describe();
    std::string wrong;
    std::string storage;
    std::string list;
    constexpr size_t kListed = 16;  // entries the line names; a longer table is counted
    // The walk ends at the first malformed entry, whose text stays in wrong. A breach of the
    // storage rule is only noted, and the walk goes on.
    for (size_t index = 0; index < object.table.size(); ++index) {
        const SEPinProperties& pin = object.table[index];
        std::string name;
        std::string default_text;
        const std::string where = "table entry " + std::to_string(index);
        // The order matters: the name is read first because the later messages quote it, and the
        // last condition also fills default_text, which the listing below uses.
        if (!ReadText(pin.name, 256, &name)) {
            wrong = where + " has no readable name";
        } else if (pin.direction != DR_IN && pin.direction != DR_OUT) {
            wrong = where + " (" + name + ") has direction " + std::to_string(pin.direction) + ", not 0 or 1";
        } else if (std::strcmp(DatatypeName(pin.datatype), "unknown") == 0) {
            wrong = where + " (" + name + ") has data type " + std::to_string(pin.datatype) + ", no known code";
        } else if (pin.default_value != nullptr && !ReadText(pin.default_value, 256, &default_text)) {
            wrong = where + " (" + name + ") has a default that is no readable text";
        }
        if (!wrong.empty()) {
            break;
        }
        // Stored with the patch, and neither of the two excusing flags set. The direction was
        // checked above to be in or out, so "not out" means an input here.
        const bool stored_input = (pin.flags & IO_PATCH_STORE) != 0 && (pin.flags & IO_PRIVATE) == 0 &&
                                  pin.direction != DR_OUT && (pin.flags & IO_UI_COMMUNICATION) == 0;
        if (stored_input && storage.empty()) {
            storage = where + " (" + name + ") is an input stored with the patch that is neither private nor "
                                            "a UI-communication pin";
        }
        // Entries 0 to 15 are written out and entry 16 adds the summary: a table of 20 ends with
        // "and 4 more (20 entries)". Entries after that add nothing to the line but are still
        // checked.
        if (index < kListed) {
            list += (list.empty() ? "" : ", ") + name + " " + (pin.direction == DR_OUT ? "out " : "in ") +
                    DatatypeName(pin.datatype) + (pin.default_value != nullptr ? " default " + Shown(default_text) : "");
        } else if (index == kListed) {
            list += ", and " + std::to_string(object.table.size() - kListed) + " more (" +
                    std::to_string(object.table.size()) + " entries)";
        }
    }
    // An empty table needs its own test, since the loop then never runs and leaves wrong empty.
    sink.Expect(wrong.empty() && !object.table.empty(), "pins.described",
                Module(number) + (object.table.empty() ? "describes no pin"
                                  : wrong.empty()      ? list
                                                       : wrong));
    sink.Expect(storage.empty(), "pins.storage-rule",
                Module(number) + (storage.empty() ? "no input is stored with the patch unless private or UI "
                                                    "communication"
                                                  : storage));
    sink.Begin("pins.past-the-table");
    std::string past;
    // A walk that stopped at its limit has no end of the table to ask past.
    std::vector<int32_t> indexes = {-1, INT_MAX};
    if (!object.table_walk_capped) {
        // Put in front so that it is asked, and reported, first. Entries count from 0, so with 12
        // entries index 12 is the first one past the end and the order becomes 12, -1, INT_MAX.
        indexes.insert(indexes.begin(), static_cast<int32_t>(object.table.size()));
    }
    for (int32_t index : indexes) {
        SEPinProperties untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        untouched.flags = 0;
        // Copied after flags is cleared, so that the clearing does not count as a write by the
        // module.
        const SEPinProperties before = untouched;
        sink.Running(Module(number) + "opcode 6 for table index " + std::to_string(index));
        const int32_t answer = object.Dispatch(6, index, 0, &untouched);
        // Either a nonzero answer or one changed byte is enough. When both happen the message
        // gives only the answer; the write is mentioned only when the answer was 0.
        if ((answer != 0 || std::memcmp(&before, &untouched, sizeof before) != 0) && past.empty()) {
            past = "table index " + std::to_string(index) + " answered " + std::to_string(answer) +
                   (answer != 0 ? "" : " but wrote into the host's record");
        }
    }
    // A capped walk reaches this branch only if -1 and INT_MAX were answered properly; otherwise
    // the Expect below reports the failure.
    if (object.table_walk_capped && past.empty()) {
        // No host walks further, so this is no fault. It is a note once the
        // report has that status; until then it holds, and says so.
        sink.Ok("pins.past-the-table",
                Module(number) + "note: the table still answers at entry " + std::to_string(kTableWalkLimit - 1) +
                    ", walked no further; -1 answers 0 and writes nothing");
    } else {
        sink.Expect(past.empty(), "pins.past-the-table",
                    Module(number) + (past.empty() ? "indexes past the table (and -1) answer 0 and write nothing (" +
                                                         std::to_string(object.table.size()) + " entries)"
                                                   : "expected 0 and the record untouched; " + past));
    }

    sink.Begin("open.requests");
    object.SetUp(group.options.sample_rate, group.options.block_size);
    // Taken before open, so the callback can tell whether the module has switched to another
    // routine by the time it announces one.
    const SEProcessEntry before = object.record->process_entry;
    std::string announced;
    // Emptied so that the sequence reported below holds only what open asked for, not requests
    // from the steps before it.
    host.requests.clear();
    // The test runs inside the request, because process_entry must already be right when
    // PROCESS_CHANGED arrives; a look after Open would miss a module that announces first and sets
    // the entry later. Requests marked as the editor's are passed over. If several announcements
    // are wrong, the last one is reported.
    host.on_request = [&](const HostRequest& request) {
        if (request.opcode == HOST_PROCESS_CHANGED && !request.editor) {
            const SEProcessEntry now = object.record->process_entry;
            if (now == before) {
                announced = "PROCESS_CHANGED came while process_entry still named the old routine";
            } else if (!group.library.InCode(reinterpret_cast<const void*>(now))) {
                announced = "process_entry is not code of the library when PROCESS_CHANGED comes";
            }
        }
    };
    sink.Running(Module(number) + "open");
    object.Open(group.options.pins);
    // Removed before Close, so requests made while closing are not judged by the rule for open.
    host.on_request = nullptr;
    std::string sequence;
    for (const HostRequest& request : host.requests) {
        sequence += (sequence.empty() ? "" : ", ") + RequestName(request);
    }
    // What the interface requires of open, in whatever number and order
    // the module asks.
    std::string open_wrong = announced;
    // A wrong announcement outranks wrong statuses, and those outrank a buffer problem; only one
    // is reported.
    if (open_wrong.empty()) {
        open_wrong = WrongStatuses(host, object);
    }
    if (open_wrong.empty()) {
        open_wrong = host.buffer_problem;
    }
    // The requests are listed on success and on failure alike, but they never decide the result.
    sink.Expect(open_wrong.empty(), "open.requests",
                Module(number) + (open_wrong.empty() ? "" : open_wrong + "; ") + "open asks: " +
                    (sequence.empty() ? "nothing" : sequence));
    sink.Running(Module(number) + "close");
    object.Close();
}

}  // namespace

// Each module is named to the sink before its checks run. With no module numbers the group does
// nothing and reports nothing.
void Pins(Group& group) {
    for (int32_t number : group.numbers) {
        group.sink.ForModule(number);
        Table(group, number);
        RepeatLast(group, number);  // last: it runs changes and blocks too
    }
}


}  // namespace checks
