// A library under check and its objects, driven the way hosts built with
// other tools drive them: every routine of the library is called with the
// stack aligned to 4 bytes only and ECX holding garbage, through the records
// and the callback only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "CheckHost.h"
#include "PinNames.h"
#include "se_types.h"

namespace checker {
using namespace hostlib;

constexpr uint32_t kGarbageEcx = 0x5EC0DE5E;

class CheckedLibrary {
public:
    // `watched`, unless null, is called as soon as the library's imports are
    // watched, before its initialisation runs where the loader allows.
    explicit CheckedLibrary(const std::string& path, void (*watched)() = nullptr);
    ~CheckedLibrary();
    CheckedLibrary(const CheckedLibrary&) = delete;
    CheckedLibrary& operator=(const CheckedLibrary&) = delete;

    // Why the library cannot be checked at all, or "".
    const std::string& Problem() const { return m_problem; }

    // Calls a routine of the library as such a host does. `removed` receives
    // the bytes of arguments the routine took off the stack itself. The
    // host's floating-point control state (x87 control word, MXCSR control
    // bits) is compared after every call: the first call that changed it is
    // kept (ControlChangeText) and the control bits are given back.
    static uint32_t Call(const void* routine, std::initializer_list<uint32_t> arguments, uint32_t ecx = kGarbageEcx,
                         uint32_t misalignment = 4, int32_t* removed = nullptr);
    // Names the next Call on this thread, for the findings above and for a
    // crash report: `what` a text that lives as long as the program
    // ("event_entry (an input change)"), `value` a number shown with it
    // (opcode, pin, block), or -1.
    static void Calling(const char* what, int32_t value = -1);
    // The first change of the control state since ForgetControlChange, in
    // words, the cause first ("x87 precision 24 bits instead of 53 (control
    // word 0x007F instead of 0x027F) after the dispatcher's opcode 0 (open)"),
    // or "".
    static std::string ControlChangeText();
    static void ForgetControlChange();
    // The last call into the library, for a crash report (no allocation):
    // "during process_entry (a block) 12" while it runs, "after ... returned"
    // once it has. Empty before the first call.
    static void LastCallText(char* text, size_t size);

    bool InImage(const void* address) const;
    // In an executable part of the library's own image.
    bool InCode(const void* address) const;
    // In a section of the library's own image that is not writable: constant
    // data that lives as long as the library.
    bool InReadOnlyData(const void* address) const;

    // Module numbers 0 to 15 for which getModuleProperties answers 1.
    std::vector<int32_t> ModuleNumbers() const;
    // makeModule, with `host` adopting the record it answers.
    void* Make(int32_t module_number, int32_t object_type, CheckHost& host) const;

    HMODULE handle = nullptr;
    const void* get_module_properties = nullptr;
    const void* make_module = nullptr;
    const void* ordinal_1 = nullptr;
    const void* ordinal_2 = nullptr;

private:
    std::string m_problem;
    const unsigned char* m_image_begin = nullptr;
    const unsigned char* m_image_end = nullptr;
};

uint32_t Word(const void* pointer);
uint32_t Bits(float value);
// Whether `size` bytes at `address` can be read.
bool Readable(const void* address, size_t size);
// The NUL-terminated text at `address` if it is readable and ends within
// `limit` bytes; otherwise false.
bool ReadText(const void* address, size_t limit, std::string* text);
// A 32-bit value as a report shows it: 0x and eight hexadecimal digits.
std::string Hex(uint32_t value);
// A text of the library's as a report shows it inside a line: every byte
// outside printable ASCII (and the backslash) as \xNN.
std::string Printable(const std::string& text);
// A text as a report shows it: quoted, escaped, long ones shortened.
std::string Shown(const std::string& text, size_t keep = 40);

// A value for an input pin, and how a report names it.
struct InputValue {
    uint32_t bits = 0;             // the value of a number pin
    const char* text = nullptr;    // the value of a text pin, kept alive by a TextStore
    std::string shown;
};

struct PinInfo {
    int32_t number;       // processing-side pin number
    int32_t table_index;  // its entry in the pin table
    SEPinProperties properties;
    std::string name;
    bool repeated = false;  // past the table: a repeat of its last entry
};

// The most pin table entries a walk asks for: hosts take tables far larger
// than any module needs, so no valid table is cut short.
constexpr int32_t kTableWalkLimit = 65536;

// One processing object of a library under check.
class CheckedObject {
public:
    CheckedObject(const CheckedLibrary& library, int32_t module_number, CheckHost& host);
    // Takes over an object the caller made with `host`.
    CheckedObject(SEModStruct* made, CheckHost& host);
    // Closes the object if the caller has not.
    ~CheckedObject();
    CheckedObject(const CheckedObject&) = delete;
    CheckedObject& operator=(const CheckedObject&) = delete;

