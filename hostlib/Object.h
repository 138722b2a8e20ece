// Windows only. A module's objects as a host drives them, through their
// records and the host callback alone: the processing object (make, sample
// rate and block size, the pin table walked, the host's pins held, open,
// inputs written, status changes, blocks, close) and the editor-side object
// (make, its requests, close). The player, the checker and the tests drive
// every module through these; the bench loads through Library and calls the
// records itself, so that its figures hold the module's work alone.
//
// An object is driven on one thread at a time, with its host
// (HostCallback.h) answering on that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostCallback.h"
#include "Library.h"
#include "se_types.h"

namespace hostlib {

// One entry of a module's pin table, or one pin the host holds.
struct Pin {
    int32_t number = -1;       // the processing-side pin number; -1 for an editor-only entry
    int32_t table_index = 0;   // its entry in the pin table
    SEPinProperties properties{};  // as the module described it (a repeated pin: without a variable)
    std::string name;          // the module's text, at most 256 bytes; "" when it cannot be read
    bool named = false;        // the name could be read
    bool has_default = false;
    std::string default_value;
    bool repeated = false;     // past the table, repeating its last entry

    int32_t direction() const { return properties.direction; }
    int32_t datatype() const { return properties.datatype; }
    int32_t flags() const { return properties.flags; }
    void* variable() const { return properties.variable; }
    bool processing() const {
        return (properties.flags & IO_UI_COMMUNICATION) == 0 || (properties.flags & IO_BOTH_SIDES) != 0;
    }
};

// The most pin table entries a walk asks for: hosts take tables far larger
// than any module needs, so no valid table is cut short.
constexpr int32_t kTableWalkLimit = 65536;

// How a host names the dispatcher's requests in a report ("open (the
// dispatcher's opcode 0)"), or null for one it does not name.
const char* DispatchName(int32_t opcode);

class Object {
public:
    // Makes module `number`'s processing object with `host` as its host:
    // makeModule gets host.entry and host.HostValue(), and the host adopts
    // the record answered.
    Object(const Library& library, int32_t number, HostCallback& host);
    // Takes over an object the caller made for `host` (and had it adopt).
    Object(const Library& library, SEModStruct* made, HostCallback& host)
        : record(made), m_library(library), m_host(host) {}
    // Closes the object if it is made and not closed yet.
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    bool Made() const { return record != nullptr; }
    const Library& Owner() const { return m_library; }
    HostCallback& Host() const { return m_host; }

    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // The sample rate and the block size (opcodes 2 and 3), as hosts send
    // them before open and whenever they change.
    void SetUp(float sample_rate, int32_t block_size);
    // Walks the pin table: opcode 6 from index 0 while it answers 1, at most
    // `limit` entries (table_walk_capped then), and numbers the
    // processing-side pins; `pins` holds them (HoldPins says how many the
    // host holds).
    void Describe(int32_t limit = kTableWalkLimit);
    // Whether the table's last entry repeats up to the host's pin count.
    bool RepeatsLast() const;
    // The host holds `count` pins (-1: as many as the table describes): the
    // described ones, then, when the last entry says so, repeats of it.
    void HoldPins(int32_t count);
    // Opens the object (opcode 0): before, every stream pin that names a
    // variable gets its buffer's address written into it.
    int32_t Open();
    // Writes an input as a host does, into the variable the table names:
    // the low bits of `bits` for a number pin, the pointer for a text pin.
    void Write(const Pin& pin, uint32_t bits);
    void WriteText(const Pin& pin, const char* text);
    // A status change (ST_ONE_OFF) on pin `number`, stamped `time`: the
    // host's clock reads `time` from now on.
    void Change(int32_t number, uint32_t time, CallStyle style);
    void Change(int32_t number, uint32_t time) { Change(number, time, m_library.Style()); }
    // One block at the host's clock; the clock moves on by the block size.
    void Block(CallStyle style);
    void Block() { Block(m_library.Style()); }
    // Closes the object (opcode 1); the host forgets its record.
    int32_t Close();

    // The host's pin `number`, or null.
    const Pin* PinAt(int32_t number) const;
    // The host's first pin named `name`, or null.
    const Pin* Find(const std::string& name) const;

    SEModStruct* record = nullptr;
    std::vector<Pin> table;  // every entry described
    std::vector<Pin> pins;   // the host's pins: the processing-side entries, then repeats
    bool table_walk_capped = false;
    int32_t block_size = 0;
    size_t blocks = 0;  // blocks run so far

private:
    const Library& m_library;
    HostCallback& m_host;
};

class Editor {
public:
    // Makes module `number`'s editor-side object with `host` as its host.
    Editor(const Library& library, int32_t number, HostCallback& host);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    bool Made() const { return record != nullptr; }
    int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt, CallStyle style);
    int32_t Dispatch(int32_t opcode, int32_t index = 0) { return Dispatch(opcode, index, 0, nullptr, 0.0f, m_library.Style()); }
    // Closes it (opcode 1); the host forgets its record.
    int32_t Close();

    SEGuiStruct* record = nullptr;

private:
    const Library& m_library;
    HostCallback& m_host;
};

}  // namespace hostlib
