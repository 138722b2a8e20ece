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
 *   HEAP_LOOKED_UP HeapAlloc and HeapFree found with GetProcAddress, as a
 *                  library that loads its routines itself does
 *   HEAP_DELAYED   HeapAlloc and HeapFree delay-loaded: resolved at their
 *                  first call by the runtime's own __delayLoadHelper2 (the
 *                  descriptor written out here: this binutils' dlltool -y
 *                  puts the delayed slots in the ordinary import table)
 *   HEAP_RESTORED  HeapAlloc and HeapFree imported, with their import slots
 *                  written back from a copy taken at load before every call,
 *                  as a library that guards its import table does
 *   HEAP_REALLOC   msvcrt.dll's realloc of a null block for every allocation
 *                  (and free)
 *   HEAP_RTL       ntdll.dll's RtlAllocateHeap and RtlFreeHeap, imported
 *                  from an import library built from dependencies/ntdll.def
 *   HEAP_PRIVATE   a heap of its own per block, made with HeapCreate and
 *                  destroyed with the block still in it (HeapDestroy frees
 *                  every block of a heap)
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
#elif defined(HEAP_REALLOC)
#include <string.h>
/* Called through a pointer the compiler cannot see through, or it would
 * make realloc(NULL, n) and the clearing one calloc. */
static void* (*volatile fixture_realloc)(void*, size_t) = realloc;
static void* FixtureCalloc(size_t size) {
    void* memory = fixture_realloc(NULL, size);
    if (memory != NULL) {
        memset(memory, 0, size);
    }
    return memory;
}
#define FIXTURE_CALLOC(count, size) FixtureCalloc((count) * (size))
#define FIXTURE_MALLOC(size) FixtureCalloc(size)
#define FIXTURE_FREE(memory) free(memory)
#elif defined(HEAP_RTL)
#include <windows.h>
__declspec(dllimport) void* __stdcall RtlAllocateHeap(void* heap, unsigned long flags, size_t size);
__declspec(dllimport) unsigned char __stdcall RtlFreeHeap(void* heap, unsigned long flags, void* memory);
#define FIXTURE_CALLOC(count, size) RtlAllocateHeap(GetProcessHeap(), HEAP_ZERO_MEMORY, (count) * (size))
#define FIXTURE_MALLOC(size) FIXTURE_CALLOC(1, (size))
#define FIXTURE_FREE(memory) ((memory) != NULL ? (void)RtlFreeHeap(GetProcessHeap(), 0, (memory)) : (void)0)
#elif defined(HEAP_PRIVATE)
#include <windows.h>
static void* FixtureCalloc(size_t size) {
    HANDLE heap = HeapCreate(0, 0, 0);
    HANDLE* block = heap != NULL ? HeapAlloc(heap, HEAP_ZERO_MEMORY, size + 8) : NULL;
    if (block == NULL) {
        if (heap != NULL) {
            HeapDestroy(heap);
        }
        return NULL;
    }
    block[0] = heap;
    return (char*)block + 8;
}
static void FixtureFree(void* memory) {
    if (memory != NULL) {
        HeapDestroy(*(HANDLE*)((char*)memory - 8)); /* the block goes with its heap */
    }
}
#define FIXTURE_CALLOC(count, size) FixtureCalloc((count) * (size))
#define FIXTURE_MALLOC(size) FixtureCalloc(size)
#define FIXTURE_FREE(memory) FixtureFree(memory)
#elif defined(HEAP_LOOKED_UP)
#include <windows.h>
typedef LPVOID(WINAPI* FixtureHeapAlloc)(HANDLE, DWORD, SIZE_T);
typedef BOOL(WINAPI* FixtureHeapFree)(HANDLE, DWORD, LPVOID);
static FixtureHeapAlloc fixture_heap_alloc;
static FixtureHeapFree fixture_heap_free;
static void FixtureLookUp(void) {
    if (fixture_heap_alloc == NULL) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        fixture_heap_alloc = (FixtureHeapAlloc)(void*)GetProcAddress(kernel, "HeapAlloc");
        fixture_heap_free = (FixtureHeapFree)(void*)GetProcAddress(kernel, "HeapFree");
    }
}
static void* FixtureCalloc(size_t size) {
    FixtureLookUp();
    return fixture_heap_alloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}
