// Base of every editor-side object: embeds the editor record the host drives
// it through and turns each request into one hook. Every hook does nothing by
// default.
//
// The host calls only the record's dispatch entry, usually on its main
// thread; calls into one object never overlap, and none comes during or after
// opcode 1, which destroys the object. A hook may call the host back through
// AskHost while the host's call is running. Uses nothing outside sdk/.
#pragma once

#include "se_types.h"

class SEGUI_base;

// Handed by reference to one hook, for one call; a hook must not keep them.
struct SEIntPair {
    int32_t index;
    int32_t value;
};

struct SEGuiPinHandle {
    int32_t pin_index;
    SEGUI_base* module;
};

class SEGUI_base {
public:
    // Called by the library's factory only. Fills the record; calls nothing in
    // the host.
    SEGUI_base(SEAudioMasterCallback callback, void* host_value);
    SEGUI_base(const SEGUI_base&) = delete;
    SEGUI_base& operator=(const SEGUI_base&) = delete;

    // The hooks, in the order the frame's table holds them; the order must never
    // change. Each is reached through Dispatch from the opcode of its name.

    // Reached only through opcode 1, after Close.
    virtual ~SEGUI_base();
    // Called by the dispatch entry for every request; routes it by opcode.
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Opcode 0, any number of times; the flag is true exactly when index is 1.
    virtual void Open(bool flag);
    // Opcode 1, just before the object destroys itself.
    virtual void Close();
    virtual void OnGuiRequest2(int32_t index, void* ptr);
    virtual void OnGuiRequest3(void* ptr, float opt, SEIntPair& pair);
    virtual void OnGuiRequest4(void* ptr, float opt, SEIntPair& pair);
    virtual void OnGuiRequest5(void* ptr, float opt, SEIntPair& pair);
    virtual void OnGuiRequest8(void* ptr);
    virtual void OnGuiRequest9(void* ptr);
    virtual bool OnGuiRequest10();
    virtual void OnGuiRequest11(int32_t index);
    virtual void OnGuiRequest12(int32_t index);
    virtual void OnGuiRequest6(int32_t value, int32_t index, void* ptr);
    virtual void OnGuiRequest7(SEGuiPinHandle& handle);

    // Calls the host from inside a call of the host; a host callback is
    // required (a contract check).
    int32_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    SEGuiStruct* Record() { return &m_record; }

    // The record's entry, called by the host as a plain cdecl routine; it lets
    // no exception out.
    static int32_t SE_CDECL DispatchEntry(SEGuiStruct* record, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) noexcept;

protected:
    SEAudioMasterCallback seaudioMaster;
    SEGuiStruct m_record;
};
