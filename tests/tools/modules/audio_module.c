/* Small modules of the host interface in plain C that stream audio, written
 * the way other authors might, none shaped like our sequencer:
 *
 * - a gain: an audio input "IN", an audio output "OUT" and a float input
 *   "GAIN"; every block OUT = IN * GAIN, for the block size the host set;
 * - a mixer: an audio output "OUT" and an audio input "IN" whose entry
 *   repeats up to the host's pin count; every block OUT = the sum of all
 *   inputs.
 *
 * Both keep their audio pins' buffers from GET_PIN_BUFFER, asked at open, and
 * do their arithmetic under the default MXCSR, given back as the host had it.
 *
 * One macro picks the library: MODULE_GAIN, MODULE_MIXER, TWO_MODULES (the
 * gain as module 0, the mixer as module 1). NO_EDITOR: makeModule(n, 2)
 * answers null, which the interface allows. PLAIN_FLOAT: the arithmetic runs
 * under whatever floating-point state the host left (a robustness matter).
 * One FAULT_ macro gives exactly that fault:
 * - FAULT_PAST_BUFFER: with blocks of 4096 samples or more, the gain writes
 *   64 samples past the end of its output buffer;
 * - FAULT_FIXED_BLOCK: the gain ignores the block size and always works on
 *   1024 samples;
 * - FAULT_TABLE_PINS: the mixer asks buffers only for the pins its table
 *   describes, not for all the host holds, and then mixes them all;
 * - FAULT_SAMPLE_RATE: the gain knows coefficients for 44100, 48000 and
 *   96000 Hz only, and reads through a null table at any other rate;
 * - FAULT_WRITES_INPUT: the gain works in place in its input buffer, then
 *   copies to the output;
 * - FAULT_CRASH_IN_BLOCK: the gain writes through a null pointer in its
 *   100th block (a crash in the middle of a file, for the player);
 * - FAULT_FIRST_BLOCK_SIZE: the gain keeps the first block size the library
 *   is told, for every later object, whatever the host says to that object.
 * HIDES_FAULT_VECTORED and HIDES_FAULT_FILTER (fixture_hides_fault.h): the gain
 * writes a sample past its output buffer and a handler of its own skips it.
 * None of these is ever installed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <xmmintrin.h>

#include "fixture_hides_fault.h"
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

enum { DR_IN = 0, DR_OUT = 1, DT_FSAMPLE = 5, DT_FLOAT = 6, IO_REPEAT_LAST = 0x8 };
enum { HOST_GET_SAMPLE_CLOCK = 3, HOST_GET_PIN_BUFFER = 7, HOST_GET_PIN_COUNT = 14, HOST_PROCESS_CHANGED = 22 };
enum { KIND_GAIN, KIND_MIXER };
#define MAX_PINS 64

struct Object {
    ModStruct record;
    void* process_function[2]; /* the routine and its adjustment, as opcode 13 describes it */
    Callback host;
    int kind;
    int32_t block_size;
    float sample_rate;
    int32_t pins;              /* as the host holds them */
    float* buffers[MAX_PINS];  /* the audio pins' buffers, by pin number */
    float gain;                /* the GAIN pin's variable */
    const float* coefficients; /* FAULT_SAMPLE_RATE: by sample rate */
    int32_t blocks;            /* FAULT_CRASH_IN_BLOCK: blocks run */
};

_Static_assert(sizeof(ModStruct) == 48, "ModStruct");

#if defined(TWO_MODULES)
static const int kinds[] = {KIND_GAIN, KIND_MIXER};
#elif defined(MODULE_MIXER)
static const int kinds[] = {KIND_MIXER};
#else
static const int kinds[] = {KIND_GAIN};
#endif
static const int32_t module_count = (int32_t)(sizeof kinds / sizeof kinds[0]);
static const char gain_identity[] = "fixture gain";
static const char mixer_identity[] = "fixture mixer";

static int32_t Ask(Object* object, int32_t opcode, int32_t index) {
    return object->host(&object->record, opcode, index, 0, NULL, 0.0f);
}

/* Floating-point work under the default MXCSR, and the host's given back. */
static unsigned BeginFloat(void) {
#if defined(PLAIN_FLOAT)
    return 0;
#else
    const unsigned host = _mm_getcsr();
    _mm_setcsr(0x1F80);
    return host;
#endif
}

static void EndFloat(unsigned host) {
#if defined(PLAIN_FLOAT)
    (void)host;
#else
    _mm_setcsr(host);
#endif
}

static void __cdecl ProcessGain(Object* object) {
#if defined(FAULT_FIXED_BLOCK)
    const int32_t samples = 1024;
#elif defined(FAULT_PAST_BUFFER)
    const int32_t samples = object->block_size >= 4096 ? object->block_size + 64 : object->block_size;
#else
    const int32_t samples = object->block_size;
#endif
    const float* in = object->buffers[0];
    float* out = object->buffers[1];
    if (in == NULL || out == NULL) {
        return;
    }
#if defined(FAULT_CRASH_IN_BLOCK)
    if (++object->blocks == 100) {
        float* volatile nowhere = NULL;
        out = nowhere;
    }
#endif
    const unsigned host = BeginFloat();
#if defined(FAULT_SAMPLE_RATE)
    const float gain = object->gain * object->coefficients[0];
#else
    const float gain = object->gain;
#endif
    for (int32_t i = 0; i < samples; ++i) {
#if defined(FAULT_PAST_BUFFER)
        /* A tail past the block: reads nothing past the input, writes past the output. */
        out[i] = (i < object->block_size ? in[i] : 0.0f) * gain;
#elif defined(FAULT_WRITES_INPUT)
        ((float*)in)[i] *= gain;
        out[i] = in[i];
#else
        out[i] = in[i] * gain;
#endif
    }
#if defined(HIDES_FAULT_VECTORED) || defined(HIDES_FAULT_FILTER)
    StorePast(out + object->block_size, 0.0f);
#endif
    EndFloat(host);
}

