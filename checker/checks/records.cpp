// The records group: the processing and editor records that makeModule
// answers, opcode 13's process function record, and close right after make.
#include <cstring>
#include <optional>

#include "Group.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {


namespace {

// What a host relies on in one 32-bit word of a record.
enum class Expected { Magic, One, HostValue, Object, Entry, Zero };

// One 32-bit word of a record: its distance in bytes from the record's start, what a message calls
// it, and the rule it must meet.
struct RecordField {
    size_t offset;
    const char* name;
    Expected expected;
};

// The magic is kept here once and compared by the Expected::Magic case. Fields are checked in list
// order, so a record with several bad words is reported by the first of them in the list.
struct RecordLayout {
    uint32_t magic;
    std::vector<RecordField> fields;
};

// Twelve adjacent words at offsets 0 to 44, so checking against this table reads 48 bytes of the
// record.
const RecordLayout kProcessingRecord = {
    SE_MODULE_MAGIC,
    {{0, "magic", Expected::Magic}, {4, "version", Expected::One}, {8, "host_value", Expected::HostValue},
     {12, "object", Expected::Object}, {16, "reserved", Expected::Zero}, {20, "dispatch_entry", Expected::Entry},
     {24, "process_entry", Expected::Entry}, {28, "event_entry", Expected::Entry}, {32, "reserved", Expected::Zero},
     {36, "reserved", Expected::Zero}, {40, "reserved", Expected::Zero}, {44, "reserved", Expected::Zero}}};

// Ten words, 40 bytes. The order differs from the processing record: the entry stands at 8, before
// the host value at 12 and the object at 16, so one table cannot serve for both.
const RecordLayout kEditorRecord = {
    SE_GUI_MAGIC,
    {{0, "magic", Expected::Magic}, {4, "version", Expected::One}, {8, "dispatch_entry", Expected::Entry},
     {12, "host_value", Expected::HostValue}, {16, "object", Expected::Object}, {20, "reserved", Expected::Zero},
     {24, "reserved", Expected::Zero}, {28, "reserved", Expected::Zero}, {32, "reserved", Expected::Zero},
     {36, "reserved", Expected::Zero}}};

// The first word of a readable record that breaks its layout, in words; "" if none.
std::string RecordProblem(const void* record, const RecordLayout& layout, const CheckHost& host,
                          const Library& library) {
    for (const RecordField& field : layout.fields) {
        uint32_t word;
        // Copying the word out needs neither an aligned record nor a matching type.
        std::memcpy(&word, static_cast<const unsigned char*>(record) + field.offset, sizeof word);
        const std::string name = field.name;
        switch (field.expected) {
        case Expected::Magic:
            if (word != layout.magic) {
                return name + " " + Hex(word) + ", expected " + Hex(layout.magic);
            }
            break;
        case Expected::One:
            if (word != 1) {
                // Printed as signed, so a word of 0xFFFFFFFF shows as -1.
                return name + " " + std::to_string(static_cast<int32_t>(word)) + ", expected 1";
            }
            break;
        case Expected::HostValue:
            // The record must carry the address of the host it was made with, so callers pass the
            // host of the same run; any other CheckHost would fail here.
            if (word != Word(&host)) {
                return name + " " + Hex(word) + ", expected the host's " + Hex(Word(&host));
            }
            break;
        case Expected::Object:
            // Only the object's first four bytes are probed for being readable; their content is
            // not judged.
            if (word == 0 || !Readable(reinterpret_cast<const void*>(static_cast<uintptr_t>(word)), 4)) {
                return name + " " + Hex(word) + " is no readable object";
            }
            break;
        case Expected::Entry:
            if (!library.InCode(reinterpret_cast<const void*>(static_cast<uintptr_t>(word)))) {
                return name + " " + Hex(word) + " is not code of the library";
            }
            break;
        case Expected::Zero:
            if (word != 0) {
                // Several fields share the name "reserved", so the offset tells which of them is
                // meant.
                return name + " word at offset " + std::to_string(field.offset) + " is " + Hex(word) + ", expected 0";
            }
            break;
        }
    }
    return "";
}

// The processing record of one makeModule(n, 1), shared by the checks that
// read it; records.close closes it.
struct RecordRun {
    // The record refers to this host by address, so the host is kept beside it for the whole run.
    // Being the first member, it is destroyed last, after `object`.
    CheckHost host;
    SEModStruct* record = nullptr;
    // Empty until the record has proved readable, so a check must test `record` before it uses
    // `object`.
    std::optional<CheckedObject> object;
    std::string none;  // why there is no record to look at

