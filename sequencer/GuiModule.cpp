/*
 * Tells the host of opening and destruction through one opcode, index 1 then 0; both request
 * handlers do nothing.
 */
#include "GuiModule.h"

namespace sequencer {

GuiModule::GuiModule(SEAudioMasterCallback callback, void* host_value) : SEGUI_base(callback, host_value) {}

// Sent even if Open never ran, as no flag records it.
GuiModule::~GuiModule() { AskHost(HOST_GUI_REGISTER, 0, 0, nullptr, 0.0f); }

void GuiModule::Open(bool flag) {
    AskHost(HOST_GUI_REGISTER, 1, 0, nullptr, 0.0f);  // whatever the flag says
    SEGUI_base::Open(flag);
}

bool GuiModule::OnGuiRequest10() { return false; }

void GuiModule::OnGuiRequest6(int32_t, int32_t, void*) {}

}  // namespace sequencer
