/* The records, codes and callback that cross the boundary between a host and
 * its plug-in modules: the wire. Every record is a sequence of 32-bit
 * little-endian fields, laid out for a 32-bit process; every routine is cdecl.
 *
 * Usable from C (C99 with C11's _Static_assert, or later) and from C++; the
 * C++ additions (the contract check) stand at the end, guarded. Part of the
 * module kit; uses nothing but the C standard headers. */
#ifndef SE_TYPES_H
#define SE_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
#define SE_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define SE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

SE_STATIC_ASSERT(sizeof(void*) == 4, "the host records are laid out for a 32-bit process");

#if defined(_WIN32)
#define SE_CDECL __cdecl
#else
#define SE_CDECL __attribute__((cdecl))
#endif

/* ------------------------------------------------------------------------
 * The host callback. The first argument is the caller's SEModStruct or
 * SEGuiStruct; opcodes come from the set of that kind of record (HOST_ below).
 * Modules call it only from inside the host's own calls into them, on the
 * host's thread; the host must accept that. */
typedef int32_t(SE_CDECL* SEAudioMasterCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                                  void* ptr, float opt);

/* Requests of a processing object to the host. */
enum {
    HOST_PIN_STATUS = 0,        /* index pin, value status (ST_), ptr the sample clock as a number */
    HOST_GET_SAMPLE_CLOCK = 3,  /* answers the current sample clock, unsigned */
    HOST_GET_PIN_BUFFER = 7,    /* index pin: answers where a DT_FSAMPLE pin's samples are */
    HOST_PROCESS_IDLE = 10,     /* from a process routine: this block needed no work */
    HOST_GET_PIN_COUNT = 14,    /* answers the pins the host holds for the object */
    HOST_PROCESS_CHANGED = 22   /* process_entry names another routine now */
};

/* Requests of an editor-side object to the host. */
enum {
    HOST_GUI_REGISTER = 22  /* index 1 when opened, 0 when destroyed */
};

/* Requests of the host to a processing object: the opcode argument of its
 * dispatch entry. The host sends only these; 7 and 10 are never for a
 * processing object (the frame reports them as contract violations). */
enum {
    MOD_OPEN = 0,
    MOD_CLOSE = 1,                 /* the object destroys itself; answers 1 */
    MOD_SET_SAMPLE_RATE = 2,       /* the rate in opt */
    MOD_SET_BLOCK_SIZE = 3,        /* the size in value */
    MOD_REQUEST_4 = 4,
    MOD_REQUEST_5 = 5,
    MOD_DESCRIBE_PIN = 6,          /* index table index, ptr the host's SEPinProperties */
    MOD_REQUEST_7 = 7,
    MOD_REQUEST_8 = 8,
    MOD_REQUEST_9 = 9,
    MOD_REQUEST_10 = 10,
    MOD_REQUEST_11 = 11,
    MOD_REQUEST_12 = 12,
    MOD_GET_PROCESS_FUNCTION = 13  /* answers the address of a ProcessFunctionInfo */
};

/* Requests of the host to an editor-side object: the opcode argument of its
 * dispatch entry. */
enum {
    GUI_OPEN = 0,  /* index 1: the flag of Open */
    GUI_CLOSE = 1, /* the object destroys itself; answers 1 */
    GUI_REQUEST_2 = 2,
    GUI_REQUEST_3 = 3,
    GUI_REQUEST_4 = 4,
    GUI_REQUEST_5 = 5,
    GUI_REQUEST_6 = 6,
    GUI_REQUEST_7 = 7,
    GUI_REQUEST_8 = 8,
    GUI_REQUEST_9 = 9,
    GUI_REQUEST_10 = 10, /* answers 0 or 1 */
    GUI_REQUEST_11 = 11,
    GUI_REQUEST_12 = 12
};

/* ------------------------------------------------------------------------
 * Pin descriptions. */
enum { DR_IN = 0, DR_OUT = 1 };

enum {
    DT_INT16 = 0,
    DT_TEXT = 1,     /* the variable is a const char* the host sets */
    DT_BYTE = 4,
    DT_FSAMPLE = 5,  /* a stream of 32-bit float samples, one buffer per block */
    DT_FLOAT = 6,
    DT_INT = 8
};

enum {
    IO_REPEAT_LAST = 0x8,
    IO_PRIVATE = 0x100,
    IO_UI_COMMUNICATION = 0x400,
    IO_BOTH_SIDES = 0x8000,
    IO_PATCH_STORE = 0x10000
};

/* Pin statuses: the value of HOST_PIN_STATUS and of a type-0 event. */
enum {
    ST_STOP = 0,     /* the value holds still; also what a pin shows after a one-off change */
    ST_ONE_OFF = 1,  /* the value changed once: read it now; the frame resets the pin to ST_STOP after */
    ST_RUN = 2       /* the value changes continually (a live stream): read it every block until another status */
};

typedef struct SEPinProperties {
    void* variable;            /* the module's variable for the value, or null */
    int32_t direction;         /* DR_ */
    int32_t datatype;          /* DT_ */
    const char* name;
    const char* default_value; /* or null */
    int32_t reserved1;
    int32_t flags;             /* IO_ bits */
    int32_t reserved2;
} SEPinProperties;

/* ------------------------------------------------------------------------
 * Timed events delivered to a processing object. */
