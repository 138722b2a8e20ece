/* @NAME@: a module in plain C on the kit's C headers, without its C++ frame.
 * As written it is a gain, Output = Input x Gain, sample by sample, every
 * block: make it yours.
 *
 * Pins (the table's order is the pin numbers): 0 Input and 2 Output are
 * sample streams (DT_FSAMPLE) whose buffers the host answers to
 * HOST_GET_PIN_BUFFER; 1 Gain is a float the host writes into the object.
@if editor
 * The editor side: Gain is a control of the editor side that the processing
 * side follows too, stored with the patch; the editor object registers with
 * the host when opened and withdraws when it goes.
@else
 * No editor of its own: makeModule answers a bare editor record for type 2.
@end
 */
#include <stdint.h>
#include <stdlib.h>

#include "SEFloatingPointState.h"
#include "SEModuleProperties.h"
#include "se_types.h"

enum { INPUT_PIN, GAIN_PIN, OUTPUT_PIN, PIN_COUNT };

typedef struct Module {
    SEModStruct record;            /* first: the host holds its address */
    SEAudioMasterCallback host;
    void* process_function[2];     /* the routine and a zero adjustment, as opcode 13 describes it */
    ProcessFunctionInfo info;      /* opcode 13's answer: the object's own, valid while it lives */
    int32_t block_size;
    float* buffers[PIN_COUNT];     /* the streams' buffers, asked at open; null when none */
    float gain;                    /* the Gain pin's variable */
} Module;

typedef struct Editor {
    SEGuiStruct record;            /* first: the host holds its address */
    SEAudioMasterCallback host;
@if editor
    int32_t registered;            /* told the host of itself (HOST_GUI_REGISTER) */
@end
} Editor;

/* The module's identity: its name in the host, and its id, which a host keeps
 * in every patch that uses the module. The id must be unique among the
 * modules a host knows: keep it when the module changes, give a copy of the
 * module that behaves differently an id of its own. */
static const char kName[] = "@NAME@";
static const char kId[] = "@ID@";

static int32_t Ask(Module* module, int32_t opcode, int32_t index, int32_t value, void* ptr) {
    return module->host(&module->record, opcode, index, value, ptr, 0.0f);
}

/* Once per block on the host's audio thread, after open: no allocation, no
 * lock, no wait, no call to the host. */
static void SE_CDECL Process(void* object) {
    Module* module = object;
    const float* in = module->buffers[INPUT_PIN];
    float* out = module->buffers[OUTPUT_PIN];
    if (in == NULL || out == NULL) {
        return;
    }
    /* The float work under the platform's default state, the host's given back. */
    SEFloatingPointHost host;
    SEFloatingPointEnter(&host);
    const float gain = module->gain;
    for (int32_t i = 0; i < module->block_size; ++i) {
        out[i] = in[i] * gain;
    }
    SEFloatingPointLeave(&host);
}

/* The routine until open installs Process: a host may call the process
 * entry before open, and is then asked nothing. */
static void SE_CDECL ProcessNothing(void* object) { (void)object; }

/* Input changes: Gain's variable already holds the new value, and Process
 * reads it every block, so there is nothing to do here. */
static void SE_CDECL ReceiveEvent(void* object, SEEvent* event) {
    (void)object;
    (void)event;
}

/* The pin table, entry by entry; 0 and nothing written past its end. */
static int32_t DescribePin(int32_t index, SEPinProperties* properties, Module* module) {
    switch (index) {
    case INPUT_PIN:
        properties->name = "Input";
        properties->direction = DR_IN;
        properties->datatype = DT_FSAMPLE;
        return 1;
    case GAIN_PIN:
        properties->name = "Gain";
        properties->direction = DR_IN;
        properties->datatype = DT_FLOAT;
        properties->variable = &module->gain;
        properties->default_value = "1";
@if editor
        properties->flags = IO_UI_COMMUNICATION | IO_BOTH_SIDES | IO_PATCH_STORE;
@end
        return 1;
    case OUTPUT_PIN:
        properties->name = "Output";
        properties->direction = DR_OUT;
        properties->datatype = DT_FSAMPLE;
        return 1;
    default: return 0; /* past the table (and -1): write nothing */
    }
}

