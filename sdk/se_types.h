/* The records, codes and callback that cross the boundary between a host and
 * its plug-in modules: the wire. Every record is a sequence of 32-bit
 * little-endian fields, laid out for a 32-bit process; every routine is cdecl
 * (arguments on the stack, removed by the caller) and answers a full 32-bit
 * value where it answers one.
 *
 * Usable from C (C99 with C11's _Static_assert, or later) and from C++; the
 * C++ additions (the contract check) stand at the end, guarded. Part of the
 * module kit; uses nothing but the C standard headers. This header is the
 * whole protocol: a module in C needs nothing else (SEModuleProperties.h adds
 * the two exports and the properties record).
 *
 * How to read it. Beside every entry, record field and opcode stands who
 * calls or fills it, when, on which thread, what it receives, what it
 * answers, and how long a pointer it hands over stays valid. The words used:
 * - "open" is MOD_OPEN (GUI_OPEN for an editor object), "close" MOD_CLOSE
 *   (GUI_CLOSE); "before open" means after makeModule answered the record.
 * - "main thread" is the thread on which the host makes and opens objects,
 *   "audio thread" the one on which it runs blocks; a host may use one thread
 *   for both, or other threads. Calls into one object never overlap; two
 *   objects may be called at the same time on two threads, so objects share
 *   nothing writable.
 * - On the audio thread (the event and process entries) a module must not
 *   allocate, lock, wait, or do file or console I/O: the block has a deadline.
 * - "valid until close" means: the host may use the pointer until it sends
 *   close; the module must keep what it points to alive and in place till
 *   then. "Valid during the call" means: copy what you need before returning.
 * - Answers of 0 are the default: an opcode a module does not know is
 *   answered 0 and otherwise ignored. */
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
 * The host callback: how an object asks the host something. makeModule
 * receives it with the host's value; the object keeps both.
 *
 * Called by the module, only from inside one of the host's own calls into
 * that object (its dispatch, event or process entry), on the thread of that
 * call, and never from makeModule or a thread of the module's own; the host
 * accepts being called back while its call is running. Receives:
 *   record  the caller's own SEModStruct (or SEGuiStruct), as makeModule
 *           answered it; never another object's, never null;
 *   opcode  a HOST_ request below, of the set for that kind of record;
 *   index, value, ptr, opt  as each request says (0, 0, null, 0.0f when unused).
 * Answers what each request says; 0 for a request the host does not know. */
typedef int32_t(SE_CDECL* SEAudioMasterCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                                  void* ptr, float opt);

/* Requests of a processing object to the host. */
enum {
    /* An output pin's value or status changed. From open on (in open itself
     * too), on the thread of the host's call, after the module wrote the new
     * value into the pin's variable: the host reads it there during or after
     * this call. index the pin number (output pins only), value the status
     * (ST_), ptr the current sample clock as a number (from
     * HOST_GET_SAMPLE_CLOCK in the same call of the host). Answer ignored. */
    HOST_PIN_STATUS = 0,
    /* Answers the host's current sample clock (an unsigned 32-bit count of
     * samples, as int32_t). Any time inside a call of the host; ask anew each
     * time: the clock moves between blocks and events. No arguments. */
    HOST_GET_SAMPLE_CLOCK = 3,
    /* Answers the address (as int32_t) of the sample buffer of DT_FSAMPLE pin
     * `index`: block-size floats (MOD_SET_BLOCK_SIZE). Ask in open, after
     * HOST_GET_PIN_COUNT, for a stream pin whose variable is null, and only for
     * pins the host holds; 0 means no buffer. The address is valid until
     * close (a host that changes the block size makes a fresh object); read
     * and write the samples inside the process entry only. An input's samples
     * are the host's: never write them. */
    HOST_GET_PIN_BUFFER = 7,
    /* From the process entry only: this block needed no work (what the host
     * makes of it is its own business; it may save work). A module that works
     * only on input changes sends it in every block (the frame's ProcessIdle,
     * installed by name in open, does). No arguments; answer ignored. */
    HOST_PROCESS_IDLE = 10,
    /* Answers how many pins the host holds for the object: the table's
     * processing-side entries, or more when the last one carries
     * IO_REPEAT_LAST, or 0. Ask in open; size pin arrays from this answer,
     * never from the table. No arguments. */
    HOST_GET_PIN_COUNT = 14,
    /* The record's process_entry names another routine now. From inside any
     * call of the host, after writing the new entry into the record (before
     * this call: the host may read it at once). No arguments; answer ignored. */
    HOST_PROCESS_CHANGED = 22
};

