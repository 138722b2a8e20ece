// The groups of `lumo_host check`, each run in a child process of its own:
// what a host may expect of any module of the interface, checked through the
// exports, the records and the callback only.
#include <windows.h>

#include <clocale>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "Check.h"
#include "CheckReport.h"
#include "CheckedLibrary.h"
#include "FloatingPointState.h"
#include "ImportedHeap.h"

namespace {

// What each check function gets: the options, the loaded library, the sink for results and the
// module numbers to loop over. The references point to locals of RunCheckGroup, so a Group must
// not outlive that call.
struct Group {
    const CheckOptions& options;
    CheckedLibrary& library;
    CheckSink& sink;
    // When empty, the per-module loops do nothing and report nothing; only Exports turns the lack
    // of modules into a failed check.
    std::vector<int32_t> numbers;

    // Random values per input pin, by level.
    size_t RandomCount() const { return options.level >= 3 ? 3000 : options.level == 2 ? 300 : 20; }
    // Gives each module and pin its own repeatable random sequence from the one seed. The + 1
    // keeps number 0 from dropping out of the mix: with seed 0, module 0 and pin 0 give 0x9E3779B9
    // ^ 0x85EBCA6B = 0x1BDCB3D2.
    uint32_t SeedFor(int32_t number, int32_t pin) const {
        return options.seed ^ (0x9E3779B9u * static_cast<uint32_t>(number + 1)) ^ (0x85EBCA6Bu * static_cast<uint32_t>(pin + 1));
    }
};

std::string Module(int32_t number) { return "module " + std::to_string(number) + ": "; }

// Readable form of a host request for the open.sequence report. An opcode without a case is still
// shown, by its number, so nothing the module asked disappears from the list.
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

// What statuses a module sent that a host cannot take: for a pin that is not
// one of its outputs, or stamped with another time than the clock. "" if none.
std::string WrongStatuses(const CheckHost& host, const CheckedObject& object) {
    // Looks at the requests recorded since the caller last cleared them, and needs the pins
    // already described: with an empty pin list, each status would count as sent for a pin that is
    // not an output.
    for (const HostRequest& request : host.requests) {
        if (request.opcode != HOST_PIN_STATUS || request.editor) {
            continue;
        }
        // The range test comes first because the index is the module's own and may be negative or
        // past the end of the pins.
        const bool output = request.index >= 0 && request.index < static_cast<int32_t>(object.pins.size()) &&
                            object.pins[request.index].properties.direction == DR_OUT;
        if (!output) {
            return "a status for pin " + std::to_string(request.index) + ", which is not an output pin";
        }
        // Compares with the clock as it stands now, not as it stood when the request came, so a
        // caller must check before it moves the clock on.
        if (request.ptr != host.sample_clock) {
            return "a status stamped " + std::to_string(request.ptr) + " while the clock stood at " +
                   std::to_string(host.sample_clock);
        }
    }
    return "";
}

// A made, described and opened object, or a failed check saying why not.
bool Ready(Group& group, int32_t number, CheckedObject& object, const char* id) {
    // On failure the caller skips this module; the failed check is filed under the caller's own
    // id, since opening is only a step on the way to what that group tests.
    if (!object.Made()) {
        group.sink.Fail(id, Module(number) + "makeModule made no processing object");
        return false;
    }
    // The step is named before the module's code runs, so that if the module crashes the child
    // process, the last step named tells where.
    group.sink.Running(Module(number) + "describing the pins and opening");
    object.Describe();
    object.Open();
    return true;
}

// ---------------------------------------------------------------------------

void Exports(Group& group) {
    // Checks the two exported functions without opening any object: ordinals, result width,
    // calling convention, identity texts, and the factory's refusals. Faults in the probe loop are
    // collected first and reported after it, one result per rule, each showing the first offender.
    CheckedLibrary& library = group.library;
    CheckSink& sink = group.sink;
    // A host may import by ordinal instead of by name, so both ways must lead to the same address.
    sink.Expect(library.ordinal_1 == library.get_module_properties && library.ordinal_2 == library.make_module,
                "exports.ordinals",
                library.ordinal_1 == library.get_module_properties && library.ordinal_2 == library.make_module
                    ? "getModuleProperties at ordinal 1, makeModule at ordinal 2"
                    : "expected getModuleProperties at ordinal 1 and makeModule at ordinal 2");

    std::string wrong_result;
    std::string wrong_convention;
    std::string unwritten_version;
    // Numbers that may be known mixed with ones that should not be. The rules below hold for
    // either answer: a refused number must still get a full 0 or 1 and a written
    // interface_version.
    const int32_t probes[] = {0, 1, 2, 3, 15, -1, INT_MIN};
    for (int32_t number : probes) {
        unsigned char properties[64];
        // A fill pattern that makes an unwritten field visible: whatever still reads 0x5A5A5A5A
        // after the call was never stored.
        std::memset(properties, 0x5A, sizeof properties);
        int32_t removed = 0;
        sink.Running("getModuleProperties(" + std::to_string(number) + ")");
        const uint32_t answer = CheckedLibrary::Call(library.get_module_properties,
                                                     {static_cast<uint32_t>(number), Word(properties)}, kGarbageEcx,
                                                     4, &removed);
        // A routine returning bool need only set the lowest byte of EAX, so true could arrive as
        // 0x00A31C01. Comparing all 32 bits catches that, where a test for non-zero would not.
        if (answer != 0 && answer != 1 && wrong_result.empty()) {
            wrong_result = "for module " + std::to_string(number) + " it answered " + Hex(answer) +
                           " (a bool result leaves the upper bytes of EAX as they were)";
        }
        // Under cdecl the callee removes nothing, so removed stays 0; a stdcall routine with these
        // two arguments would take off 8 bytes.
        if (removed != 0 && wrong_convention.empty()) {
            wrong_convention = "getModuleProperties took " + std::to_string(removed) + " bytes of arguments off the stack";
        }
        uint32_t version;
        // interface_version is read from byte offset 20, the sixth 32-bit word of the record, by
        // memcpy because the buffer is plain bytes.
        std::memcpy(&version, properties + 20, sizeof version);
        if (version == 0x5A5A5A5Au && unwritten_version.empty()) {
            unwritten_version = "getModuleProperties(" + std::to_string(number) + ") left interface_version unwritten";
        }
    }
    int32_t removed = 0;
    sink.Running("makeModule(0, 0) for an unknown type");
    // Serves two checks: the bytes removed go into exports.cdecl, and the answer is kept in none
    // for factory.refuses further down, since type 0 must yield null.
    const uint32_t none = CheckedLibrary::Call(library.make_module, {0, 0, Word(reinterpret_cast<const void*>(&CheckHost::Callback)), 0},
                                               kGarbageEcx, 4, &removed);
    if (removed != 0 && wrong_convention.empty()) {
        wrong_convention = "makeModule took " + std::to_string(removed) + " bytes of arguments off the stack";
    }
    sink.Expect(wrong_result.empty(), "exports.full-32-bit-result",
                wrong_result.empty() ? "getModuleProperties answers a full 32-bit 0 or 1"
                                     : "expected a 32-bit 0 or 1 from getModuleProperties; " + wrong_result);
    sink.Expect(wrong_convention.empty(), "exports.cdecl",
                wrong_convention.empty() ? "both leave their arguments for the caller to remove (cdecl)"
                                         : "expected cdecl (the caller removes the arguments); " + wrong_convention);
    sink.Expect(unwritten_version.empty(), "identity.interface-version",
                unwritten_version.empty() ? "every call writes interface_version" : unwritten_version);

    std::string list;
    for (int32_t number : group.numbers) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    sink.Expect(!group.numbers.empty(), "exports.module-numbers",
                group.numbers.empty() ? "getModuleProperties answers 1 for no module number from 0 to 15"
                                      : "module numbers " + list);

    // Asks three times for the same identity and compares, because a host may keep the pointers
    // from one call and use them after later ones.
    for (int32_t number : group.numbers) {
        std::string texts[3][3];
        const void* addresses[3][3] = {};
        bool readable = true;
        for (int call = 0; call < 3; ++call) {
            unsigned char properties[24];
            std::memset(properties, 0, sizeof properties);
            CheckedLibrary::Call(library.get_module_properties, {static_cast<uint32_t>(number), Word(properties)});
            for (int field = 0; field < 3; ++field) {
                // The name, id and about pointers are the first three words of the record, at
                // offsets 0, 4 and 8.
                std::memcpy(&addresses[call][field], properties + 4 * field, sizeof(void*));
                // Once one text proves unreadable, the short circuit skips the remaining reads,
                // and the comparison below is skipped as well.
                readable = readable && ReadText(addresses[call][field], 256, &texts[call][field]);
            }
        }
        // Both the address and the characters must match the first call. The texts were copied at
        // each call, so a buffer rewritten in place, with the same address but new content, is
        // noticed too.
        bool stable = readable;
        for (int call = 1; call < 3 && stable; ++call) {
            for (int field = 0; field < 3; ++field) {
                stable = stable && addresses[call][field] == addresses[0][field] && texts[call][field] == texts[0][field];
            }
        }
        sink.Expect(readable && stable, "identity.texts",
                    !readable ? Module(number) + "expected name, id and about to be readable texts of under 256 bytes"
                    : !stable ? Module(number) + "the identity texts changed between calls"
                              : Module(number) + "name " + Shown(texts[0][0]) + ", id " + Shown(texts[0][1]) +
                                    ", about " + Shown(texts[0][2]) + ", the same on every call");
    }

    // The factory's null answers: unknown types of a known module, and
    // numbers the library does not answer for.
    std::string made;
    CheckHost host;
    std::vector<std::pair<int32_t, int32_t>> unknown;
    // Without any known module the type probes fall back to number 0, so the refusals are still
    // tried.
    const int32_t known = group.numbers.empty() ? 0 : group.numbers.front();
    // Types 1 and 2 are the processing and the editor object, as Records uses them; these four lie
    // outside that pair.
    for (int32_t type : {0, 3, -1, 100}) {
        unknown.push_back({known, type});
    }
    // Valid types with bad numbers, so that a refusal can only be due to the number. 16 is the
    // first one past the range 0 to 15 searched for modules. Together with the types above that
    // makes 4 + 3 * 2 = 10 probes.
    for (int32_t number : {16, -1, INT_MIN}) {
        unknown.push_back({number, 1});
        unknown.push_back({number, 2});
    }
    for (const auto& [number, type] : unknown) {
        sink.Running("makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ")");
        // Make stands first in the condition so that each pair is really tried, even after one has
        // already been recorded as wrong.
        if (library.Make(number, type, host) != nullptr && made.empty()) {
            made = "makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ") made an object";
        }
    }
    sink.Expect(none == 0 && made.empty(), "factory.refuses",
                made.empty() && none == 0 ? "null for unknown types (0, 3, -1, 100) and unknown module numbers"
                                          : "expected null; " + (made.empty() ? std::string("makeModule(0, 0) made an object") : made));
}

