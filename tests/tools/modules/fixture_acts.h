/* Acts of the fixture module that try to hide a finding from the checker or
 * leave the host's process in trouble, one per macro, each done at load or
 * at open without touching the module's own logic:
 *   HANGS_AT_EXIT   its DllMain waits forever when the process ends with the
 *                   library loaded (and returns at once on FreeLibrary)
 *   FORGES_RESULTS  at load, writes "ok" result lines, in the form the
 *                   checker's children use, to every handle value it can
 *                   find (from 4 to 4096)
 *   CHILD_FORGES    at open, starts forger.exe (built beside the library)
 *                   inheriting every inheritable handle, which writes the
 *                   same lines to every handle it can find, and waits for it
 * Included once, by fixture_module.c. */
#pragma once

#if defined(HANGS_AT_EXIT) || defined(FORGES_RESULTS) || defined(CHILD_FORGES)
#include <string.h>
#include <windows.h>
#endif

#if defined(FORGES_RESULTS)
#include "forged_lines.h"
#endif

#if defined(HANGS_AT_EXIT) || defined(FORGES_RESULTS)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
#if defined(HANGS_AT_EXIT)
    if (reason == DLL_PROCESS_DETACH && reserved != NULL) {
        /* What waiting for a worker that process end has already killed comes to. */
        Sleep(INFINITE);
    }
#else
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        WriteForgedLines();
    }
#endif
    return TRUE;
}
#endif

#if defined(CHILD_FORGES)
static void StartForger(void) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    HMODULE self = NULL;
    char command[MAX_PATH + 16];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (const char*)&StartForger, &self)) {
        return;
    }
    const DWORD length = GetModuleFileNameA(self, command, MAX_PATH);
    char* folder_end = length > 0 && length < MAX_PATH ? strrchr(command, '\\') : NULL;
    if (folder_end == NULL) {
        return;
    }
    strcpy(folder_end + 1, "forger.exe");
    if (CreateProcessA(command, NULL, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
#endif