enum {
    EVENT_PIN_STATUS = 0,     /* int_value the status (ST_), ptr_value the pin number */
    EVENT_TYPE_2 = 2,         /* int_value, and the low 16 bits of short_value, signed */
    EVENT_DEFERRED_CALL = 21  /* ptr_value the first word of a member-routine pointer */
};

typedef struct SEEvent {
    uint32_t time_stamp;
    int32_t event_type;   /* EVENT_ */
    int32_t int_value;
    int32_t short_value;  /* type 2: the low 16 bits count, signed */
    void* ptr_value;      /* type 0: pin number; type 21: member-routine word */
    struct SEEvent* next;
} SEEvent;

/* ------------------------------------------------------------------------
 * The processing record, embedded in each processing object. */
typedef struct SEModStruct SEModStruct;
typedef int32_t(SE_CDECL* SEModDispatchEntry)(SEModStruct* record, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);
typedef void(SE_CDECL* SEProcessEntry)(void* object);
typedef void(SE_CDECL* SEEventEntry)(void* object, SEEvent* event);

#define SE_MODULE_MAGIC 0x5345504Cu

struct SEModStruct {
    uint32_t magic;     /* SE_MODULE_MAGIC */
    int32_t version;    /* 1 */
    void* host_value;   /* the host's, stored unchanged */
    void* object;       /* the processing object that holds the record */
    uint32_t reserved1;
    SEModDispatchEntry dispatch_entry;
    SEProcessEntry process_entry;
    SEEventEntry event_entry;
    uint32_t reserved2[4];
};

/* Answer to MOD_GET_PROCESS_FUNCTION. */
typedef struct ProcessFunctionInfo {
    int32_t info_version;    /* 1 */
    int32_t function_size;   /* 8, the width of a ProcessFunction */
    void* process_function;  /* the queried object's two-word routine reference */
    int32_t info_code;       /* 1002 */
} ProcessFunctionInfo;

/* ------------------------------------------------------------------------
 * The editor record, embedded in each editor-side object. */
typedef struct SEGuiStruct SEGuiStruct;
typedef int32_t(SE_CDECL* SEGuiDispatchEntry)(SEGuiStruct* record, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);

#define SE_GUI_MAGIC 0x5345504Du

struct SEGuiStruct {
    uint32_t magic;     /* SE_GUI_MAGIC */
    int32_t version;    /* 1 */
    SEGuiDispatchEntry dispatch_entry;
    void* host_value;   /* the host's, stored unchanged */
    void* object;       /* the editor object that holds the record */
    uint32_t reserved[5];
};

/* ------------------------------------------------------------------------
 * Layouts the host relies on. */
SE_STATIC_ASSERT(sizeof(SEPinProperties) == 32, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, variable) == 0, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, direction) == 4, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, datatype) == 8, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, name) == 12, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, default_value) == 16, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, reserved1) == 20, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, flags) == 24, "SEPinProperties");
SE_STATIC_ASSERT(offsetof(SEPinProperties, reserved2) == 28, "SEPinProperties");

SE_STATIC_ASSERT(sizeof(SEEvent) == 24, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, time_stamp) == 0, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, event_type) == 4, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, int_value) == 8, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, short_value) == 12, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, ptr_value) == 16, "SEEvent");
SE_STATIC_ASSERT(offsetof(SEEvent, next) == 20, "SEEvent");

SE_STATIC_ASSERT(sizeof(SEModStruct) == 48, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, magic) == 0, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, version) == 4, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, host_value) == 8, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, object) == 12, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, reserved1) == 16, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, dispatch_entry) == 20, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, process_entry) == 24, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, event_entry) == 28, "SEModStruct");
SE_STATIC_ASSERT(offsetof(SEModStruct, reserved2) == 32, "SEModStruct");

SE_STATIC_ASSERT(sizeof(ProcessFunctionInfo) == 16, "ProcessFunctionInfo");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, info_version) == 0, "ProcessFunctionInfo");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, function_size) == 4, "ProcessFunctionInfo");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, process_function) == 8, "ProcessFunctionInfo");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, info_code) == 12, "ProcessFunctionInfo");

SE_STATIC_ASSERT(sizeof(SEGuiStruct) == 40, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, magic) == 0, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, version) == 4, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, dispatch_entry) == 8, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, host_value) == 12, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, object) == 16, "SEGuiStruct");
SE_STATIC_ASSERT(offsetof(SEGuiStruct, reserved) == 20, "SEGuiStruct");

/* ------------------------------------------------------------------------
 * C++ only from here. */
#ifdef __cplusplus

// Contract checks: programming errors, reported through the C runtime's own
// assertion report in every build type (NDEBUG or not), which ends the process.
// The expression text is the checked code itself, so it reads exactly as written.
#if defined(_WIN32)
extern "C" __declspec(dllimport) void __cdecl _assert(const char* message, const char* file, unsigned line);
#else
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept __attribute__((noreturn));
#endif

[[noreturn]] inline void SEContractFailed(const char* expression, const char* unit, unsigned line,
                                          const char* function) noexcept {
#if defined(_WIN32)
    (void)function;
    _assert(expression, unit, line);
#else
    __assert_fail(expression, unit, line, function);
#endif
    std::abort();  // the report does not return; this keeps [[noreturn]] true
}

#define SE_CONTRACT(expression, unit, line) \
    ((expression) ? (void)0 : SEContractFailed(#expression, unit, line, __func__))

#endif /* __cplusplus */

#endif /* SE_TYPES_H */