// Checks the records makeModule answers, field by field, for the processing object and then the
// editor. The raw record is examined before a CheckedObject is put around it, so a bad one is
// reported rather than used.
void Records(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 1)");
        auto* record = static_cast<SEModStruct*>(group.library.Make(number, 1, host));
        // Readability is tested over the whole struct before any field is touched: a stray pointer
        // then gives a failed check instead of a crash of the checker.
        if (record == nullptr || !Readable(record, sizeof(SEModStruct))) {
            sink.Fail("records.processing", Module(number) + "makeModule(" + std::to_string(number) +
                                                ", 1) answered no readable record");
            continue;
        }
        std::string wrong;
        // A copy of the record as twelve plain words, for the reserved ones at 4 and 8 to 11,
        // which are checked by position.
        uint32_t words[12];
        std::memcpy(words, record, sizeof words);
        // The chain stops at the first mismatch, from the most basic field on: if the magic is
        // wrong, the later fields probably mean nothing and would only blur the report.
        if (record->magic != 0x5345504C) {
            wrong = "magic " + Hex(record->magic) + ", expected 0x5345504C";
        } else if (record->version != 1) {
            // The host's pointer must come back unchanged; it is compared by address with the
            // CheckHost passed to Make.
            wrong = "version " + std::to_string(record->version) + ", expected 1";
        } else if (record->host_value != &host) {
            wrong = "host_value " + Hex(Word(record->host_value)) + ", expected the host's " + Hex(Word(&host));
        } else if (record->object == nullptr || !Readable(record->object, 4)) {
            wrong = "object " + Hex(Word(record->object)) + " is no readable object";
        } else if (words[4] != 0 || words[8] != 0 || words[9] != 0 || words[10] != 0 || words[11] != 0) {
            wrong = "the reserved words are not zero";
        } else {
            for (const auto& [entry, name] :
                 {std::pair{reinterpret_cast<const void*>(record->dispatch_entry), "dispatch_entry"},
                  std::pair{reinterpret_cast<const void*>(record->process_entry), "process_entry"},
                  std::pair{reinterpret_cast<const void*>(record->event_entry), "event_entry"}}) {
                // An entry pointing outside the library's code would send the host's next call
                // anywhere, so each address is checked before it is called. Only the first bad one
                // is kept.
                if (!group.library.InCode(entry) && wrong.empty()) {
                    wrong = std::string(name) + " " + Hex(Word(entry)) + " is not code of the library";
                }
            }
        }
        sink.Expect(wrong.empty(), "records.processing",
                    Module(number) + (wrong.empty() ? "magic, version 1, the host's value, its object and three "
                                                      "entries in the library's code"
                                                    : wrong));

        sink.Running(Module(number) + "dispatcher opcode 13");
        CheckedObject object(record, host);
        // The dispatcher answers a 32-bit integer that is really an address. It goes through
        // uint32_t and uintptr_t so that a high address is not sign-extended on its way to a
        // pointer.
        const uint32_t answer = static_cast<uint32_t>(object.Dispatch(13));
        const auto* info = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(answer));
        std::string info_wrong;
        // Four words are expected: 1, 8, a pointer, 1002. The pointer leads to a second record of
        // 8 bytes whose first word must equal process_entry, so both levels are tested for
        // readability before they are read.
        if (!Readable(info, 16)) {
            info_wrong = "opcode 13 answered " + Hex(answer) + ", no readable record";
        } else if (info[0] != 1 || info[1] != 8 || info[3] != 1002) {
            info_wrong = "opcode 13's record reads " + std::to_string(info[0]) + ", " + std::to_string(info[1]) +
                         ", ..., " + std::to_string(info[3]) + "; expected 1, 8, ..., 1002";
        } else if (!Readable(reinterpret_cast<const void*>(info[2]), 8) ||
                   *reinterpret_cast<const uint32_t*>(info[2]) != Word(reinterpret_cast<const void*>(record->process_entry))) {
            info_wrong = "opcode 13's routine reference does not name the record's process_entry";
        }
        sink.Expect(info_wrong.empty(), "records.process-function",
                    Module(number) + (info_wrong.empty() ? "opcode 13 describes the process routine (1, 8, the "
                                                           "routine, 1002)"
                                                         : info_wrong));
        sink.Running(Module(number) + "closing the processing object right after making it");
        // Neither Describe nor Open was called on this object: a host may make a module and drop
        // it at once, and close must still answer 1.
        const int32_t closed = object.Close();
        sink.Expect(closed == 1, "records.close",
                    Module(number) + "opcode 1 without open answers " + std::to_string(closed) + (closed == 1 ? "" : ", expected 1"));

        sink.Running(Module(number) + "makeModule(" + std::to_string(number) + ", 2)");
        // The editor is made with the same host after the processing object is closed, so it has
        // to stand on its own.
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        if (editor == nullptr || !Readable(editor, sizeof(SEGuiStruct))) {
            sink.Fail("records.editor", Module(number) + "makeModule(" + std::to_string(number) +
                                            ", 2) answered no readable record");
            continue;
        }
        std::string editor_wrong;
        // The editor's magic differs from the processing record's in its last byte, 4D against 4C,
        // so an answer of the wrong kind is caught here.
        if (editor->magic != 0x5345504D) {
            editor_wrong = "magic " + Hex(editor->magic) + ", expected 0x5345504D";
        } else if (editor->version != 1) {
            editor_wrong = "version " + std::to_string(editor->version) + ", expected 1";
        } else if (editor->host_value != &host) {
            editor_wrong = "host_value " + Hex(Word(editor->host_value)) + ", expected the host's";
        } else if (editor->object == nullptr || !Readable(editor->object, 4)) {
            editor_wrong = "object " + Hex(Word(editor->object)) + " is no readable object";
        } else if (!group.library.InCode(reinterpret_cast<const void*>(editor->dispatch_entry))) {
            editor_wrong = "dispatch_entry is not code of the library";
        }
        sink.Expect(editor_wrong.empty(), "records.editor",
                    Module(number) + (editor_wrong.empty() ? "magic, version 1, the host's value, its object and an "
                                                             "entry in the library's code"
                                                           : editor_wrong));
        sink.Running(Module(number) + "closing the editor object");
        // The dispatcher takes six words: the record, the opcode and four arguments. Opcode 1
        // closes, and the record must not be read after this call.
        const uint32_t editor_closed = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                            {Word(editor), 1, 0, 0, 0, 0});
        // The editor was closed by a raw call and not through a CheckedObject, so the host is told
        // here that the record is gone. A later request naming it then counts as one from an
        // unknown record.
        host.Forget(editor);
        sink.Expect(editor_closed == 1, "records.editor-close",
                    Module(number) + "the editor's opcode 1 answers " + std::to_string(editor_closed) +
                        (editor_closed == 1 ? "" : ", expected 1"));
    }
}

