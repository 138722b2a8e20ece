/* A tone filter in plain C, as a DSP author writes one without any
 * floating-point scope: a one-pole low-pass over an audio input "IN" into an
 * audio output "OUT", its cutoff from a float input "CUTOFF" (in Hz). The
 * coefficient, 1 - exp(-2 pi cutoff / rate), is computed with the runtime's
 * expf on every cutoff change and sample rate; each block runs the filter on
 * the block size the host set. Ordinary float arithmetic under whatever state
 * the host left: its results follow the host's rounding, precision and
 * flush-to-zero, and it leaves the flags its arithmetic raised, which the
 * host asked for by setting that state. No editor object.
 *
 * Built correct, and with one FAULT_ macro each with exactly that fault:
 * - FAULT_X87_PRECISION_IN_OPEN: open sets the x87 precision to 24 bits and
 *   leaves it so for the host;
 * - FAULT_ALLOCATES_PER_BLOCK: every block works in a scratch buffer taken
 *   with malloc and given back with free;
 * - FAULT_BUSY_CHANGE: every input change waits 3 ms, busy (well clear of
 *   the 10 ms of a single slow change, even on a loaded machine);
 * - FAULT_SLOW_BLOCKS: every block takes three quarters of its own time
 *   (block size / sample rate), busy;
 * - FAULT_ABORT_ON_NEGATIVE: a negative cutoff aborts the process, as a
 *   failed assertion does;
 * - FAULT_JUMP_TO_ZERO: an object's block 10 calls through a null pointer;
 * - FAULT_NULL_TO_RUNTIME: an object's block 10 hands the C runtime's strlen
 *   a null pointer.
 * None of these is ever installed. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "fixture_interface.h"

typedef struct Tone Tone;

typedef struct ToneRecord {
    uint32_t magic;
    int32_t version;
    void* host_value;
    Tone* object;
    uint32_t reserved1;
    int32_t(__cdecl* dispatch_entry)(struct ToneRecord* record, int32_t opcode, int32_t index, int32_t value,
                                     void* ptr, float opt);
    void(__cdecl* process_entry)(Tone* tone);
    void(__cdecl* event_entry)(Tone* tone, Event* event);
    uint32_t reserved2[4];
} ToneRecord;

_Static_assert(sizeof(ToneRecord) == 48, "ToneRecord");

struct Tone {
    ToneRecord record;
    void* process_function[2];
    Callback host;
    float* in;
    float* out;
    int32_t block_size;
    float rate;
    float cutoff; /* the CUTOFF pin's variable */
    float coefficient;
    float state;
    int32_t blocks;
};

static const char identity[] = "fixture tone filter";

#if defined(FAULT_BUSY_CHANGE) || defined(FAULT_SLOW_BLOCKS)
/* Waits `seconds`, busy, as a module that polls would. */
static void Busy(double seconds) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG ticks = (LONGLONG)(seconds * (double)frequency.QuadPart);
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
}
#endif

static void Coefficient(Tone* tone) {
    const float rate = tone->rate > 0.0f ? tone->rate : 44100.0f;
    tone->coefficient = 1.0f - expf(-6.2831853f * tone->cutoff / rate);
}

static void __cdecl Process(Tone* tone) {
    const float* in = tone->in;
    float* out = tone->out;
    if (in == NULL || out == NULL) {
        return;
    }
#if defined(FAULT_SLOW_BLOCKS)
    Busy(0.75 * (double)tone->block_size / (double)(tone->rate > 0.0f ? tone->rate : 44100.0f));
#endif
#if defined(FAULT_ALLOCATES_PER_BLOCK)
    float* work = malloc((size_t)tone->block_size * sizeof *work);
    if (work == NULL) {
        return;
    }
    memcpy(work, in, (size_t)tone->block_size * sizeof *work);
    in = work;
#endif
#if defined(FAULT_JUMP_TO_ZERO)
    if (tone->blocks == 10) {
        void (*volatile nowhere)(void) = NULL;
        nowhere();
    }
#elif defined(FAULT_NULL_TO_RUNTIME)
    if (tone->blocks == 10) {
        size_t (*volatile length)(const char*) = strlen;
        const char* volatile none = NULL;
        tone->state += (float)length(none);
    }
#endif
    ++tone->blocks;
    float y = tone->state;
    for (int32_t i = 0; i < tone->block_size; ++i) {
        y += tone->coefficient * (in[i] - y);
        out[i] = y;
    }
    tone->state = y;
#if defined(FAULT_ALLOCATES_PER_BLOCK)
    free(work);
#endif
}

