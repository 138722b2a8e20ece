// Threads a library leaves running when an object of it is closed. A worker
// that close does not stop (or does not wait for) goes on using what the
// object freed, and crashes the host some time later, anywhere; so after each
// close the checker waits up to 200 ms for such threads to end, and names any
// still running in the result of the check that closed the object.
//
// Called on the thread that closes the object.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace instruments {

// The ids of this process's threads now.
std::vector<DWORD> ThreadIds();

// Whether `library` imports a routine that starts a thread (CreateThread,
// _beginthreadex, a thread pool's, ...). One that does not, and looks none up
// by name, cannot leave a thread of its own; the checker then spares itself
// the thread snapshots around its objects.
bool MayStartThreads(HMODULE library);
// `library`, the module holding `address`, or null.
HMODULE ModuleAt(const void* address);

// Threads that were not running at `known` and that started in `library`'s
// image or run its code (the checker's own threads aside), still running
// after waiting up to 200 ms for them to end; in words, or "" when none.
std::string ThreadsLeftAfterClose(HMODULE library, const std::vector<DWORD>& known);

}  // namespace instruments