    RecordRun(Group& group, int32_t number) {
        group.sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 1)");
        record = static_cast<SEModStruct*>(Make(*group.library, number, 1, host));
        // Null and an unreadable address both count as failure here, while EditorRun accepts null.
        // Clearing `record` leaves the checks a single pointer to test.
        if (record == nullptr || !Readable(record, sizeof(SEModStruct))) {
            none = Module(number) + "makeModule(" + std::to_string(number) + ", 1) answered no readable record";
            record = nullptr;
            return;
        }
        object.emplace(*group.library, record, host);
    }
};

void Processing(Group& group, int32_t number) {
    RecordRun& run = group.Shared<RecordRun>(number);
    if (run.record == nullptr) {
        group.sink.Fail(run.none);
        return;
    }
    // An empty text means every word fits; otherwise the same text becomes the failure message, so
    // verdict and message cannot disagree.
    const std::string wrong = RecordProblem(run.record, kProcessingRecord, run.host, *group.library);
    group.sink.Expect(wrong.empty(), Module(number) + (wrong.empty() ? "magic, version 1, the host's value, its object, zero "
                                                        "reserved words and three entries in the library's code"
                                                      : wrong));
}

void ProcessFunction(Group& group, int32_t number) {
    RecordRun& run = group.Shared<RecordRun>(number);
    // The order matters: `object` holds a value only when `record` is not null, so the first test
    // guards the second.
    if (run.record == nullptr || !run.object->Made()) {
        group.sink.Fail(run.none);
        return;
    }
    SEModStruct* record = run.record;
    group.sink.Running(Module(number) + "dispatcher opcode 13");
    // The answer is an address in 32 bits. Going through uint32_t keeps one above 0x7FFFFFFF from
    // being sign-extended on its way to a pointer.
    const uint32_t answer = static_cast<uint32_t>(run.object->Dispatch(13));
    const auto* info = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(answer));
    std::string info_wrong;
    // Each branch relies on the one before it: 16 readable bytes cover info[0] to info[3], and
    // only then are the words compared. info[2] is not the routine itself but the address of a
    // word that holds it. With process_entry at 0x10001230 and info[2] equal to 0x10005000, the
    // word at 0x10005000 must read 0x10001230. Eight bytes must be readable there, though only the
    // first four are compared.
    if (!Readable(info, 16)) {
        info_wrong = "opcode 13 answered " + Hex(answer) + ", no readable record";
    } else if (info[0] != 1 || info[1] != 8 || info[3] != 1002) {
        info_wrong = "opcode 13's record reads " + std::to_string(info[0]) + ", " + std::to_string(info[1]) +
                     ", ..., " + std::to_string(info[3]) + "; expected 1, 8, ..., 1002";
    } else if (!Readable(reinterpret_cast<const void*>(info[2]), 8) ||
               *reinterpret_cast<const uint32_t*>(info[2]) != Word(reinterpret_cast<const void*>(record->process_entry))) {
        info_wrong = "opcode 13's routine reference does not name the record's process_entry";
    }
    group.sink.Expect(info_wrong.empty(), Module(number) + (info_wrong.empty() ? "opcode 13 describes the process routine (1, 8, "
                                                             "the routine, 1002)"
                                                           : info_wrong));
}

// Closes the object that the other processing checks share, so it has to come after them.
void RecordsClose(Group& group, int32_t number) {
    RecordRun& run = group.Shared<RecordRun>(number);
    if (run.record == nullptr || !run.object->Made()) {
        group.sink.Fail(run.none);
        return;
    }
    group.sink.Running(Module(number) + "closing the processing object right after making it");
    const int32_t closed = run.object->Close();
    group.sink.Expect(closed == 1, Module(number) + "opcode 1 without open answers " + std::to_string(closed) +
                          (closed == 1 ? "" : ", expected 1"));
}