static void __cdecl Nothing(Tone* tone) { (void)tone; }

static void __cdecl Receive(Tone* tone, Event* event) {
    (void)event;
#if defined(FAULT_BUSY_CHANGE)
    Busy(0.003);
#elif defined(FAULT_ABORT_ON_NEGATIVE)
    if (tone->cutoff < 0.0f) {
        abort();
    }
#endif
    Coefficient(tone);
}

static int32_t Describe(Tone* tone, int32_t index, PinProperties* properties) {
    static const char* const names[] = {"IN", "OUT", "CUTOFF"};
    if (index < 0 || index > 2) {
        return 0;
    }
    properties->name = names[index];
    properties->direction = index == 1 ? 1 : 0;
    properties->datatype = index == 2 ? 6 : 5; /* float, audio */
    if (index == 2) {
        properties->variable = &tone->cutoff;
        properties->default_value = "1000";
    }
    return 1;
}

static void Open(Tone* tone) {
#if defined(FAULT_X87_PRECISION_IN_OPEN)
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control &= (unsigned short)~0x300u; /* 24 bits */
    __asm__ volatile("fldcw %0" : : "m"(control));
#endif
    if (tone->record.process_entry != &Process) {
        tone->record.process_entry = &Process;
        tone->process_function[0] = (void*)&Process;
        tone->host(&tone->record, 22, 0, 0, NULL, 0.0f); /* PROCESS_CHANGED */
    }
    tone->in = (float*)(uintptr_t)(uint32_t)tone->host(&tone->record, 7, 0, 0, NULL, 0.0f);
    tone->out = (float*)(uintptr_t)(uint32_t)tone->host(&tone->record, 7, 1, 0, NULL, 0.0f);
    Coefficient(tone);
}

static int32_t __cdecl Dispatch(ToneRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    Tone* tone = record->object;
    static struct {
        int32_t info_version;
        int32_t function_size;
        void* process_function;
        int32_t info_code;
    } info;
    switch (opcode) {
    case 0: Open(tone); return 0;
    case 1: free(tone); return 1;
    case 2: tone->rate = opt; Coefficient(tone); return 0;
    case 3: tone->block_size = value; return 0;
    case 6: return Describe(tone, index, ptr);
    case 13:
        info.info_version = 1;
        info.function_size = 8;
        info.process_function = tone->process_function;
        info.info_code = 1002;
        return (int32_t)(uintptr_t)&info;
    default: return 0;
    }
}

int32_t __cdecl getModuleProperties(int32_t number, ModuleProperties* properties) {
    properties->interface_version = 2230;
    if (number != 0) {
        return 0;
    }
    properties->name = identity;
    properties->id = identity;
    properties->about = identity;
    properties->flags = 0;
    properties->flags2 = 0;
    return 1;
}

void* __cdecl makeModule(int32_t number, int32_t type, Callback host, void* host_value) {
    if (number != 0 || type != 1 || host == NULL) {
        return NULL;
    }
    Tone* tone = calloc(1, sizeof *tone);
    if (tone == NULL) {
        return NULL;
    }
    tone->record.magic = 0x5345504C;
    tone->record.version = 1;
    tone->record.host_value = host_value;
    tone->record.object = tone;
    tone->record.dispatch_entry = &Dispatch;
    tone->record.process_entry = &Nothing;
    tone->record.event_entry = &Receive;
    tone->process_function[0] = (void*)&Nothing;
    tone->host = host;
    tone->block_size = 64;
    tone->rate = 44100.0f;
    tone->cutoff = 1000.0f;
    return &tone->record;
}
