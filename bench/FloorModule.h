// The floor of the benchmark: a module of the sequencer's pins whose input
// change only writes OUTPUT and sends its status, through the same frame, so
// that what the sequencer's change costs beyond it is the splitting, the
// reading and the floating-point scope. Built on Windows as a library of its
// own (bench_floor.sem, from floor_module.cpp, as qk_lumo.sem is built);
// elsewhere linked into the benchmark.
#pragma once

#include "SEModule_base.h"

class FloorModule : public SEModule_base {
public:
    FloorModule(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        static const char* const names[] = {"INDEX", "ARRAY", "OUTPUT"};
        static const int32_t types[] = {DT_INT, DT_TEXT, DT_FLOAT};
        void* const variables[] = {&m_index, &m_array, &m_output};
        if (index < 0 || index > 2) {
            return false;
        }
        properties->name = names[index];
        properties->direction = index == 2 ? DR_OUT : DR_IN;
        properties->datatype = types[index];
        properties->variable = variables[index];
        return true;
    }

    void Open() override {
        SetProcessRoutine(&SEModule_base::ProcessIdle);
        SEModule_base::Open();
    }

    // OUTPUT takes INDEX's bits, as a value that changes with the input
    // without any float work, and the host hears of it.
    void OnPinStatusChange(SEPin*) override {
        static_assert(sizeof m_output == sizeof m_index, "a word each");
        __builtin_memcpy(&m_output, &m_index, sizeof m_output);
        const uint32_t now = SampleClock();
        if (SEPin* output = PinAt(2)) {
            output->SendStatus(now, 1);
        }
    }

private:
    int32_t m_index = 0;
    const char* m_array = nullptr;
    float m_output = 0.0f;
};
