// Building the pin array from a pin table, and what a pin does with statuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "AllocationCounter.h"
#include "TestModule.h"

using namespace hostlib; using namespace test_support; 

namespace {

// Opens a module through the host's dispatch routine (opcode 0 opens, 1 closes) and checks the pin
// array built by walking a table of entries against the pin count the recording host reports. Each
// pin takes its number, type and variable from that walk, so a test that changes module->table
// does so before Open. Afterwards PinAt shows the bindings, host.calls shows what the module asked
// or sent, and module->seen shows the statuses delivered to it. The fixture closes its own module
// in TearDown; a test that makes another one closes it itself.
struct Variables {
    int32_t index = 0;
    const char* array = nullptr;
    float output = 0.0f;
};

// The sequencer's table: INDEX, ARRAY, OUTPUT.
std::vector<SEPinProperties> SequencerTable(Variables& v) {
    return {PinEntry(DT_INT, &v.index), PinEntry(DT_TEXT, &v.array), PinEntry(DT_FLOAT, &v.output, 0, DR_OUT)};
}

class PinTest : public ::testing::Test {
protected:
    RecordingHost host;
    Variables variables;
    // Members are initialised in the order they are declared: host and variables must stay above
    // this line, since the module is given both, and record below it.
    TestModule* module = new TestModule(host, SequencerTable(variables));
    SEModStruct* record = module->record();

    void TearDown() override { HostDispatch(record, 1); }
    // The count is set before the dispatch because the module asks for it while opening. A test
    // may call this again to open the same module a second time.
    void Open(int32_t pin_count) {
        host.pin_count = pin_count;
        HostDispatch(record, 0);
    }
};

TEST_F(PinTest, WalkOfTheTableFollowsTheHostsPinCount) {
    const struct {
        int32_t pin_count;
        // The table indices asked for, in order. The walk stops at the first index past the table
        // or past the needed pins, then asks once more for the entry before it: with a count of 2,
        // that is 0, 1, 2 and then 1. A count of 0 stops at index 0, so the entry before is -1.
        std::vector<int32_t> described;
        int bound;
    } cases[] = {
        {3, {0, 1, 2, 3, 2}, 3},
        {2, {0, 1, 2, 1}, 2},
        {0, {0, -1}, 0},
        {-4, {0, -1}, 0},
        {5, {0, 1, 2, 3, 2}, 3},
    };
    for (const auto& c : cases) {
        // Each case needs a new module because described keeps growing over repeated openings.
        TestModule* fresh = new TestModule(host, SequencerTable(variables));
        host.pin_count = c.pin_count;
        HostDispatch(fresh->record(), 0);
        EXPECT_EQ(fresh->described, c.described) << "pin count " << c.pin_count;
        if (c.pin_count <= 0) {
            EXPECT_EQ(fresh->pins(), nullptr);
        }
        for (int pin = 0; pin < c.bound; ++pin) {
            EXPECT_TRUE(fresh->PinAt(pin)->IsBound());
        }
        // Reached just for the count of 5, where pins 3 and 4 exist in the array but have no
        // entry.
        for (int pin = c.bound; pin < c.pin_count; ++pin) {
            EXPECT_FALSE(fresh->PinAt(pin)->IsBound()) << "beyond the table without IO_REPEAT_LAST";
        }
        EXPECT_EQ(HostDispatch(fresh->record(), 1), 1);
    }
}

TEST_F(PinTest, PinsAreBoundToTheModulesVariables) {
    Open(3);
    const struct {
        int32_t datatype;
        void* variable;
    } expected[] = {{DT_INT, &variables.index}, {DT_TEXT, &variables.array}, {DT_FLOAT, &variables.output}};
    for (int pin = 0; pin < 3; ++pin) {
        SEPin* p = module->PinAt(pin);
        EXPECT_EQ(p, module->pins() + pin);
        EXPECT_EQ(p->Module(), module);
        EXPECT_EQ(p->PinIndex(), pin);
        EXPECT_EQ(p->Datatype(), expected[pin].datatype);
        EXPECT_EQ(p->ValuePtr(), expected[pin].variable);
        EXPECT_EQ(p->Status(), 0);
    }
    EXPECT_EQ(host.Count(HOST_GET_PIN_BUFFER), 0u);
    // Opening asks for the count once; with a variable behind each pin there is nothing else to
    // ask.
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_GET_PIN_COUNT});
}

