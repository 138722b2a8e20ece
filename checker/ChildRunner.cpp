// The child's runner of `lumo_host check` (`lumo_host check-group GROUP
// LIBRARY ...`, as the parent starts it): loads the library watched, runs the
// checks of one group (or one check, for --isolate) in the list's order,
// module by module, each between its begin line and its one result; answers
// the survey of module numbers; runs one exhaustion point; and reports a
// crash, whatever ends the process, as its last line.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "checks/Group.h"
#include "ChildProcess.h"
#include "CallWatch.h"
#include "CodePlace.h"
#include "ExceptionWatch.h"
#include "DataPlace.h"
#include "HostTexts.h"
#include "ImportWatcher.h"
#include "PageHeap.h"
#include "ProcessResources.h"
#include "Registrations.h"
#include "RequestNames.h"

namespace checker {
using namespace hostlib;
using namespace instruments;


namespace {

// The file name of the library under check, to tell its code from the rest.
char library_name[MAX_PATH] = "";

// What code outside the library a crash lies in, for the report: "" for the
// library's own.
const char* OutsideTheLibrary(const char* module_name) {
    if (module_name[0] == '\0') {
        return "in no module";
    }
    if (lstrcmpiA(module_name, library_name) == 0) {
        return "";
    }
    if (lstrcmpiA(module_name, "lumo_host.exe") == 0) {
        return "in lumo_host.exe, the checker's own code, not the library";
    }
    if (lstrcmpiA(module_name, "ntdll.dll") == 0) {
        return "in ntdll.dll, Windows' own code (its heap, for one), not the library";
    }
    if (lstrcmpiA(module_name, "msvcrt.dll") == 0) {
        return "in msvcrt.dll, the C runtime the library shares with the host, not the library";
    }
    return "outside the library";
}

// Return addresses into the library's code on the stack of a thread whose
// stack overflowed, from `esp` up: how many, and the deepest. A stack the
// library's recursion ran out ends in whatever it called last (a heap
// routine, the checker's counting of it), but is the library's. No
// allocation: a stack overflow's filter has a few pages.
uint32_t LibraryFramesOnStack(uintptr_t esp, uintptr_t* deepest) {
    HMODULE library = GetModuleHandleA(library_name);
    if (library == nullptr) {
        return 0;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(library);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto* section = IMAGE_FIRST_SECTION(nt);
    uintptr_t code_begin = UINTPTR_MAX;
    uintptr_t code_end = 0;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
            code_begin = std::min<uintptr_t>(code_begin, reinterpret_cast<uintptr_t>(base + section->VirtualAddress));
            code_end = std::max<uintptr_t>(code_end, reinterpret_cast<uintptr_t>(base + section->VirtualAddress +
                                                                                  section->Misc.VirtualSize));
        }
    }
    const auto* top = static_cast<const uintptr_t*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
    uint32_t frames = 0;
    *deepest = 0;
    for (const auto* at = reinterpret_cast<const uintptr_t*>(esp & ~uintptr_t{3}); at < top; ++at) {
        if (*at >= code_begin && *at < code_end) {
            *deepest = *deepest != 0 ? *deepest : *at;
            ++frames;
        }
    }
    return frames;
}

// A stack overflow outside the library with this many of its return
// addresses on the stack is the library's recursion.
constexpr uint32_t kRecursionFrames = 64;

// The last word of a child that the library ends with an exception: what it
// was and where, on the result channel, before the process goes.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
    static char line[1536];
    static char code_place[192];
    static char module_name[MAX_PATH];
    static char data_place[512];
    static char last_call[192];
    const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
    const uintptr_t address = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
    CodePlace(address, code_place, sizeof code_place, module_name, sizeof module_name);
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
    const char* outside = OutsideTheLibrary(module_name);
    static char recursion[320];
    uintptr_t deepest = 0;
    const uint32_t frames = exception->ExceptionCode == EXCEPTION_STACK_OVERFLOW && outside[0] != '\0'
                                ? LibraryFramesOnStack(pointers->ContextRecord->Esp, &deepest)
                                : 0;
    if (frames >= kRecursionFrames) {
        static char frame_place[192];
        DescribeCodePlace(deepest, frame_place, sizeof frame_place);
        std::snprintf(recursion, sizeof recursion,
                      "where the library's own recursion ran the stack out: %u of the return addresses on the stack "
                      "lead into %s, the deepest to %s",
                      static_cast<unsigned>(frames), library_name, frame_place);
        outside = recursion;
    }
    int used = std::snprintf(line, sizeof line, "crash\t%08lX\t%s (0x%08lX) at 0x%08X (%s%s%s)",
                             static_cast<unsigned long>(exception->ExceptionCode), kind,
                             static_cast<unsigned long>(exception->ExceptionCode), static_cast<unsigned>(address),
                             code_place, code_place[0] != '\0' && outside[0] != '\0' ? ", " : "", outside);
    if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2 && used > 0) {
        const ULONG_PTR access = exception->ExceptionInformation[0];
        const uintptr_t data = exception->ExceptionInformation[1];
        DescribeDataAddress(data, data_place, sizeof data_place);
        used += std::snprintf(line + used, sizeof line - used, ", %s 0x%08X%s%s",
                              access == 1 ? "writing" : access == 8 ? "executing" : "reading", static_cast<unsigned>(data),
                              data_place[0] != '\0' ? ": " : "", data_place);
    }
    // Outside the library, the call it came from (or the one before it).
    LastCallText(last_call, sizeof last_call);
    if (outside[0] != '\0' && last_call[0] != '\0' && used > 0 && static_cast<size_t>(used) < sizeof line) {
        std::snprintf(line + used, sizeof line - used, "; the last call into the library: %s", last_call);
    }
    CheckSink::WriteLine("tally\t" + std::to_string(CheckHost::UnknownRecordRequests()));
    CheckSink::WriteLine(line);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A misuse of the page heap: the crash of the check that was running.
