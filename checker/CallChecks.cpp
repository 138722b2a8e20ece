// The calls group: every entry is cdecl and answers the same with ECX
// holding garbage and the stack aligned to 4 bytes only.
#include <cstring>

#include "CheckGroup.h"

namespace checker {
using namespace hostlib;
using namespace instruments;


namespace {

// Every entry: cdecl, and the same answers with ECX holding garbage and the
// stack aligned to 4 bytes only; one run of every entry that both checks
// read.
struct CallRun {
    bool made = false;
    bool reported = false;  // calls.cdecl said already
    // Empty while the probed entries have left their arguments in place; otherwise it names the
    // first that did not, and later ones are not added.
    std::string wrong;
    std::string differs;
    CallRun(Group& group, int32_t number) { Run(group, number); }
    void Run(Group& group, int32_t number);
};

// Takes one object through its life in order: dispatcher and events before opening, then open,
// process and close, and the editor last. Findings are kept in the fields for the two checks; if
// no object is made, made stays false and both checks fail on that.
void CallRun::Run(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        if (!object.Made()) {
            return;
        }
        made = true;
        SEModStruct* record = object.record;
        // ECX carries the first argument, so a thiscall routine finds its object there, and the
        // bytes it removes tell the conventions apart: of six arguments cdecl removes 0, stdcall
        // 24 and thiscall 20, the first not being read from the stack. The list must not be empty,
        // since its first element is read.
        auto probe = [&](const char* entry, const void* routine, std::initializer_list<uint32_t> arguments) {
            int32_t removed = 0;
            sink.Running(Module(number) + entry + ", ECX holding its first argument");
            const uint32_t answer = Call(routine, arguments, {entry}, CallStyle{4, *arguments.begin()}, &removed);
            if (removed != 0 && wrong.empty()) {
                wrong = std::string(entry) + " took " + std::to_string(removed) +
                        " bytes of arguments off the stack (thiscall or stdcall, not cdecl)";
            }
            return answer;
        };
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 2, 0, 0, 0, Bits(44100.0f)});
        // The description to compare with, taken while ECX holds the record. It and with_garbage
        // both start from empty braces, so fields the entry leaves alone match; memcmp compares
        // pointers by address, so the name must come from the same storage each time.
        SEPinProperties with_record{};
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 6, 0, 0, Word(&with_record), 0});
        SEEvent unknown{};
        unknown.time_stamp = host.sample_clock;
        unknown.event_type = 6;
        probe("event_entry", reinterpret_cast<const void*>(record->event_entry), {Word(record->object), Word(&unknown)});
        // Covers only the dispatcher and event probes above. An entry first found wrong later,
        // process_entry or the editor's, is left for CallsCdecl to report.
        reported = !wrong.empty();
        if (reported) {
            // Said now: called as hosts call, such an entry may well crash.
            sink.Fail("calls.cdecl", Module(number) + "expected cdecl; " + wrong);
        }

        // Now as hosts built with other tools call: ECX garbage, every alignment.
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "dispatch_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            SEPinProperties with_garbage{};
            // Passed without a name: for a call of six arguments CallWatch.cpp works out the
            // dispatcher and its opcode from the record itself.
            Call(reinterpret_cast<const void*>(record->dispatch_entry),
                                 {Word(record), 6, 0, 0, Word(&with_garbage), 0}, {}, CallStyle{misalignment, kOtherCompilers.ecx});
            if (std::memcmp(&with_garbage, &with_record, sizeof with_record) != 0 && differs.empty()) {
                differs = "pin 0's description differs with ECX holding garbage";
            }
            sink.Running(Module(number) + "event_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            Call(reinterpret_cast<const void*>(record->event_entry),
                                 {Word(record->object), Word(&unknown)}, {}, CallStyle{misalignment, kOtherCompilers.ecx});
        }
        // process_entry is called only between Open and Close, so its probe has to wait until
        // here.
        object.SetUp(group.options.sample_rate, group.options.block_size);
        object.Describe();
        sink.Running(Module(number) + "open");
        object.Open(group.options.pins);
        probe("process_entry", reinterpret_cast<const void*>(record->process_entry), {Word(record->object)});
        // These four offsets are all the positions a stack aligned to 4 bytes can have within 16;
        // code that keeps aligned SSE values on its stack without realigning it can fault at some
        // of them.
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "process_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            Call(reinterpret_cast<const void*>(record->process_entry), {Word(record->object)}, {},
                 CallStyle{misalignment, kOtherCompilers.ecx});
        }
        sink.Running(Module(number) + "close");
        object.Close();

        sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
        auto* editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
        // A module that gives no editor is no failure; its editor calls are just left out.
        if (editor != nullptr) {
            probe("the editor's dispatch_entry", reinterpret_cast<const void*>(editor->dispatch_entry),
                  {Word(editor), 13, 0, 0, 0, 0});
            for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
                sink.Running(Module(number) + "the editor's dispatch_entry with garbage ECX");
                Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 13, 0, 0, 0, 0}, {},
                     CallStyle{misalignment, kOtherCompilers.ecx});
            }
            // Opcode 1 closes the editor, so nothing may be dispatched to it afterwards.
            Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0}, {}, kOtherCompilers);
            host.Forget(editor);
        }
    }
}

// When Run has already reported the failure this says nothing, so that one fault is not counted
// twice. That holds even if GarbageEcx was the check that started the run.
void CallsCdecl(Group& group, int32_t number) {
    CallRun& run = group.Shared<CallRun>(number);
    if (!run.made) {
        group.sink.Fail("calls.cdecl", Module(number) + "makeModule made no processing object");
    } else if (!run.reported) {
        group.sink.Expect(run.wrong.empty(), "calls.cdecl",
                          Module(number) + (run.wrong.empty() ? "every entry leaves its arguments for the caller (cdecl)"
                                                              : "expected cdecl; " + run.wrong));
    }
}

void GarbageEcx(Group& group, int32_t number) {
    CallRun& run = group.Shared<CallRun>(number);
    if (!run.made) {
        group.sink.Fail("calls.garbage-ecx-and-stack", Module(number) + "makeModule made no processing object");
        return;
    }
    // Only pin 0's description can set differs; the other entries are called with garbage in ECX,
    // but their answers are not compared.
    group.sink.Expect(run.differs.empty(), "calls.garbage-ecx-and-stack",
                      Module(number) + (run.differs.empty() ? "the same answers with ECX holding garbage and the stack "
                                                              "aligned to 4 bytes only"
                                                            : run.differs));
}

}  // namespace

// The ids must match those given to Fail and Expect above, including the one in CallRun::Run.
std::vector<CheckDefinition> CallChecks() {
    return {
        {"calls.cdecl", F, 1, "calls", true, "every entry leaves its arguments for the caller to remove (cdecl)",
         CallsCdecl},
        {"calls.garbage-ecx-and-stack", F, 1, "calls", true,
         "the same answers with ECX holding garbage and the stack aligned to 4 bytes only", GarbageEcx},
    };
}


}  // namespace checker
