/* A module in plain C, built with se_add_module (so with a link map beside
 * it), that crashes in a function of its own: a text input whose change
 * copies the text into a title buffer that exists only for texts of up to 16
 * bytes, and through a null pointer for longer ones. lumo_host check must
 * name CopyTitle, from the map, beside the library and offset. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "SEModuleProperties.h"
#include "se_types.h"

typedef struct Object {
    SEModStruct record;
    void* process_function[2];
    ProcessFunctionInfo info;
    const char* text;
    char title[17];
} Object;

static const char kIdentity[] = "fixture crash in function";

__attribute__((noinline, noclone)) void CopyTitle(Object* object) {
    const char* text = object->text != NULL ? object->text : "";
    char* title = strlen(text) <= 16 ? object->title : NULL;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        title[i] = text[i];
    }
}

static void SE_CDECL ProcessNothing(void* object) { (void)object; }

static void SE_CDECL ReceiveEvent(void* object, SEEvent* event) {
    if (event->event_type == EVENT_PIN_STATUS) {
        CopyTitle(object);
    }
}

static int32_t SE_CDECL Dispatch(SEModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    Object* object = record->object;
    (void)value;
    (void)opt;
    switch (opcode) {
    case MOD_CLOSE: free(object); return 1;
    case MOD_DESCRIBE_PIN:
        if (index != 0) {
            return 0;
        }
        ((SEPinProperties*)ptr)->name = "Title";
        ((SEPinProperties*)ptr)->direction = DR_IN;
        ((SEPinProperties*)ptr)->datatype = DT_TEXT;
        ((SEPinProperties*)ptr)->variable = &object->text;
        return 1;
    case MOD_GET_PROCESS_FUNCTION:
        object->info.info_version = 1;
        object->info.function_size = 8;
        object->info.process_function = object->process_function;
        object->info.info_code = 1002;
        return (int32_t)(uintptr_t)&object->info;
    default: return 0;
    }
}

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) {
    return SEDescribeSingleModule(module_number, properties, kIdentity);
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) {
    (void)callback;
    if (module_number != 0 || object_type != SE_OBJECT_PROCESSING) {
        return NULL;
    }
    Object* object = calloc(1, sizeof *object);
    if (object == NULL) {
        return NULL;
    }
    object->record.magic = SE_MODULE_MAGIC;
    object->record.version = 1;
    object->record.host_value = host_value;
    object->record.object = object;
    object->record.dispatch_entry = &Dispatch;
    object->record.process_entry = &ProcessNothing;
    object->record.event_entry = &ReceiveEvent;
    object->process_function[0] = (void*)&ProcessNothing;
    return &object->record;
}