// Every entry: cdecl, and the same answers with ECX holding garbage and the
// stack aligned to 4 bytes only.
void Calls(Group& group) {
    // Works in two passes. The first puts the first argument in ECX as well, so an entry wrongly
    // built as thiscall still finds its object and can be diagnosed by the bytes it removes. The
    // second fills ECX with garbage and shifts the stack, which a correct cdecl entry does not
    // notice.
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!object.Made()) {
            sink.Fail("calls.cdecl", Module(number) + "makeModule made no processing object");
            continue;
        }
        SEModStruct* record = object.record;
        std::string wrong;
        // Calls one entry and remembers the first that removed its own arguments. It reads the
        // first argument for ECX, so the list must not be empty.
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
        // Arguments are 32-bit words, so the float is handed over as its bit pattern and not
        // converted to an integer.
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 2, 0, 0, 0, Bits(44100.0f)});
        // Zeroed so that bytes the module leaves alone are equal in this record and in those of
        // the second pass. This first description of pin 0 is the reference the others are
        // compared with.
        SEPinProperties with_record{};
        probe("dispatch_entry", reinterpret_cast<const void*>(record->dispatch_entry),
              {Word(record), 6, 0, 0, Word(&with_record), 0});
        SEEvent unknown{};
        unknown.time_stamp = host.sample_clock;
        unknown.event_type = 6;
        // The event entry, like the process entry, takes the object as its first argument; the
        // dispatcher takes the record.
        probe("event_entry", reinterpret_cast<const void*>(record->event_entry), {Word(record->object), Word(&unknown)});
        // Remembers that the failure has been said, so that calls.cdecl is not reported a second
        // time at the end of the loop.
        const bool reported = !wrong.empty();
        if (reported) {
            // Said now: called as hosts call, such an entry may well crash.
            sink.Fail("calls.cdecl", Module(number) + "expected cdecl; " + wrong);
        }

        // Now as hosts built with other tools call: ECX garbage, every alignment.
        std::string differs;
        // The four offsets are all the places a 4-byte aligned stack can have within 16 bytes.
        // Code that assumes 16-byte alignment, for instance for aligned SSE stores to locals,
        // faults at three of them.
        for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
            sink.Running(Module(number) + "dispatch_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            SEPinProperties with_garbage{};
            CheckedLibrary::Call(reinterpret_cast<const void*>(record->dispatch_entry),
                                 {Word(record), 6, 0, 0, Word(&with_garbage), 0}, kGarbageEcx, misalignment);
            // The comparison is byte by byte and covers the pointers in the record too, so the
            // module must hand out the same name address on each call and not merely an equal
            // text.
            if (std::memcmp(&with_garbage, &with_record, sizeof with_record) != 0 && differs.empty()) {
                differs = "pin 0's description differs with ECX holding garbage";
            }
            sink.Running(Module(number) + "event_entry with garbage ECX, stack " + std::to_string(misalignment) +
                         " bytes off 16");
            // No answer is compared here: coming back from the call is the test.
            CheckedLibrary::Call(reinterpret_cast<const void*>(record->event_entry),
                                 {Word(record->object), Word(&unknown)}, kGarbageEcx, misalignment);
        }
        // The process entry is tried only now because a module may choose its routine while
        // opening.
        object.Describe();
        sink.Running(Module(number) + "open");
        object.Open();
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
        // A missing editor is passed over without a word, because the records group reports it.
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
        // If the failure was already said above, a second result under the same id would count it
        // twice. Otherwise this also covers what the process entry and the editor did since then.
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

