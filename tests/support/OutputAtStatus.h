// What OUTPUT's variable holds at the moment the host hears of it: a host may
// read it inside the pin-status call itself. For any driver of a sequencer
// object (in-process or the built library) that opens it and changes inputs.
#pragma once

#include <vector>

#include "RecordingHost.h"

namespace test_support {
using namespace hostlib;

// Opens the object, changes INDEX to 2 and 3 over "10,20,30", and answers
// OUTPUT as each status call found it: 0 from open, then 20 and 30.
template <typename Driver>
std::vector<float> OutputAtEachStatus(Driver& sequencer, RecordingHost& host) {
    *static_cast<float*>(sequencer.variables[2]) = 9.0f;  // not yet what open sets
    std::vector<float> seen;
    host.on_call = [&](const HostCall& call) {
        if (call.opcode == HOST_PIN_STATUS) {
            seen.push_back(sequencer.Output());
        }
    };
    sequencer.Open();
    sequencer.Change("10,20,30", 2);
    sequencer.Change("10,20,30", 3);
    host.on_call = nullptr;
    return seen;
}

}  // namespace test_support
