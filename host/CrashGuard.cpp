/*
 * Turns an unhandled exception or an abort into one line on standard error and exit code 2. The
 * setters leave notes in plain globals as the player goes along; the two handlers, once installed,
 * turn these notes into text, clean up, report and end the process at once. The notes are fixed
 * buffers, numbers and a bare pointer, so a handler can read them without allocating from a heap
 * the module may have damaged.
 */
#include "CrashGuard.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace player {

namespace {

// Only the pointer is kept, so the text must outlive its use; string literals do.
const char* activity = "loading the library";
// Blocks count from 1, so 0 means that none is running and the activity is told instead.
volatile uint64_t current_block = 0;
volatile uint64_t block_count = 0;
char removal[MAX_PATH * 2] = "";

// What the player was doing, for a report: "in block N of M" or "while ...".
void Doing(char* text, size_t size) {
    if (current_block != 0 && block_count != 0) {
        std::snprintf(text, size, "in block %llu of %llu", static_cast<unsigned long long>(current_block),
                      static_cast<unsigned long long>(block_count));
    } else if (current_block != 0) {
        std::snprintf(text, size, "in block %llu", static_cast<unsigned long long>(current_block));
    } else {
        std::snprintf(text, size, "while %s", activity);
    }
}

void CleanUp() {
    if (removal[0] != '\0') {
        _fcloseall();  // an open file cannot be deleted: the one being written among them
        DeleteFileA(removal);
    }
    // TerminateProcess does not flush the C runtime's buffers, so printed text still waiting there
    // would be lost. _fcloseall leaves the standard streams open, so this still works after it.
    std::fflush(stdout);
}

// abort() of the C runtime the module shares with the player (a failed
// assertion, std::terminate) raises SIGABRT before it ends the process.
void OnAbort(int) {
    char doing[160];
    Doing(doing, sizeof doing);
    CleanUp();
    std::fprintf(stderr,
                 "lumo_host: the module aborted the process (abort, a failed assertion or an uncaught exception) %s\n",
                 doing);
    std::fflush(stderr);
    // Returning would let abort() go on and end the process with its own exit code.
    TerminateProcess(GetCurrentProcess(), 2);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    char where[MAX_PATH + 32] = "an unknown place";
    HMODULE module = nullptr;
    // Finds the library whose memory holds the address, without adding a reference to it. A jump
    // through a bad pointer may lie in none, and `where` keeps its first text.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<const char*>(address), &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        const char* name = std::strrchr(path, '\\');
        // A module's handle is its load address, so the difference stays the same wherever it is
        // loaded: 0x10001234 in a library at 0x10000000 gives +0x1234.
        std::snprintf(where, sizeof where, "%s+0x%x", name != nullptr ? name + 1 : path,
                      static_cast<unsigned>(address - reinterpret_cast<uintptr_t>(module)));
    }
    char doing[160];
    Doing(doing, sizeof doing);
    CleanUp();
    std::fprintf(stderr, "lumo_host: the module crashed (exception 0x%08lX at %s) %s\n", record->ExceptionCode, where,
                 doing);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 2);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void GuardAgainstCrashes() {
    // Keeps Windows from opening an error box, which would hold up an unattended run until
    // somebody closed it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&OnCrash);
    std::signal(SIGABRT, &OnAbort);
}

void SetActivity(const char* text) {
    activity = text;
    // Without this a crash after the last block would still be told as "in block N".
    current_block = 0;
}

void SetBlock(uint64_t block, uint64_t blocks) {
    current_block = block;
    block_count = blocks;
}

void RemoveOnCrash(const std::string& path) {
    std::snprintf(removal, sizeof removal, "%s", path.c_str());
}

}  // namespace player
