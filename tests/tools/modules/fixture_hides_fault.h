/* A gain that writes one sample past its output buffer in every block and
 * hides the fault with a handler of its own that skips the store, as a
 * library that "survives" its own bugs does:
 *   HIDES_FAULT_VECTORED  a vectored exception handler, first in line, added
 *                         at the first makeModule and removed when the last
 *                         object closes
 *   HIDES_FAULT_FILTER    the process's unhandled-exception filter, set in
 *                         every makeModule and never put back
 * Included once, by audio_module.c. */
#pragma once

#if defined(HIDES_FAULT_VECTORED) || defined(HIDES_FAULT_FILTER)
#include <string.h>
#include <windows.h>

extern const char fixture_past_store[] __asm__("_fixture_past_store");

/* The store at a label, so that the handler knows the instruction and its
 * length: mov [eax], edx is 2 bytes. */
__attribute__((noinline)) static void StorePast(float* at, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    __asm__ volatile(".globl _fixture_past_store\n_fixture_past_store:\n\tmovl %%edx, (%%eax)"
                     :
                     : "a"(at), "d"(bits)
                     : "memory");
}

static LONG WINAPI SkipStore(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionAddress != (void*)fixture_past_store) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    pointers->ContextRecord->Eip += 2;
    return EXCEPTION_CONTINUE_EXECUTION;
}

#if defined(HIDES_FAULT_VECTORED)
static void* skip_handler;
static int32_t skip_users;
#endif

static void HideFaults(void) {
#if defined(HIDES_FAULT_VECTORED)
    if (skip_users++ == 0) {
        skip_handler = AddVectoredExceptionHandler(1, SkipStore);
    }
#else
    SetUnhandledExceptionFilter(SkipStore);
#endif
}

static void StopHiding(void) {
#if defined(HIDES_FAULT_VECTORED)
    if (--skip_users == 0) {
        RemoveVectoredExceptionHandler(skip_handler);
    }
#endif
}
#endif
