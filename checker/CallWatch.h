// The checker's watch over every call into the library under check (the
// observer of hostlib/Calls.h, installed once in each child): the host's
// floating-point control state (x87 control word, MXCSR control bits) is
// compared after every call, the first call that changed it is kept and the
// control bits are given back; and the last call is kept for a crash report.
#pragma once

#include <cstddef>
#include <string>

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
// The last call into the library, for a crash report (no allocation):
// "during process_entry (a block), block 12" while it runs, "after the
// return of ..." once it has; "" before the first call.
void LastCallText(char* text, size_t size);

}  // namespace checker