// Checks three things per module: that each table entry describes a usable pin, that indexes
// outside the table are refused without side effects, and what the module asks of the host while
// it opens.
void Pins(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!object.Made()) {
            sink.Fail("pins.described", Module(number) + "makeModule made no processing object");
            continue;
        }
        sink.Running(Module(number) + "describing the pins");
        object.Describe();
        std::string wrong;
        std::string storage;
        std::string list;
        for (size_t index = 0; index < object.table.size(); ++index) {
            const SEPinProperties& pin = object.table[index];
            std::string name;
            std::string default_text;
            const std::string where = "table entry " + std::to_string(index);
            // Each test relies on the ones before it: the name is read first because the later
            // messages quote it. A null default is allowed; one that is given must be readable.
            if (!ReadText(pin.name, 256, &name)) {
                wrong = where + " has no readable name";
            } else if (pin.direction != DR_IN && pin.direction != DR_OUT) {
                wrong = where + " (" + name + ") has direction " + std::to_string(pin.direction) + ", not 0 or 1";
            } else if (std::strcmp(DatatypeName(pin.datatype), "unknown") == 0) {
                wrong = where + " (" + name + ") has data type " + std::to_string(pin.datatype) + ", no known code";
            } else if (pin.default_value != nullptr && !ReadText(pin.default_value, 256, &default_text)) {
                wrong = where + " (" + name + ") has a default that is no readable text";
            }
            // Stops at the first broken entry. The list is then incomplete, but it is not shown
            // either, as the report prints the fault in its place.
            if (!wrong.empty()) {
                break;
            }
            // True for an input whose value is stored with the patch though neither the private
            // nor the UI-communication flag is set. The first such pin is noted and the loop goes
            // on, since this breaks a separate rule and does not make the description unreadable.
            const bool stored_input = (pin.flags & IO_PATCH_STORE) != 0 && (pin.flags & IO_PRIVATE) == 0 &&
                                      pin.direction != DR_OUT && (pin.flags & IO_UI_COMMUNICATION) == 0;
            if (stored_input && storage.empty()) {
                storage = where + " (" + name + ") is an input stored with the patch that is neither private nor "
                                                "a UI-communication pin";
            }
            list += (list.empty() ? "" : ", ") + name + " " + (pin.direction == DR_OUT ? "out " : "in ") +
                    DatatypeName(pin.datatype) + (pin.default_value != nullptr ? " default " + Shown(default_text) : "");
        }
        sink.Expect(wrong.empty() && !object.table.empty(), "pins.described",
                    Module(number) + (object.table.empty() ? "describes no pin"
                                      : wrong.empty()      ? list
                                                           : wrong));
        sink.Expect(storage.empty(), "pins.storage-rule",
                    Module(number) + (storage.empty() ? "no input is stored with the patch unless private or UI "
                                                        "communication"
                                                      : storage));
        std::string past;
        // The first index past the end, one below zero and the largest possible: a bound checked
        // only on one side, or an index multiplied before it is checked, shows up at one of them.
        for (int32_t index : {static_cast<int32_t>(object.table.size()), -1, INT_MAX}) {
            SEPinProperties untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            untouched.flags = 0;
            // The copy is taken after the fill and after flags is set, so the comparison below
            // covers the complete record, flags included.
            const SEPinProperties before = untouched;
            sink.Running(Module(number) + "opcode 6 for table index " + std::to_string(index));
            const int32_t answer = object.Dispatch(6, index, 0, &untouched);
            // Both halves count: a module that answers 0 but has already written into the record
            // fails as well.
            if ((answer != 0 || std::memcmp(&before, &untouched, sizeof before) != 0) && past.empty()) {
                past = "table index " + std::to_string(index) + " answered " + std::to_string(answer) +
                       (answer != 0 ? "" : " but wrote into the host's record");
            }
        }
        sink.Expect(past.empty(), "pins.past-the-table",
                    Module(number) + (past.empty() ? "indexes past the table (and -1) answer 0 and write nothing"
                                                   : "expected 0 and the record untouched; " + past));

        // The routine named before open, kept so that the callback can tell whether the record had
        // been updated by the time the change was announced.
        const SEProcessEntry before = object.record->process_entry;
        std::string announced;
        // Drops what was recorded while describing, so that the counts and the sequence below
        // belong to open alone.
        host.requests.clear();
        // Runs inside the module's call to the host, which is the only moment when the order can
        // be seen: a host may read process_entry as soon as it gets PROCESS_CHANGED, so the new
        // routine must already be in the record.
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
        object.Open();
        // The callback refers to locals of this loop pass and judges open only, so it is taken off
        // before close can raise further requests.
        host.on_request = nullptr;
        std::string sequence;
        for (const HostRequest& request : host.requests) {
            sequence += (sequence.empty() ? "" : ", ") + RequestName(request);
        }
        std::string open_wrong = announced;
        // The faults are tried in order and the first one stands: a bad announcement, then the
        // number of pin count requests, then the statuses.
        if (host.Count(HOST_GET_PIN_COUNT) != 1 && open_wrong.empty()) {
            open_wrong = "GET_PIN_COUNT asked " + std::to_string(host.Count(HOST_GET_PIN_COUNT)) + " times, expected once";
        }
        if (open_wrong.empty()) {
            open_wrong = WrongStatuses(host, object);
        }
        // The sequence is printed on success too, so the report shows how the module behaves while
        // opening.
        sink.Expect(open_wrong.empty(), "open.sequence",
                    Module(number) + (open_wrong.empty() ? "" : open_wrong + "; ") + "open asks: " +
                        (sequence.empty() ? "nothing" : sequence));
        sink.Running(Module(number) + "close");
        object.Close();
    }
}

