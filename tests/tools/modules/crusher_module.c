/* A bit crusher in plain C, written as another author might, shaped neither
 * like our sequencer nor like the gain: an audio input "IN", an audio output
 * "OUT", an int input "BITS" (the depth each sample is cut to, 1 to 24) and
 * a text input "MODE" whose first letter picks the rounding ('f' floor,
 * anything else to nearest). Each object keeps, on the heap, one flag per
 * sample of a block (whether crushing changed it), allocated at open for the
 * host's block size and freed at close; it copies the MODE text's letter at
 * each change and allocates nothing after open. Its arithmetic runs under the
 * default MXCSR, the host's given back, and rounds by integer conversion, so
 * that no host floating-point state changes a result.
 *
 * One FAULT_ macro gives exactly that fault, each a misuse of memory that a
 * careful host shows where it happens:
 * - FAULT_HEAP_OVERRUN: each block ends its flags with a terminator, one byte
 *   past the block of flags;
 * - FAULT_DOUBLE_FREE: close frees the flags twice (once in a reset helper);
 * - FAULT_USE_AFTER_FREE: close frees the flags, then clears the first one;
 * - FAULT_KEEPS_TEXT: keeps the host's MODE text from its first change and
 *   reads its letter in every block, after the host has replaced it;
 * - FAULT_CLOSED_BUFFER: keeps every object's output buffer in a
 *   library-wide list for a shared peak meter, read in every block, and does
 *   not take an object's buffer out of it at close.
 * None of these is ever installed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <xmmintrin.h>

#include "fixture_interface.h"

typedef struct Object Object;

typedef struct ModStruct {
    uint32_t magic;
    int32_t version;
    void* host_value;
    void* object;
    uint32_t reserved1;
    int32_t(__cdecl* dispatch_entry)(struct ModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float opt);
    void(__cdecl* process_entry)(Object* object);
    void(__cdecl* event_entry)(Object* object, Event* event);
    uint32_t reserved2[4];
} ModStruct;

_Static_assert(sizeof(ModStruct) == 48, "ModStruct");

enum { DR_IN = 0, DR_OUT = 1, DT_TEXT = 1, DT_FSAMPLE = 5, DT_INT = 8 };
enum { HOST_GET_SAMPLE_CLOCK = 3, HOST_GET_PIN_BUFFER = 7, HOST_PROCESS_CHANGED = 22 };
enum { PIN_IN, PIN_OUT, PIN_BITS, PIN_MODE, PINS };

struct Object {
    ModStruct record;
    void* process_function[2];
    Callback host;
    int32_t block_size;
    float* in;
    float* out;
    int32_t bits;       /* BITS' variable */
    const char* mode;   /* MODE's variable: the host's text */
    char letter;        /* its first letter, copied at each change */
    float step;         /* 2^-(bits-1) */
    unsigned char* changed; /* a flag per sample of a block */
    float peak;
#if defined(FAULT_KEEPS_TEXT)
    const char* kept;
#endif
};

#if defined(FAULT_CLOSED_BUFFER)
/* Every object's output, for a peak meter shared by the library's objects. */
static float* meters[64];
static int meter_count;
#endif

static const char identity[] = "fixture crusher";

static int32_t Ask(Object* object, int32_t opcode, int32_t index) {
    return object->host(&object->record, opcode, index, 0, NULL, 0.0f);
}

static void SetBits(Object* object) {
    const int32_t bits = object->bits < 1 ? 1 : object->bits > 24 ? 24 : object->bits;
    object->step = 1.0f;
    for (int32_t b = 1; b < bits; ++b) {
        object->step *= 0.5f; /* exact in every rounding mode */
    }
}

static void __cdecl Process(Object* object) {
    if (object->in == NULL || object->out == NULL || object->changed == NULL) {
        return;
    }
#if defined(FAULT_KEEPS_TEXT)
    const char letter = object->kept != NULL ? object->kept[0] : object->letter;
#else
    const char letter = object->letter;
#endif
    const unsigned host = _mm_getcsr();
    _mm_setcsr(0x1F80);
    for (int32_t i = 0; i < object->block_size; ++i) {
        const float in = object->in[i];
        const float steps = in / object->step;
        int32_t n = (int32_t)(letter == 'f' ? steps : steps + (steps >= 0.0f ? 0.5f : -0.5f));
        if (letter == 'f' && (float)n > steps) {
            --n;
        }
        object->out[i] = (float)n * object->step;
        object->changed[i] = object->out[i] != in;
    }
#if defined(FAULT_HEAP_OVERRUN)
    object->changed[object->block_size] = 0; /* a terminator nobody allocated */
#endif
#if defined(FAULT_CLOSED_BUFFER)
    object->peak = 0.0f;
    for (int i = 0; i < meter_count; ++i) {
        const float level = meters[i][0] < 0.0f ? -meters[i][0] : meters[i][0];
        object->peak = level > object->peak ? level : object->peak;
    }
#endif
    _mm_setcsr(host);
}

