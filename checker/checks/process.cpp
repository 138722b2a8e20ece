// The process group: the host's process as a whole: what the library does to
// its exception handling (an unhandled-exception filter replaced, a vectored
// handler added), and the end of the process with the library still loaded,
// as a host that exits without unloading its modules ends it. The end is a
// check whose child ends its process: the parent gives the end 5 s and
// reports how it went (Check.cpp); the child only announces it and exits.
#include <windows.h>

#include "Group.h"
#include "ExceptionWatch.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {


namespace {

void ExceptionHandlers(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    // Handlers the library installed as it loaded (a runtime's, such as the
    // thread library's thread-naming handler) stay while it is loaded: only
    // what an object leaves is a fault.
    const exception_watch::State loaded = exception_watch::Current();
    {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        std::string not_made;
        if (!Ready(group, number, object, &not_made)) {
            sink.Fail(not_made);
            return;
        }
        TextStore store;
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        for (const Pin& pin : object.pins) {
            if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                object.Write(pin, Ordinary(pin.properties.datatype, texts));
                object.Change(pin.number);
            }
        }
        sink.Running(Module(number) + "closing");
        object.Close();
    }
    const exception_watch::State state = exception_watch::Current();
    if (state.filters_set != 0 && !state.filter_restored) {
        sink.Fail(Module(number) +
                          "expected the process's unhandled-exception filter as the library found it by close; the "
                          "library replaced it (" + std::to_string(state.filters_set) +
                          " SetUnhandledExceptionFilter call(s)) and did not put it back, taking over the crash "
                          "handling of the whole host");
    } else if (state.vectored_live > loaded.vectored_live) {
        sink.Fail(Module(number) + "expected no vectored exception handler of the library's left after close; " +
                          std::to_string(state.vectored_live - loaded.vectored_live) +
                          " still installed, called for every exception of the host from then on");
    } else if (state.vectored_added == loaded.vectored_added && loaded.vectored_live != 0 && state.filters_set == 0) {
        sink.Note(Module(number) + "the library installed " + std::to_string(loaded.vectored_live) +
                          " vectored handler(s) as it loaded, kept while it is loaded; its objects installed none; "
                          "the checker's own handler stayed first in line");
    } else if (state.vectored_added != 0 || state.filters_set != 0) {
        sink.Note(Module(number) + "the library installed " +
                          (state.vectored_added != 0 ? std::to_string(state.vectored_added) + " vectored handler(s)"
                                                     : std::string("an unhandled-exception filter")) +
                          " and removed it by close; the checker's own handler stayed first in line");
    } else {
        sink.Ok(Module(number) + "installs no exception handler and leaves the process's filter as it was");
    }
}

void End(Group& group, int32_t number) {
    {
        CheckHost host;
        CheckedObject object(*group.library, number, host);
        std::string not_made;
        if (!Ready(group, number, object, &not_made)) {
            group.sink.Fail(not_made);
            return;
        }
        object.Close();
    }
    // The parent waits for the process to end from this line on, and
    // reports the check.
    group.sink.Running(Module(number) + "ending the process with the library loaded, as a host that exits "
                                        "without unloading");
    CheckSink::WriteLine("ending");
    ExitProcess(0);
}

}  // namespace

GroupTable Process() {
    CheckEntry end{"end", F, 1, kModule,
                   "the process ends within 5 s when it exits with the library loaded and unloaded never (as hosts "
                   "often end)",
                   End};
    end.ends_child = true;
    return {"process",
            {
                {"exception-handlers", F, 1, kModule,
                 "an unhandled-exception filter the library sets is put back by close, and so is a vectored handler "
                 "(removed by close, or installed as it loads and kept while it is loaded: a NOTE); the checker's "
                 "handler stays first, and a fault on its guard pages fails the running check even when the "
                 "library's handler skips it",
                 ExceptionHandlers},
                end,
            }};
}

}  // namespace checks

}  // namespace checker