void ReportMisuse(const char* line) {
    CheckSink::WriteLine("tally\t" + std::to_string(CheckHost::UnknownRecordRequests()));
    CheckSink::WriteLine(std::string("crash\tC0000374\t") + line);
}

// Turns the page heap on when the options ask for it (level 3, --page-heap),
// with its misuse reported on the result channel. Called once, after the
// library is loaded: its heap routines are then watched for the rest of the
// child's life, so that every block of it comes from the page heap.
void StartPageHeap(const CheckOptions& options, HMODULE library) {
    ReserveHostTexts();  // before any check takes a snapshot of the process's memory
    if (options.level >= 3 || options.page_heap) {
        PageHeap::OnMisuse(ReportMisuse);
        if (PageHeap::Enable()) {
            // Never destroyed: the checks' own watchers come and go inside it.
            static ImportWatcher* const whole_run = new ImportWatcher(library);
            (void)whole_run;
        }
    }
}

// Whether the child lives on after the library's unload for good.
bool living_on = false;

// Code of the library's, or memory of its image, met after it was unloaded
// (its pages inaccessible): named, with what it was registered as. A call
// of a registration's code while the checks go on is answered in its place
// (as if it returned at once, having done nothing), so that the check that
// unloaded the library reports it, the same however the scheduler fell;
// anything else, and anything once the child lives on after the unload,
// ends the process as a host's would, with its cause said first.
bool FreedImageMet(const EXCEPTION_RECORD* exception, CONTEXT* context, const char* image, uintptr_t base,
                   bool executing, uintptr_t address, bool gone) {
    static char line[1024];
    static char code_place[192];
    char place[MAX_PATH + 32];
    std::snprintf(place, sizeof place, "%s+0x%x", image, static_cast<unsigned>(address - base));
    const auto at = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
    const bool writing = exception->NumberParameters >= 1 && exception->ExceptionInformation[0] == 1;
    std::string cause;
    if (executing) {
        const std::string kind = registrations::KindAt(address);
        cause = kind.empty() ? std::string("code at ") + place : kind + " registered at " + place;
    } else {
        DescribeCodePlace(at, code_place, sizeof code_place);
        cause = std::string("its memory at ") + place + (writing ? " written" : " read") + " by code at " + code_place;
    }
    // A registration's code called at its start: no code of the library's
    // own faults there, so it was not there, gone or not yet back.
    uint32_t bytes = 0;
    const bool entry = executing && registrations::ArgumentBytesAt(address, &bytes);
    if (!gone && !entry) {
        return false;  // the image on its way out or in: a fault of its own goes on as any does
    }
    if (!living_on && entry) {
        NoteRunAfterUnload(cause);
        const DWORD return_address = *reinterpret_cast<const DWORD*>(static_cast<uintptr_t>(context->Esp));
        context->Eip = return_address;
        context->Esp += 4 + bytes;
        context->Eax = 0;
        return true;
    }
    CheckSink::WriteLine("aftercause\t" + cause);
    std::snprintf(line, sizeof line,
                  "crash\t%08lX\tan access violation (0x%08lX) at 0x%08X (%s, the library's %s after it was unloaded: "
                  "%s), %s 0x%08X",
                  static_cast<unsigned long>(exception->ExceptionCode), static_cast<unsigned long>(exception->ExceptionCode),
                  static_cast<unsigned>(at), executing ? place : code_place, executing ? "code" : "memory", cause.c_str(),
                  executing ? "executing" : writing ? "writing" : "reading", static_cast<unsigned>(address));
    CheckSink::WriteLine("tally\t" + std::to_string(CheckHost::UnknownRecordRequests()));
    CheckSink::WriteLine(line);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionCode);
    return false;
}

