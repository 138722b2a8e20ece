// The pins group: the pin table, the pin-storage rule, indexes past the
// table, what open asks of the host, and more pins than the table holds.
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "Group.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {


namespace {

// A table whose last entry repeats, with the host holding more pins than the
// table describes, as hosts do for such modules (1, 3 and 64 more, each with
// an object of its own): open, a change on every input pin (repeated ones by
// their status alone) and blocks.
void RepeatLast(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    // Keeps the first problem met in any pass. Once it is filled, the loop over the pin counts
    // ends and the final Expect reports it.
    std::string wrong;
    std::string counts;
    size_t entries = 0;
    for (int32_t more : {1, 3, 64}) {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            sink.Fail(Module(number) + "makeModule made no processing object");
            return;
        }
        object.SetUp(group.options.sample_rate, group.options.block_size);
        sink.Running(Module(number) + "describing the pins");
        object.Describe();
        // Asked only after Describe has read the table. A table that does not repeat leaves on the
        // first pass, so the skip is reported once and nothing has been opened by then.
        if (!object.RepeatsLast()) {
            sink.Skipped(Module(number) + "the table's last entry does not repeat");
            return;
        }
        entries = object.table.size();
        const int32_t count = static_cast<int32_t>(object.pins.size()) + more;
        // Builds the list for the success line. With 5 described pins the three passes append "6",
        // ", 8" and " and 69", which reads as 6, 8 and 69.
        counts += (counts.empty() ? "" : more == 64 ? " and " : ", ") + std::to_string(count);
        sink.Running(Module(number) + "open with the host holding " + std::to_string(count) + " pins");
        object.Open(count);
        TextStore store;
        // The store handed to ValuesFor stays in scope until the end of the pass, beyond the
        // blocks and the Close.
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        for (const Pin& pin : object.pins) {
            if (pin.properties.direction == DR_IN) {
                sink.Running(Module(number) + "a change on pin " + std::to_string(pin.number) + " " + PinName(pin) +
                             " of " + std::to_string(count));
                // The value is written before the change is announced, so the module finds the new
                // one when it looks. An input whose data type takes no values still gets its
                // change.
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
        // One problem is reported per pass: the host's buffer problem comes first, then the block
        // problem, then the statuses.
        wrong = host.buffer_problem;
        if (wrong.empty()) {
            wrong = object.block_problem;
        }
        if (wrong.empty()) {
            wrong = WrongStatuses(host, object);
        }
        // Close runs before the result is acted on, so a failing pass closes its object too.
        sink.Running(Module(number) + "close with the host holding " + std::to_string(count) + " pins");
        object.Close();
        if (!wrong.empty()) {
            // Leaving here cuts counts short, which does no harm because only the success text
            // uses it. The failure names its own pin count instead.
            wrong = "with the host holding " + std::to_string(count) + " pins: " + wrong;
            break;
        }
    }
    sink.Expect(wrong.empty(), Module(number) + std::to_string(entries) + " table entries" +
                    (wrong.empty() ? ", the host holding " + counts + " pins: each opened, every input changed, 16 "
                                                                      "blocks run"
                                   : "; " + wrong));
}

// The pin table, its past end, and what open asks of the host: one object
// described, asked past its table and opened, in that order, by the checks
// that read it.
struct TableRun {
    // Declared before object because members are destroyed in reverse order: the object, which was
    // given this host, goes first.
    CheckHost host;
    // Optional because the constructor's body builds it. The constructor fills it whether or not
    // the module made anything, so Made() can dereference it without a test.
    std::optional<CheckedObject> object;
    // In wrong, storage, past and open_wrong an empty string means no fault was found. The checks
    // turn that emptiness straight into their verdict.
    std::string wrong;
    std::string storage;
    std::string list;
    std::string past;
    // Set before the asking starts, so PastTheTable and OpenIt can both call AskPast and the
    // indexes are asked once.
    bool asked_past = false;
    std::string open_wrong;
    std::string sequence;
    bool opened = false;

    TableRun(Group& group, int32_t number);
    // Each check calls this first, since the constructor reports no failure itself. The failure
    // then appears under every check that needed the object.
    bool Made(CheckSink& sink, int32_t number) const {
        if (!object->Made()) {
            sink.Fail(Module(number) + "makeModule made no processing object");
            return false;
        }
        return true;
    }
    void AskPast(Group& group, int32_t number);
    void OpenIt(Group& group, int32_t number);
};

TableRun::TableRun(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    object.emplace(*group.library, number, host);
    // Returning here leaves all the result strings empty, which would read as no fault. That is
    // why a check must go through Made() before it reads them.
    if (!object->Made()) {
        return;
    }
    sink.Running(Module(number) + "describing the pins");
    object->Describe();
    for (size_t index = 0; index < object->table.size(); ++index) {
        const SEPinProperties& pin = object->table[index].properties;
        std::string name;
        std::string default_text;
        const std::string where = "table entry " + std::to_string(index);
        // The name is read first because the later messages print it. The chain stops at the first
        // fault of an entry, and the loop stops after that entry.
        if (!ReadText(pin.name, 256, &name)) {
            wrong = where + " has no readable name";
        } else if (pin.direction != DR_IN && pin.direction != DR_OUT) {
            wrong = where + " (" + Printable(name) + ") has direction " + std::to_string(pin.direction) + ", not 0 or 1";
        } else if (std::strcmp(DatatypeName(pin.datatype), "unknown") == 0) {
            wrong = where + " (" + Printable(name) + ") has data type " + std::to_string(pin.datatype) + ", no known code";
        } else if (pin.default_value != nullptr && !ReadText(pin.default_value, 256, &default_text)) {
            wrong = where + " (" + Printable(name) + ") has a default that is no readable text";
        }
        if (!wrong.empty()) {
            break;
        }
        // Only the two known directions get this far, so "not DR_OUT" means an input. An input
        // with IO_PATCH_STORE alone is caught; adding IO_PRIVATE or IO_UI_COMMUNICATION lets it
        // pass.
        const bool stored_input = (pin.flags & IO_PATCH_STORE) != 0 && (pin.flags & IO_PRIVATE) == 0 &&
                                  pin.direction != DR_OUT && (pin.flags & IO_UI_COMMUNICATION) == 0;
        // Keeps the first such entry and walks on, because the storage rule is judged by a check
        // of its own and does not make the table itself wrong.
        if (stored_input && storage.empty()) {
            storage = where + " (" + Printable(name) + ") is an input stored with the patch that is neither private nor "
                                                       "a UI-communication pin";
        }
        // For a table of 20 entries, indexes 0 to 15 are named, index 16 adds ", and 4 more (20
        // entries)", and 17 to 19 add nothing but are still examined.
        constexpr size_t kListed = 16;  // entries the line names; a longer table is counted
        if (index < kListed) {
            list += (list.empty() ? "" : ", ") + Printable(name) + " " + (pin.direction == DR_OUT ? "out " : "in ") +
                    DatatypeName(pin.datatype) + (pin.default_value != nullptr ? " default " + Shown(default_text) : "");
        } else if (index == kListed) {
            list += ", and " + std::to_string(object->table.size() - kListed) + " more (" +
                    std::to_string(object->table.size()) + " entries)";
        }
    }
}

void TableRun::AskPast(Group& group, int32_t number) {
    if (asked_past) {
        return;
    }
    asked_past = true;
    // A walk that stopped at its limit has no end of the table to ask past.
    std::vector<int32_t> indexes = {-1, INT_MAX};
    if (!object->table_walk_capped) {
        // Put in front so the first index past the end is asked first. A table of 12 entries is
        // asked for 12, -1 and INT_MAX.
        indexes.insert(indexes.begin(), static_cast<int32_t>(object->table.size()));
    }
    for (int32_t index : indexes) {
        SEPinProperties untouched;
        // The pattern makes a write of zeros show up as a change, which a cleared record would
        // hide.
        std::memset(&untouched, 0x5A, sizeof untouched);
        untouched.flags = 0;
        // Copied after flags is cleared, so that zero is part of the expected content and only
        // what the module writes counts as a difference.
        const SEPinProperties before = untouched;
        group.sink.Running(Module(number) + "opcode 6 for table index " + std::to_string(index));
        const int32_t answer = object->Dispatch(6, index, 0, &untouched);
        // The first misbehaving index is kept, but the others are still asked. A non-zero answer
        // is a fault by itself; the write is mentioned only when the answer was 0.
        if ((answer != 0 || std::memcmp(&before, &untouched, sizeof before) != 0) && past.empty()) {
            past = "table index " + std::to_string(index) + " answered " + std::to_string(answer) +
                   (answer != 0 ? "" : " but wrote into the host's record");
        }
    }
}

void TableRun::OpenIt(Group& group, int32_t number) {
    if (opened) {
        return;
    }
    opened = true;
    // Keeps the order described, asked past, opened even when no earlier check has asked.
    // Otherwise it returns at once.
    AskPast(group, number);
    CheckedObject& object = *this->object;
    object.SetUp(group.options.sample_rate, group.options.block_size);
    // Read before open so the hook below can tell whether process_entry has changed by the time
    // PROCESS_CHANGED arrives.
    const SEProcessEntry before = object.record->process_entry;
    std::string announced;
    // Cleared so that the sequence built below names what open asks, not what came before it.
    host.Clear();
    // The check has to run inside the call: the list of requests read afterwards cannot tell what
    // process_entry held at that moment. Requests marked as the editor's are passed over.
    host.on_call = [&](const HostRequest& request) {
        if (request.opcode == HOST_PROCESS_CHANGED && !request.editor) {
            const SEProcessEntry now = object.record->process_entry;
            if (now == before) {
                announced = "PROCESS_CHANGED came while process_entry still named the old routine";
            } else if (!group.library->InCode(reinterpret_cast<const void*>(now))) {
                announced = "process_entry is not code of the library when PROCESS_CHANGED comes";
            }
        }
    };
    group.sink.Running(Module(number) + "open");
    object.Open(group.options.pins);
    // The hook refers to locals of this function while the host lives on as a member, so it must
    // be removed before returning. Requests made during close no longer reach it either.
    host.on_call = nullptr;
    for (const HostRequest& request : host.calls) {
        sequence += (sequence.empty() ? "" : ", ") + RequestName(request);
    }
    // What the interface requires of open, in whatever number and order
    // the module asks.
    open_wrong = announced;
    // A badly timed PROCESS_CHANGED takes precedence over wrong statuses, and those over a buffer
    // problem.
    if (open_wrong.empty()) {
        open_wrong = WrongStatuses(host, object);
    }
    if (open_wrong.empty()) {
        open_wrong = host.buffer_problem;
    }
    group.sink.Running(Module(number) + "close");
    object.Close();
}

void Described(Group& group, int32_t number) {
    TableRun& run = group.Shared<TableRun>(number);
    if (!run.Made(group.sink, number)) {
        return;
    }
    // An empty table fails even though the walk found nothing wrong in it. On success the line
    // shows the pin list.
    group.sink.Expect(run.wrong.empty() && !run.object->table.empty(), Module(number) + (run.object->table.empty() ? "describes no pin"
                                        : run.wrong.empty()       ? run.list
                                                                  : run.wrong));
}

void StorageRule(Group& group, int32_t number) {
    TableRun& run = group.Shared<TableRun>(number);
    if (!run.Made(group.sink, number)) {
        return;
    }
    group.sink.Expect(run.storage.empty(), Module(number) + (run.storage.empty() ? "no input is stored with the patch unless private or UI "
                                                              "communication"
                                                            : run.storage));
}

void PastTheTable(Group& group, int32_t number) {
    TableRun& run = group.Shared<TableRun>(number);
    if (!run.Made(group.sink, number)) {
        return;
    }
    run.AskPast(group, number);
    // With the walk capped, only -1 and INT_MAX were asked, so a clean result becomes a note. A
    // fault at either of them still falls through to the failing Expect.
    if (run.object->table_walk_capped && run.past.empty()) {
        // No host walks further: no fault, but worth the author's look.
        group.sink.Note(Module(number) + "the table still answers at entry " + std::to_string(kTableWalkLimit - 1) +
                            ", walked no further; -1 answers 0 and writes nothing");
        return;
    }
    group.sink.Expect(run.past.empty(), Module(number) + (run.past.empty() ? "indexes past the table (and -1) answer 0 and write nothing (" +
                                                               std::to_string(run.object->table.size()) + " entries)"
                                                         : "expected 0 and the record untouched; " + run.past));
}

void OpenRequests(Group& group, int32_t number) {
    TableRun& run = group.Shared<TableRun>(number);
    if (!run.Made(group.sink, number)) {
        return;
    }
    run.OpenIt(group, number);
    // The sequence is printed on success and failure alike but does not decide the verdict: a
    // module that asks nothing passes with "open asks: nothing".
    group.sink.Expect(run.open_wrong.empty(), Module(number) + (run.open_wrong.empty() ? "" : run.open_wrong + "; ") + "open asks: " +
                          (run.sequence.empty() ? "nothing" : run.sequence));
}

}  // namespace

// The first four checks read one TableRun per module, while repeat-last builds its own hosts and
// objects and leaves that run untouched.
GroupTable Pins() {
    return {"pins",
            {
                {"described", F, 1, kModule, "the pin table: readable names, known directions and data types",
                 Described},
                {"storage-rule", F, 1, kModule,
                 "no input stored with the patch unless it is private or a UI-communication pin", StorageRule},
                {"past-the-table", F, 1, kModule,
                 "opcode 6 past the table (and -1) answers 0 and writes nothing; the table walked up to 65,536 entries "
                 "(a NOTE past that)",
                 PastTheTable},
                {"open-requests", F, 1, kModule,
                 "open's host requests: statuses only for output pins at the clock, buffers only for the host's pins, "
                 "PROCESS_CHANGED after process_entry changed; any number and order",
                 OpenRequests},
                // Last: it runs changes and blocks too.
                {"repeat-last", F, 1, kModule,
                 "a table whose last entry repeats, with the host holding 1, 3 and 64 pins more: open, changes and "
                 "blocks",
                 RepeatLast},
            }};
}

}  // namespace checks

}  // namespace checker
