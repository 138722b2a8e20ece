// Base of every processing object: embeds the record the host drives it
// through, routes the host's requests to virtual operations, owns the pins and
// the per-block routine, and is the one way the object calls the host.
#pragma once

#include "SEPin.h"
#include "se_types.h"

class SEModule_base;

// The per-block routine: a non-virtual member routine that the host calls as a
// plain cdecl routine with the object as its one argument. Two words: the
// entry address and an adjustment (0 for every routine of a module).
typedef void (SE_CDECL SEModule_base::*ProcessFunction)();
static_assert(sizeof(ProcessFunction) == 8, "a ProcessFunction is two 32-bit words");

// A routine run on the object by an event of type 21.
typedef void (SEModule_base::*DeferredRoutine)();

class SEModule_base {
public:
    SEModule_base(SEAudioMasterCallback callback, void* host_value);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // The virtual operations, in the order the frame's table holds them.
    virtual ~SEModule_base();
    virtual void OnPinStatusChange(SEPin* pin);
    virtual void ReceiveEvent(SEEvent* e);
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open();
    virtual void Close();
    virtual void ReservedA();
    virtual void SetSampleRate(float sample_rate);
    virtual void SetBlockSize(int32_t block_size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    virtual bool DescribePin(int32_t index, SEPinProperties* properties);
    virtual int32_t ReservedB();
    virtual int32_t ReservedC();
    virtual void OnRequest8();
    virtual void OnRequest8Index(int32_t index);
    virtual void OnEventType2(uint32_t time_stamp, int32_t value, int16_t short_value);
    virtual void OnRequest12(int32_t value, int32_t index, void* ptr);

    int32_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    uint32_t SampleClock();
    // The pin with that number; null for a number outside the array.
    SEPin* PinAt(int32_t pin_number);
    void SetProcessRoutine(ProcessFunction routine);
    void SE_CDECL ProcessNothing();

    SEModStruct* Record() { return &m_record; }
    ProcessFunction CurrentProcessRoutine() const { return m_process_function; }

    // The record's entries, called by the host as plain cdecl routines.
    static int32_t SE_CDECL DispatchEntry(SEModStruct* record, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) noexcept;
    static void SE_CDECL EventEntry(void* object, SEEvent* e) noexcept;

private:
    void ReleasePins();

protected:
    SEAudioMasterCallback seaudioMaster;
    SEModStruct m_record;
    float m_sample_rate;
    int32_t m_block_size;
    SEPin* m_pins;
    int32_t m_pin_count;      // elements of m_pins, so that no event reads past it
    bool m_pins_unavailable;  // the host reported pins, but memory for them ran out
    ProcessFunction m_process_function;
};
