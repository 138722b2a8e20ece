// A processing object for exercising the frame: its pin table is whatever a
// test gives it, and it records what the frame asks of it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "SEModule_base.h"

using namespace hostlib; using namespace test_support; 

// The overrides answer the frame from `table` and append what it asked to `described`, `seen` and
// `log` in call order, for a test to compare afterwards. Rows must be in `table` before the frame
// asks for pins. PinEntry builds such rows, and RoutineWord turns a counting routine into the word
// an event carries.
class TestModule : public SEModule_base {
public:
    explicit TestModule(RecordingHost& host, std::vector<SEPinProperties> pin_table = {})
        : SEModule_base(&RecordingHost::Callback, host.HostValue()), table(std::move(pin_table)) {}
    // Leaves `table` empty, so DescribePin refuses every index until a test adds rows.
    TestModule(SEAudioMasterCallback callback, void* host_value) : SEModule_base(callback, host_value) {}
    ~TestModule() override {
        // The flag lives outside the object, so a test can still read it after the deletion.
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }

    bool DescribePin(int32_t index, SEPinProperties* properties) override {
        // Recorded before the range check, so refused indexes show too: with two rows, asking for
        // 2 is logged, returns false and leaves `properties` unwritten.
        described.push_back(index);
        if (index < 0 || index >= static_cast<int32_t>(table.size())) {
            return false;
        }
        *properties = table[index];
        return true;
    }
    void OnPinStatusChange(SEPin* pin) override {
        // Index and status are copied now, because the pin may have changed by the time a test
        // looks.
        seen.push_back({pin, pin->PinIndex(), pin->Status()});
    }
    void Close() override { log.push_back("Close"); }
    void OnRequest8() override { log.push_back("OnRequest8"); }
    void OnRequest8Index(int32_t index) override { log.push_back("OnRequest8Index " + std::to_string(index)); }
    void OnRequest12(int32_t value, int32_t index, void* ptr) override {
        log.push_back("OnRequest12 " + std::to_string(value) + " " + std::to_string(index) + " " +
                      std::to_string(reinterpret_cast<uintptr_t>(ptr)));
    }
    void OnEventType2(uint32_t time_stamp, int32_t value, int16_t short_value) override {
        log.push_back("OnEventType2 " + std::to_string(time_stamp) + " " + std::to_string(value) + " " +
                      std::to_string(short_value));
    }

    // Routines for the process entry and for deferred calls.
    void SE_CDECL CountBlock() { ++blocks; }
    void RunDeferred() { ++deferred_runs; }
    // Under the Itanium C++ ABI a pointer to a virtual routine starts with a vtable offset plus
    // one, not a code address, so this exercises the other encoding.
    virtual void RunDeferredVirtual() { ++virtual_deferred_runs; }

    SEModStruct* record() { return Record(); }
    SEPin* pins() const { return m_pins; }

    struct StatusSeen {
        SEPin* pin;
        int32_t pin_index;
        int32_t status;
    };

    std::vector<SEPinProperties> table;
    std::vector<int32_t> described;
    std::vector<StatusSeen> seen;
    std::vector<std::string> log;
    bool* destroyed = nullptr;
    int blocks = 0;
    int deferred_runs = 0;
    int virtual_deferred_runs = 0;
};

inline SEPinProperties PinEntry(int32_t datatype, void* variable = nullptr, int32_t flags = 0,
                                int32_t direction = DR_IN) {
    // Zeroed first, so fields not set below are 0 or null.
    SEPinProperties entry{};
    entry.variable = variable;
    entry.direction = direction;
    entry.datatype = datatype;
    entry.name = "pin";
    entry.flags = flags;
    return entry;
}

// The first word of a member-routine pointer, as a type-21 event carries it.
template <typename Routine>
void* RoutineWord(Routine routine) {
    // The second word, the adjustment of `this`, is dropped, so the result suits only routines
    // that need none.
    uint32_t words[2];
    static_assert(sizeof routine == sizeof words, "two words");
    std::memcpy(words, &routine, sizeof words);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(words[0]));
}
