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
 *   HEAP_VIRTUAL   VirtualAlloc and VirtualFree, a region per block */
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
#else
#define FIXTURE_MALLOC(size) malloc(size)
#define FIXTURE_CALLOC(count, size) calloc((count), (size))
#define FIXTURE_FREE(memory) free(memory)
#endif