// A host's own console control handler, first on the list, so that the
// handlers a library adds after it run before it, and a break event the
// checker raises does not end the process.
BOOL WINAPI HostConsoleHandler(DWORD event) { return event == CTRL_BREAK_EVENT || event == CTRL_C_EVENT; }

// Pins a system library the module brought in that a host has loaded
// anyway, so that what the module left in it still runs once it is gone.
void KeepSystemLibrary(const char* name) {
    HMODULE module = nullptr;
    if (GetModuleHandleA(name) != nullptr) {
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

using PostRoutine = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

// The host's message loop for `milliseconds`: every window the library made
// and the thread itself are sent a message first, as a host's own traffic
// would, so that window procedures and hooks are called.
void PumpMessages(DWORD milliseconds) {
    HMODULE user = GetModuleHandleA("user32.dll");
    using Peek = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT, UINT);
    using Dispatch = LRESULT(WINAPI*)(const MSG*);
    using PostThread = BOOL(WINAPI*)(DWORD, UINT, WPARAM, LPARAM);

    auto get = [&](const char* name) {
        return user != nullptr ? reinterpret_cast<void*>(GetProcAddress(user, name)) : nullptr;
    };
    const auto peek = reinterpret_cast<Peek>(get("PeekMessageW"));
    const auto dispatch = reinterpret_cast<Dispatch>(get("DispatchMessageW"));
    const auto post_thread = reinterpret_cast<PostThread>(get("PostThreadMessageW"));
    const auto post_message = reinterpret_cast<PostRoutine>(get("PostMessageW"));
    if (peek == nullptr || dispatch == nullptr) {
        Sleep(milliseconds);  // no window, no message: only the timers and the pool run
        return;
    }
    if (post_message != nullptr) {
        for (const Registration& registration : registrations::Live()) {
            if (std::string(registration.kind) == "window") {
                post_message(reinterpret_cast<HWND>(registration.id), WM_NULL, 0, 0);
            }
        }
    }
    if (post_thread != nullptr) {
        post_thread(GetCurrentThreadId(), WM_NULL, 0, 0);
    }
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (peek(&message, nullptr, 0, 0, PM_REMOVE)) {
            dispatch(&message);
        }
        Sleep(5);
    }
}

DWORD WINAPI NothingToDo(void*) { return 0; }