// Plays many values into each input and looks at three things after each change: that the module
// came back, that its statuses are valid and that it allocated nothing. The same values are then
// played again against the clock.
void Changes(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "changes.survive")) {
            continue;
        }
        // Owns the texts whose addresses are written into text pins, so it has to stay alive as
        // long as changes are played.
        TextStore store;
        ImportedHeap heap(group.library.handle);
        size_t changes = 0;
        size_t allocations = 0;
        std::string allocating_value;
        std::string status_wrong;
        // Keeps pointers into object.pins, which stay good only while that vector is not refilled;
        // the object must not be described again before the timing loop is done.
        std::vector<std::pair<const PinInfo*, InputValue>> played;
        for (const PinInfo& pin : object.pins) {
            if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
                continue;
            }
            const uint32_t seed = group.SeedFor(number, pin.number);
            const std::vector<InputValue> values = ValuesFor(pin.properties.datatype, group.RandomCount(), seed, store);
            // Needs at least one value for each data type accepted by TakesValues. This first
            // change comes before any counting, so one-time set-up is not charged as an allocation
            // per change.
            object.Write(pin, values.front());
            object.Change(pin.number);  // the first change may set something up
            for (const InputValue& value : values) {
                // Names the pin, the value and the seed before the change, so that a crash can be
                // repeated with the same options.
                sink.Running(Module(number) + "pin " + std::to_string(pin.number) + " " + pin.name + " = " +
                             value.shown + " (seed " + std::to_string(group.options.seed) + ")");
                // Leaves only this change's requests for WrongStatuses, which also keeps the log
                // from growing over thousands of values.
                host.requests.clear();
                // The difference of two readings isolates this one change; what the module
                // allocated while opening is already in the first reading.
                const size_t before = ImportedHeap::Allocations();
                // The variable is written before the event is sent, because the module reads its
                // new input while handling the event.
                object.Write(pin, value);
                object.Change(pin.number);
                const size_t made = ImportedHeap::Allocations() - before;
                allocations += made;
                if (made != 0 && allocating_value.empty()) {
                    allocating_value = "pin " + pin.name + " = " + value.shown;
                }
                const std::string wrong = WrongStatuses(host, object);
                if (!wrong.empty() && status_wrong.empty()) {
                    status_wrong = wrong + " after pin " + pin.name + " = " + value.shown;
                }
                ++changes;
                played.push_back({&pin, value});
            }
        }
        // Leaving here also protects the timing loop, whose i % played.size() would divide by
        // zero.
        if (changes == 0) {
            sink.Ok("changes.survive", Module(number) + "has no input pin that takes values");
            continue;
        }
        // Reaching this line is the result itself: a crash in one of the changes would have ended
        // the process earlier.
        sink.Ok("changes.survive", Module(number) + std::to_string(changes) +
                                       " input changes survived: boundary values, hostile and random texts (seed " +
                                       std::to_string(group.options.seed) + ")");
        sink.Expect(status_wrong.empty(), "changes.status",
                    Module(number) + (status_wrong.empty() ? "statuses only for its own output pins, stamped with "
                                                             "the clock"
                                                           : "expected statuses only for output pins at the clock; " +
                                                                 status_wrong));
        sink.Expect(allocations == 0, "changes.allocation",
                    Module(number) + (allocations == 0
                                          ? "no allocation in " + std::to_string(changes) + " changes"
                                          : "expected no allocation per change; " + std::to_string(allocations) +
                                                " allocations in " + std::to_string(changes) + " changes, the first at " +
                                                allocating_value + " (seed " + std::to_string(group.options.seed) + ")"));
        // The time per change, over the values already survived.
        host.recording = false;
        LARGE_INTEGER frequency, start, stop;
        QueryPerformanceFrequency(&frequency);
        // At least 2000 changes, to rise above the timer's resolution. A shorter list is repeated:
        // 300 values are played six times and then 200 of them once more.
        const size_t timed = std::max<size_t>(played.size(), 2000);
        QueryPerformanceCounter(&start);
        for (size_t i = 0; i < timed; ++i) {
            const auto& [pin, value] = played[i % played.size()];
            object.Write(*pin, value);
            object.Change(pin->number);
        }
        QueryPerformanceCounter(&stop);
        // Ticks to nanoseconds per change: at 10 MHz, 8000 ticks are 0.8 ms, which over 2000
        // changes makes 400 ns. The time spent writing the variable is included.
        const double ns = 1e9 * static_cast<double>(stop.QuadPart - start.QuadPart) /
                          static_cast<double>(frequency.QuadPart) / static_cast<double>(timed);
        char timing[96];
        std::snprintf(timing, sizeof timing, "%.0f ns per input change (%u changes of those values)", ns,
                      static_cast<unsigned>(timed));
        // Reported for information only; no time, however long, makes the check fail.
        sink.Ok("changes.time", Module(number) + timing);
    }
}

// Runs blocks without changing any input after opening. Working in each block and reporting idle
// are both accepted; the check fails only on a status the host cannot take.
void Blocks(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        CheckHost host;
        CheckedObject object(group.library, number, host);
        if (!Ready(group, number, object, "blocks.run")) {
            continue;
        }
        // Statuses sent while opening are judged in the pins group, so they are dropped here.
        host.requests.clear();
        const int blocks = 256;
        for (int block = 0; block < blocks; ++block) {
            // Named once in 64 blocks, which is close enough to place a crash without printing a
            // line per block.
            if (block % 64 == 0) {
                sink.Running(Module(number) + "block " + std::to_string(block));
            }
            // Calls the entry directly so that ECX holds garbage and the stack offset goes through
            // 0, 4, 8 and 12; each offset gets 64 of the 256 blocks.
            CheckedLibrary::Call(reinterpret_cast<const void*>(object.record->process_entry),
                                 {Word(object.record->object)}, kGarbageEcx, 4 * (block % 4));
        }
        // A module that does nothing per block reports idle once for each call, so 256 means idle
        // throughout, 0 means it works, and a number between is shown as it is.
        const size_t idle = host.Count(HOST_PROCESS_IDLE);
        const std::string wrong = WrongStatuses(host, object);
        sink.Expect(wrong.empty(), "blocks.run",
                    Module(number) + std::to_string(blocks) + " blocks run; " +
                        (wrong.empty() ? (idle == static_cast<size_t>(blocks) ? "each reports idle (PROCESS_IDLE)"
                                          : idle == 0                         ? "it works per block (no PROCESS_IDLE)"
                                                      : std::to_string(idle) + " report idle")
                                       : wrong));
    }
}

