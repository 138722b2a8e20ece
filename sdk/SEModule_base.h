// Base of every processing object: embeds the record the host drives it
// through, routes the host's requests to virtual operations, owns the pins and
// the per-block routine, and is the one way the object calls the host.
//
// The host calls only the three routines in the record, on whatever thread it
// uses (the dispatch entry usually on its main thread, the event and process
// entries usually on its audio thread); calls into one object never overlap.
// Nothing here takes a lock or starts a thread. Uses nothing outside sdk/.
#pragma once

#include <cstring>
#include <type_traits>

#include "SEPin.h"
#include "se_types.h"

class SEModule_base;

// The per-block routine: a non-virtual member routine that the host calls as a
// plain cdecl routine with the object as its one argument. Two words: the
// entry address and an adjustment (0 for every routine of a module).
//
// Install one with SetProcessRoutine<&MyModule::Process>(), which takes any
// member routine `void Process()` of the module's class and hands the host a
// cdecl entry that calls it. SetProcessRoutine(ProcessFunction) takes the
// routine itself, which must then be declared `void SE_CDECL Process();`: the
// compiler does not check the convention of a member-routine pointer, and a
// plain member (thiscall on i686 Windows) would find its object in ECX, where
// the host leaves garbage.
typedef void (SE_CDECL SEModule_base::*ProcessFunction)();
static_assert(sizeof(ProcessFunction) == 8, "a ProcessFunction is two 32-bit words");

template <typename Routine>
struct SEMemberRoutineClass;
template <typename Class>
struct SEMemberRoutineClass<void (Class::*)()> {
    using type = Class;
};
#if defined(_WIN32)
template <typename Class>
struct SEMemberRoutineClass<void (SE_CDECL Class::*)()> {
    using type = Class;
};
#endif

class SEModule_base {
public:
    // Called by the library's factory only. Fills the record; calls nothing in
    // the host. The callback may be null: the object then asks nothing.
    SEModule_base(SEAudioMasterCallback callback, void* host_value);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // The virtual operations, in the order the frame's table holds them; type-21
    // events name them by their place, so the order must never change.

    // Reached only through dispatcher opcode 1, after Close: releases the pins.
    virtual ~SEModule_base();
    // Called by a pin's ReceiveStatus, inside the event entry, after open.
    // Must not allocate, lock or wait: hosts call it on their audio thread.
    virtual void OnPinStatusChange(SEPin* pin);
    // Called by the event entry for every event. The event must be stamped
    // with the host's current sample clock (a contract check).
    virtual void ReceiveEvent(SEEvent* e);
    // Called by the dispatch entry for every request; routes it by opcode.
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Dispatcher opcode 0. Builds the pin array from DescribePin and the host's
    // pin count; an override must call it. Another open rebuilds the array.
    virtual void Open();
    // Dispatcher opcode 1, just before the object destroys itself.
    virtual void Close();
    virtual void ReservedA();
    // Dispatcher opcodes 2 and 3, at any time; they store the values.
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    // The stored values, for subclasses; the frame does not call them.
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // Dispatcher opcode 6, before or after open, and Open's own walk: writes
    // table entry `index` into the record and answers true, or answers false
    // and writes nothing for an index it does not describe (-1 among them).
    virtual bool DescribePin(int32_t index, SEPinProperties* properties);
    virtual int32_t ReservedB();
    virtual int32_t ReservedC();
    // Dispatcher opcode 8; the second only for an index above 0.
    virtual void OnRequest8();
    virtual void OnRequest8Index(int32_t index);
    // Events of type 2, inside the event entry.
    virtual void OnEventType2(uint32_t time_stamp, int32_t value, int16_t short_value);
    // Dispatcher opcode 12.
    virtual void OnRequest12(int32_t value, int32_t index, void* ptr);

    // The one way the object calls the host, from inside a call of the host;
    // answers 0 without a callback.
    int32_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // The host's current sample clock, asked anew on every call.
    uint32_t SampleClock();
    // After open: the pins in the array (0 without one).
    int32_t PinCount() const { return m_pin_count; }
    // After open: the pin with that number, or null for a number outside the
    // array and when memory for the array ran out. Without an array because
    // the host reported no pins, a contract violation.
    SEPin* PinAt(int32_t pin_number);
    // Installs the per-block routine; tells the host only when it changed.
    // Any time after construction, from inside a call of the host (usually
    // Open); the host calls the routine once per block from then on, on its
    // audio thread, after open and before close. The routine must not
    // allocate, lock or wait; one that has nothing to do in a block sends
    // HOST_PROCESS_IDLE.
    void SetProcessRoutine(ProcessFunction routine);
    // The same for any member routine `void Routine()` of the module's class:
    //     SetProcessRoutine<&Gain::Process>();
    template <auto Routine>
    void SetProcessRoutine() {
        SEProcessEntry entry = &CallProcessRoutine<Routine>;
        const uint32_t words[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)), 0};
        ProcessFunction routine;
        static_assert(sizeof routine == sizeof words, "two words");
        std::memcpy(&routine, words, sizeof routine);
        SetProcessRoutine(routine);
    }
    // The routine from construction on, until the module installs its own:
    // does nothing and asks the host nothing, whenever the host calls it
    // (a host may call the process entry before open). A module that works
    // per block installs its own routine in Open.
    void SE_CDECL ProcessNothing();
    // A routine to install by name, SetProcessRoutine(&SEModule_base::ProcessIdle),
    // in Open: tells the host that the block needed no work (HOST_PROCESS_IDLE),
    // so that it may save the call. For a module that works only on input
    // changes, and for one that works per block only at times, when it falls
    // idle.
    void SE_CDECL ProcessIdle();

    SEModStruct* Record() { return &m_record; }
    ProcessFunction CurrentProcessRoutine() const { return m_process_function; }

    // The record's entries, called by the host as plain cdecl routines; they
    // let no exception out.
    static int32_t SE_CDECL DispatchEntry(SEModStruct* record, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) noexcept;
    static void SE_CDECL EventEntry(void* object, SEEvent* e) noexcept;

private:
    void ReleasePins();
    // The host's cdecl entry for a member routine of a module's class.
    template <auto Routine>
    static void SE_CDECL CallProcessRoutine(void* object) noexcept {
        using Class = typename SEMemberRoutineClass<decltype(Routine)>::type;
        static_assert(std::is_base_of<SEModule_base, Class>::value, "a routine of the module's own class");
        (static_cast<Class*>(static_cast<SEModule_base*>(object))->*Routine)();
    }

protected:
    SEAudioMasterCallback seaudioMaster;
    SEModStruct m_record;
    float m_sample_rate;
    int32_t m_block_size;
    SEPin* m_pins;
    int32_t m_pin_count;      // elements of m_pins, so that no event reads past it
    bool m_pins_unavailable;  // the host reported pins, but memory for them ran out
    ProcessFunction m_process_function;
    // What opcode 13 answers: this object's own, valid until close.
    ProcessFunctionInfo m_process_function_info;
};
