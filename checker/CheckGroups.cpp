// The groups of `lumo_host check`, each run in a child process of its own:
// what a host may expect of any module of the interface, checked through the
// exports, the records and the callback only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "CheckGroup.h"
#include "ChildProcess.h"
#include "ExceptionWatch.h"
#include "RequestNames.h"

namespace checks {

// Callers put their message straight after this prefix with nothing between, as Ready does, so any
// separator has to come from ModulePrefix itself.
std::string Module(int32_t number) { return ModulePrefix(number); }

// The leading :: picks the global lookup by opcode instead of this function. The two pin requests
// also show their arguments, since the name alone would not tell one pin's request from another's;
// an opcode for which the lookup gives null is shown by number, so 999 would read "request 999".
std::string RequestName(const HostRequest& request) {
    const char* const name = ::RequestName(request.opcode);
    switch (request.opcode) {
    case HOST_PIN_STATUS:
        return std::string(name) + "(pin " + std::to_string(request.index) + ", status " +
               std::to_string(request.value) + ")";
    case HOST_GET_PIN_BUFFER: return std::string(name) + "(pin " + std::to_string(request.index) + ")";
    default: return name != nullptr ? name : "request " + std::to_string(request.opcode);
    }
}

// Goes through the recorded requests in order and describes the first wrong status, so later ones
// stay unmentioned until that one is gone. Requests marked as the editor's are passed over. The
// output pins are taken from object.pins: while that list is empty, every status counts as being
// for a pin that is not an output.
std::string WrongStatuses(const CheckHost& host, const CheckedObject& object) {
    for (const HostRequest& request : host.requests) {
        if (request.opcode != HOST_PIN_STATUS || request.editor) {
            continue;
        }
        // The range tests must stay ahead of the direction test, because && stops there and a
        // negative or too large index from the module never reaches pins[].
        const bool output = request.index >= 0 && request.index < static_cast<int32_t>(object.pins.size()) &&
                            object.pins[request.index].properties.direction == DR_OUT;
        if (!output) {
            return "a status for pin " + std::to_string(request.index) + ", which is not an output pin";
        }
        // The stamp must equal the clock recorded with the same request: a stamp of 4100 recorded
        // at clock 4096 is reported, even though it is just 4 off.
        if (request.ptr != request.clock) {
            return "a status stamped " + std::to_string(request.ptr) + " while the clock stood at " +
                   std::to_string(request.clock);
        }
    }
    return "";
}

// Needs at least four entries in `texts` when the pin is a text pin, as at(3) throws
// std::out_of_range on a shorter list; for other datatypes the list is not read. A float travels
// as its bit pattern, because 0.5 converted to an integer would arrive as 0.
InputValue Ordinary(int32_t datatype, const std::vector<InputValue>& texts) {
    if (datatype == DT_TEXT) {
        return texts.at(3);
    }
    return datatype == DT_FLOAT ? InputValue{Bits(0.5f), nullptr, "0.5"} : InputValue{1, nullptr, "1"};
}

// A missing object is the one case that answers false, and the failure is then already recorded
// under `id`, so a caller can just return. The step is announced before the calls into the module,
// so that a crash or a stall there can be placed. Describe comes before Open because a pin count
// of -1 stands for as many pins as the table describes.
bool Ready(Group& group, int32_t number, CheckedObject& object, const char* id) {
    if (!object.Made()) {
        group.sink.Fail(id, Module(number) + "makeModule made no processing object");
        return false;
    }
    group.sink.Running(Module(number) + "setting up, describing the pins and opening");
    object.SetUp(group.options.sample_rate, group.options.block_size);
    object.Describe();
    object.Open(group.options.pins);
    return true;
}

}  // namespace checks

using namespace checks;

namespace {

// The name of the module an address lies in and the offset into it, as
// "qk_lumo.sem+0x1a2b", or "" if it lies in none.
void DescribeCodeAddress(uintptr_t address, char* text, size_t size) {
    // The text is emptied first, so that an address in no module leaves "" for the caller to test.
    text[0] = '\0';
    HMODULE module = nullptr;
    // The flags make the call take an address instead of a name and leave the module's reference
    // count alone, so there is no handle to release here.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module) ||
        module == nullptr) {
        return;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    const char* name = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            name = path + i + 1;
        }
    }
    // The offset is counted from the module's load address, which makes it comparable between
    // runs: 0x10001A2B in a module loaded at 0x10000000 gives +0x1a2b. When the path could not be
    // had, `path` was never filled, hence the "?".
    std::snprintf(text, size, "%s+0x%x", length != 0 ? name : "?",
                  static_cast<unsigned>(address - reinterpret_cast<uintptr_t>(module)));
}

