/* A clipper in plain C: Output = Input limited to [-Level, +Level], sample by
 * sample, every block. No C++ and no frame: the records of se_types.h, the two
 * exports of SEModuleProperties.h and the floating-point state of
 * SEFloatingPointState.h, written out by hand.
 *
 * Pins (the table's order is the pin numbers): 0 Input and 2 Output are
 * sample streams (DT_FSAMPLE) whose buffers the host answers to
 * HOST_GET_PIN_BUFFER; 1 Level is a float the host writes into the object.
 * No editor of its own: makeModule answers a bare editor record for type 2. */
#include <stdint.h>
#include <stdlib.h>

#include "SEFloatingPointState.h"
#include "SEModuleProperties.h"
#include "se_types.h"

enum { INPUT_PIN, LEVEL_PIN, OUTPUT_PIN, PIN_COUNT };

typedef struct Clip {
    SEModStruct record;            /* first: the host holds its address */
    SEAudioMasterCallback host;
    void* process_function[2];     /* the routine and a zero adjustment, as opcode 13 describes it */
    ProcessFunctionInfo info;      /* opcode 13's answer: the object's own, valid while it lives */
    int32_t block_size;
    float* buffers[PIN_COUNT];     /* the streams' buffers, asked at open; null when none */
    float level;                   /* the Level pin's variable */
} Clip;

typedef struct Editor {
    SEGuiStruct record;
    SEAudioMasterCallback host;
} Editor;

static const char kIdentity[] = "Example C Clip";

static int32_t Ask(Clip* clip, int32_t opcode, int32_t index, int32_t value, void* ptr) {
    return clip->host(&clip->record, opcode, index, value, ptr, 0.0f);
}

/* Once per block on the host's audio thread, after open: no allocation, no
 * lock, no call to the host. */
static void SE_CDECL Process(void* object) {
    Clip* clip = object;
    const float* in = clip->buffers[INPUT_PIN];
    float* out = clip->buffers[OUTPUT_PIN];
    if (in == NULL || out == NULL) {
        return;
    }
    /* The float work under the platform's default state, the host's given back. */
    SEFloatingPointHost host;
    SEFloatingPointEnter(&host);
    const float level = clip->level < 0.0f ? -clip->level : clip->level;
    for (int32_t i = 0; i < clip->block_size; ++i) {
        const float x = in[i];
        out[i] = x > level ? level : x < -level ? -level : x;
    }
    SEFloatingPointLeave(&host);
}

/* The routine until open installs Process: a host may call the process
 * entry before open, and is then asked nothing. */
static void SE_CDECL ProcessNothing(void* object) { (void)object; }

/* Input changes: Level's variable already holds the new value, and Process
 * reads it every block, so there is nothing to do here. */
static void SE_CDECL ReceiveEvent(void* object, SEEvent* event) {
    (void)object;
    (void)event;
}

static int32_t DescribePin(int32_t index, SEPinProperties* properties, Clip* clip) {
    switch (index) {
    case INPUT_PIN:
        properties->name = "Input";
        properties->direction = DR_IN;
        properties->datatype = DT_FSAMPLE;
        return 1;
    case LEVEL_PIN:
        properties->name = "Level";
        properties->direction = DR_IN;
        properties->datatype = DT_FLOAT;
        properties->variable = &clip->level;
        properties->default_value = "0.5";
        return 1;
    case OUTPUT_PIN:
        properties->name = "Output";
        properties->direction = DR_OUT;
        properties->datatype = DT_FSAMPLE;
        return 1;
    default: return 0; /* past the table (and -1): write nothing */
    }
}

static void Open(Clip* clip) {
    /* The process routine first, and the host told of it. */
    clip->record.process_entry = &Process;
    clip->process_function[0] = (void*)&Process;
    Ask(clip, HOST_PROCESS_CHANGED, 0, 0, NULL);
    int32_t pins = Ask(clip, HOST_GET_PIN_COUNT, 0, 0, NULL);
    pins = pins > PIN_COUNT ? PIN_COUNT : pins;
    for (int32_t pin = 0; pin < pins; ++pin) {
        if (pin != LEVEL_PIN) {
            clip->buffers[pin] = (float*)(uintptr_t)(uint32_t)Ask(clip, HOST_GET_PIN_BUFFER, pin, 0, NULL);
        }
    }
    if (pins > OUTPUT_PIN) {
        /* The output is a live stream from now on. */
        const uint32_t clock = (uint32_t)Ask(clip, HOST_GET_SAMPLE_CLOCK, 0, 0, NULL);
        Ask(clip, HOST_PIN_STATUS, OUTPUT_PIN, ST_RUN, (void*)(uintptr_t)clock);
    }
}

static int32_t SE_CDECL Dispatch(SEModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    Clip* clip = record->object;
    switch (opcode) {
    case MOD_OPEN: Open(clip); return 0;
    case MOD_CLOSE: free(clip); return 1;
    case MOD_SET_SAMPLE_RATE: (void)opt; return 0;
    case MOD_SET_BLOCK_SIZE: clip->block_size = value; return 0;
    case MOD_DESCRIBE_PIN: return DescribePin(index, ptr, clip);
    case MOD_GET_PROCESS_FUNCTION:
        clip->info.info_version = 1;
        clip->info.function_size = 8;
        clip->info.process_function = clip->process_function;
        clip->info.info_code = 1002;
        return (int32_t)(uintptr_t)&clip->info;
    default: return 0;
    }
}

static int32_t SE_CDECL EditorDispatch(SEGuiStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                       float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    if (opcode == GUI_CLOSE) {
        free(record->object);
        return 1;
    }
    return 0;
}

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) {
    if (module_number != 0 || callback == NULL) {
        return NULL;
    }
    if (object_type == SE_OBJECT_PROCESSING) {
        Clip* clip = calloc(1, sizeof *clip);
        if (clip == NULL) {
            return NULL;
        }
        clip->record.magic = SE_MODULE_MAGIC;
        clip->record.version = 1;
        clip->record.host_value = host_value;
        clip->record.object = clip;
        clip->record.dispatch_entry = &Dispatch;
        clip->record.process_entry = &ProcessNothing;
        clip->record.event_entry = &ReceiveEvent;
        clip->process_function[0] = (void*)&ProcessNothing;
        clip->host = callback;
        clip->block_size = 0;
        clip->level = 0.5f;
        return &clip->record;
    }
    if (object_type == SE_OBJECT_EDITOR) {
        Editor* editor = calloc(1, sizeof *editor);
        if (editor == NULL) {
            return NULL;
        }
        editor->record.magic = SE_GUI_MAGIC;
        editor->record.version = 1;
        editor->record.dispatch_entry = &EditorDispatch;
        editor->record.host_value = host_value;
        editor->record.object = editor;
        editor->host = callback;
        return &editor->record;
    }
    return NULL;
}