TEST_F(PinTest, UiCommunicationEntriesHaveNoProcessingPinUnlessOnBothSides) {
    float a = 0, c = 0, d = 0;
    // Table indices and pin numbers part here: entry 0 is pin 0, entry 1 gets none, entry 2 is pin
    // 1 and entry 3 is pin 2.
    module->table = {PinEntry(DT_FLOAT, &a), PinEntry(DT_INT, nullptr, IO_UI_COMMUNICATION),
                     PinEntry(DT_FLOAT, &c), PinEntry(DT_FLOAT, &d, IO_UI_COMMUNICATION | IO_BOTH_SIDES)};
    Open(3);
    EXPECT_EQ(module->PinAt(0)->ValuePtr(), &a);
    EXPECT_EQ(module->PinAt(1)->ValuePtr(), &c) << "the entry after the UI-only one takes the next number";
    EXPECT_EQ(module->PinAt(1)->PinIndex(), 1);
    EXPECT_EQ(module->PinAt(2)->ValuePtr(), &d);
    // These are table indices, not pin numbers: index 4 is past the four entries and ends the
    // walk, then entry 3 is asked for again.
    EXPECT_EQ(module->described, (std::vector<int32_t>{0, 1, 2, 3, 4, 3}));
}

TEST_F(PinTest, RepeatLastGivesTheRemainingPinsTheirOwnStorage) {
    int32_t first = 0;
    // A value other than zero, so that a repeated pin sharing this variable, or clearing it, would
    // show.
    float second = 5.0f;
    module->table = {PinEntry(DT_INT, &first), PinEntry(DT_FLOAT, &second, IO_REPEAT_LAST)};
    Open(5);
    EXPECT_EQ(module->PinAt(1)->ValuePtr(), &second);
    for (int pin = 2; pin < 5; ++pin) {
        SEPin* p = module->PinAt(pin);
        EXPECT_EQ(p->PinIndex(), pin);
        EXPECT_EQ(p->Datatype(), DT_FLOAT);
        ASSERT_NE(p->ValuePtr(), nullptr);
        EXPECT_NE(p->ValuePtr(), &second);
        EXPECT_EQ(*static_cast<float*>(p->ValuePtr()), 0.0f);
    }
    EXPECT_EQ(second, 5.0f);
}

TEST_F(PinTest, RepeatLastOnAUiOnlyEntryRepeatsNothing) {
    // The last entry asks to be repeated but yields no processing pin itself, so pin 1 stays
    // unbound although the host reports four.
    module->table = {PinEntry(DT_INT), PinEntry(DT_FLOAT, nullptr, IO_REPEAT_LAST | IO_UI_COMMUNICATION)};
    Open(4);
    EXPECT_TRUE(module->PinAt(0)->IsBound());
    EXPECT_FALSE(module->PinAt(1)->IsBound());
}

TEST_F(PinTest, PinsWithoutAVariableKeepTheirValueByType) {
    module->table = {PinEntry(DT_INT16), PinEntry(DT_TEXT),  PinEntry(DT_BYTE), PinEntry(DT_FSAMPLE),
                     PinEntry(DT_FLOAT), PinEntry(DT_INT),   PinEntry(2),       PinEntry(3),
                     PinEntry(7),        PinEntry(-1)};
    // The answer encodes the pin number, so 0x1003 below proves that the request was made for pin
    // 3.
    host.pin_buffer = [](int32_t pin) { return 0x1000 + pin; };
    Open(10);
    auto own = [&](int pin) { return module->PinAt(pin)->ValuePtr(); };
    ASSERT_NE(own(0), nullptr);
    EXPECT_EQ(*static_cast<int16_t*>(own(0)), 0);
    EXPECT_EQ(own(1), nullptr) << "text has no own storage";
    EXPECT_EQ(*static_cast<uint8_t*>(own(2)), 0);
    // The pin's own storage holds the buffer's address as a 32-bit value; the address is made up
    // and must not be followed.
    EXPECT_EQ(*static_cast<uint32_t*>(own(3)), 0x1003u) << "the host's pin buffer";
    EXPECT_EQ(*static_cast<float*>(own(4)), 0.0f);
    EXPECT_EQ(*static_cast<int32_t*>(own(5)), 0);
    for (int pin = 6; pin < 10; ++pin) {
        EXPECT_EQ(own(pin), nullptr) << "type " << module->PinAt(pin)->Datatype();
    }
    ASSERT_EQ(host.Count(HOST_GET_PIN_BUFFER), 1u);
    // calls[0] is the request for the pin count, so the buffer request comes second.
    const HostCall& buffer = host.calls[1];
    EXPECT_EQ(buffer.opcode, HOST_GET_PIN_BUFFER);
    EXPECT_EQ(buffer.index, 3);
}

