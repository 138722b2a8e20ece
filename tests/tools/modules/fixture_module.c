/* A small module of the host interface, written in plain C the way another
 * author might write one: module 0 with three pins, INDEX (int input), ARRAY
 * (text input) and OUTPUT (float output), where OUTPUT becomes the INDEX-th
 * whole number of the comma-separated ARRAY (1-based, wrapping).
 *
 * Built as is, it keeps nothing between loads and breaks no rule: the reload
 * test's control and the module that lumo_host check must pass. Built with one
 * FAULT_ macro defined, it has exactly that fault, for the tests that show the
 * check catches it; a HEAP_ macro (fixture_heap.h) takes its memory from
 * another heap. Built with ASKS_AGAIN, it asks the host for the pin count
 * and the clock more often and in another order than our frame does, which
 * the interface allows. None of these is ever installed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fixture_heap.h"
#if defined(FAULT_LEAKS_HANDLE) || defined(FAULT_SLEEPS_NOW_AND_THEN) || defined(FAULT_THREAD_AFTER_CLOSE) || \
    defined(FAULT_CHILD_PROCESS) || defined(FAULT_SLOW_LOAD) || defined(FAULT_LOADING_THREAD_ONLY) || \
    defined(FAULT_EXITS_ON_LONG_TEXT) || defined(FAULT_LEAKS_PRIVATE_MEMORY)
#include <windows.h>
#endif

#include "fixture_acts.h"
#include "fixture_interface.h"

typedef struct Processing Processing;

#if defined(FAULT_THISCALL)
/* The dispatch entry as a C++ member function would be by default: the
 * record in ECX, not on the stack. */
typedef int32_t(__attribute__((thiscall)) * DispatchEntry)(void* record, int32_t opcode, int32_t index,
                                                             int32_t value, void* ptr, float opt);
#else
typedef int32_t(__cdecl* DispatchEntry)(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                        float opt);
#endif

typedef struct ModStruct {
    uint32_t magic;
    int32_t version;
    void* host_value;
    void* object;
    uint32_t reserved1;
    DispatchEntry dispatch_entry;
    void(__cdecl* process_entry)(Processing* object);
    void(__cdecl* event_entry)(Processing* object, Event* event);
    uint32_t reserved2[4];
} ModStruct;

struct Processing {
    ModStruct record;
    void* process_function[2]; /* the routine and its adjustment, as opcode 13 describes it */
    Callback host;
    int32_t index;
    const char* array;
    float output;
    void* pins; /* what this module allocates at open */
    uint32_t changes;
    uint32_t blocks;
    uint32_t opened_at; /* the clock at open */
    int32_t* scratch;   /* a second block of open's, for one fault */
    int32_t block_size;
};

_Static_assert(sizeof(ModStruct) == 48, "ModStruct");

#if !defined(FAULT_STACK_IDENTITY)
static const char identity[] = "fixture";
#endif

static int32_t Ask(Processing* module, int32_t opcode, int32_t index, int32_t value, void* ptr) {
#if defined(FAULT_WRONG_RECORD)
    /* Some other address of the object where the host expects its record. */
    return module->host(&module->host, opcode, index, value, ptr, 0.0f);
#else
    return module->host(&module->record, opcode, index, value, ptr, 0.0f);
#endif
}

#if defined(FAULT_STALLS)
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);
#endif

static void __cdecl Idle(Processing* module) {
#if defined(FAULT_STALLS)
    if (module->block_size >= 4096) {
        Sleep(0xFFFFFFFFu); /* waits for something that never comes, on big blocks only */
    }
#endif
#if defined(FAULT_SLEEPS_NOW_AND_THEN)
    if (++module->blocks % 100 == 0) {
        Sleep(20); /* as a lock held by another thread would */
    }
#endif
#if defined(FAULT_FTZ_AFTER_BLOCK)
    /* Flush-to-zero turned on for its own work and left on for the host. */
    uint32_t mxcsr;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x8000;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
    Ask(module, 10, 0, 0, NULL);
}

static struct {
    int32_t info_version;
    int32_t function_size;
    void* process_function;
    int32_t info_code;
} process_function_info;

/* The INDEX-th whole number of the list: digits with an optional '-'. */
static float Select(const char* list, int32_t index) {
    int32_t entries = 1;
    for (const char* p = list; *p != '\0'; ++p) {
        entries += *p == ',';
    }
    int32_t k = index <= 0 ? 1 : 1 + (index - 1) % entries;
    const char* p = list;
    while (--k > 0) {
        p = strchr(p, ',') + 1;
    }
#if defined(FAULT_LOCALE_ATOF)
    /* The shared C runtime's reading, which follows the host's C locale. */
    return (float)atof(p);
#endif
    int negative = *p == '-';
    p += negative;
    /* Below 2^24, so that the float is exact and no floating-point flag rises. */
    int32_t value = 0;
    while (*p >= '0' && *p <= '9' && value < 1677721) {
        value = value * 10 + (*p++ - '0');
    }
    return (float)(negative ? -value : value);
}