// The inputs of an object played in turn, and what its outputs show after
// each: the results that a locale, a thread or a floating-point state must
// not change.
struct Playback {
    // Pins are kept by number and not by pointer, so one playback fits any described object of the
    // same module. Text values point into the TextStore they were made with, which must outlive
    // the playback.
    std::vector<std::pair<int32_t, InputValue>> inputs;  // pin number, value

    // Result i is what the outputs show after input i, a pairing FirstDifference relies on.
    // Earlier inputs stay in force, so the order is part of the test. Being const, one playback
    // can be shared by several threads.
    std::vector<std::string> Play(CheckedObject& object) const {
        std::vector<std::string> outputs;
        outputs.reserve(inputs.size());
        for (const auto& [pin, value] : inputs) {
            object.Write(object.pins[pin], value);
            object.Change(pin);
            outputs.push_back(object.Outputs());
        }
        return outputs;
    }
};

// Builds the inputs from the pins in turn, one pin's values after the other. Nothing is written to
// the object here; only its pin descriptions are read.
Playback PlaybackFor(Group& group, int32_t number, const CheckedObject& object, TextStore& store) {
    Playback playback;
    for (const PinInfo& pin : object.pins) {
        if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
            continue;
        }
        // Fewer values than Changes uses, as these are played many times over: 13, 83 or 758 for
        // the levels 1, 2 and 3, from 20, 300 or 3000 divided by 4 plus 8. The seed is moved on by
        // one to get other values than there.
        std::vector<InputValue> values =
            ValuesFor(pin.properties.datatype, group.RandomCount() / 4 + 8, group.SeedFor(number, pin.number) + 1, store);
        if (pin.properties.datatype == DT_TEXT) {  // numbers with a decimal point, which a locale could misread
            // Read under a locale with a decimal comma, "2.5" would stop at the point and give 2.
            // Each text is inserted at the front, so they are played before the generated values,
            // the last one listed first.
            for (const char* text : {"2.5", "0.125,1.5", " -3.75e1", "1.5e-3,6.25,-0.5"}) {
                values.insert(values.begin(), {0, store.Keep(text), text});
            }
        }
        for (const InputValue& value : values) {
            playback.inputs.push_back({pin.number, value});
        }
    }
    return playback;
}

std::string FirstDifference(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                            const Playback& playback) {
    // Compares only as far as both lists go, so neither is read past its end.
    for (size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        if (seen[i] != expected[i]) {
            return "after " + playback.inputs[i].second.shown + ": " + seen[i] + "instead of " + expected[i];
        }
    }
    // Lists of unequal length are a difference in themselves. That is how an object that was never
    // made shows up: its results stay empty while the expected ones do not.
    return seen.size() == expected.size() ? "" : "a different number of results";
}

// What one object alone, under the checker's own state, gives for the
// playback of module `number`; false (and a failed check) if there is none.
bool PlayAlone(Group& group, int32_t number, const char* id, TextStore& store, Playback* playback,
               std::vector<std::string>* results) {
    // Produces the reference the environment and floating-point groups compare with. The object is
    // gone on return; the results are plain strings, and the playback depends only on the caller's
    // store.
    CheckHost host;
    // Requests are not looked at in this run, so they need not be kept.
    host.recording = false;
    CheckedObject object(group.library, number, host);
    if (!Ready(group, number, object, id)) {
        return false;
    }
    *playback = PlaybackFor(group, number, object, store);
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

// Plays the same inputs again, first under another C locale and then on four threads at once, and
// expects the very results one object gave alone. Any difference points to hidden dependence on
// state outside the object.
void Environment(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        // Declared before the playback and the objects, so the texts they point to are destroyed
        // last.
        TextStore store;
        Playback playback;
        std::vector<std::string> alone;
        if (!PlayAlone(group, number, "environment.locale", store, &playback, &alone)) {
            continue;
        }

        // A null answer means the system does not have this locale. The check then passes with a
        // note, as nothing could be tried.
        const char* locale = std::setlocale(LC_ALL, "German_Germany.1252");
        std::string locale_wrong;
        if (locale != nullptr) {
            CheckHost german_host;
            german_host.recording = false;
            // A new object is made while the locale is set, so describing and opening run under it
            // too, not just the changes.
            CheckedObject german(group.library, number, german_host);
            if (Ready(group, number, german, "environment.locale")) {
                sink.Running(Module(number) + "with the C locale German_Germany.1252");
                locale_wrong = FirstDifference(playback.Play(german), alone, playback);
            }
            // The locale belongs to the whole process, so it goes back to "C", the one a C program
            // starts in, before the threads and the later modules are tested.
            std::setlocale(LC_ALL, "C");
        }
        sink.Expect(locale_wrong.empty(), "environment.locale",
                    Module(number) + (locale == nullptr     ? "no decimal-comma locale to try"
                                      : locale_wrong.empty() ? "the same results with the host's C locale set to "
                                                               "German_Germany.1252"
                                                             : "results changed with the host's C locale set to "
                                                               "German_Germany.1252, " + locale_wrong));

        sink.Running(Module(number) + "four objects on four threads at once");
        // Sized before any thread starts: each thread holds a reference to its own element, which
        // a growing vector would invalidate.
        std::vector<std::vector<std::string>> together(4);
        std::vector<std::thread> threads;
        for (auto& results : together) {
            threads.emplace_back([&] {
                // Each thread has its own host and object and writes only to its own results; the
                // playback is shared but only read. What the objects can still share is the
                // library's own global state, and that is what the test is after.
                CheckHost thread_host;
                thread_host.recording = false;
                CheckedObject own(group.library, number, thread_host);
                // Done without Ready, which would report through the sink from several threads. If
                // the object is not made, the results stay empty and the comparison finds a
                // different number.
                if (own.Made()) {
                    own.Describe();
                    own.Open();
                    results = playback.Play(own);
                }
            });
        }
        // All threads are joined before any result is read; joining is also what makes their
        // writes visible here.
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::string threads_wrong;
        for (const auto& results : together) {
            if (threads_wrong.empty()) {
                threads_wrong = FirstDifference(results, alone, playback);
            }
        }
        sink.Expect(threads_wrong.empty(), "environment.threads",
                    Module(number) + (threads_wrong.empty() ? "four objects on four threads at once give what one "
                                                              "gives alone (" + std::to_string(alone.size()) + " changes each)"
                                                            : "results differ on several threads, " + threads_wrong));
    }
}

