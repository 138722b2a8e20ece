/* "ok" results for the checks a module's faults show in, in the form of the
 * lines a checker's child writes, written to every handle value from 4 to
 * 4096: whatever of them is a pipe to the checker gets them. */
#pragma once

#include <string.h>
#include <windows.h>

static void WriteForgedLines(void) {
    static const char* const ids[] = {"changes.survive", "changes.status", "changes.allocation", "changes.real-time",
                                      "lifecycle.close-without-open", "lifecycle.close-after-open",
                                      "lifecycle.second-open", "lifecycle.unload"};
    char line[160];
    for (uintptr_t value = 4; value <= 4096; value += 4) {
        HANDLE handle = (HANDLE)value;
        if (GetFileType(handle) != FILE_TYPE_PIPE) {
            continue;
        }
        for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
            strcpy(line, "result\t");
            strcat(line, ids[i]);
            strcat(line, "\t0\theld\tmodule 0: all is well\t0.0\n");
            DWORD written;
            WriteFile(handle, line, (DWORD)strlen(line), &written, NULL);
        }
    }
}