/* Requests of an editor-side object to the host. */
enum {
    /* index 1 in (or after) GUI_OPEN: the object is there for the host's
     * editor; index 0 in GUI_CLOSE, before the object is gone. Main thread;
     * answer ignored. */
    HOST_GUI_REGISTER = 22
};

/* Requests of the host to a processing object: the opcode argument of its
 * dispatch entry (SEModDispatchEntry), called by the host on its main thread
 * unless said otherwise. The host sends only these; 7 and 10 are never for a
 * processing object (the frame reports them as contract violations). Every
 * request not described answers 0 and changes nothing. */
enum {
    /* Once, after the sample rate, block size and pin descriptions and before
     * the first event and block: ask HOST_GET_PIN_COUNT (and HOST_GET_PIN_BUFFER
     * for streams), set up the pins, install the process routine, announce the
     * outputs (HOST_PIN_STATUS). A host may open again; the second open sets
     * up anew. Answers 0. */
    MOD_OPEN = 0,
    /* The last call into the object: it releases everything it holds and
     * destroys itself, record included; answers 1. Every pointer the object
     * handed out (the record, pin variables, ProcessFunctionInfo) is invalid
     * afterwards. May come without open. */
    MOD_CLOSE = 1,
    /* opt the sample rate in Hz (the frame assumes 44100 until told). Before
     * open, and again at any time on the main thread. Answers 0. */
    MOD_SET_SAMPLE_RATE = 2,
    /* value the block size in samples (any from 1; hosts use 1 to 4096 and
     * more), the length of every stream buffer. Before open, possibly again
     * later; a host that changes the block size after open closes the object
     * and opens a fresh one, so the size told before open holds for every
     * block. Answers 0. */
    MOD_SET_BLOCK_SIZE = 3,
    MOD_REQUEST_4 = 4,
    MOD_REQUEST_5 = 5,
    /* index a pin-table index (any 32-bit value, -1 and beyond the table
     * too), ptr the host's SEPinProperties, zeroed by the host. For an index
     * of the table: fill the record and answer 1; for any other: write
     * nothing and answer 0. Before and after open, any number of times; the
     * same index always gets the same description. */
    MOD_DESCRIBE_PIN = 6,
    MOD_REQUEST_7 = 7,
    /* index: the frame calls OnRequest8, and OnRequest8Index for an index
     * above 0. Answers 0. */
    MOD_REQUEST_8 = 8,
    MOD_REQUEST_9 = 9,
    MOD_REQUEST_10 = 10,
    MOD_REQUEST_11 = 11,
    /* value, index, ptr for OnRequest12; ptr is valid during the call only.
     * Answers 0. */
    MOD_REQUEST_12 = 12,
    /* Answers the address (as int32_t) of the object's own ProcessFunctionInfo,
     * filled anew by each such request; valid until close. Any time after
     * makeModule, on any thread of the host's. */
    MOD_GET_PROCESS_FUNCTION = 13
};

/* Requests of the host to an editor-side object: the opcode argument of its
 * dispatch entry (SEGuiDispatchEntry), called by the host on its main thread.
 * An editor object that shows nothing answers 0 to all but GUI_CLOSE; the
 * frame's SEGUI_base does, with a hook per request (arguments as its hooks
 * take them; a ptr is valid during the call only). */
