// The exports group: names, ordinals, convention and results of the two
// exports, the interface version and identity texts they write, and the
// factory's null answers.
#include <climits>
#include <cstring>

#include "Group.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {


namespace {

// What the probes of getModuleProperties found, for three checks.
struct Probes {
    // Each string keeps the first failure of its kind, worded for the report. Empty means the rule
    // held on every probe, so the checks need only test for emptiness.
    std::string wrong_result;
    std::string wrong_convention;
    std::string unwritten_version;
};

// Makes seven getModuleProperties calls and one makeModule call and reports nothing itself. A
// failure is stored and the probing goes on, so one broken rule doesn't hide another and each
// check can report its own.
Probes Probe(Group& group) {
    Library& library = *group.library;
    Probes found;
    // The cast in the call below turns -1 into 0xFFFFFFFF and INT_MIN into 0x80000000, so the
    // library also meets numbers far outside 0 to 15.
    const int32_t probes[] = {0, 1, 2, 3, 15, -1, INT_MIN};
    for (int32_t number : probes) {
        unsigned char properties[64];
        // Refilled for each probe, so that bytes written for an earlier number can't pass for an
        // answer to this one.
        std::memset(properties, 0x5A, sizeof properties);
        int32_t removed = 0;
        group.sink.Running("getModuleProperties(" + std::to_string(number) + ")");
        // The answer is taken as a whole 32-bit word, not as a bool, or stray upper bytes would go
        // unseen. A cdecl callee leaves removed at 0; a stdcall one with these two 4-byte
        // arguments would take off 8.
        const uint32_t answer = Call(library.get_module_properties, {static_cast<uint32_t>(number), Word(properties)},
                                     {"getModuleProperties"}, kOtherCompilers, &removed);
        // For example, a callee that sets only the low byte to 1 while EAX held 0x12345600 answers
        // 0x12345601, which is neither 0 nor 1.
        if (answer != 0 && answer != 1 && found.wrong_result.empty()) {
            found.wrong_result = "for module " + std::to_string(number) + " it answered " + Hex(answer) +
                                 " (a bool result leaves the upper bytes of EAX as they were)";
        }
        if (removed != 0 && found.wrong_convention.empty()) {
            found.wrong_convention =
                "getModuleProperties took " + std::to_string(removed) + " bytes of arguments off the stack";
        }
        // Four bytes are read at offset 20 and compared with the fill pattern. The answer isn't
        // consulted, so the field must be written even for a number the library answers 0 for.
        uint32_t version;
        std::memcpy(&version, properties + 20, sizeof version);
        if (version == 0x5A5A5A5Au && found.unwritten_version.empty()) {
            found.unwritten_version =
                "getModuleProperties(" + std::to_string(number) + ") left interface_version unwritten";
        }
    }
    int32_t removed = 0;
    group.sink.Running("makeModule(0, 0) for an unknown type");
    CheckHost host;
    // Only the stack is judged here, so the result is dropped; FactoryRefuses tests the null
    // answers.
    Call(library.make_module, {0, 0, Word(reinterpret_cast<const void*>(host.entry)), Word(&host)}, {"makeModule"},
         kOtherCompilers, &removed);
    // Both exports share this string, so makeModule is named only when getModuleProperties kept
    // the convention on all probes.
    if (removed != 0 && found.wrong_convention.empty()) {
        found.wrong_convention = "makeModule took " + std::to_string(removed) + " bytes of arguments off the stack";
    }
    return found;
}

// The identity texts of one module: what a host keeps pointers to while it
// scans its modules. "" if they hold.
std::string IdentityProblem(Group& group, int32_t number, std::string* shown) {
    // The order matches the layout read below: the pointer to names[i] lies at byte 4 * i, so 0, 4
    // and 8.
    static const char* const names[3] = {"name", "id", "about"};
    // Indexed by call, then field. Call 0 is the reference that calls 1 and 2 are compared with.
    std::string texts[3][3];
    const void* addresses[3][3] = {};
    for (int call = 0; call < 3; ++call) {
        unsigned char properties[24];
        // A pointer the library doesn't write is then null rather than whatever the stack held.
        std::memset(properties, 0, sizeof properties);
        group.sink.Running(Module(number) + "getModuleProperties, call " + std::to_string(call + 1));
        Call(group.library->get_module_properties, {static_cast<uint32_t>(number), Word(properties)}, {}, kOtherCompilers);
        for (int field = 0; field < 3; ++field) {
            // The fields are 4 bytes apart, so this relies on 4-byte pointers, as in a 32-bit
            // process.
            std::memcpy(&addresses[call][field], properties + 4 * field, sizeof(void*));
            const std::string name = names[field];
            // This comes first because the later tests use the text it copies out.
            if (!ReadText(addresses[call][field], 256, &texts[call][field])) {
                return name + " at " + Hex(Word(addresses[call][field])) +
                       " is no readable text ending within 256 bytes";
            }
            if (texts[call][field].empty()) {
                return name + " is empty";
            }
            if (!group.library->InReadOnlyData(addresses[call][field])) {
                return name + " at " + Hex(Word(addresses[call][field])) +
                       " does not lie in a read-only section of the library (a host keeps the pointer)";
            }
            // Address and text must both match: the same text at a new address fails, and so does
            // a new text at the same address.
            if (call > 0 && (addresses[call][field] != addresses[0][field] || texts[call][field] != texts[0][field])) {
                return name + " changed between calls";
            }
        }
    }
    *shown = "name " + Shown(texts[0][0]) + ", id " + Shown(texts[0][1]) + ", about " + Shown(texts[0][2]);
    return "";
}

// The probes of getModuleProperties and makeModule, shared by the three
// checks that read them.
struct ProbeRun {
    Probes found;
    // The module number is ignored, since the probes concern the library as a whole.
    ProbeRun(Group& group, int32_t) : found(Probe(group)) {}
};

void PlainNames(Group& group, int32_t) {
    group.sink.Ok("getModuleProperties and makeModule exported by their plain names");
}

void Ordinals(Group& group, int32_t) {
    Library& library = *group.library;
    // Each ordinal must lead to the same address as its name, so two valid exports in swapped
    // places fail.
    const bool held = library.ordinal_1 == library.get_module_properties && library.ordinal_2 == library.make_module;
    group.sink.Expect(held, held ? "getModuleProperties at ordinal 1, makeModule at ordinal 2"
                           : "expected getModuleProperties at ordinal 1 and makeModule at ordinal 2");
}

void FullResult(Group& group, int32_t number) {
    const Probes& found = group.Shared<ProbeRun>(number).found;
    group.sink.Expect(found.wrong_result.empty(), found.wrong_result.empty() ? "getModuleProperties answers a full 32-bit 0 or 1"
                                                 : "expected a 32-bit 0 or 1 from getModuleProperties; " + found.wrong_result);
}

void ExportsCdecl(Group& group, int32_t number) {
    const Probes& found = group.Shared<ProbeRun>(number).found;
    group.sink.Expect(found.wrong_convention.empty(), found.wrong_convention.empty()
                          ? "both leave their arguments for the caller to remove (cdecl)"
                          : "expected cdecl (the caller removes the arguments); " + found.wrong_convention);
}

void InterfaceVersion(Group& group, int32_t number) {
    const Probes& found = group.Shared<ProbeRun>(number).found;
    group.sink.Expect(found.unwritten_version.empty(), found.unwritten_version.empty() ? "every call writes interface_version" : found.unwritten_version);
}

void ModuleNumbers(Group& group, int32_t) {
    std::string list;
    for (int32_t number : group.numbers) {
        // The separator goes before every number but the first: 0 and 2 give "0, 2".
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    group.sink.Expect(!group.numbers.empty(), group.numbers.empty() ? "getModuleProperties answers 1 for no module number from 0 to 15"
                                            : "module numbers " + list);
}

void IdentityTexts(Group& group, int32_t number) {
    std::string shown;
    const std::string wrong = IdentityProblem(group, number, &shown);
    group.sink.Expect(wrong.empty(), Module(number) + (wrong.empty() ? shown + ": in the library's read-only data, the same on "
                                                                "every call"
                                                      : "expected non-empty constant texts; " + wrong));
}

// The factory's null answers: unknown types of a known module, and numbers
// the library does not answer for.
void FactoryRefuses(Group& group, int32_t) {
    Library& library = *group.library;
    CheckSink& sink = group.sink;
    std::string made;
    CheckHost host;
    std::vector<std::pair<int32_t, int32_t>> unknown;
    // With no module number found, 0 stands in, so the unknown types are still tried.
    const int32_t known = group.numbers.empty() ? 0 : group.numbers.front();
    for (int32_t type : {0, 3, -1, 100}) {
        unknown.push_back({known, type});
    }
    // 16 is the first number past the range 0 to 15. Types 1 and 2 are used here, not the unknown
    // ones above, so that a null answer is owed to the number alone.
    for (int32_t number : {16, -1, INT_MIN}) {
        unknown.push_back({number, 1});
        unknown.push_back({number, 2});
    }
    for (const auto& [number, type] : unknown) {
        sink.Running("makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ")");
        // Make stands before made.empty() so that all ten pairs are called even after a failure;
        // only the first object made is named.
        if (Make(library, number, type, host) != nullptr && made.empty()) {
            made = "makeModule(" + std::to_string(number) + ", " + std::to_string(type) + ") made an object";
        }
    }
    sink.Expect(made.empty(), made.empty() ? "null for unknown types (0, 3, -1, 100) and unknown module numbers"
                             : "expected null; " + made);
}

}  // namespace

GroupTable Exports() {
    // Only identity-texts is a kModule entry, as its texts belong to one module number; the other
    // checks judge the library as a whole.
    return {"exports",
            {
                {"plain-names", F, 1, kLibrary, "getModuleProperties and makeModule exported by their plain names",
                 PlainNames},
                {"ordinals", F, 1, kLibrary, "getModuleProperties at ordinal 1, makeModule at ordinal 2", Ordinals},
                {"full-32-bit-result", F, 1, kLibrary, "getModuleProperties answers a full 32-bit 0 or 1", FullResult},
                {"cdecl", F, 1, kLibrary, "both exports leave their arguments for the caller to remove", ExportsCdecl},
                {"interface-version", F, 1, kLibrary, "every getModuleProperties call writes interface_version",
                 InterfaceVersion},
                {"module-numbers", F, 1, kLibrary, "getModuleProperties answers 1 for some module number 0 to 15",
                 ModuleNumbers},
                {"identity-texts", F, 1, kModule,
                 "name, id and about: non-empty, NUL-terminated within 256 bytes, in the library's read-only data, the "
                 "same on every call",
                 IdentityTexts},
                {"factory-refuses", F, 1, kLibrary, "makeModule answers null for unknown types and module numbers",
                 FactoryRefuses},
            }};
}

}  // namespace checks

}  // namespace checker