// After lifecycle.unload's result: the library unloaded for good, its
// pages inaccessible, and the child a host that lives on: its messages
// pumped (window procedures, hooks, SetTimer callbacks), its timers and
// thread pool left to run, the signals a handler still answers raised
// through the shared runtime, a console break where there is a console, a
// thread started and ended (TLS and FLS callbacks), and its end through
// exit (the runtime's atexit list, FLS callbacks at the end). Whatever of
// the library runs then is that check's finding; the parent goes on in a
// new child.
[[noreturn]] void LiveOnAfterUnload(Group& group, CheckSink& sink) {
    const HMODULE image = group.library->Handle();
    group.Release();
    sink.Running("unloading the library for good");
    // Its signal handlers, to name them if called.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const uintptr_t base = reinterpret_cast<uintptr_t>(image);
    const size_t size =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const unsigned char*>(image) + dos->e_lfanew)
            ->OptionalHeader.SizeOfImage;
    auto in_image = [&](uintptr_t address) { return address >= base && address - base < size; };
    const HostState signals = HostState::Take(kSignalHandlers);
    const char* const signal_kinds[kHostSignals] = {"SIGABRT handler", "SIGINT handler", "SIGSEGV handler",
                                                    "SIGFPE handler",  "SIGTERM handler", "SIGILL handler"};
    const int signal_numbers[kHostSignals] = {SIGABRT, SIGINT, SIGSEGV, SIGFPE, SIGTERM, SIGILL};
    for (int i = 0; i < kHostSignals; ++i) {
        if (in_image(signals.signals[i])) {
            registrations::Note(signal_kinds[i], signals.signals[i]);
        }
    }
    KeepSystemLibrary("user32.dll");
    KeepSystemLibrary("winmm.dll");
    CheckSink::WriteLine("afterlife\t" + group.live_on_for.id + "\t" + std::to_string(group.live_on_for.module));
    living_on = true;
    group.library.reset();
    // What of it the process called since the unload check took its
    // finding, answered in its place then, is this check's too.
    const std::string ran = TakeRunAfterUnload();
    if (!ran.empty()) {
        CheckSink::WriteLine("aftercause\t" + ran);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    sink.Running("pumping the host's messages, the library unloaded");
    PumpMessages(250);
    sink.Running("raising the signals a handler answers through the shared runtime, the library unloaded");
    for (int i = 0; i < kHostSignals; ++i) {
        const auto handler = std::signal(signal_numbers[i], SIG_DFL);
        std::signal(signal_numbers[i], handler);
        if (handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR) {
            std::raise(signal_numbers[i]);
        }
    }
    if (GetConsoleWindow() != nullptr) {
        // This child is a process group of its own: the event is its alone.
        sink.Running("a console break event, the library unloaded");
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId());
        Sleep(100);
    }
    sink.Running("starting and ending a thread, the library unloaded");
    if (HANDLE thread = CreateThread(nullptr, 0, &NothingToDo, nullptr, 0, nullptr)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    sink.Running("ending the process through exit, the library unloaded");
    CheckSink::WriteLine("ending");
    std::exit(0);
}

// A check asked for this child's end (Group::restart_after_module): the
// parent goes on from the first check not reported, in a new child; or for
// its life after the unload (Group::live_on_after_module).
void EndIfAsked(Group& group, CheckSink& sink) {
    if (group.live_on_after_module && group.library && group.library->Loaded() &&
        !ThreadRunsIn(group.library->Handle())) {
        sink.Tally(CheckHost::UnknownRecordRequests());
        LiveOnAfterUnload(group, sink);
    }
    if (group.restart_after_module || group.live_on_after_module) {
        sink.Tally(CheckHost::UnknownRecordRequests());
        CheckSink::WriteLine("restart");
        TerminateProcess(GetCurrentProcess(), 0);
    }
}

// Ends a child whose list is done at once, the library still loaded and
// without the process's end: how a process ends with the library loaded is
// process.end's to judge, and what runs once it is unloaded is
// lifecycle.unload's, each in a child of its own, so that nothing of the
// library that runs at the end of a child is charged to whatever check came
// last. The module's output, in the shared runtime's buffers, goes first.
[[noreturn]] void EndChild() {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
    for (;;) {
        Sleep(INFINITE);
    }
}

// Tells the parent the first call of this child that changed the host's
// floating-point control state, found while `step` ran; false if none did.
bool SayControlChange(const std::string& step, int32_t module) {
    const std::string change = ControlChangeText();
    if (change.empty()) {
        return false;
    }
    CheckSink::WriteLine("control\t" + step + "\t" + std::to_string(module) + "\t" + change);
    return true;
}

// Tells the parent each part of the host's state found changed in this
// child for the first time, found while `step` ran.
void SayHostStateChanges(const std::string& step, int32_t module) {
    for (const auto& [part, change] : TakeHostStateChanges()) {
        CheckSink::WriteLine("hoststate\t" + part + "\t" + step + "\t" + std::to_string(module) + "\t" + change);
    }
}