static void Open(Module* module) {
    /* The process routine first, and the host told of it. */
    module->record.process_entry = &Process;
    module->process_function[0] = (void*)&Process;
    Ask(module, HOST_PROCESS_CHANGED, 0, 0, NULL);
    int32_t pins = Ask(module, HOST_GET_PIN_COUNT, 0, 0, NULL);
    pins = pins > PIN_COUNT ? PIN_COUNT : pins;
    for (int32_t pin = 0; pin < pins; ++pin) {
        if (pin != GAIN_PIN) {
            module->buffers[pin] = (float*)(uintptr_t)(uint32_t)Ask(module, HOST_GET_PIN_BUFFER, pin, 0, NULL);
        }
    }
    if (pins > OUTPUT_PIN) {
        /* The output is a live stream from now on. */
        const uint32_t clock = (uint32_t)Ask(module, HOST_GET_SAMPLE_CLOCK, 0, 0, NULL);
        Ask(module, HOST_PIN_STATUS, OUTPUT_PIN, ST_RUN, (void*)(uintptr_t)clock);
    }
}

static int32_t SE_CDECL Dispatch(SEModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    Module* module = record->object;
    switch (opcode) {
    case MOD_OPEN: Open(module); return 0;
    case MOD_CLOSE: free(module); return 1;
    case MOD_SET_SAMPLE_RATE: (void)opt; return 0;
    case MOD_SET_BLOCK_SIZE: module->block_size = value; return 0;
    case MOD_DESCRIBE_PIN: return DescribePin(index, ptr, module);
    case MOD_GET_PROCESS_FUNCTION:
        module->info.info_version = 1;
        module->info.function_size = 8;
        module->info.process_function = module->process_function;
        module->info.info_code = 1002;
        return (int32_t)(uintptr_t)&module->info;
    default: return 0;
    }
}

static int32_t SE_CDECL EditorDispatch(SEGuiStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                       float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
@if editor
    Editor* editor = record->object;
    if (opcode == GUI_OPEN && !editor->registered) {
        editor->host(&editor->record, HOST_GUI_REGISTER, 1, 0, NULL, 0.0f);
        editor->registered = 1;
        return 0;
    }
    if (opcode == GUI_CLOSE) {
        if (editor->registered) {
            editor->host(&editor->record, HOST_GUI_REGISTER, 0, 0, NULL, 0.0f);
        }
        free(editor);
        return 1;
    }
@else
    if (opcode == GUI_CLOSE) {
        free(record->object);
        return 1;
    }
@end
    return 0;
}

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) {
    properties->interface_version = SE_INTERFACE_VERSION;
    if (module_number != 0) {
        return 0;
    }
    properties->name = kName;
    properties->id = kId;
    properties->about = kName;
    properties->flags = SE_PROPERTIES_FLAGS;
    properties->flags2 = SE_PROPERTIES_FLAGS2;
    return 1;
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) {
    if (module_number != 0 || callback == NULL) {
        return NULL;
    }
    if (object_type == SE_OBJECT_PROCESSING) {
        Module* module = calloc(1, sizeof *module);
        if (module == NULL) {
            return NULL;
        }
        module->record.magic = SE_MODULE_MAGIC;
        module->record.version = 1;
        module->record.host_value = host_value;
        module->record.object = module;
        module->record.dispatch_entry = &Dispatch;
        module->record.process_entry = &ProcessNothing;
        module->record.event_entry = &ReceiveEvent;
        module->process_function[0] = (void*)&ProcessNothing;
        module->host = callback;
        module->gain = 1.0f; /* each input starts at its pin's default value */
        return &module->record;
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