static void __cdecl ProcessNothing(Object* object) { (void)object; }

static void __cdecl ReceiveEvent(Object* object, Event* event) {
    (void)Ask(object, HOST_GET_SAMPLE_CLOCK, 0);
    const int32_t pin = (int32_t)(intptr_t)event->ptr_value;
    if (pin == PIN_BITS) {
        SetBits(object);
    } else if (pin == PIN_MODE) {
        object->letter = object->mode != NULL ? object->mode[0] : 0;
#if defined(FAULT_KEEPS_TEXT)
        if (object->kept == NULL) {
            object->kept = object->mode; /* the mode is set once, surely */
        }
#endif
    }
}

static int32_t Describe(Object* object, int32_t index, PinProperties* properties) {
    static const char* const names[] = {"IN", "OUT", "BITS", "MODE"};
    if (index < 0 || index >= PINS) {
        return 0;
    }
    properties->name = names[index];
    properties->direction = index == PIN_OUT ? DR_OUT : DR_IN;
    properties->datatype = index == PIN_BITS ? DT_INT : index == PIN_MODE ? DT_TEXT : DT_FSAMPLE;
    if (index == PIN_BITS) {
        properties->variable = &object->bits;
        properties->default_value = "8";
    } else if (index == PIN_MODE) {
        properties->variable = &object->mode;
        properties->default_value = "nearest";
    }
    return 1;
}

static void Open(Object* object) {
    object->record.process_entry = &Process;
    object->process_function[0] = (void*)&Process;
    Ask(object, HOST_PROCESS_CHANGED, 0);
    object->in = (float*)(uintptr_t)(uint32_t)Ask(object, HOST_GET_PIN_BUFFER, PIN_IN);
    object->out = (float*)(uintptr_t)(uint32_t)Ask(object, HOST_GET_PIN_BUFFER, PIN_OUT);
    if (object->changed == NULL) {
        object->changed = malloc((size_t)object->block_size);
    }
#if defined(FAULT_CLOSED_BUFFER)
    if (object->out != NULL && meter_count < 64) {
        meters[meter_count++] = object->out;
    }
#endif
}

static void Reset(Object* object) {
#if defined(FAULT_DOUBLE_FREE)
    free(object->changed); /* and close frees it again */
#elif defined(FAULT_USE_AFTER_FREE)
    if (object->changed != NULL) {
        object->changed[0] = 0; /* close freed it already */
    }
#endif
    object->letter = 0;
}

static int32_t Close(Object* object) {
#if defined(FAULT_USE_AFTER_FREE)
    free(object->changed);
    Reset(object);
#else
    Reset(object);
    free(object->changed);
#endif
    free(object);
    return 1;
}

static int32_t __cdecl Dispatch(ModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Object* object = record->object;
    static struct {
        int32_t info_version;
        int32_t function_size;
        void* process_function;
        int32_t info_code;
    } process_function_info;
    (void)opt;
    switch (opcode) {
    case 0: Open(object); return 0;
    case 1: return Close(object);
    case 3: object->block_size = value > 0 ? value : 1; return 0;
    case 6: return Describe(object, index, ptr);
    case 13:
        process_function_info.info_version = 1;
        process_function_info.function_size = 8;
        process_function_info.process_function = object->process_function;
        process_function_info.info_code = 1002;
        return (int32_t)(uintptr_t)&process_function_info;
    default: return 0;
    }
}

static int32_t __cdecl EditorDispatch(Editor* editor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    if (opcode == 1) {
        free(editor);
        return 1;
    }
    return 0;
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
    if (number != 0 || host == NULL) {
        return NULL;
    }
    if (type == 1) {
        Object* object = calloc(1, sizeof *object);
        if (object == NULL) {
            return NULL;
        }
        object->record.magic = 0x5345504C;
        object->record.version = 1;
        object->record.host_value = host_value;
        object->record.object = object;
        object->record.dispatch_entry = &Dispatch;
        object->record.process_entry = &ProcessNothing;
        object->record.event_entry = &ReceiveEvent;
        object->process_function[0] = (void*)&ProcessNothing;
        object->host = host;
        object->block_size = 64;
        object->bits = 8;
        SetBits(object);
        return &object->record;
    }
    if (type == 2) {
        Editor* editor = calloc(1, sizeof *editor);
        if (editor == NULL) {
            return NULL;
        }
        editor->magic = 0x5345504D;
        editor->version = 1;
        editor->dispatch_entry = &EditorDispatch;
        editor->host_value = host_value;
        editor->object = editor;
        editor->host = host;
        return editor;
    }
    return NULL;
}
