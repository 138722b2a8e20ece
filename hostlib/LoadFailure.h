// Windows only. Why a library did not load, in words a module author or a
// player's user can act on, with Windows' own message for the error:
//   not found (errors 2, 3, 126 when the file itself is not there),
//   found, but a library it depends on is missing (126, naming it),
//   not a 32-bit Windows library (193),
//   its initialisation failed (1114: its DllMain or its runtime's start-up).
// Call it right after LoadLibrary failed, with GetLastError's answer; any
// thread.
#pragma once

#include <string>

namespace hostlib {

// "not found (Windows error 126: Module not found.)", etc.
std::string LoadFailure(const std::string& path, unsigned long error);

// Windows' own text for an error code, without the line end ("" if none),
// its placeholder for a file ("%1") filled with `file` ("the file" when
// none is given) and any other left out.
std::string WindowsMessage(unsigned long error, const std::string& file = "");

}  // namespace hostlib
