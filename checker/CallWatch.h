// The checker's watch over every call into the library under check (the
// observer of hostlib/Calls.h, installed once in each child): the host's
// floating-point control state (x87 control word, MXCSR control bits) is
// compared after every call, the first call that changed it is kept and the
// control bits are given back; and the last call is kept for a crash report.
//
// What else the host owns (instruments/HostState.h) is compared too, at a
// cost that spares the checker's timed runs: after every call, the parts
// that a routine the library called during it can change (read before that
// routine ran); the whole state around every close (and, by the runner,
// around every check and the load). What a call left changed is kept (the
// first of each part, with the call) and given back. The timer resolution
// is a module's while its objects live: what it asked for must be given
// back when the last of them is closed, and all of it by the unload.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "HostState.h"

namespace checker {

// Installs the watch; called once, on the thread that runs the checks,
// before the library is loaded.
void WatchCalls();

// The first change of the control state since ForgetControlChange, in
// words, the cause first ("x87 precision 24 bits instead of 53 (control
// word 0x007F instead of 0x027F) after the dispatcher's opcode 0 (open)"),
// or "".
std::string ControlChangeText();
void ForgetControlChange();

// Compares the host's state now with `before` (its parts), keeps what
// changed as changed `when` ("after loading the library (its DllMain)",
// "during the check, ...") and gives it back.
void CompareHostState(const instruments::HostState& before, const char* when);
// The library was unloaded (after FreeLibrary): no object of it lives, and
// no timer resolution it asked for may be left.
void LibraryUnloaded();
// Code of the library the process called after it was unloaded (its pages
// inaccessible), answered in its place: the first such call, in words ("an
// atexit function registered at x.sem+0x1230"), kept until taken; a finding
// says it after kRanAfterUnload.
constexpr const char* kRanAfterUnload = "code of the library ran after it was unloaded: ";
void NoteRunAfterUnload(const std::string& cause);
std::string TakeRunAfterUnload();
// Each part of the host's state found changed since the last call, once:
// its name ("locale", ..., "timer-resolution") and what changed, when.
std::vector<std::pair<std::string, std::string>> TakeHostStateChanges();
// The last call into the library, for a crash report (no allocation):
// "during process_entry (a block), block 12" while it runs, "after the
// return of ..." once it has; "" before the first call.
void LastCallText(char* text, size_t size);

}  // namespace checker
