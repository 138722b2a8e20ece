// Base of every editor-side object: embeds the editor record the host drives
// it through and turns each request into one hook. Every hook does nothing by
// default.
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
    SEGUI_base(SEAudioMasterCallback callback, void* host_value);
    SEGUI_base(const SEGUI_base&) = delete;
    SEGUI_base& operator=(const SEGUI_base&) = delete;

    // The hooks, in the order the frame's table holds them.
    virtual ~SEGUI_base();
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open(bool flag);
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

    // Calls the host; a host callback is required.
    int32_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    SEGuiStruct* Record() { return &m_record; }

    // The record's entry, called by the host as a plain cdecl routine.
    static int32_t SE_CDECL DispatchEntry(SEGuiStruct* record, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) noexcept;

protected:
    SEAudioMasterCallback seaudioMaster;
    SEGuiStruct m_record;
};