// What a check changed of the host's state in no call the watch could name.
constexpr const char* kDuringCheck =
    "during the check, in no call the checker can name (not through a routine it watches, or on a thread of the "
    "library's)";

}  // namespace

int RunCheckGroup(const CheckChild& child) {
    SetUnhandledExceptionFilter(ReportCrash);
    exception_watch::Install();
    exception_watch::OnFreedImageFault(FreedImageMet);
    SetConsoleCtrlHandler(HostConsoleHandler, TRUE);
    const std::string& name = child.group;
    const bool known = name == "survey" || name == "exhaust" ||
                       std::find(Groups().begin(), Groups().end(), name) != Groups().end();
    if (!known || (name == "exhaust" && child.extra.size() < 3)) {
        CheckSink::WriteLine("problem\tno check group '" + name + "'");
        return 2;
    }
    const std::vector<CheckKey> expected =
        name == "survey" || name == "exhaust" ? std::vector<CheckKey>{}
                                              : ExpectedChecks(name, child.numbers, child.options.Selected());
    // The channel, from the parent; its token once the library's imports
    // are watched, before its own code runs.
    CheckSink sink(TakeResultChannel(), expected, child.from, child.until);
    sink.Running("loading the library");
    {
        const std::string& path = child.options.library;
        const size_t slash = path.find_last_of("\\/");
        std::snprintf(library_name, sizeof library_name, "%s",
                      (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
    }
    // From the token on, no line without it is taken: not even a step.
    WatchCalls();
    const HostState before_load = HostState::Take();
    CheckedLibrary library = LoadChecked(child.options.library, [] {
        CheckSink::SetToken(TakeChannelToken());
        CheckSink::WriteLine("step\tinitialising the library (its DllMain)");
    });
    CompareHostState(before_load, "after loading the library (its DllMain)");
    if (!library->Usable()) {
        CheckSink::WriteLine("problem\t" + ProblemText(*library));
        return 2;
    }
    // Again: the library's start-up code may have put a filter of its own.
    SetUnhandledExceptionFilter(ReportCrash);
    StartPageHeap(child.options, library->Handle());
    if (name == "survey") {
        sink.Running("asking which module numbers the library answers for");
        std::string numbers;
        for (int32_t number : library->ModuleNumbers(16)) {
            numbers += (numbers.empty() ? "" : " ") + std::to_string(number);
        }
        CheckSink::WriteLine("numbers\t" + numbers);
        SayControlChange("the survey of module numbers", -1);
        SayHostStateChanges("the survey of module numbers", -1);
        sink.Done();
        EndChild();
    }
    Group group{child.options, std::move(library), sink, child.numbers};
    if (name == "exhaust") {
        const HostState before = HostState::Take();
        checks::Exhaust(group, child.extra);
        CompareHostState(before, kDuringCheck);
        SayControlChange("exhaustion." + child.extra.at(1), std::atoi(child.extra.at(0).c_str()));
        SayHostStateChanges("exhaustion." + child.extra.at(1), std::atoi(child.extra.at(0).c_str()));
    } else {
        // Each check in the list's order; one that a later child runs is
        // passed over.
        int32_t module = -2;
        bool control_said = false;
        for (size_t i = child.from; i < expected.size() && i < child.until; ++i) {
            const CheckKey& key = expected[i];
            const CheckDefinition* check = FindCheck(key.id);
            if (key.module != module) {
                EndIfAsked(group, sink);
                group.Release();
                module = key.module;
            }
            if (check == nullptr || check->body == nullptr || !sink.Begin(key)) {
                continue;
            }
            const HostState at_begin = HostState::Take();
            check->body(group, key.module);
            if (!sink.Reported()) {
                sink.Fail(ModulePrefix(key.module) + "the checker found nothing to report (a fault of the checker's)");
            }
            CompareHostState(at_begin, kDuringCheck);
            if (!control_said) {
                control_said = SayControlChange(key.id, key.module);
            }
            SayHostStateChanges(key.id, key.module);
        }
        EndIfAsked(group, sink);
        group.Release();
    }
    sink.Tally(CheckHost::UnknownRecordRequests());
    sink.Running("done");
    sink.Done();
    EndChild();
}

}  // namespace checker