static void FixtureFree(void* memory) {
    FixtureLookUp();
    fixture_heap_free(GetProcessHeap(), 0, memory);
}
#define FIXTURE_CALLOC(count, size) FixtureCalloc((count) * (size))
#define FIXTURE_MALLOC(size) FixtureCalloc(size)
#define FIXTURE_FREE(memory) FixtureFree(memory)
#elif defined(HEAP_DELAYED)
#include <windows.h>
typedef struct {
    DWORD attributes, dll_name, module, iat, names, bound_iat, unload_iat, time_stamp;
} FixtureDelayDescriptor;
FARPROC WINAPI __delayLoadHelper2(const FixtureDelayDescriptor* descriptor, FARPROC* slot);
extern IMAGE_DOS_HEADER __ImageBase;
#define FIXTURE_RVA(p) ((DWORD)((const char*)(p) - (const char*)&__ImageBase))
typedef LPVOID(WINAPI* FixtureHeapAlloc)(HANDLE, DWORD, SIZE_T);
typedef BOOL(WINAPI* FixtureHeapFree)(HANDLE, DWORD, LPVOID);
static LPVOID WINAPI FixtureFirstAlloc(HANDLE heap, DWORD flags, SIZE_T size);
static BOOL WINAPI FixtureFirstFree(HANDLE heap, DWORD flags, LPVOID memory);
/* The delayed import slots, each first holding its resolver. */
static FARPROC fixture_delayed[3] = {(FARPROC)(void*)FixtureFirstAlloc, (FARPROC)(void*)FixtureFirstFree, NULL};
static DWORD fixture_delayed_names[3];
static const struct {
    WORD hint;
    char name[10];
} fixture_name_alloc = {0, "HeapAlloc"}, fixture_name_free = {0, "HeapFree"};
static HMODULE fixture_delayed_module;
static FixtureDelayDescriptor fixture_descriptor;
static FARPROC FixtureResolve(int slot) {
    fixture_descriptor.attributes = 1; /* addresses as RVAs */
    fixture_descriptor.dll_name = FIXTURE_RVA("KERNEL32.dll");
    fixture_descriptor.module = FIXTURE_RVA(&fixture_delayed_module);
    fixture_descriptor.iat = FIXTURE_RVA(fixture_delayed);
    fixture_descriptor.names = FIXTURE_RVA(fixture_delayed_names);
    fixture_delayed_names[0] = FIXTURE_RVA(&fixture_name_alloc);
    fixture_delayed_names[1] = FIXTURE_RVA(&fixture_name_free);
    return __delayLoadHelper2(&fixture_descriptor, &fixture_delayed[slot]);
}
static LPVOID WINAPI FixtureFirstAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    return ((FixtureHeapAlloc)(void*)FixtureResolve(0))(heap, flags, size);
}
static BOOL WINAPI FixtureFirstFree(HANDLE heap, DWORD flags, LPVOID memory) {
    return ((FixtureHeapFree)(void*)FixtureResolve(1))(heap, flags, memory);
}
#define FIXTURE_CALLOC(count, size) \
    ((FixtureHeapAlloc)(void*)fixture_delayed[0])(GetProcessHeap(), HEAP_ZERO_MEMORY, (count) * (size))
#define FIXTURE_MALLOC(size) FIXTURE_CALLOC(1, (size))
#define FIXTURE_FREE(memory) ((FixtureHeapFree)(void*)fixture_delayed[1])(GetProcessHeap(), 0, (memory))
#elif defined(HEAP_RESTORED)
#include <windows.h>
/* The import slots themselves, and what they held when the library started. */
extern void* fixture_alloc_slot __asm__("__imp__HeapAlloc@12");
extern void* fixture_free_slot __asm__("__imp__HeapFree@12");
static void* fixture_saved[2];
static void FixtureRestore(void) {
    if (fixture_saved[0] == NULL) {
        fixture_saved[0] = fixture_alloc_slot;
        fixture_saved[1] = fixture_free_slot;
        return;
    }
    DWORD protection;
    if (VirtualProtect(&fixture_alloc_slot, sizeof(void*), PAGE_READWRITE, &protection)) {
        fixture_alloc_slot = fixture_saved[0];
        VirtualProtect(&fixture_alloc_slot, sizeof(void*), protection, &protection);
    }
    if (VirtualProtect(&fixture_free_slot, sizeof(void*), PAGE_READWRITE, &protection)) {
        fixture_free_slot = fixture_saved[1];
        VirtualProtect(&fixture_free_slot, sizeof(void*), protection, &protection);
    }
}
/* The copy is taken as the C runtime starts the library, before DllMain. */
__attribute__((constructor)) static void FixtureSave(void) { FixtureRestore(); }
static void* FixtureCalloc(size_t size) {
    FixtureRestore();
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}
static void FixtureFree(void* memory) {
    FixtureRestore();
    HeapFree(GetProcessHeap(), 0, memory);
}
#define FIXTURE_CALLOC(count, size) FixtureCalloc((count) * (size))
#define FIXTURE_MALLOC(size) FixtureCalloc(size)
#define FIXTURE_FREE(memory) FixtureFree(memory)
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
