// The calls group: every entry is cdecl and answers the same with ECX
// holding garbage and the stack aligned to 4 bytes only.
#include <cstring>

#include "CheckGroup.h"

namespace checks {

// Every entry: cdecl, and the same answers with ECX holding garbage and the
// stack aligned to 4 bytes only.
void Calls(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        if (!sink.Begin("calls.cdecl") && !sink.Begin("calls.garbage-ecx-and-stack")) {
            continue;
        }
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!object.Made()) {
            sink.Fail("calls.cdecl", Module(number) + "makeModule made no processing object");
            sink.Fail("calls.garbage-ecx-and-stack", Module(number) + "makeModule made no processing object");
            continue;
        }
        SEModStruct* record = object.record;
        std::string wrong;
        auto probe = [&](const char* entry, const void* routine, std::initializer_list<uint32_t> arguments) {
            int32_t removed = 0;
            sink.Running(Module(number) + entry + ", ECX holding its first argument");
            const uint32_t answer = CheckedLibrary::Call(routine, arguments, *arguments.begin(), 4, &removed);
            if (removed != 0 && wrong.empty()) {
                wrong = std::string(entry) + " took " + std::to_string(removed) +
                        " bytes of arguments off the stack (thiscall or stdcall, not cdecl)";
            }
            return answer;
        };
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 2, 0, 0, 0, Bits(44100.0f)});
        SEPinProperties with_record{};
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 6, 0, 0, Word(&with_record), 0});
        SEEvent unknown{};
        unknown.time_stamp = host.sample_clock;
        unknown.event_type = 6;
        probe("event_entry", reinterpret_cast<const void*>(record->event_entry), {Word(record->object), Word(&unknown)});
        const bool reported = !wrong.empty();
        if (reported) {
            // Said now: called as hosts call, such an entry may well crash.
            sink.Fail("calls.cdecl", Module(number) + "expected cdecl; " + wrong);
        }

        // Now as hosts built with other tools call: ECX garbage, every alignment.
        std::string differs;
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "dispatch_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            SEPinProperties with_garbage{};
            CheckedLibrary::Call(reinterpret_cast<const void*>(record->dispatch_entry),
                                 {Word(record), 6, 0, 0, Word(&with_garbage), 0}, kGarbageEcx, misalignment);
            if (std::memcmp(&with_garbage, &with_record, sizeof with_record) != 0 && differs.empty()) {
                differs = "pin 0's description differs with ECX holding garbage";
            }
            sink.Running(Module(number) + "event_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            CheckedLibrary::Call(reinterpret_cast<const void*>(record->event_entry),
                                 {Word(record->object), Word(&unknown)}, kGarbageEcx, misalignment);
        }
        object.SetUp(group.options.sample_rate, group.options.block_size);
        object.Describe();
        sink.Running(Module(number) + "open");
        object.Open(group.options.pins);
        probe("process_entry", reinterpret_cast<const void*>(record->process_entry), {Word(record->object)});
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "process_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            CheckedLibrary::Call(reinterpret_cast<const void*>(record->process_entry), {Word(record->object)},
                                 kGarbageEcx, misalignment);
        }
        sink.Running(Module(number) + "close");
        object.Close();

        sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        if (editor != nullptr) {
            probe("the editor's dispatch_entry", reinterpret_cast<const void*>(editor->dispatch_entry),
                  {Word(editor), 13, 0, 0, 0, 0});
            for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
                sink.Running(Module(number) + "the editor's dispatch_entry with garbage ECX");
                CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 13, 0, 0, 0, 0},
                                     kGarbageEcx, misalignment);
            }
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0});
            host.Forget(editor);
        }
        if (!reported) {
            sink.Expect(wrong.empty(), "calls.cdecl",
                        Module(number) + (wrong.empty() ? "every entry leaves its arguments for the caller (cdecl)"
                                                        : "expected cdecl; " + wrong));
        }
        sink.Expect(differs.empty(), "calls.garbage-ecx-and-stack",
                    Module(number) + (differs.empty() ? "the same answers with ECX holding garbage and the stack "
                                                        "aligned to 4 bytes only"
                                                      : differs));
    }
}

}  // namespace checks
