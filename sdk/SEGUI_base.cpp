/*
 * Carries requests both ways between a host and an editor object. The host calls DispatchEntry
 * with the record, whose object pointer leads back to the instance; the virtual Dispatch then
 * unpacks the arguments and calls the matching hook. AskHost goes the other way and hands the host
 * the same record. That record is embedded in the object, so it is gone once GUI_CLOSE has been
 * handled.
 */
#include "SEGUI_base.h"

#include <cstring>

SEGUI_base::SEGUI_base(SEAudioMasterCallback callback, void* host_value) {
    seaudioMaster = callback;
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = SE_GUI_MAGIC;
    m_record.dispatch_entry = &SEGUI_base::DispatchEntry;
    // DispatchEntry casts this back to SEGUI_base*, so it must be the base pointer, not a derived
    // one.
    m_record.object = this;
    m_record.host_value = host_value;
    m_record.version = 1;
}

SEGUI_base::~SEGUI_base() = default;

int32_t SEGUI_base::DispatchEntry(SEGuiStruct* record, int32_t opcode, int32_t index, int32_t value,
                                  void* ptr, float opt) noexcept {
    // An exception that escapes a hook ends the process here, since this routine is noexcept.
    return static_cast<SEGUI_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

int32_t SEGUI_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (static_cast<uint32_t>(opcode)) {
    case GUI_OPEN: Open(index == 1); return 0;
    case GUI_CLOSE:
        Close();
        // The virtual destructor ends the derived object too; no member may be touched after this,
        // so the answer is a constant.
        delete this;
        return 1;
    case GUI_REQUEST_2: OnGuiRequest2(index, ptr); return 0;
    case GUI_REQUEST_3: {
        SEIntPair pair{index, value};
        OnGuiRequest3(ptr, opt, pair);
        return 0;
    }
    case GUI_REQUEST_4: {
        SEIntPair pair{index, value};
        OnGuiRequest4(ptr, opt, pair);
        return 0;
    }
    case GUI_REQUEST_5: {
        SEIntPair pair{index, value};
        OnGuiRequest5(ptr, opt, pair);
        return 0;
    }
    // This hook takes value first: index 3 and value 7 arrive as (7, 3, ptr).
    case GUI_REQUEST_6: OnGuiRequest6(value, index, ptr); return 0;
    case GUI_REQUEST_7: {
        SEGuiPinHandle handle{index, this};
        OnGuiRequest7(handle);
        return 0;
    }
    case GUI_REQUEST_8: OnGuiRequest8(ptr); return 0;
    case GUI_REQUEST_9: OnGuiRequest9(ptr); return 0;
    case GUI_REQUEST_10: return OnGuiRequest10() ? 1 : 0;
    case GUI_REQUEST_11: OnGuiRequest11(index); return 0;
    case GUI_REQUEST_12: OnGuiRequest12(index); return 0;
    default: return 0;  // above 12, negative opcodes among them
    }
}

int32_t SEGUI_base::AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    SE_CONTRACT(seaudioMaster, "SEGUI_base", 134);
    return seaudioMaster(&m_record, opcode, index, value, ptr, opt);
}

void SEGUI_base::Open(bool) {}
void SEGUI_base::Close() {}
void SEGUI_base::OnGuiRequest2(int32_t, void*) {}
void SEGUI_base::OnGuiRequest3(void*, float, SEIntPair&) {}
void SEGUI_base::OnGuiRequest4(void*, float, SEIntPair&) {}
void SEGUI_base::OnGuiRequest5(void*, float, SEIntPair&) {}
void SEGUI_base::OnGuiRequest8(void*) {}
void SEGUI_base::OnGuiRequest9(void*) {}
bool SEGUI_base::OnGuiRequest10() { return false; }
void SEGUI_base::OnGuiRequest11(int32_t) {}
void SEGUI_base::OnGuiRequest12(int32_t) {}
void SEGUI_base::OnGuiRequest6(int32_t, int32_t, void*) {}
void SEGUI_base::OnGuiRequest7(SEGuiPinHandle&) {}