TEST_F(PinTest, ASampleStreamWithAVariableAsksTheHostNothing) {
    float samples = 1.0f;
    module->table = {PinEntry(DT_FSAMPLE, &samples)};
    Open(1);
    EXPECT_EQ(module->PinAt(0)->ValuePtr(), &samples);
    EXPECT_EQ(host.Count(HOST_GET_PIN_BUFFER), 0u);
}

// A stream pin's samples: where the host's answer (or the variable it sets)
// locates them; no samples for a pin of another type or an unbound one.
TEST_F(PinTest, SamplesAreWhereTheHostsBufferOrTheVariableSays) {
    float buffer[4] = {1, 2, 3, 4};
    float other[4] = {};
    float* variable = other;
    // The second entry's variable is itself a pointer to samples, unlike the plain float variables
    // of other tests. Samples() reads it at each call, which is why reassigning it below moves the
    // stream without a new opening.
    module->table = {PinEntry(DT_FSAMPLE), PinEntry(DT_FSAMPLE, &variable), PinEntry(DT_FLOAT)};
    // The answer is an int32_t, so this round trip needs pointers of 32 bits.
    host.pin_buffer = [&](int32_t) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer)); };
    Open(4);
    EXPECT_EQ(module->PinCount(), 4);
    EXPECT_EQ(module->PinAt(0)->Samples(), buffer);
    EXPECT_EQ(module->PinAt(1)->Samples(), other);
    variable = buffer + 2;  // the host moves the stream
    EXPECT_EQ(module->PinAt(1)->Samples(), buffer + 2);
    EXPECT_EQ(module->PinAt(2)->Samples(), nullptr) << "a float pin";
    EXPECT_EQ(module->PinAt(3)->Samples(), nullptr) << "an unbound pin";
    host.pin_buffer = [](int32_t) { return 0; };
    // Opening again makes the module ask for the buffer anew; the earlier address would otherwise
    // remain.
    Open(1);
    EXPECT_EQ(module->PinAt(0)->Samples(), nullptr) << "the host gave no buffer";
}

TEST_F(PinTest, ReceiveStatusShowsTheStatusDuringTheCallAndResetsOnlyOne) {
    Open(3);
    SEPin* pin = module->PinAt(1);
    pin->ReceiveStatus(1);
    ASSERT_EQ(module->seen.size(), 1u);
    EXPECT_EQ(module->seen[0].pin, pin);
    EXPECT_EQ(module->seen[0].status, 1);
    EXPECT_EQ(pin->Status(), 0);
    // Status 1 falls back to 0 once the call returns, while 2 and even the unlisted -7 stay.
    pin->ReceiveStatus(2);
    EXPECT_EQ(module->seen[1].status, 2);
    EXPECT_EQ(pin->Status(), 2);
    pin->ReceiveStatus(-7);
    EXPECT_EQ(pin->Status(), -7);
}

