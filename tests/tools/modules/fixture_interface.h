/* The records and the callback of the module interface that every fixture
 * module uses, written from the interface alone (not from our kit's headers),
 * so that the checker is tested against modules that share nothing with our
 * frame. */
#ifndef FIXTURE_INTERFACE_H
#define FIXTURE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t(__cdecl* Callback)(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt);

typedef struct Event {
    uint32_t time_stamp;
    int32_t event_type;
    int32_t int_value;
    int32_t short_value;
    void* ptr_value;
    struct Event* next;
} Event;

typedef struct PinProperties {
    void* variable;
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* default_value;
    int32_t reserved1;
    int32_t flags;
    int32_t reserved2;
} PinProperties;

typedef struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    int32_t flags;
    int32_t flags2;
    int32_t interface_version;
} ModuleProperties;

/* An editor object: its record, then the host callback it keeps. */
typedef struct Editor {
    uint32_t magic;
    int32_t version;
    int32_t(__cdecl* dispatch_entry)(struct Editor* record, int32_t opcode, int32_t index, int32_t value,
                                     void* ptr, float opt);
    void* host_value;
    void* object;
    uint32_t reserved[5];
    Callback host;
} Editor;

_Static_assert(sizeof(Event) == 24, "Event");
_Static_assert(sizeof(PinProperties) == 32, "PinProperties");
_Static_assert(sizeof(ModuleProperties) == 24, "ModuleProperties");
_Static_assert(offsetof(Editor, host) == 40, "Editor record");

#endif