static void __cdecl ProcessMixer(Object* object) {
    float* out = object->buffers[0];
    if (out == NULL) {
        return;
    }
    const unsigned host = BeginFloat();
    for (int32_t i = 0; i < object->block_size; ++i) {
        float sum = 0.0f;
        for (int32_t pin = 1; pin < object->pins; ++pin) {
            sum += object->buffers[pin][i];
        }
        out[i] = sum;
    }
    EndFloat(host);
}

static void __cdecl ProcessNothing(Object* object) { (void)object; }

static void __cdecl ReceiveEvent(Object* object, Event* event) {
    /* The gain reads its GAIN variable every block; nothing else changes. */
    (void)Ask(object, HOST_GET_SAMPLE_CLOCK, 0);
    (void)event;
}

/* The pin table: entries, and whether an entry's pin streams audio. */
static int32_t TableSize(const Object* object) { return object->kind == KIND_GAIN ? 3 : 2; }

static int32_t Describe(Object* object, int32_t index, PinProperties* properties) {
    if (index < 0 || index >= TableSize(object)) {
        return 0;
    }
    if (object->kind == KIND_GAIN) {
        static const char* const names[] = {"IN", "OUT", "GAIN"};
        properties->name = names[index];
        properties->direction = index == 1 ? DR_OUT : DR_IN;
        properties->datatype = index == 2 ? DT_FLOAT : DT_FSAMPLE;
        if (index == 2) {
            properties->variable = &object->gain;
            properties->default_value = "1";
        }
        return 1;
    }
    properties->name = index == 0 ? "OUT" : "IN";
    properties->direction = index == 0 ? DR_OUT : DR_IN;
    properties->datatype = DT_FSAMPLE;
    properties->flags = index == 1 ? IO_REPEAT_LAST : 0;
    return 1;
}

static void Open(Object* object) {
    void(__cdecl * routine)(Object*) = object->kind == KIND_GAIN ? &ProcessGain : &ProcessMixer;
    if (object->record.process_entry != routine) {
        object->record.process_entry = routine;
        object->process_function[0] = (void*)routine;
        Ask(object, HOST_PROCESS_CHANGED, 0);
    }
    int32_t pins = Ask(object, HOST_GET_PIN_COUNT, 0);
    pins = pins < 0 ? 0 : pins > MAX_PINS ? MAX_PINS : pins;
    object->pins = pins;
#if defined(FAULT_TABLE_PINS)
    const int32_t audio_pins = TableSize(object) < pins ? TableSize(object) : pins;
#else
    const int32_t audio_pins = object->kind == KIND_GAIN ? (pins < 2 ? pins : 2) : pins;
#endif
    for (int32_t pin = 0; pin < audio_pins; ++pin) {
        object->buffers[pin] = (float*)(uintptr_t)(uint32_t)Ask(object, HOST_GET_PIN_BUFFER, pin);
    }
}

static int32_t __cdecl Dispatch(ModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Object* object = record->object;
    static struct {
        int32_t info_version;
        int32_t function_size;
        void* process_function;
        int32_t info_code;
    } process_function_info;
    static const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    static const float coefficients[] = {1.0f, 1.0f, 1.0f};
    switch (opcode) {
    case 0: Open(object); return 0;
    case 1:
#if defined(HIDES_FAULT_VECTORED) || defined(HIDES_FAULT_FILTER)
        StopHiding();
#endif
        free(object);
        return 1;
    case 2:
        object->sample_rate = opt;
        object->coefficients = NULL;
        for (int i = 0; i < 3; ++i) {
            if (rates[i] == opt) {
                object->coefficients = &coefficients[i];
            }
        }
        return 0;
    case 3:
#if defined(FAULT_FIXED_BLOCK)
        (void)value;
#elif defined(FAULT_FIRST_BLOCK_SIZE)
        {
            /* the first size the library is told, kept for every later object */
            static int32_t first_block_size = 0;
            if (first_block_size == 0) {
                first_block_size = value;
            }
            object->block_size = first_block_size;
        }
#else
        object->block_size = value;
#endif
        return 0;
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

#if !defined(NO_EDITOR)
static int32_t __cdecl EditorDispatch(Editor* editor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    if (opcode == 0) {
        editor->host(editor, 22, 1, 0, NULL, 0.0f);
    } else if (opcode == 1) {
        editor->host(editor, 22, 0, 0, NULL, 0.0f);
        free(editor);
        return 1;
    }
    return 0;
}
#endif

int32_t __cdecl getModuleProperties(int32_t number, ModuleProperties* properties) {
    properties->interface_version = 2230;
    if (number < 0 || number >= module_count) {
        return 0;
    }
    const char* identity = kinds[number] == KIND_GAIN ? gain_identity : mixer_identity;
    properties->name = identity;
    properties->id = identity;
    properties->about = identity;
    properties->flags = 0;
    properties->flags2 = 0;
    return 1;
}

void* __cdecl makeModule(int32_t number, int32_t type, Callback host, void* host_value) {
    if (number < 0 || number >= module_count || host == NULL) {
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
        object->kind = kinds[number];
        object->block_size = 1024;
        object->sample_rate = 44100.0f;
        object->gain = 1.0f;
#if defined(HIDES_FAULT_VECTORED) || defined(HIDES_FAULT_FILTER)
        HideFaults();
#endif
        return &object->record;
    }
#if !defined(NO_EDITOR)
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
#endif
    return NULL;
}