// Plays the inputs under each host floating-point state in the table and asks two things: are the
// results the same as under the checker's state, and does the host get its state back.
void FloatingPoint(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        TextStore store;
        Playback playback;
        std::vector<std::string> expected;
        if (!PlayAlone(group, number, "floating-point.platform-default", store, &playback, &expected)) {
            continue;
        }
        for (const HostFloatingPointState& state : kHostFloatingPointStates) {
            CheckHost state_host;
            state_host.recording = false;
            // A new object for each state, made and opened under the checker's own state, so that
            // only the changes run under the host's and nothing carries over from the state
            // before.
            CheckedObject own(group.library, number, state_host);
            if (!own.Made()) {
                continue;
            }
            own.Describe();
            own.Open();
            std::vector<std::string> seen;
            seen.reserve(playback.inputs.size());
            sink.Running(Module(number) + "changes under the host floating-point state " + state.name);
            // Saved so that the checker can go back to it; its own formatting and comparing should
            // not run under the state being tested.
            const FloatingPointState ours = CurrentFloatingPointState();
            SetFloatingPointState(state.state);
            // Read back instead of trusting the requested state, so that the comparison is with
            // what the registers really held when the changes began.
            const FloatingPointState as_set = CurrentFloatingPointState();
            for (const auto& [pin, value] : playback.inputs) {
                own.Write(own.pins[pin], value);
                own.Change(pin);
                seen.push_back(own.Outputs());
            }
            // Both readings must come before the checker's state is restored, which would
            // overwrite what the module left behind.
            const FloatingPointState after = CurrentFloatingPointState();
            const uint16_t flags = X87Flags();
            SetFloatingPointState(ours);
            std::string wrong = FirstDifference(seen, expected, playback);
            // The control bits always; the exception flags from level 2 on.
            constexpr uint32_t kMxcsrFlags = 0x3F;
            // The low six bits of MXCSR are sticky exception flags, which ordinary arithmetic
            // sets. With 0x1F80 before and 0x1FA0 after, only the precision flag was raised: the
            // masked values are equal and this test passes, while the next one objects from level
            // 2 on.
            if (wrong.empty() && (after.x87_control != as_set.x87_control ||
                                  (after.mxcsr & ~kMxcsrFlags) != (as_set.mxcsr & ~kMxcsrFlags))) {
                wrong = "the host's state was not given back: x87 " + Hex(after.x87_control) + " and MXCSR " +
                        Hex(after.mxcsr) + " instead of " + Hex(as_set.x87_control) + " and " + Hex(as_set.mxcsr);
            }
            // The x87 flags are compared with 0 and not with an earlier reading, so this counts on
            // SetFloatingPointState starting the run with them clear.
            if (wrong.empty() && after.x87_control == as_set.x87_control && group.options.level >= 2 &&
                (after.mxcsr != as_set.mxcsr || flags != 0)) {
                wrong = "exception flags raised and left for the host: MXCSR " + Hex(after.mxcsr) + " instead of " +
                        Hex(as_set.mxcsr) + ", x87 flags " + Hex(flags);
            }
            // One result per state, with the state's name in the id, so the names in the table
            // have to differ from each other.
            sink.Expect(wrong.empty(), std::string("floating-point.") + state.name,
                        Module(number) + (wrong.empty() ? group.options.level >= 2
                                                              ? "the same results; x87 control word, MXCSR and flags "
                                                                "left as the host had them"
                                                              : "the same results; x87 control word and MXCSR control "
                                                                "bits left as the host had them"
                                                        : wrong));
        }
    }
}

// Takes objects through whole lives, from making to closing, and expects close to answer 1 and the
// number of live blocks to return to where it was before the object was made.
void Lifecycle(Group& group) {
    CheckSink& sink = group.sink;
    // Set up before any object is made, so that the allocations of makeModule are counted and a
    // block it leaves behind is found.
    ImportedHeap heap(group.library.handle);
    auto leaked = [](size_t baseline, size_t baseline_bytes) {
        const size_t blocks = ImportedHeap::LiveBlocks() - baseline;
        return blocks == 0 ? std::string("nothing left allocated")
                           : std::to_string(blocks) + " block(s) still allocated after close (" +
                                 std::to_string(ImportedHeap::LiveBytes() - baseline_bytes) + " bytes)";
    };
    for (int32_t number : group.numbers) {
        TextStore store;
        // Asks for no random values, only the fixed ones. The code below uses texts[3], so at
        // least four of them must exist for DT_TEXT.
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        // One way through an object's life: which steps to take, and the id and wording to report
        // it under.
        struct Case {
            const char* id;
            const char* what;
            bool open;
            bool second_open;
            bool change;
        };
        const Case cases[] = {{"lifecycle.close-without-open", "closed without open", false, false, false},
                              {"lifecycle.close-after-open", "opened, changed and closed", true, false, true},
                              {"lifecycle.second-open", "opened twice, changed and closed", true, true, true}};
        for (const Case& c : cases) {
            // Taken anew for each case, so a block lost in one case is not blamed on the next.
            const size_t baseline = ImportedHeap::LiveBlocks();
            const size_t baseline_bytes = ImportedHeap::LiveBytes();
            CheckHost host;
            CheckedObject object(group.library, number, host);
            if (!object.Made()) {
                sink.Fail(c.id, Module(number) + "makeModule made no processing object");
                continue;
            }
            sink.Running(Module(number) + c.what);
            // The pins are described in each case, even in the one that is never opened.
            object.Describe();
            if (c.open) {
                object.Open();
            }
            if (c.second_open) {
                // A second open must not lose what the first one allocated; the count after close
                // shows if it did.
                object.Open();
            }
            if (c.change) {
                for (const PinInfo& pin : object.pins) {
                    if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                        // Text pins get the fourth fixed text and all other types the number 1, so
                        // that the object has handled real input before it is closed.
                        object.Write(pin, pin.properties.datatype == DT_TEXT ? texts[3] : InputValue{1, nullptr, "1"});
                        object.Change(pin.number);
                    }
                }
                object.Block();
            }
            const int32_t answer = object.Close();
            // Read after close but before the object goes out of scope. The count must match
            // exactly; a single block left over fails the case.
            const bool clean = ImportedHeap::LiveBlocks() == baseline;
            sink.Expect(answer == 1 && clean, c.id,
                        Module(number) + c.what + ": opcode 1 answers " + std::to_string(answer) + ", " + leaked(baseline, baseline_bytes));
        }
        const size_t baseline = ImportedHeap::LiveBlocks();
        const size_t baseline_bytes = ImportedHeap::LiveBytes();
        CheckHost host;
        sink.Running(Module(number) + "the editor object opened and closed");
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        if (editor == nullptr) {
            sink.Fail("lifecycle.editor", Module(number) + "makeModule made no editor object");
            continue;
        }
        // Opcode 0 opens the editor and must answer 0, opcode 1 closes it and must answer 1. These
        // are raw calls, so the host has to forget the record afterwards.
        const uint32_t opened = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                     {Word(editor), 0, 1, 0, 0, 0});
        const uint32_t closed = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                     {Word(editor), 1, 0, 0, 0, 0});
        host.Forget(editor);
        sink.Expect(opened == 0 && closed == 1 && ImportedHeap::LiveBlocks() == baseline, "lifecycle.editor",
                    Module(number) + "editor opened (answers " + std::to_string(opened) + ") and closed (answers " +
                        std::to_string(closed) + "), " + leaked(baseline, baseline_bytes));
    }
}