TEST_F(PinTest, SendStatusCarriesTheTimeInThePointerArgument) {
    Open(3);
    // Drops the calls made while opening, so that calls[0] is the status sent next.
    host.Clear();
    module->PinAt(2)->SendStatus(480, 2);
    ASSERT_EQ(host.calls.size(), 1u);
    const HostCall& call = host.calls[0];
    EXPECT_EQ(call.opcode, HOST_PIN_STATUS);
    EXPECT_EQ(call.index, 2);
    EXPECT_EQ(call.value, 2);
    EXPECT_EQ(call.ptr, reinterpret_cast<void*>(480));
    EXPECT_EQ(call.opt, 0.0f);
    EXPECT_EQ(module->PinAt(2)->Status(), 0) << "sending does not change the pin's status";
    // The largest 32-bit time must arrive unchanged, without being taken for a negative number.
    module->PinAt(2)->SendStatus(0xFFFFFFFFu, 1);
    EXPECT_EQ(host.calls[1].ptr, reinterpret_cast<void*>(0xFFFFFFFFu));
}

TEST_F(PinTest, UnboundPinsIgnoreStatusTraffic) {
    // One entry for three pins: pins 1 and 2 are in the array, so PinAt gives them, but they are
    // unbound.
    module->table.resize(1);
    Open(3);
    host.Clear();
    module->PinAt(2)->ReceiveStatus(1);
    module->PinAt(2)->SendStatus(10, 1);
    EXPECT_TRUE(module->seen.empty());
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(PinTest, PinAtOutsideTheArrayGivesNull) {
    Open(3);
    EXPECT_EQ(module->PinAt(3), nullptr);
    EXPECT_EQ(module->PinAt(-1), nullptr);
    // Scaling this index to an address would overflow, so the answer has to come from comparing it
    // with the count.
    EXPECT_EQ(module->PinAt(INT32_MAX), nullptr);
}

TEST_F(PinTest, ASecondOpenReleasesTheFirstArray) {
    // Taken before the first Open, when the fixture's module has no pin array yet.
    const long before = allocation_counter::LiveArrays();
    Open(3);
    EXPECT_EQ(allocation_counter::LiveArrays(), before + 1);
    Open(2);
    EXPECT_EQ(allocation_counter::LiveArrays(), before + 1);
    EXPECT_EQ(module->PinAt(1)->ValuePtr(), &variables.array);
    EXPECT_EQ(module->PinAt(2), nullptr);
    // A count of 0 still releases the old array but makes no new one, so the number returns to its
    // start.
    Open(0);
    EXPECT_EQ(allocation_counter::LiveArrays(), before);
}

TEST_F(PinTest, ClosingReleasesThePinArray) {
    const long before = allocation_counter::LiveArrays();
    // A module of its own, because the fixture's is closed in TearDown, too late for a check here.
    TestModule* other = new TestModule(host, SequencerTable(variables));
    host.pin_count = 3;
    HostDispatch(other->record(), 0);
    EXPECT_EQ(HostDispatch(other->record(), 1), 1);
    EXPECT_EQ(allocation_counter::LiveArrays(), before);
}

TEST_F(PinTest, AnArrayThatCannotBeAllocatedLeavesNoPinsAndNoException) {
    // Set directly before Open, so that the pin array is the allocation that fails.
    allocation_counter::FailNext();
    Open(3);
    EXPECT_EQ(module->pins(), nullptr);
    EXPECT_EQ(module->described, (std::vector<int32_t>{0, -1})) << "as with a count of 0";
    EXPECT_EQ(module->PinAt(0), nullptr) << "the host reported pins: no contract violation";

    module->described.clear();
    Open(INT_MAX);  // more than the address space holds
    EXPECT_EQ(module->pins(), nullptr);
    EXPECT_EQ(module->described, (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(module->PinAt(2), nullptr);

    Open(2);  // memory enough again
    EXPECT_NE(module->PinAt(1), nullptr);
}

using PinDeathTest = PinTest;

TEST_F(PinDeathTest, PinAtWithoutAnArrayIsAContractViolation) {
    // The statement runs in a child process, so the module here survives and can be opened next.
    // The first check covers a module never opened, the second one opened with no pins.
    EXPECT_DEATH(module->PinAt(0), AssertionReport("m_pins != 0", "SEModule_base", 150));
    Open(0);
    EXPECT_DEATH(module->PinAt(0), AssertionReport("m_pins != 0", "SEModule_base", 150));
}

}  // namespace