// The last word of a child that the library ends with an exception: what it
// was and where, on the result channel, before the process goes.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
    // Static, to keep these buffers off the stack, of which little is left when the exception is a
    // stack overflow.
    static char line[768];
    static char code_place[192];
    static char data_place[192];
    const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
    const uintptr_t address = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
    DescribeCodeAddress(address, code_place, sizeof code_place);
    const char* kind = "exception";
    switch (exception->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: kind = "an access violation"; break;
    case EXCEPTION_STACK_OVERFLOW: kind = "a stack overflow"; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: kind = "an integer division by zero"; break;
    case EXCEPTION_ILLEGAL_INSTRUCTION: kind = "an illegal instruction"; break;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
    case 0xC00002B4ul:
    case 0xC00002B5ul: kind = "a floating-point exception"; break;
    default: break;
    }
    // The fields are parted by tabs: the word "crash", the bare code, then the sentence to show.
    // code_place holds at most 191 characters, so `used` stays well below the 768 of `line` and
    // the remaining size computed further down cannot wrap round.
    int used = std::snprintf(line, sizeof line, "crash\t%08lX\t%s (0x%08lX) at 0x%08X%s%s%s",
                             static_cast<unsigned long>(exception->ExceptionCode), kind,
                             static_cast<unsigned long>(exception->ExceptionCode), static_cast<unsigned>(address),
                             code_place[0] != '\0' ? " (" : "", code_place, code_place[0] != '\0' ? ")" : " (in no module)");
    if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2 && used > 0) {
        // For an access violation, Windows puts the kind of access in the first parameter (0 read,
        // 1 write, 8 execute) and the address that was touched in the second. That address is
        // data, so it is looked up among the guarded blocks and not among the modules.
        const ULONG_PTR access = exception->ExceptionInformation[0];
        const uintptr_t data = exception->ExceptionInformation[1];
        DescribeGuardedAddress(data, data_place, sizeof data_place);
        std::snprintf(line + used, sizeof line - used, ", %s 0x%08X%s%s",
                      access == 1 ? "writing" : access == 8 ? "executing" : "reading", static_cast<unsigned>(data),
                      data_place[0] != '\0' ? ": " : "", data_place);
    }
    // A crashed child never reaches the Tally call at the end of RunCheckGroup, so the count is
    // sent from here, ahead of the crash line that closes the report.
    CheckSink::WriteLine("tally\t" + std::to_string(CheckHost::UnknownRecordRequests()));
    CheckSink::WriteLine(line);
    // From an unhandled-exception filter this answer ends the process without the system's error
    // dialog, which could otherwise keep the child waiting.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// Answers 0 when the group ran to its end and 2 when the library did not load or the group is
// unknown; failed checks do not change this, as they travel through the sink. The crash filter is
// set before anything else, so that an exception while the library loads is reported too.
int RunCheckGroup(const CheckChild& child) {
    SetUnhandledExceptionFilter(ReportCrash);
    exception_watch::Install();
    const std::string& name = child.group;
    std::vector<CheckKey> expected;
    // An exhaustion point is a single check, keyed by the module number in its first argument;
    // other runs take their list from the group, level and module.
    if (name == "exhaust" && !child.extra.empty()) {
        expected.push_back({"exhaustion.point", std::atoi(child.extra[0].c_str())});
    } else {
        expected = ExpectedChecks(name, child.numbers, child.options.level, child.options.module);
    }
    // The channel, from the parent; its token once the library's imports
    // are watched, before its own code runs.
    CheckSink sink(TakeResultChannel(), expected, child.from);
    sink.Running("loading the library");
    // From the token on, no line without it is taken: not even a step.
    CheckedLibrary library(child.options.library, [] {
        // The token has to be set before the step is written, or that line would itself be
        // refused.
        CheckSink::SetToken(TakeChannelToken());
        CheckSink::WriteLine("step\tinitialising the library (its DllMain)");
    });
    if (!library.Problem().empty()) {
        CheckSink::WriteLine("problem\t" + library.Problem());
        return 2;
    }
    // Again: the library's start-up code may have put a filter of its own.
    SetUnhandledExceptionFilter(ReportCrash);
    // The survey finds the module numbers that other children are handed, so it ends before a
    // Group is built. They go out on one line parted by spaces, such as "0 1 2"; with no modules
    // the line holds just the word and its tab.
    if (name == "survey") {
        sink.Running("asking which module numbers the library answers for");
        std::string numbers;
        for (int32_t number : library.ModuleNumbers()) {
            numbers += (numbers.empty() ? "" : " ") + std::to_string(number);
        }
        CheckSink::WriteLine("numbers\t" + numbers);
        sink.Done();
        return 0;
    }
    // The group keeps references to the options and the sink, so both must outlive it; the numbers
    // are its own copy.
    Group group{child.options, library, sink, child.numbers};
    static const std::map<std::string, std::function<void(Group&)>> groups = {
        {"exports", Exports},         {"records", Records},
        {"calls", Calls},             {"pins", Pins},
        {"changes", Changes},         {"blocks", Blocks},
        {"environment", Environment}, {"floating-point", FloatingPoint},
        {"lifecycle", Lifecycle},     {"process", Process},
    };
    if (name == "exhaust") {
        Exhaust(group, child.extra);
    } else {
        const auto found = groups.find(name);
        if (found == groups.end()) {
            CheckSink::WriteLine("problem\tno check group '" + name + "'");
            return 2;
        }
        found->second(group);
    }
    sink.Tally(CheckHost::UnknownRecordRequests());
    sink.Running("done");
    sink.Done();
    return 0;
}