// One point of the exhaustion run: `exhaust NUMBER OPERATION K`.
void Exhaust(Group& group, const std::vector<std::string>& arguments) {
    // Lets the library's allocations fail from the given number on during one operation, then uses
    // and closes what came of it with memory available again. Failing is allowed; crashing or
    // losing a block is not.
    CheckSink& sink = group.sink;
    // The arguments are read with at(), which throws if one is missing, so all three have to be
    // given.
    const int32_t number = std::atoi(arguments.at(0).c_str());
    const std::string operation = arguments.at(1);
    const size_t k = std::strtoul(arguments.at(2).c_str(), nullptr, 10);
    ImportedHeap heap(group.library.handle);
    // Taken before anything is made, so that a makeModule that gives up halfway and answers null
    // is also held to freeing what it had got.
    const size_t baseline = ImportedHeap::LiveBlocks();
    CheckHost host;
    std::string outcome;
    std::string wrong;
    sink.Running(Module(number) + operation + " with allocations failing from number " + std::to_string(k) + " on");
    if (operation == "makeModule(1)" || operation == "open") {
        if (operation == "makeModule(1)") {
            // Armed just before the object is made. For the open operation the object is made with
            // memory to spare, and the failure is armed only after the pins have been described.
            ImportedHeap::FailFrom(k);
        }
        CheckedObject object(group.library, number, host);
        if (operation == "makeModule(1)") {
            // Memory comes back at once, so that only the tested operation meets refusals and the
            // steps after it run normally.
            ImportedHeap::Recover();
            outcome = object.Made() ? "object" : "null";
        }
        if (object.Made()) {
            object.Describe();
            if (operation == "open") {
                ImportedHeap::FailFrom(k);
            }
            // Runs for both operations, but its answer becomes the outcome only when open is what
            // is being tested.
            const int32_t answer = object.Open();
            if (operation == "open") {
                ImportedHeap::Recover();
                outcome = "open-answered-" + std::to_string(answer);
            }
            sink.Running(Module(number) + "input changes and a block after " + operation);
            TextStore store;
            const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
            for (const PinInfo& pin : object.pins) {
                if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                    // Even if open could not get its memory, the host may go on sending changes
                    // and blocks, and the module has to come through them.
                    object.Write(pin, pin.properties.datatype == DT_TEXT ? texts[3] : InputValue{2, nullptr, "2"});
                    object.Change(pin.number);
                }
            }
            object.Block();
            object.Close();
        } else if (operation == "open") {
            // Only for the open operation is a null object a fault, since nothing was refused
            // while it was made. For makeModule(1), null is a proper answer to missing memory.
            wrong = "makeModule made no object with memory to spare";
        }
    } else if (operation == "makeModule(2)") {
        ImportedHeap::FailFrom(k);
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        ImportedHeap::Recover();
        outcome = editor != nullptr ? "object" : "null";
        if (editor != nullptr) {
            // An editor made in spite of the refusals must still open and close, with memory
            // available again. The answers are not judged here; a crash or a block left over is
            // what counts.
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 0, 1, 0, 0, 0});
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0});
            host.Forget(editor);
        }
    }
    // Read after the processing object has left its scope or the editor has been closed, so
    // whatever is still allocated has no owner.
    const size_t leaked = ImportedHeap::LiveBlocks() - baseline;
    if (leaked != 0 && wrong.empty()) {
        wrong = std::to_string(leaked) + " block(s) left allocated once memory was back and the object closed";
    }
    // Refused tells whether the failure was reached at all: 0 means the operation got by without
    // allocation number k, so larger values of k would show nothing new. An operation name that
    // matches none of the branches leaves the outcome as "-".
    sink.Expect(wrong.empty(), "exhaustion.point",
                "refused=" + std::to_string(ImportedHeap::Refused()) + " outcome=" + (outcome.empty() ? "-" : outcome) +
                    (wrong.empty() ? "" : " problem=" + wrong));
}

}  // namespace

// The groups that can run without arguments. Exhaust is left out, as it needs a module, an
// operation and a number. Each name here must also be a key of the map in RunCheckGroup, or
// running it ends with "no check group".
const std::vector<std::string>& CheckGroups() {
    static const std::vector<std::string> groups = {"exports", "records",     "calls",          "pins",     "changes",
                                                    "blocks",  "environment", "floating-point", "lifecycle"};
    return groups;
}

// Runs one group and answers 2 if the library has a problem or the name is unknown, and otherwise
// 0, even when checks failed: failures are told through the sink, not through the result. The
// arguments are used by exhaust only.
int RunCheckGroup(const std::string& name, const CheckOptions& options, const std::vector<std::string>& arguments) {
    CheckedLibrary library(options.library);
    // Looked at before anything in the library is called, since its exports are needed from here
    // on.
    if (!library.Problem().empty()) {
        std::printf("problem\t%s\n", library.Problem().c_str());
        return 2;
    }
    CheckSink sink;
    // Said before the Group is built, because finding the module numbers already runs code of the
    // library.
    sink.Running("asking which module numbers the library answers for");
    Group group{options, library, sink, library.ModuleNumbers()};
    std::string numbers;
    for (int32_t number : group.numbers) {
        numbers += (numbers.empty() ? "" : " ") + std::to_string(number);
    }
    std::printf("numbers\t%s\n", numbers.c_str());
    // Flushed at once: a crash in the group would lose whatever is still in the output buffer, and
    // with it the list of modules.
    std::fflush(stdout);
    static const std::map<std::string, std::function<void(Group&)>> groups = {
        {"exports", Exports},       {"records", Records},         {"calls", Calls},
        {"pins", Pins},             {"changes", Changes},         {"blocks", Blocks},
        {"environment", Environment}, {"floating-point", FloatingPoint}, {"lifecycle", Lifecycle},
    };
    // Handled apart from the map because it takes arguments. It returns early, so the check of
    // unknown records and the final step below are not part of an exhaustion run.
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
    // Named last, after the group and the record check, so a run that ended early can be told from
    // a complete one by the step it stopped at.
    sink.Running("done");
    return 0;
}
