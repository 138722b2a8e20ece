// The sequencer's editor-side object: it draws nothing and keeps nothing; it
// registers with the host when opened and withdraws when destroyed. Made by
// makeModule (type 2) and driven through SEGUI_base's dispatch entry.
#pragma once

#include "SEGUI_base.h"

namespace sequencer {

class GuiModule : public SEGUI_base {
public:
    // Called by makeModule only; makes no host call.
    GuiModule(SEAudioMasterCallback callback, void* host_value);
    // Reached through opcode 1 only: HOST_GUI_REGISTER with index 0.
    ~GuiModule() override;

    // Opcode 0: HOST_GUI_REGISTER with index 1, whatever the flag.
    void Open(bool flag) override;
    bool OnGuiRequest10() override;
    void OnGuiRequest6(int32_t value, int32_t index, void* ptr) override;
};

}  // namespace sequencer