enum {
    /* index 1 (the flag of Open: true exactly when index is 1); any number of
     * times. Send HOST_GUI_REGISTER with index 1 here. Answers 0. */
    GUI_OPEN = 0,
    /* The last call into the editor object: send HOST_GUI_REGISTER with index
     * 0, release everything, destroy the object and its record; answers 1.
     * May come without open. */
    GUI_CLOSE = 1,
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
 * Pin descriptions: what MOD_DESCRIBE_PIN writes. Input pins' variables are
 * written by the host, output pins' by the module. */
enum { DR_IN = 0, DR_OUT = 1 };

/* Data types, with the type of the variable a pin names. Before an input's
 * first status event its variable holds what the module put there (hosts may
 * also have written it, and need not send an event for the default): start
 * every input at its default. */
enum {
    DT_INT16 = 0,    /* int16_t */
    /* const char*: the host writes a pointer to a NUL-terminated text, which
     * may be null (not set yet: read it as empty). The text is the host's and
     * valid while the variable points to it: until the host writes the
     * variable again (before that pin's next status event) or close; the old
     * text may be freed at once then. Read it through the variable, keep no
     * copy of the pointer elsewhere, copy the text if you need it longer, and
     * never write it. An output's text is the module's, valid until its next
     * HOST_PIN_STATUS or close. */
    DT_TEXT = 1,
    DT_BYTE = 4,     /* uint8_t */
    /* float*: a stream of 32-bit samples, one buffer of block-size samples
     * per block. A pin that names a variable has the buffer's address written
     * into it by the host before open; one with a null variable asks
     * HOST_GET_PIN_BUFFER in open. Status events tell how the stream changes. */
    DT_FSAMPLE = 5,
    DT_FLOAT = 6,    /* float */
    DT_INT = 8       /* int32_t */
};

/* Pin flags (SEPinProperties.flags). */
enum {
    /* On the table's last entry only: the host may hold more pins than the
     * table lists, each like the last (HOST_GET_PIN_COUNT says how many). */
    IO_REPEAT_LAST = 0x8,
    IO_PRIVATE = 0x100,          /* not shown to the user as a patch point */
    /* A pin of the editor object, not of the processing object (it takes no
     * place in HOST_GET_PIN_COUNT's pins), unless IO_BOTH_SIDES too. */
    IO_UI_COMMUNICATION = 0x400,
    IO_BOTH_SIDES = 0x8000,      /* with IO_UI_COMMUNICATION: a pin of both objects */
    /* The value is stored with the patch. An input so flagged must also be
     * IO_PRIVATE or IO_UI_COMMUNICATION (the frame checks it). */
    IO_PATCH_STORE = 0x10000
};

/* Pin statuses: the value of HOST_PIN_STATUS and of a type-0 event. */
enum {
    ST_STOP = 0,     /* the value holds still; also what a pin shows after a one-off change */
    ST_ONE_OFF = 1,  /* the value changed once: read it now; the frame resets the pin to ST_STOP after */
    ST_RUN = 2       /* the value changes continually (a live stream): read it every block until another status */
};

/* One entry of the pin table: the host's record, zeroed, filled by the module
 * in MOD_DESCRIBE_PIN (during that call only; the host copies it). */
typedef struct SEPinProperties {
    /* The module's variable for the value (type by datatype above), valid and
     * in place until close: usually a member of the object. Null for a pin
     * the frame (or the module) keeps no variable for. */
    void* variable;
    int32_t direction;         /* DR_ */
    int32_t datatype;          /* DT_ */
    const char* name;          /* never null; a constant text, valid while the library is loaded */
    const char* default_value; /* the default as text ("0", "1.5"), or null; valid while loaded */
    int32_t reserved1;         /* written by nobody: left as the host zeroed it */
    int32_t flags;             /* IO_ bits */
    int32_t reserved2;         /* written by nobody */
} SEPinProperties;

/* ------------------------------------------------------------------------
 * Timed events delivered to a processing object through its event entry. */
enum {
    /* An input's value or status changed: int_value the status (ST_),
     * ptr_value the pin number (a number, not a pointer; it may name a pin
     * past the table's, or one the object has no pin for: ignore those). The
     * pin's variable already holds the new value. */
    EVENT_PIN_STATUS = 0,
    /* int_value, and the low 16 bits of short_value, signed. */
    EVENT_TYPE_2 = 2,
    /* Run a routine of the object now: ptr_value the first word of a member-
     * routine pointer (the adjustment is 0). 0 names nothing; an even word is
     * the routine's entry, called with the object in ECX and as its one stack
     * argument, on a stack aligned to 16 bytes; an odd word w names the
     * virtual operation whose entry stands w - 1 bytes into the object's
     * table of virtual operations (the frame's README lists the words). The
     * process routine from MOD_GET_PROCESS_FUNCTION is one such routine. */
    EVENT_DEFERRED_CALL = 21
};

/* The host's record, valid during the event entry's call only. */
typedef struct SEEvent {
    uint32_t time_stamp;  /* the host's current sample clock, as HOST_GET_SAMPLE_CLOCK answers in the call */
    int32_t event_type;   /* EVENT_; any other type is ignored */
    int32_t int_value;
    int32_t short_value;  /* type 2: the low 16 bits count, signed */
    void* ptr_value;      /* type 0: pin number; type 21: member-routine word */
    struct SEEvent* next; /* the host's own chaining: never followed by the module */
} SEEvent;

/* ------------------------------------------------------------------------
 * The processing record, embedded in each processing object. */
typedef struct SEModStruct SEModStruct;
/* The host's requests (MOD_ above): called by the host with the record
 * makeModule answered, on the thread each opcode names, from makeModule's
 * answer until close (close included). Answers as each opcode says; must let
 * no exception out. */
typedef int32_t(SE_CDECL* SEModDispatchEntry)(SEModStruct* record, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);
/* The per-block routine: called by the host once per block, on its audio
 * thread, after open and before close, with the record's `object`. Reads its
 * input buffers and writes its output buffers (HOST_GET_PIN_BUFFER); a block
 * with nothing to do sends HOST_PROCESS_IDLE. No allocation, lock or wait. */
typedef void(SE_CDECL* SEProcessEntry)(void* object);
/* Called by the host for each event, usually on its audio thread, after open
 * and before close, with the record's `object` and the host's event (valid
 * during the call). Calls into one object never overlap, so an event never
 * comes during a block. No allocation, lock or wait. */
typedef void(SE_CDECL* SEEventEntry)(void* object, SEEvent* event);

#define SE_MODULE_MAGIC 0x5345504Cu

/* Filled by the module before makeModule answers its address, and valid (and
 * in place) until close. The host reads it; only the module writes it. */
struct SEModStruct {
    uint32_t magic;     /* SE_MODULE_MAGIC */
    int32_t version;    /* 1 */
    void* host_value;   /* the host's, from makeModule, stored unchanged */
    void* object;       /* what the host passes to process_entry and event_entry: the object itself */
    uint32_t reserved1; /* 0 */
    SEModDispatchEntry dispatch_entry;
    /* Never null: from makeModule until the module installs its own (in
     * open), a routine that does nothing and asks the host nothing (the
     * frame's ProcessNothing); a host may call it before open. Changed only
     * from inside a call of the host, followed by HOST_PROCESS_CHANGED. */
    SEProcessEntry process_entry;
    SEEventEntry event_entry;
    uint32_t reserved2[4]; /* 0 */
};

/* Answer to MOD_GET_PROCESS_FUNCTION: the object's own record (never shared
 * between objects, which two threads may ask at once), valid until close. */
typedef struct ProcessFunctionInfo {
    int32_t info_version;    /* 1 */
    int32_t function_size;   /* 8, the width of a ProcessFunction */
    /* The object's two-word routine reference, valid until close: the entry
     * that process_entry holds, then an adjustment of 0. A host may post its
     * first word as an EVENT_DEFERRED_CALL. */
    void* process_function;
    int32_t info_code;       /* 1002 */
} ProcessFunctionInfo;

/* ------------------------------------------------------------------------
 * The editor record, embedded in each editor-side object. An editor object is
 * optional: makeModule may answer null for type 2. */
typedef struct SEGuiStruct SEGuiStruct;
/* The host's requests (GUI_ above): called by the host on its main thread
 * with the record makeModule answered, until GUI_CLOSE (included). Must let
 * no exception out. */
typedef int32_t(SE_CDECL* SEGuiDispatchEntry)(SEGuiStruct* record, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);

#define SE_GUI_MAGIC 0x5345504Du

/* Filled by the module before makeModule answers its address; valid and in
 * place until GUI_CLOSE. */
struct SEGuiStruct {
    uint32_t magic;     /* SE_GUI_MAGIC */
    int32_t version;    /* 1 */
    SEGuiDispatchEntry dispatch_entry;
    void* host_value;   /* the host's, from makeModule, stored unchanged */
    void* object;       /* the editor object that holds the record */
    uint32_t reserved[5]; /* 0 */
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
