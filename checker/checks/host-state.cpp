// The host-state group: what a host owns in its process and in the thread
// that calls a module, left as the library found it after every call into
// it (and its load): the shared C runtime's locale and signal handlers, the
// current directory, the DLL search directory, the environment block, the
// error mode, the calling thread's priority, affinity and COM apartment;
// and the timer resolution, which a module may raise while its objects live,
// given back by the last close (or, what it raised as it loaded, by the
// unload). Every child compares them around every call (CallWatch.h) and
// says the first change of each part; the parent reports the first of the
// run, so the group runs after every other, and is skipped when none ran.
#include "Group.h"
#include "Parent.h"

namespace checker {

namespace checks {

namespace {

struct Part {
    const char* name;  // the check's name, the part as the children name it
    const char* what;  // what the check requires
    const char* held;  // the line when it held
};

const Part kParts[] = {
    {"locale", "the shared C runtime's locale (every category, and the thread's own) unchanged after every call",
     "the shared C runtime's locale (every category) unchanged after every call into the library"},
    {"signal-handlers",
     "the shared C runtime's handlers of SIGABRT, SIGINT, SIGSEGV, SIGFPE, SIGTERM and SIGILL unchanged after every call",
     "the shared C runtime's signal handlers unchanged after every call into the library"},
    {"current-directory", "the process's current directory unchanged after every call",
     "the current directory unchanged after every call into the library"},
    {"dll-directory", "the process's DLL search directory (SetDllDirectory and the like) unchanged after every call",
     "the DLL search directory unchanged after every call into the library"},
    {"environment-variables", "the process's environment block unchanged after every call",
     "the environment variables unchanged after every call into the library"},
    {"error-mode", "the process's error mode and the calling thread's unchanged after every call",
     "the error mode unchanged after every call into the library"},
    {"thread-priority", "the calling thread's priority (and the process's priority class) unchanged after every call",
     "the calling thread's priority unchanged after every call into the library"},
    {"thread-affinity", "the calling thread's affinity mask unchanged after every call",
     "the calling thread's affinity unchanged after every call into the library"},
    {"com-apartment", "the calling thread's COM apartment (CoInitializeEx and the like) unchanged after every call",
     "the calling thread's COM apartment unchanged after every call into the library"},
    {"timer-resolution",
     "the timer resolution the library raises (timeBeginPeriod, NtSetTimerResolution) given back by the last close, and "
     "what it raised as it loaded by the unload",
     "every timer resolution the library asked for given back by the last close or the unload"},
};

void Compared(ParentRun& run, const CheckKey& key, Reporter& result) {
    if (run.GroupsRun() == 0) {
        result.Skipped("no group of checks ran to compare after");
        return;
    }
    const std::string name = key.id.substr(key.id.find('.') + 1);
    for (const Part& part : kParts) {
        if (name == part.name) {
            const std::string& change = run.HostStateChange(part.name);
            result.Expect(change.empty(), change.empty() ? std::string(part.held) : "expected the host's own back; " + change);
            return;
        }
    }
}

}  // namespace

GroupTable HostState() {
    GroupTable table{"host-state", {}};
    for (const Part& part : kParts) {
        CheckEntry entry{part.name, F, 1, kLibrary, part.what};
        entry.in_parent = Compared;
        table.checks.push_back(entry);
    }
    return table;
}

}  // namespace checks

}  // namespace checker
