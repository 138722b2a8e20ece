#include "CheckList.h"

#include "FloatingPointState.h"

namespace {

std::vector<CheckDefinition> Build() {
    const Tier F = Tier::Fail;
    const Tier W = Tier::Warn;
    std::vector<CheckDefinition> checks = {
        {"exports.plain-names", F, 1, "exports", false, "getModuleProperties and makeModule exported by their plain names"},
        {"exports.ordinals", F, 1, "exports", false, "getModuleProperties at ordinal 1, makeModule at ordinal 2"},
        {"exports.full-32-bit-result", F, 1, "exports", false, "getModuleProperties answers a full 32-bit 0 or 1"},
        {"exports.cdecl", F, 1, "exports", false, "both exports leave their arguments for the caller to remove"},
        {"identity.interface-version", F, 1, "exports", false, "every getModuleProperties call writes interface_version"},
        {"exports.module-numbers", F, 1, "exports", false, "getModuleProperties answers 1 for some module number 0 to 15"},
        {"identity.texts", F, 1, "exports", true,
         "name, id and about: non-empty, NUL-terminated within 256 bytes, in the library's read-only data, the same on "
         "every call"},
        {"factory.refuses", F, 1, "exports", false, "makeModule answers null for unknown types and module numbers"},

        {"records.processing", F, 1, "records", true,
         "the processing record: magic, version 1, the host's value, its object, zero reserved words, three entries "
         "in the library's code"},
        {"records.process-function", F, 1, "records", true, "opcode 13 describes the process routine (1, 8, the routine, 1002)"},
        {"records.close", F, 1, "records", true, "opcode 1 right after makeModule answers 1"},
        {"records.editor", F, 1, "records", true,
         "the editor record, when the factory gives one: magic, version 1, the host's value, its object, an entry in "
         "the library's code, zero reserved words"},
        {"records.editor-close", F, 1, "records", true, "the editor's opcode 1 answers 1"},

        {"calls.cdecl", F, 1, "calls", true, "every entry leaves its arguments for the caller to remove (cdecl)"},
        {"calls.garbage-ecx-and-stack", F, 1, "calls", true,
         "the same answers with ECX holding garbage and the stack aligned to 4 bytes only"},

        {"pins.described", F, 1, "pins", true, "the pin table: readable names, known directions and data types"},
        {"pins.storage-rule", F, 1, "pins", true,
         "no input stored with the patch unless it is private or a UI-communication pin"},
        {"pins.past-the-table", F, 1, "pins", true, "opcode 6 past the table (and -1) answers 0 and writes nothing"},
        {"open.requests", F, 1, "pins", true,
         "open's host requests: statuses only for output pins at the clock, buffers only for the host's pins, "
         "PROCESS_CHANGED after process_entry changed; any number and order"},
        {"pins.repeat-last", F, 1, "pins", true,
         "a table whose last entry repeats, with the host holding 3 pins more: open, changes and blocks"},

        {"changes.survive", F, 1, "changes", true, "boundary, hostile and random values on every input pin are survived"},
        {"changes.status", F, 1, "changes", true, "statuses only for the object's own output pins, stamped with the clock"},
        {"changes.allocation", W, 1, "changes", true,
         "no allocation on the input-change path, through any heap the library imports; \"cannot count\" when it "
         "imports none"},
        {"changes.real-time", W, 1, "changes", true,
         "no allocation, lock, wait, file or console I/O or thread creation through the library's imports on input "
         "changes (every import called is named)"},
        {"changes.worst-time", F, 1, "changes", true,
         "no single input change over 10 ms that is the library's doing (it waited, or was as slow in each of 3 replays)"},
        {"changes.time", W, 1, "changes", true, "the time per input change, the mean and the worst single change (reported)"},

        {"blocks.run", F, 1, "blocks", true,
         "256 blocks with signals in the input buffers: no write outside a buffer or into an input buffer, statuses "
         "at the clock"},
        {"blocks.block-size-1", F, 1, "blocks", true, "the same with block size 1"},
        {"blocks.block-size-64", F, 1, "blocks", true, "the same with block size 64"},
        {"blocks.block-size-4096", F, 1, "blocks", true, "the same with block size 4096"},
        {"blocks.block-size-change", F, 1, "blocks", true, "block size 4096, closed, then a fresh object with block size 64 before its open"},
        {"blocks.sample-rate-44100", F, 1, "blocks", true, "changes and blocks at 44100 Hz"},
        {"blocks.sample-rate-48000", F, 1, "blocks", true, "changes and blocks at 48000 Hz"},
        {"blocks.sample-rate-96000", F, 1, "blocks", true, "changes and blocks at 96000 Hz"},
        {"blocks.sample-rate-192000", F, 1, "blocks", true, "changes and blocks at 192000 Hz"},
        {"blocks.real-time", W, 1, "blocks", true,
         "no allocation, lock, wait, file or console I/O or thread creation through the library's imports in a block"},
        {"blocks.worst-time", F, 1, "blocks", true,
         "no single block over 10 ms that is the library's doing (it waited, or was as slow in each of 3 replays)"},

        {"environment.locale", W, 1, "environment", true,
         "the same results with the host's C locale set to German_Germany.1252"},
        {"environment.threads", F, 1, "environment", true, "four objects on four threads give what one gives alone"},

        {"floating-point.control-restored", F, 1, "floating-point", true,
         "the host's x87 control word and MXCSR control bits given back after changes and blocks, under every state "
         "with exceptions masked"},
    };
    static std::vector<std::string> state_ids;
    static std::vector<std::string> state_texts;
    for (const HostFloatingPointState& state : kHostFloatingPointStates) {
        state_ids.push_back(std::string("floating-point.") + state.name);
        state_texts.push_back(std::string("under the host state ") + state.name +
                              ": the same results, no trap, and from level 2 no exception flag left");
    }
    for (size_t i = 0; i < state_ids.size(); ++i) {
        checks.push_back({state_ids[i].c_str(), W, 1, "floating-point", true, state_texts[i].c_str()});
    }
    const std::vector<CheckDefinition> rest = {
        {"lifecycle.close-without-open", F, 1, "lifecycle", true,
         "closed without open: answers 1; no heap block, handle, thread, child process or private memory left"},
        {"lifecycle.close-after-open", F, 1, "lifecycle", true,
         "opened, changed, a block, closed: answers 1, nothing left (as above); a thread left in the library's code "
         "is named"},
        {"lifecycle.second-open", W, 1, "lifecycle", true,
         "opened twice, changed and closed: nothing left (as above); a second open is the module's choice, so even a "
         "crash there warns",
         true},
        {"lifecycle.editor", F, 1, "lifecycle", true, "the editor object, when there is one, opened and closed: nothing left"},
        {"lifecycle.heap-countable", W, 1, "lifecycle", true,
         "the library imports a heap the checker counts (malloc family of msvcrt, ucrtbase, msvcr*; HeapAlloc, "
         "LocalAlloc, GlobalAlloc, VirtualAlloc)"},
        {"lifecycle.unload", F, 1, "lifecycle", true,
         "unloaded, loaded afresh, an object used and closed, unloaded again: no handle, thread, child process or "
         "private memory left"},
        {"identity.load-time", W, 1, "lifecycle", true,
         "at most 100 ms from a fresh load to the library's last identity answer (hosts scan every module at start-up)"},
        {"process.exception-handlers", F, 1, "process", true,
         "an unhandled-exception filter the library sets is put back by close, and so is a vectored handler "
         "(removed by close: noted); the checker's handler stays first, and a fault on its guard pages fails the "
         "running check even when the library's handler skips it"},
        {"process.end", F, 1, "process", true,
         "the process ends within 5 s when it exits with the library loaded and unloaded never (as hosts often end)"},

        {"exhaustion.makeModule(1)", F, 3, "exhaustion", true,
         "every allocation point of makeModule(n, 1) refused in turn: survived, nothing left"},
        {"exhaustion.makeModule(2)", F, 3, "exhaustion", true,
         "every allocation point of makeModule(n, 2) refused in turn: survived, nothing left"},
        {"exhaustion.open", F, 3, "exhaustion", true, "every allocation point of open refused in turn: survived, nothing left"},

        {"requests.own-record", F, 1, "requests", false,
         "every host request of every group names the calling object's own record"},
    };
    checks.insert(checks.end(), rest.begin(), rest.end());
    return checks;
}

}  // namespace

