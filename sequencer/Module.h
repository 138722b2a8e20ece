// The list sequencer's processing object: on every status change it splits
// the ARRAY text at commas (EntryList), selects the entry named by INDEX
// (1-based, wrapping), reads it (reading::ReadFloatBits) and publishes it as
// a float on OUTPUT.
//
// Made by makeModule (type 1) and driven by the host through the record of
// SEModule_base: pin descriptions and open from its dispatch entry, input
// changes from its event entry (in practice on the host's audio thread), one
// call at a time per object. Nothing on the change path allocates, locks,
// waits or depends on the host's C locale or floating-point state.
#pragma once

#include "EntryList.h"
#include "SEModule_base.h"

namespace sequencer {

class Module : public SEModule_base {
public:
    // Called by makeModule only; makes no host call.
    Module(SEAudioMasterCallback callback, void* host_value);
    // Reached through dispatcher opcode 1 only.
    ~Module() override;

    // The input change (through the event entry, after open): recomputes
    // OUTPUT from the current ARRAY and INDEX, whichever pin changed, and
    // sends status 1 on OUTPUT.
    void OnPinStatusChange(SEPin* pin) override;
    // Dispatcher opcode 0: installs the frame's idle routine (one
    // HOST_PROCESS_IDLE request per block), builds the pins, sets OUTPUT to 0
    // and sends status 2 on it.
    void Open() override;
    // Dispatcher opcode 6, and the frame's open: INDEX, ARRAY and OUTPUT for
    // table index 0, 1 and 2; false and nothing written for any other.
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

private:
    int32_t m_index;
    float m_output;
    const char* m_array;
    EntryList m_list;
};

}  // namespace sequencer