    bool Made() const { return record != nullptr; }
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Walks the pin table (opcode 6 from index 0 until it answers 0, at most
    // kTableWalkLimit entries) and numbers the processing-side pins.
    void Describe();
    // Sends the sample rate and the block size (opcodes 2 and 3), as hosts do
    // before open and when they change, and prepares the signals for blocks.
    void SetUp(float sample_rate, int32_t block_size);
    // Opens with the host holding `host_pins` pins (-1: as many as the table
    // describes). Pins past the table repeat its last entry when that entry
    // says so; an audio pin that names a variable gets a buffer's address
    // written into it first.
    int32_t Open(int32_t host_pins = -1);
    // Writes an input as the host does: into the variable the table names.
    void Write(const PinInfo& pin, const InputValue& value);
    // A status change on a pin, stamped with the host's current clock, which
    // then moves on.
    void Change(int32_t pin_number);
    // Every output pin's value, as text, for comparisons; an audio output as
    // a digest of its buffer.
    std::string Outputs() const;
    // One block: the input buffers get the next signal (silence, a sine, full
    // scale, denormal-range values in turn), the process routine runs, and the
    // input buffers and the bytes before every buffer must be as they were.
    // The first fault stays in `block_problem`. The clock moves on by a block.
    void Block(uint32_t misalignment = 4);
    // Closes the object. A thread the library started during the object's
    // life that still runs 200 ms later fails the running check and ends
    // the child (CheckSink::ThreadsLeftAfterClose).
    int32_t Close();
    // Whether the table's last entry repeats up to the host's pin count.
    bool RepeatsLast() const;

    SEModStruct* record = nullptr;
    std::vector<SEPinProperties> table;
    std::vector<PinInfo> pins;  // the host's pins: the table's, then repeated ones
    std::string block_problem;
    size_t blocks = 0;
    // Describe stopped at kTableWalkLimit entries with the module still answering.
    bool table_walk_capped = false;

private:
    CheckHost& m_host;
    std::vector<float> m_signals[4];
    bool m_watch_threads = false;           // the library may start threads
    std::vector<DWORD> m_threads_at_make;  // to tell the threads the object started
};

// Texts for text pins, kept until the store goes: some end right before a
// page that cannot be read, so that a module reading past a text's NUL shows.
class TextStore {
public:
    TextStore() = default;
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    const char* Keep(std::string text);
    // `text` placed so that its NUL is the last readable byte before a page
    // that cannot be read; at most 4095 bytes.
    const char* BeforeGuardPage(const std::string& text);

private:
    std::vector<std::string*> m_texts;
    std::vector<void*> m_pages;
};

// The values an input pin of `datatype` gets: the boundary values and hostile
// texts, then `random_count` random ones from `random`.
std::vector<InputValue> ValuesFor(int32_t datatype, size_t random_count, uint32_t seed, TextStore& store);
bool TakesValues(int32_t datatype);

}  // namespace checker