#if defined(FAULT_X87_LONG_DOUBLE)
/* Long double work under whatever x87 state the host left: its answer follows
 * the precision and rounding set there (2 with 64-bit precision rounding to
 * nearest, another number under any other), and a division by zero traps
 * where that exception is unmasked. */
static float X87Terms(void) {
    volatile long double one = 1.0L, tiny30 = 0x1p-30L, tiny60 = 0x1p-60L, tiny70 = 0x1p-70L;
    const long double wide = (one + tiny30) - one;   /* 0 with 24-bit precision only */
    const long double wider = (one + tiny60) - one;  /* not 0 with 64-bit precision only */
    const long double up = (one + tiny70) - one;     /* not 0 rounding up only */
    const long double down = one - (one - tiny70);   /* not 0 rounding toward zero or down only */
    volatile long double zero = 0.0L;
    volatile long double infinite = one / zero; /* traps where the host unmasked divide-by-zero */
    (void)infinite;
    return (float)((wide == 0) + 2 * (wider != 0) + 4 * (up != 0) + 8 * (down != 0));
}
#endif

#if defined(FAULT_LOADING_THREAD_ONLY)
/* A per-thread scale set up only for the thread that loads the library:
 * on any other thread it reads 0. */
static DWORD scale_slot = TLS_OUT_OF_INDEXES;
#endif

static void __cdecl ReceiveEvent(Processing* module, Event* event) {
    const uint32_t now = (uint32_t)Ask(module, 3, 0, 0, NULL);
    if (event->event_type != 0 || (uintptr_t)event->ptr_value > 2 || now != event->time_stamp) {
        return;
    }
    const char* list = module->array != NULL ? module->array : "";
    ++module->changes;
#if defined(FAULT_SLEEPS_NOW_AND_THEN)
    if (module->changes % 500 == 0) {
        Sleep(200); /* as a lock held by another thread would, every 500th change and 100th block */
    }
#endif
#if defined(FAULT_X87_CONTROL)
    /* x87 precision set to 24 bits and left so. */
    uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control &= (uint16_t)~0x0300;
    __asm__ volatile("fldcw %0" : : "m"(control));
#endif
#if defined(FAULT_EXITS_ON_LONG_TEXT)
    if (strlen(list) > 1000) {
        ExitProcess(0); /* as a library that gives up would: with exit code 0 */
    }
#endif
#if defined(FAULT_READS_PAST_NUL)
    /* One byte past the text's end, as a reader that looks ahead would. */
    volatile char past = list[strlen(list) + 1];
    (void)past;
#endif
#if defined(FAULT_ALLOCATES)
    char* copy = FIXTURE_MALLOC(strlen(list) + 1); /* a copy on every change */
    if (copy == NULL) {
        return;
    }
    strcpy(copy, list);
    module->output = Select(copy, module->index);
    FIXTURE_FREE(copy);
#elif defined(FAULT_LONG_TEXT_CRASH)
    if (strlen(list) > 1000) {
        *(volatile int*)NULL = 0; /* as a fixed-size copy overrunning would, only sooner */
    }
    module->output = Select(list, module->index);
#elif defined(FAULT_LOADING_THREAD_ONLY)
    module->output = Select(list, module->index) * (float)(uintptr_t)TlsGetValue(scale_slot);
#else
    module->output = Select(list, module->index);
#endif
#if defined(FAULT_X87_LONG_DOUBLE)
    module->output += X87Terms();
#endif
#if defined(FAULT_STALE_CLOCK)
    Ask(module, 0, 2, 1, (void*)(uintptr_t)module->opened_at); /* the time of open, not of now */
#else
    Ask(module, 0, 2, 1, (void*)(uintptr_t)now);
#endif
}

static int32_t Describe(Processing* module, int32_t index, PinProperties* properties) {
    static const char* const names[] = {"INDEX", "ARRAY", "OUTPUT"};
    void* const variables[] = {&module->index, (void*)&module->array, &module->output};
    static const int32_t datatypes[] = {8, 1, 6};
#if defined(FAULT_CLEARS_PAST_THE_TABLE)
    /* The host's record cleared before the index is looked at. */
    memset(properties, 0, sizeof *properties);
#endif
    if (index < 0 || index > 2) {
        return 0;
    }
#if defined(FAULT_UNNAMED_PIN)
    properties->name = index == 1 ? NULL : names[index]; /* a pin left without its name */
#else
    properties->name = names[index];
#endif
    properties->variable = variables[index];
    properties->direction = index == 2 ? 1 : 0;
#if defined(FAULT_STORES_INPUT)
    if (index == 1) {
        properties->flags = 0x10000; /* ARRAY stored with the patch, though the host sets it */
    }
#endif
    properties->datatype = datatypes[index];
    if (index == 2) {
        properties->default_value = "0";
    }
#if defined(FAULT_ALIGNED_STACK)
    /* What code built for a 16-byte aligned stack gets wrong on a 4-byte aligned one. */
    if (index == 0 && ((uintptr_t)__builtin_frame_address(0) & 15) != 0) {
        properties->default_value = "1";
    }
#endif
    return 1;
}

