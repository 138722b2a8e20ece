// The exports group: names, ordinals, convention and results of the two
// exports, the identity texts and the factory's null answers.
#include <climits>
#include <cstring>

#include "CheckGroup.h"

namespace checks {

// Three stages share one pattern: a problem is kept as text in a string that starts empty, and an
// empty string at the end means the check passed. Raw calls come first, because they expose the
// whole of EAX and the stack. Then the texts of every number in group.numbers are read, and last
// the factory is asked for what it must refuse. The Running line goes out before a call, so that a
// crash inside it can be tied to that call.
void Exports(Group& group) {
    CheckedLibrary& library = group.library;
    CheckSink& sink = group.sink;
    sink.Expect(library.ordinal_1 == library.get_module_properties && library.ordinal_2 == library.make_module,
                "exports.ordinals",
                library.ordinal_1 == library.get_module_properties && library.ordinal_2 == library.make_module
                    ? "getModuleProperties at ordinal 1, makeModule at ordinal 2"
                    : "expected getModuleProperties at ordinal 1 and makeModule at ordinal 2");

    std::string wrong_result;
    std::string wrong_convention;
    std::string unwritten_version;
    // Five numbers from within 0 to 15 and two from outside it. The cast below passes -1 as
    // 0xFFFFFFFF and INT_MIN as 0x80000000.
    const int32_t probes[] = {0, 1, 2, 3, 15, -1, INT_MIN};
    for (int32_t number : probes) {
        unsigned char properties[64];
        // The fill makes an untouched field recognisable: four bytes nobody wrote read back as
        // 0x5A5A5A5A.
        std::memset(properties, 0x5A, sizeof properties);
        int32_t removed = 0;
        sink.Running("getModuleProperties(" + std::to_string(number) + ")");
        const uint32_t answer = CheckedLibrary::Call(library.get_module_properties,
                                                     {static_cast<uint32_t>(number), Word(properties)}, kGarbageEcx,
                                                     4, &removed);
        // The whole register is compared, not just its low byte: 0x00120001 has a low byte of 1
        // and still fails here. Only the first wrong answer is kept, while the later probes still
        // run.
        if (answer != 0 && answer != 1 && wrong_result.empty()) {
            wrong_result = "for module " + std::to_string(number) + " it answered " + Hex(answer) +
                           " (a bool result leaves the upper bytes of EAX as they were)";
        }
        // Two arguments of 4 bytes are pushed, so a callee that cleans its own stack would show 8
        // here; cdecl shows 0.
        if (removed != 0 && wrong_convention.empty()) {
            wrong_convention = "getModuleProperties took " + std::to_string(removed) + " bytes of arguments off the stack";
        }
        uint32_t version;
        std::memcpy(&version, properties + 20, sizeof version);
        // This is tested whatever the call answered, so a number the library refuses must have its
        // version written too.
        if (version == 0x5A5A5A5Au && unwritten_version.empty()) {
            unwritten_version = "getModuleProperties(" + std::to_string(number) + ") left interface_version unwritten";
        }
    }
    int32_t removed = 0;
    sink.Running("makeModule(0, 0) for an unknown type");
    // The result is kept until factory.refuses at the end; here the call serves the convention
    // check, where four arguments removed by the callee would show as 16.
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
    // With no numbers this check fails and the loop below has nothing to run on, so identity.texts
    // then gets no result at all.
    sink.Expect(!group.numbers.empty(), "exports.module-numbers",
                group.numbers.empty() ? "getModuleProperties answers 1 for no module number from 0 to 15"
                                      : "module numbers " + list);

    for (int32_t number : group.numbers) {
        std::string texts[3][3];
        const void* addresses[3][3] = {};
        bool readable = true;
        // Each call gets a fresh, zeroed record, so a pointer found in it was written by that call
        // and is not left over from the one before.
        for (int call = 0; call < 3; ++call) {
            unsigned char properties[24];
            std::memset(properties, 0, sizeof properties);
            CheckedLibrary::Call(library.get_module_properties, {static_cast<uint32_t>(number), Word(properties)});
            for (int field = 0; field < 3; ++field) {
                // The three pointers lie at offsets 0, 4 and 8, which holds only where a pointer
                // is 4 bytes.
                std::memcpy(&addresses[call][field], properties + 4 * field, sizeof(void*));
                readable = readable && ReadText(addresses[call][field], 256, &texts[call][field]);
            }
        }
        // Starting from readable keeps texts that could not be read out of the comparison. Calls 1
        // and 2 are each compared with call 0, by address and by content: a new copy of the same
        // text changes only the address, a rewritten buffer only the content.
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
    // Without a known module the four types are still tried, on number 0.
    const int32_t known = group.numbers.empty() ? 0 : group.numbers.front();
    for (int32_t type : {0, 3, -1, 100}) {
        unknown.push_back({known, type});
    }
    // Types 1 and 2 are the ones left out of the list above, so here a refusal has to come from
    // the number. 16 is the first number past the range 0 to 15. Together this makes 4 + 3 * 2 =
    // 10 pairs.
    for (int32_t number : {16, -1, INT_MIN}) {
        unknown.push_back({number, 1});
        unknown.push_back({number, 2});
    }
    for (const auto& [number, type] : unknown) {
        sink.Running("makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ")");
        if (library.Make(number, type, host) != nullptr && made.empty()) {
            made = "makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ") made an object";
        }
    }
    // The raw makeModule(0, 0) call and the ten pairs share this verdict; when both went wrong,
    // the pair is the one named.
    sink.Expect(none == 0 && made.empty(), "factory.refuses",
                made.empty() && none == 0 ? "null for unknown types (0, 3, -1, 100) and unknown module numbers"
                                          : "expected null; " + (made.empty() ? std::string("makeModule(0, 0) made an object") : made));
}

}  // namespace checks
