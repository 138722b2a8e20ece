/* Where the fixture module's memory comes from: one heap family per build,
 * chosen by a HEAP_ macro, so that the checker is shown to count each family
 * a Windows library can use. Without one, msvcrt.dll's malloc family.
 *   HEAP_RUNTIME   the malloc family of another C runtime, imported under
 *                  the names runtime_malloc, runtime_calloc and runtime_free
 *                  from an import library built from dependencies/<runtime>.def
 *                  (ucrtbase.dll, api-ms-win-crt-heap-l1-1-0.dll, msvcr120.dll)
 *   HEAP_HEAPALLOC HeapAlloc and HeapFree on the process heap
 *   HEAP_LOCAL     LocalAlloc and LocalFree
 *   HEAP_GLOBAL    GlobalAlloc and GlobalFree
 *   HEAP_VIRTUAL   VirtualAlloc and VirtualFree, a region per block
 *   HEAP_STATIC    no heap at all: blocks of a fixed pool in the library's
 *                  own data (built without the C runtime's start-up code,
 *                  which would import msvcrt.dll's malloc family) */
#pragma once

#include <stddef.h>
#include <stdlib.h>

#if defined(HEAP_RUNTIME)
__declspec(dllimport) void* __cdecl runtime_malloc(size_t size);
__declspec(dllimport) void* __cdecl runtime_calloc(size_t count, size_t size);
__declspec(dllimport) void __cdecl runtime_free(void* memory);
#define FIXTURE_MALLOC(size) runtime_malloc(size)
#define FIXTURE_CALLOC(count, size) runtime_calloc((count), (size))
#define FIXTURE_FREE(memory) runtime_free(memory)
#elif defined(HEAP_HEAPALLOC) || defined(HEAP_LOCAL) || defined(HEAP_GLOBAL) || defined(HEAP_VIRTUAL)
#include <windows.h>
#if defined(HEAP_HEAPALLOC)
#define FIXTURE_CALLOC(count, size) HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (count) * (size))
#define FIXTURE_FREE(memory) HeapFree(GetProcessHeap(), 0, (memory))
#elif defined(HEAP_LOCAL)
#define FIXTURE_CALLOC(count, size) ((void*)LocalAlloc(LPTR, (count) * (size)))
#define FIXTURE_FREE(memory) LocalFree((HLOCAL)(memory))
#elif defined(HEAP_GLOBAL)
#define FIXTURE_CALLOC(count, size) ((void*)GlobalAlloc(GPTR, (count) * (size)))
#define FIXTURE_FREE(memory) GlobalFree((HGLOBAL)(memory))
#else
#define FIXTURE_CALLOC(count, size) VirtualAlloc(NULL, (count) * (size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
#define FIXTURE_FREE(memory) ((memory) != NULL ? (void)VirtualFree((memory), 0, MEM_RELEASE) : (void)0)
#endif
#define FIXTURE_MALLOC(size) FIXTURE_CALLOC(1, (size))
#elif defined(HEAP_STATIC)
#include <string.h>
#include <windows.h>
/* A pool of blocks of 256 bytes; one module object, its pins and an editor
 * each fit in one. */
static unsigned char fixture_pool[64][256];
static unsigned char fixture_used[64];
static void* FixtureTake(size_t size) {
    for (int i = 0; i < 64 && size <= sizeof fixture_pool[0]; ++i) {
        if (!fixture_used[i]) {
            fixture_used[i] = 1;
            memset(fixture_pool[i], 0, sizeof fixture_pool[i]);
            return fixture_pool[i];
        }
    }
    return NULL;
}
static void FixtureGive(void* memory) {
    for (int i = 0; i < 64; ++i) {
        if (memory == fixture_pool[i]) {
            fixture_used[i] = 0;
        }
    }
}
#define FIXTURE_MALLOC(size) FixtureTake(size)
#define FIXTURE_CALLOC(count, size) FixtureTake((count) * (size))
#define FIXTURE_FREE(memory) FixtureGive(memory)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#else
#define FIXTURE_MALLOC(size) malloc(size)
#define FIXTURE_CALLOC(count, size) calloc((count), (size))
#define FIXTURE_FREE(memory) free(memory)
#endif
