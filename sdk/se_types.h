// The records, codes and callback that cross the boundary between a host and
// its plug-in modules. Every record is a sequence of 32-bit little-endian
// fields, laid out for a 32-bit process; every routine is cdecl. Part of the
// module frame; uses nothing but the C and C++ standard headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

static_assert(sizeof(void*) == 4, "the host records are laid out for a 32-bit process");

#if defined(_WIN32)
#define SE_CDECL __cdecl
#else
#define SE_CDECL __attribute__((cdecl))
#endif

// ---------------------------------------------------------------------------
// The host callback. The first argument is the caller's SEModStruct or
// SEGuiStruct; opcodes come from the set of that kind of record. Modules call
// it only from inside the host's own calls into them, on the host's thread;
// the host must accept that.
typedef int32_t(SE_CDECL* SEAudioMasterCallback)(void* record, int32_t opcode, int32_t index,
                                                  int32_t value, void* ptr, float opt);

// Requests of a processing object.
constexpr int32_t HOST_PIN_STATUS = 0;
constexpr int32_t HOST_GET_SAMPLE_CLOCK = 3;
constexpr int32_t HOST_GET_PIN_BUFFER = 7;
constexpr int32_t HOST_PROCESS_IDLE = 10;
constexpr int32_t HOST_GET_PIN_COUNT = 14;
constexpr int32_t HOST_PROCESS_CHANGED = 22;

// Requests of an editor-side object.
constexpr int32_t HOST_GUI_REGISTER = 22;

// ---------------------------------------------------------------------------
// Pin descriptions.
constexpr int32_t DR_IN = 0;
constexpr int32_t DR_OUT = 1;

constexpr int32_t DT_INT16 = 0;
constexpr int32_t DT_TEXT = 1;
constexpr int32_t DT_BYTE = 4;
constexpr int32_t DT_FSAMPLE = 5;
constexpr int32_t DT_FLOAT = 6;
constexpr int32_t DT_INT = 8;

constexpr int32_t IO_REPEAT_LAST = 0x8;
constexpr int32_t IO_PRIVATE = 0x100;
constexpr int32_t IO_UI_COMMUNICATION = 0x400;
constexpr int32_t IO_BOTH_SIDES = 0x8000;
constexpr int32_t IO_PATCH_STORE = 0x10000;

struct SEPinProperties {
    void* variable;             // the module's variable for the value, or null
    int32_t direction;          // DR_
    int32_t datatype;           // DT_
    const char* name;
    const char* default_value;  // or null
    int32_t reserved1;
    int32_t flags;              // IO_ bits
    int32_t reserved2;
};

// ---------------------------------------------------------------------------
// Timed events delivered to a processing object.
struct SEEvent {
    uint32_t time_stamp;
    int32_t event_type;
    int32_t int_value;
    int32_t short_value;  // type 2: the low 16 bits count, signed
    void* ptr_value;      // type 0: pin number; type 21: member-routine word
    SEEvent* next;
};

// ---------------------------------------------------------------------------
// The processing record, embedded in each processing object.
struct SEModStruct;
typedef int32_t(SE_CDECL* SEModDispatchEntry)(SEModStruct* record, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float opt);
typedef void(SE_CDECL* SEProcessEntry)(void* object);
typedef void(SE_CDECL* SEEventEntry)(void* object, SEEvent* event);

constexpr uint32_t SE_MODULE_MAGIC = 0x5345504C;

struct SEModStruct {
    uint32_t magic;
    int32_t version;
    void* host_value;  // the host's, stored unchanged
    void* object;      // the processing object that holds the record
    uint32_t reserved1;
    SEModDispatchEntry dispatch_entry;
    SEProcessEntry process_entry;
    SEEventEntry event_entry;
    uint32_t reserved2[4];
};

// Answer to processing dispatcher opcode 13.
struct ProcessFunctionInfo {
    int32_t info_version;       // 1
    int32_t function_size;      // 8, the width of a ProcessFunction
    void* process_function;     // the queried object's m_process_function
    int32_t info_code;          // 1002
};

// ---------------------------------------------------------------------------
// The editor record, embedded in each editor-side object.
struct SEGuiStruct;
typedef int32_t(SE_CDECL* SEGuiDispatchEntry)(SEGuiStruct* record, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float opt);

constexpr uint32_t SE_GUI_MAGIC = 0x5345504D;

struct SEGuiStruct {
    uint32_t magic;
    int32_t version;
    SEGuiDispatchEntry dispatch_entry;
    void* host_value;  // the host's, stored unchanged
    void* object;      // the editor object that holds the record
    uint32_t reserved[5];
};

// ---------------------------------------------------------------------------
// Layouts the host relies on.
static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties");
static_assert(offsetof(SEPinProperties, variable) == 0, "SEPinProperties");
static_assert(offsetof(SEPinProperties, direction) == 4, "SEPinProperties");
static_assert(offsetof(SEPinProperties, datatype) == 8, "SEPinProperties");
static_assert(offsetof(SEPinProperties, name) == 12, "SEPinProperties");
static_assert(offsetof(SEPinProperties, default_value) == 16, "SEPinProperties");
static_assert(offsetof(SEPinProperties, flags) == 24, "SEPinProperties");

static_assert(sizeof(SEEvent) == 24, "SEEvent");
static_assert(offsetof(SEEvent, time_stamp) == 0, "SEEvent");
static_assert(offsetof(SEEvent, event_type) == 4, "SEEvent");
static_assert(offsetof(SEEvent, int_value) == 8, "SEEvent");
static_assert(offsetof(SEEvent, short_value) == 12, "SEEvent");
static_assert(offsetof(SEEvent, ptr_value) == 16, "SEEvent");
static_assert(offsetof(SEEvent, next) == 20, "SEEvent");

static_assert(sizeof(SEModStruct) == 48, "SEModStruct");
static_assert(offsetof(SEModStruct, magic) == 0, "SEModStruct");
static_assert(offsetof(SEModStruct, version) == 4, "SEModStruct");
static_assert(offsetof(SEModStruct, host_value) == 8, "SEModStruct");
static_assert(offsetof(SEModStruct, object) == 12, "SEModStruct");
static_assert(offsetof(SEModStruct, reserved1) == 16, "SEModStruct");
static_assert(offsetof(SEModStruct, dispatch_entry) == 20, "SEModStruct");
static_assert(offsetof(SEModStruct, process_entry) == 24, "SEModStruct");
static_assert(offsetof(SEModStruct, event_entry) == 28, "SEModStruct");
static_assert(offsetof(SEModStruct, reserved2) == 32, "SEModStruct");

static_assert(sizeof(ProcessFunctionInfo) == 16, "ProcessFunctionInfo");
static_assert(offsetof(ProcessFunctionInfo, process_function) == 8, "ProcessFunctionInfo");
static_assert(offsetof(ProcessFunctionInfo, info_code) == 12, "ProcessFunctionInfo");

static_assert(sizeof(SEGuiStruct) == 40, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, magic) == 0, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, version) == 4, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, dispatch_entry) == 8, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, host_value) == 12, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, object) == 16, "SEGuiStruct");
static_assert(offsetof(SEGuiStruct, reserved) == 20, "SEGuiStruct");

// ---------------------------------------------------------------------------
// Contract checks: programming errors, reported through the C runtime's own
// assertion report in every build type (NDEBUG or not), which ends the process.
// The expression text is the checked code itself, so it reads exactly as written.
#if defined(_WIN32)
extern "C" __declspec(dllimport) void __cdecl _assert(const char* message, const char* file,
                                                      unsigned line);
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
