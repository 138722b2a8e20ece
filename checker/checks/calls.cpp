// The calls group: every entry is cdecl and answers the same with ECX
// holding garbage and the stack aligned to 4 bytes only.
#include <cstring>

#include "Group.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {

namespace {

// Every entry of one object, shared by both checks. First each entry is
// probed as a cdecl routine (ECX holding its first argument, which a thiscall
// routine would take for `this`): calls.cdecl reports that, and when the
// first probes already show another convention it reports before the object
// is opened, which such a routine may not survive. Then, for
// calls.garbage-ecx-and-stack, every entry is called as hosts built with
// other tools call it.
struct CallRun {
    // Declared before object, whose constructor takes it: members are built in this order and
    // destroyed in reverse, so the host outlives the object.
    CheckHost host;
    CheckedObject object;
    bool made = false;
    bool opened = false;
    std::string wrong;    // an entry that is not cdecl
    std::string differs;  // an answer that differs with garbage in ECX
    // Pin 0's description as the probe in the constructor got it, the baseline AsHostsCall
    // compares against. It starts zeroed, so bytes the library leaves alone match in both copies.
    SEPinProperties with_record{};
    SEEvent unknown{};
    SEGuiStruct* editor = nullptr;
    bool as_hosts_call = false;

    CallRun(Group& group, int32_t number);
    // Closes an editor that AsHostsCall never got to. The members are destroyed after this body,
    // so host is still there for Forget.
    ~CallRun() { CloseEditor(); }
    void OpenIt(Group& group, int32_t number);
    // The calls with ECX holding garbage and every stack alignment, once.
    void AsHostsCall(Group& group, int32_t number);
    // One call of `entry` with ECX holding its first argument.
    uint32_t Probe(Group& group, int32_t number, const char* entry, const void* routine,
                   std::initializer_list<uint32_t> arguments);
    // The editor gets its closing call while the host still knows it, and only then is it
    // forgotten. Resetting the pointer makes a second call, such as the destructor's after
    // AsHostsCall, do nothing.
    void CloseEditor() {
        if (editor != nullptr) {
            Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0}, {},
                 kOtherCompilers);
            host.Forget(editor);
            editor = nullptr;
        }
    }
};

// Call reports through `removed` how many bytes the routine itself took off the stack; a cdecl
// routine leaves that at 0. For event_entry with its two 4-byte arguments, stdcall would remove 8,
// and thiscall 4, since it takes the first from ECX. The argument list must not be empty, because
// its first element is what goes into ECX.
uint32_t CallRun::Probe(Group& group, int32_t number, const char* entry, const void* routine,
                        std::initializer_list<uint32_t> arguments) {
    int32_t removed = 0;
    group.sink.Running(Module(number) + entry + ", ECX holding its first argument");
    const uint32_t answer = Call(routine, arguments, {entry}, CallStyle{4, *arguments.begin()}, &removed);
    // Only the first entry found to break the convention is kept, and the constructor uses it to
    // decide whether to go on.
    if (removed != 0 && wrong.empty()) {
        wrong = std::string(entry) + " took " + std::to_string(removed) +
                " bytes of arguments off the stack (thiscall or stdcall, not cdecl)";
    }
    return answer;
}

// Does all the probing that calls.cdecl reports. If makeModule gives no object, made stays false
// and both checks fail with that reason. The dispatch_entry and event_entry probes come before the
// open, the process_entry and editor probes after it.
CallRun::CallRun(Group& group, int32_t number) : object(*group.library, number, host) {
    if (!object.Made()) {
        return;
    }
    made = true;
    SEModStruct* record = object.record;
    Probe(group, number, "dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
          {Word(record), 2, 0, 0, 0, Bits(44100.0f)});
    Probe(group, number, "dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
          {Word(record), 6, 0, 0, Word(&with_record), 0});
    unknown.time_stamp = host.sample_clock;
    unknown.event_type = 6;
    Probe(group, number, "event_entry", reinterpret_cast<const void*>(record->event_entry),
          {Word(record->object), Word(&unknown)});
    // Leaves opened false and editor null, which AsHostsCall allows for by opening the object and
    // making the editor itself.
    if (!wrong.empty()) {
        return;
    }
    OpenIt(group, number);
    Probe(group, number, "process_entry", reinterpret_cast<const void*>(record->process_entry), {Word(record->object)});
    group.sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
    editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
    if (editor != nullptr) {
        Probe(group, number, "the editor's dispatch_entry", reinterpret_cast<const void*>(editor->dispatch_entry),
              {Word(editor), 13, 0, 0, 0, 0});
    }
}