const std::vector<CheckDefinition>& AllChecks() {
    static const std::vector<CheckDefinition> checks = Build();
    return checks;
}

const CheckDefinition* FindCheck(const std::string& id) {
    for (const CheckDefinition& check : AllChecks()) {
        if (id == check.id) {
            return &check;
        }
    }
    return nullptr;
}

const std::vector<std::string>& ChildGroups() {
    static const std::vector<std::string> groups = {"exports", "records",     "calls",          "pins",     "changes",
                                                    "blocks",  "environment", "floating-point", "lifecycle",
                                                    "process"};
    return groups;
}

const char* TierName(Tier tier) { return tier == Tier::Fail ? "FAIL" : "WARN"; }

std::vector<CheckKey> ExpectedChecks(const std::string& group, const std::vector<int32_t>& numbers, int level,
                                     int32_t only_module) {
    std::vector<const CheckDefinition*> checks;
    for (const CheckDefinition& check : AllChecks()) {
        if (group == check.group && check.level <= level) {
            checks.push_back(&check);
        }
    }
    std::vector<CheckKey> keys;
    // The exports group asks of the library first and of each module in
    // between; every other group goes module by module.
    const bool library_group = group == "exports" || group == "requests";
    auto wanted = [&](int32_t number) { return only_module < 0 || number == only_module; };
    if (library_group) {
        for (const CheckDefinition* check : checks) {
            if (!check->per_module) {
                keys.push_back({check->id, -1});
                continue;
            }
            for (int32_t number : numbers) {
                if (wanted(number)) {
                    keys.push_back({check->id, number});
                }
            }
        }
        return keys;
    }
    for (int32_t number : numbers) {
        if (!wanted(number)) {
            continue;
        }
        for (const CheckDefinition* check : checks) {
            keys.push_back({check->id, number});
        }
    }
    return keys;
}
