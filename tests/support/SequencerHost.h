// A sequencer object made and driven as the host does: through the factory's
// kind of construction, its record and the pin variables that its pin table
// names.
#pragma once

#include <cstring>
#include <string>

#include "Module.h"
#include "RecordingHost.h"

namespace test_support {
using namespace hostlib;
using sequencer::Module;

class SequencerHost {
public:
    explicit SequencerHost(int32_t pin_count = 3) {
        host.pin_count = pin_count;
        host.sample_clock = 4410;
        record = (new Module(&RecordingHost::Callback, host.HostValue()))->Record();
        for (int32_t pin = 0; pin < 3; ++pin) {
            SEPinProperties properties{};
            HostDispatch(record, 6, pin, 0, &properties);
            variables[pin] = properties.variable;
        }
    }
    ~SequencerHost() {
        if (record != nullptr) {
            HostDispatch(record, 1);
        }
    }
    Module& module() { return *static_cast<Module*>(record->object); }

    void Open() { HostDispatch(record, 0); }
    // Writes the inputs as the host does, then reports a change on `pin`.
    void Change(const char* array, int32_t index, int32_t pin = 1) {
        *static_cast<const char**>(variables[1]) = array;
        *static_cast<int32_t*>(variables[0]) = index;
        SEEvent event = StatusEvent(host.sample_clock, pin, 1);
        HostEvent(record, &event);
    }
    float Output() const { return *static_cast<const float*>(variables[2]); }
    uint32_t OutputBits() const {
        uint32_t bits;
        std::memcpy(&bits, variables[2], sizeof bits);
        return bits;
    }

    RecordingHost host;
    SEModStruct* record = nullptr;
    void* variables[3] = {};
};

}  // namespace test_support