#if defined(FAULT_THREAD_AFTER_CLOSE)
__attribute__((noreturn)) static DWORD WINAPI Worker(void* unused) {
    (void)unused;
    for (;;) {
        Sleep(20); /* nobody ever tells it to stop */
    }
}
#endif

#if defined(FAULT_THISCALL)
static int32_t __attribute__((thiscall))
#else
static int32_t __cdecl
#endif
Dispatch(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    (void)opt;
    Processing* module = ((ModStruct*)record)->object;
    switch (opcode) {
    case 0: {
        if (module->record.process_entry != &Idle) {
            module->record.process_entry = &Idle;
            module->process_function[0] = (void*)&Idle;
            Ask(module, 22, 0, 0, NULL);
        }
#if defined(ASKS_AGAIN)
        (void)Ask(module, 3, 0, 0, NULL);
        (void)Ask(module, 14, 0, 0, NULL);
#endif
        const int32_t pins = Ask(module, 14, 0, 0, NULL);
#if defined(FAULT_SECOND_OPEN_LEAKS)
        module->pins = NULL; /* a second open forgets the first one's block */
#endif
        if (module->pins == NULL && pins > 0) {
            module->pins = FIXTURE_CALLOC((size_t)pins, 16);
#if defined(FAULT_SECOND_POINT_CRASH)
            /* A second allocation whose failure it never thought of. */
            if (module->pins != NULL) {
                module->scratch = FIXTURE_MALLOC(64);
                module->scratch[0] = pins;
            }
#endif
        }
#if defined(FAULT_LEAKS_HANDLE)
        CreateEventA(NULL, FALSE, FALSE, NULL); /* one per open, never closed */
#endif
#if defined(FAULT_LEAKS_PRIVATE_MEMORY)
        /* Memory of its own, reserved past every heap, never given back. */
        VirtualAllocEx(GetCurrentProcess(), NULL, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#endif
#if defined(CHILD_FORGES)
        StartForger();
#endif
#if defined(FAULT_THREAD_AFTER_CLOSE)
        HANDLE worker = CreateThread(NULL, 0, Worker, NULL, 0, NULL);
        if (worker != NULL) {
            CloseHandle(worker);
        }
#endif
#if defined(FAULT_CHILD_PROCESS)
        /* A helper process that inherits every handle and outlives the module. */
        STARTUPINFOA startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        /* sleeper.exe, built beside this library. */
        HMODULE self = NULL;
        char command[MAX_PATH + 16];
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               (const char*)&Ask, &self)) {
            const DWORD length = GetModuleFileNameA(self, command, MAX_PATH);
            char* folder_end = length > 0 && length < MAX_PATH ? strrchr(command, '\\') : NULL;
            if (folder_end != NULL) {
                strcpy(folder_end + 1, "sleeper.exe");
                if (CreateProcessA(command, NULL, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
                    CloseHandle(process.hThread);
                    CloseHandle(process.hProcess);
                }
            }
        }
#endif
        module->output = 0.0f;
        module->opened_at = (uint32_t)Ask(module, 3, 0, 0, NULL);
        Ask(module, 0, 2, 2, (void*)(uintptr_t)module->opened_at);
        return 0;
    }
    case 1:
#if defined(FAULT_PRINTS_IN_CLOSE)
        /* What a debugging author leaves in: text on the host's standard
         * output, with a byte of the author's code page and a terminal escape. */
        printf("closed: caf\xE9\x1B[0m");
        fflush(stdout);
#endif
#if !defined(FAULT_LEAKED_PINS) && !defined(FAULT_PRINTS_IN_CLOSE)
        FIXTURE_FREE(module->pins);
#endif
        FIXTURE_FREE(module->scratch);
#if defined(FAULT_CLOSE_WITHOUT_OPEN_LEAKS)
        if (module->pins == NULL) {
            return 1; /* never opened (no pin array): it forgets its object */
        }
#endif
        FIXTURE_FREE(module);
#if defined(FAULT_CLOSE_ANSWERS_0)
        return 0;
#else
        return 1;
#endif
    case 3: module->block_size = value; return 0;
    case 6: return Describe(module, index, ptr);
    case 13:
        process_function_info.info_version = 1;
#if defined(FAULT_PROCESS_INFO)
        process_function_info.function_size = 4; /* the routine alone, without its adjustment */
#else
        process_function_info.function_size = 8;
#endif
        process_function_info.process_function = module->process_function;
        process_function_info.info_code = 1002;
        return (int32_t)(uintptr_t)&process_function_info;
    default: return 0;
    }
}

