// The sequencer's editor-side object: it draws nothing and keeps nothing; it
// registers with the host when opened and withdraws when destroyed.
#pragma once

#include "SEGUI_base.h"

class GuiModule : public SEGUI_base {
public:
    GuiModule(SEAudioMasterCallback callback, void* host_value);
    ~GuiModule() override;

    void Open(bool flag) override;
    bool OnGuiRequest10() override;
    void OnGuiRequest6(int32_t value, int32_t index, void* ptr) override;
};