// Reached from both the constructor and AsHostsCall; the flag lets only the first call through, so
// the object is opened once.
void CallRun::OpenIt(Group& group, int32_t number) {
    if (opened) {
        return;
    }
    opened = true;
    object.SetUp(group.options.sample_rate, group.options.block_size);
    object.Describe();
    group.sink.Running(Module(number) + "open");
    object.Open(group.options.pins);
}

void CallRun::AsHostsCall(Group& group, int32_t number) {
    if (as_hosts_call) {
        return;
    }
    as_hosts_call = true;
    CheckSink& sink = group.sink;
    SEModStruct* record = object.record;
    // These four offsets are every position within 16 bytes that a stack aligned to 4 can have.
    for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
        const CallStyle style{misalignment, kOtherCompilers.ecx};
        sink.Running(Module(number) + "dispatch_entry with garbage ECX, stack " + std::to_string(misalignment) +
                     " bytes off 16");
        // A fresh zeroed record for each offset, so a description left unwritten in this pass
        // cannot pass for the answer of the one before.
        SEPinProperties with_garbage{};
        Call(reinterpret_cast<const void*>(record->dispatch_entry), {Word(record), 6, 0, 0, Word(&with_garbage), 0},
             {}, style);
        // The comparison is byte by byte over the whole structure. This is the one place that sets
        // differs, and the first difference is kept.
        if (std::memcmp(&with_garbage, &with_record, sizeof with_record) != 0 && differs.empty()) {
            differs = "pin 0's description differs with ECX holding garbage";
        }
        sink.Running(Module(number) + "event_entry with garbage ECX, stack " + std::to_string(misalignment) +
                     " bytes off 16");
        Call(reinterpret_cast<const void*>(record->event_entry), {Word(record->object), Word(&unknown)}, {}, style);
    }
    // Does nothing if the constructor already opened the object. The process_entry calls below
    // need it open, while the calls above are made in whatever state the constructor left.
    OpenIt(group, number);
    for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
        sink.Running(Module(number) + "process_entry with garbage ECX, stack " + std::to_string(misalignment) +
                     " bytes off 16");
        Call(reinterpret_cast<const void*>(record->process_entry), {Word(record->object)}, {},
             CallStyle{misalignment, kOtherCompilers.ecx});
    }
    // The object is finished with here, so no block can be run on it after this; what follows uses
    // only the editor.
    sink.Running(Module(number) + "close");
    object.Close();
    // The editor is null if the constructor returned early or if its makeModule call gave none; in
    // the second case this asks once more. Still null, the editor calls are left out without
    // failing the check.
    if (editor == nullptr) {
        sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
        editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
    }
    if (editor != nullptr) {
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "the editor's dispatch_entry with garbage ECX");
            Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 13, 0, 0, 0, 0}, {},
                 CallStyle{misalignment, kOtherCompilers.ecx});
        }
        CloseEditor();
    }
}

// Only reads the result: the probes ran when the shared CallRun was constructed.
void CallsCdecl(Group& group, int32_t number) {
    CallRun& run = group.Shared<CallRun>(number);
    if (!run.made) {
        group.sink.Fail(Module(number) + "makeModule made no processing object");
        return;
    }
    group.sink.Expect(run.wrong.empty(), Module(number) + (run.wrong.empty()
                                                               ? "every entry leaves its arguments for the caller (cdecl)"
                                                               : "expected cdecl; " + run.wrong));
}

// The garbage-ECX calls are made from here and not from the constructor, so calls.cdecl can report
// without them having run.
void GarbageEcx(Group& group, int32_t number) {
    CallRun& run = group.Shared<CallRun>(number);
    if (!run.made) {
        group.sink.Fail(Module(number) + "makeModule made no processing object");
        return;
    }
    run.AsHostsCall(group, number);
    group.sink.Expect(run.differs.empty(), Module(number) + (run.differs.empty()
                                                                 ? "the same answers with ECX holding garbage and the "
                                                                   "stack aligned to 4 bytes only"
                                                                 : run.differs));
}

}  // namespace

// Either check may come first: CallsCdecl reads wrong, which only the constructor's probes set,
// and GarbageEcx starts the further calls itself.
GroupTable Calls() {
    return {"calls",
            {
                {"cdecl", F, 1, kModule, "every entry leaves its arguments for the caller to remove (cdecl)",
                 CallsCdecl},
                {"garbage-ecx-and-stack", F, 1, kModule,
                 "the same answers with ECX holding garbage and the stack aligned to 4 bytes only", GarbageEcx},
            }};
}

}  // namespace checks

}  // namespace checker