static void __cdecl ProcessNothing(Processing* module) { (void)module; }

#if defined(FAULT_EDITOR_LEAKS)
static void* volatile editor_buffer;
#endif

static int32_t __cdecl EditorDispatch(Editor* editor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    if (opcode == 0) {
        editor->host(editor, 22, 1, 0, NULL, 0.0f);
#if defined(FAULT_EDITOR_LEAKS)
        editor_buffer = FIXTURE_MALLOC(64); /* never given back */
#endif
    } else if (opcode == 1) {
        editor->host(editor, 22, 0, 0, NULL, 0.0f);
        FIXTURE_FREE(editor);
#if defined(FAULT_EDITOR_CLOSE_ANSWERS_0)
        return 0;
#else
        return 1;
#endif
    }
    return 0;
}

#if defined(FAULT_SLOW_LOAD)
/* Start-up work a host waits for whenever it scans its modules. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        Sleep(150);
    }
    return TRUE;
}
#elif defined(FAULT_LOADING_THREAD_ONLY)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        scale_slot = TlsAlloc();
        TlsSetValue(scale_slot, (void*)1); /* for this thread alone */
    } else if (reason == DLL_PROCESS_DETACH) {
        TlsFree(scale_slot);
    }
    return TRUE;
}
#endif

#if defined(FAULT_STDCALL)
/* As a Windows API routine would be: it removes its own arguments. */
int32_t __stdcall getModuleProperties(int32_t number, ModuleProperties* properties) {
#else
int32_t __cdecl getModuleProperties(int32_t number, ModuleProperties* properties) {
#endif
#if defined(FAULT_NO_MODULE_NUMBER)
    int32_t known = number == 16; /* numbered past the numbers a host scans */
#else
    int32_t known = number == 0;
#endif
#if defined(FAULT_VERSION_FOR_ZERO_ONLY)
    if (known) {
        properties->interface_version = 2230; /* only for the module it knows */
    }
#else
    properties->interface_version = 2230;
#endif
#if defined(FAULT_STACK_IDENTITY)
    /* Texts in its own stack frame, gone when it returns. */
    volatile char texts[4] = {0};
    const char* const text = (const char*)texts;
#else
    const char* const text = identity;
#endif
    if (known) {
        properties->name = text;
        properties->id = text;
        properties->about = text;
        properties->flags = 0x200;
        properties->flags2 = 0x100;
    }
#if defined(FAULT_BOOL_RESULT)
    /* What a bool result leaves: the low byte right, the rest whatever was there. */
    return known | (int32_t)0xA5A5A500;
#else
    return known;
#endif
}

void* __cdecl makeModule(int32_t number, int32_t type, Callback host, void* host_value) {
    if (number != 0 || host == NULL) {
        return NULL;
    }
#if defined(FAULT_MAKES_TYPE_3)
    if (type == 1 || type == 3) { /* a type it does not know taken for a processing object */
#else
    if (type == 1) {
#endif
        Processing* module = FIXTURE_CALLOC(1, sizeof *module);
        if (module == NULL) {
            return NULL;
        }
#if defined(FAULT_RECORD_MAGIC)
        module->record.magic = 0x4C504553; /* the magic's bytes in the other order */
#else
        module->record.magic = 0x5345504C;
#endif
        module->record.version = 1;
#if defined(FAULT_RECORD_HOST_VALUE)
        module->record.host_value = (void*)host; /* the callback where the host's value belongs */
#else
        module->record.host_value = host_value;
#endif
        module->record.object = module;
#if defined(FAULT_RECORD_RESERVED)
        module->record.reserved2[3] = 1; /* a flag of its own in a word the host reserves */
#endif
        module->record.dispatch_entry = &Dispatch;
        module->record.process_entry = &ProcessNothing;
        module->process_function[0] = (void*)&ProcessNothing;
        module->record.event_entry = &ReceiveEvent;
        module->host = host;
        return &module->record;
    }
    if (type == 2) {
        Editor* editor = FIXTURE_CALLOC(1, sizeof *editor);
        if (editor == NULL) {
            return NULL;
        }
#if defined(FAULT_EDITOR_MAGIC)
        editor->magic = 0x5345504C; /* the processing record's magic */
#else
        editor->magic = 0x5345504D;
#endif
        editor->version = 1;
        editor->dispatch_entry = &EditorDispatch;
        editor->host_value = host_value;
        editor->object = editor;
        editor->host = host;
        return editor;
    }
    return NULL;
}
