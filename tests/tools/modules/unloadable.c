/* Libraries that do not load, each for one reason a host must be able to
 * name: UNLOADABLE_INIT_FAILS answers failure from its DllMain;
 * UNLOADABLE_MISSING_DEPENDENCY imports a routine from a library that is
 * nowhere (dependencies/absent.def). Both export the interface's two names. */
#include <stdint.h>
#include <windows.h>

#if defined(UNLOADABLE_MISSING_DEPENDENCY)
__declspec(dllimport) int __cdecl absent_routine(void);
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
    (void)reserved;
#if defined(UNLOADABLE_INIT_FAILS)
    return reason != DLL_PROCESS_ATTACH;
#else
    (void)reason;
    return TRUE;
#endif
}

int32_t __cdecl getModuleProperties(int32_t number, void* properties) {
    (void)properties;
#if defined(UNLOADABLE_MISSING_DEPENDENCY)
    return number == 0 && absent_routine() != 0;
#else
    return number == 0;
#endif
}

void* __cdecl makeModule(int32_t number, int32_t type, void* host, void* host_value) {
    (void)number;
    (void)type;
    (void)host;
    (void)host_value;
    return NULL;
}