// The editor record of one makeModule(n, 2), shared by the two checks that
// read it; records.editor-close closes it.
struct EditorRun {
    CheckHost host;
    // Not null only while there is a readable record still to be closed; the destructor and Has
    // both go by this.
    SEGuiStruct* editor = nullptr;
    // Tells a null answer, which is allowed, from an unreadable one, which is a failure; `editor`
    // is null after both.
    bool absent = false;
    std::string none;

    EditorRun(Group& group, int32_t number) {
        group.sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
        editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
        if (editor == nullptr) {
            // The interface lets a module have no editor object.
            absent = true;
            none = Module(number) + "makeModule(" + std::to_string(number) +
                   ", 2) answers null: the module has no editor object";
        } else if (!Readable(editor, sizeof(SEGuiStruct))) {
            none = Module(number) + "makeModule(" + std::to_string(number) + ", 2) answered " + Hex(Word(editor)) +
                   ", no readable record";
            // Keeps the destructor from calling through a record that cannot be read.
            editor = nullptr;
        }
    }
    // Closes the editor when no check has done so. Close clears `editor`, so a record closed by
    // EditorClose is not closed a second time here.
    ~EditorRun() {
        if (editor != nullptr) {
            Close();
        }
    }
    // Needs `editor` to be set, since the entry to call is read from the record itself. The call
    // passes the record, opcode 1 and four zeros.
    uint32_t Close() {
        const uint32_t closed =
            Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0}, {}, kOtherCompilers);
        // Only after the call has returned, so that requests the library makes while closing still
        // name a record the host knows.
        host.Forget(editor);
        editor = nullptr;
        return closed;
    }
    // Reports the running check absent or failed when there is no record;
    // false then.
    bool Has(CheckSink& sink) const {
        if (editor != nullptr) {
            return true;
        }
        if (absent) {
            sink.Absent(none);
        } else {
            sink.Fail(none);
        }
        return false;
    }
};

void EditorRecord(Group& group, int32_t number) {
    EditorRun& run = group.Shared<EditorRun>(number);
    if (!run.Has(group.sink)) {
        return;
    }
    // Has answered true, so the record is readable for its full size, as RecordProblem requires.
    const std::string editor_wrong = RecordProblem(run.editor, kEditorRecord, run.host, *group.library);
    group.sink.Expect(editor_wrong.empty(), Module(number) + (editor_wrong.empty() ? "magic, version 1, the host's value, its object, an "
                                                               "entry in the library's code and zero reserved words"
                                                             : editor_wrong));
}

// Leaves the shared run without a record, so EditorRecord has to come first: Has answers false
// from here on.
void EditorClose(Group& group, int32_t number) {
    EditorRun& run = group.Shared<EditorRun>(number);
    if (!run.Has(group.sink)) {
        return;
    }
    group.sink.Running(Module(number) + "closing the editor object");
    const uint32_t editor_closed = run.Close();
    group.sink.Expect(editor_closed == 1, Module(number) + "the editor's opcode 1 answers " + std::to_string(editor_closed) +
                          (editor_closed == 1 ? "" : ", expected 1"));
}

}  // namespace

// The entries that read a record stand before the one that closes it: processing and
// process-function before close, editor before editor-close. A new check that reads a shared
// record belongs ahead of its closing entry.
GroupTable Records() {
    return {"records",
            {
                {"processing", F, 1, kModule,
                 "the processing record: magic, version 1, the host's value, its object, zero reserved words, three "
                 "entries in the library's code",
                 Processing},
                {"process-function", F, 1, kModule, "opcode 13 describes the process routine (1, 8, the routine, 1002)",
                 ProcessFunction},
                {"close", F, 1, kModule, "opcode 1 right after makeModule answers 1", RecordsClose},
                {"editor", F, 1, kModule,
                 "the editor record, when the factory gives one: magic, version 1, the host's value, its object, an "
                 "entry in the library's code, zero reserved words",
                 EditorRecord},
                {"editor-close", F, 1, kModule, "the editor's opcode 1 answers 1", EditorClose},
            }};
}

}  // namespace checks

}  // namespace checker
