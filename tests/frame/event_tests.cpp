// Events through the event entry, the sample clock and the per-block routine.
#include <gtest/gtest.h>

#include <cstring>

#include "TestModule.h"

using namespace hostlib; using namespace test_support; 

// The stack pointer a deferred routine was entered with. The routine is
// written in assembly so that it realigns nothing: what it sees is what the
// frame gave it, whatever our compiler would do for a routine of its own.
uint32_t deferred_entry_stack = 0;
extern "C" __attribute__((used)) void SE_CDECL RecordDeferredEntryStack(uint32_t stack) {
    deferred_entry_stack = stack;
}
#define EVENT_TESTS_TEXT(x) #x
#define EVENT_TESTS_SYMBOL(prefix, name) EVENT_TESTS_TEXT(prefix) #name
#define EVENT_TESTS_GLOBAL(name) EVENT_TESTS_SYMBOL(__USER_LABEL_PREFIX__, name)
__attribute__((naked, aligned(16))) void RecordEntryStack() {
    asm("movl %esp, %eax\n\t"
        "pushl %eax\n\t"
        "call " EVENT_TESTS_GLOBAL(RecordDeferredEntryStack) "\n\t"
        "addl $4, %esp\n\t"
        "ret");
}

namespace {

class EventTest : public ::testing::Test {
protected:
    RecordingHost host;
    int32_t variable = 0;
    TestModule* module = new TestModule(host, {PinEntry(DT_INT, &variable), PinEntry(DT_FLOAT)});
    SEModStruct* record = module->record();

    void SetUp() override {
        host.pin_count = 3;  // one more than the table describes
        host.sample_clock = 1234;
        HostDispatch(record, 0);
        host.Clear();
    }
    void TearDown() override { HostDispatch(record, 1); }
    void Send(SEEvent event) { HostEvent(record, &event); }
    SEEvent Event(int32_t type) {
        SEEvent event{};
        event.time_stamp = host.sample_clock;
        event.event_type = type;
        return event;
    }
};

TEST_F(EventTest, StatusEventReachesThePinAndTheModule) {
    Send(StatusEvent(1234, 0, 1));
    ASSERT_EQ(module->seen.size(), 1u);
    EXPECT_EQ(module->seen[0].pin, module->PinAt(0));
    EXPECT_EQ(module->seen[0].status, 1);
    EXPECT_EQ(module->PinAt(0)->Status(), 0);
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_GET_SAMPLE_CLOCK});

    Send(StatusEvent(1234, 1, 2));
    EXPECT_EQ(module->seen[1].pin_index, 1);
    EXPECT_EQ(module->PinAt(1)->Status(), 2);
}

TEST_F(EventTest, StatusEventsForPinsThatDoNotExistAreIgnored) {
    for (int32_t pin_number : {2, 3, 1000, -1, INT32_MIN}) {
        Send(StatusEvent(1234, pin_number, 1));  // 2 is unbound, the rest outside the array
    }
    EXPECT_TRUE(module->seen.empty());
}

TEST_F(EventTest, EventType2PassesTheLowSixteenBitsSigned) {
    SEEvent event = Event(2);
    event.int_value = 7;
    event.short_value = static_cast<int32_t>(0x0005FFFFu);
    Send(event);
    EXPECT_EQ(module->log, std::vector<std::string>{"OnEventType2 1234 7 -1"});
}

TEST_F(EventTest, UnknownEventTypesOnlyAskTheClock) {
    for (int32_t type : {6, 99, 1, -1}) {
        SEEvent event = Event(type);
        event.ptr_value = reinterpret_cast<void*>(0);
        event.int_value = 1;
        Send(event);
    }
    EXPECT_TRUE(module->seen.empty());
    EXPECT_TRUE(module->log.empty());
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>(4, HOST_GET_SAMPLE_CLOCK));
}

// Deferred calls name routines of every kind a module has: thiscall members
// (on i686 Windows every plain and virtual member), virtual operations, and the
// cdecl process routine that opcode 13 hands out.
TEST_F(EventTest, EventType21RunsTheNamedRoutineOnceWhateverItsKind) {
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(HostDispatch(record, 13));
    void* const process_word = *static_cast<void* const*>(info->process_function);
    void (TestModule::*virtual_routine)() = &TestModule::RunDeferredVirtual;
    const struct {
        const char* kind;
        void* word;
        const int* runs;
    } cases[] = {
        {"thiscall member", RoutineWord(&TestModule::RunDeferred), &module->deferred_runs},
        {"virtual operation", RoutineWord(virtual_routine), &module->virtual_deferred_runs},
        {"cdecl process routine from opcode 13", process_word, &module->blocks},
    };
    ASSERT_EQ(reinterpret_cast<uintptr_t>(cases[1].word) & 1u, 1u) << "a virtual routine is named by an odd word";
    for (const auto& routine : cases) {
        const int before = *routine.runs;
        SEEvent event = Event(21);
        event.ptr_value = routine.word;
        Send(event);
        EXPECT_EQ(*routine.runs, before + 1) << routine.kind;
    }

    SEEvent event = Event(21);
    event.ptr_value = nullptr;
    Send(event);  // names nothing
    EXPECT_EQ(module->deferred_runs + module->virtual_deferred_runs + module->blocks, 3);
}

// Routines of a module may keep aligned locals on the stack (GCC assumes 16
// bytes for them), but hosts call with the stack aligned to 4 only: the frame
// runs a deferred routine on a stack aligned to 16 at the call.
TEST_F(EventTest, EventType21RunsItsRoutineOnAStackAlignedTo16) {
    for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
        SEEvent event = Event(21);
        event.ptr_value = reinterpret_cast<void*>(&RecordEntryStack);
        const uint32_t arguments[] = {reinterpret_cast<uint32_t>(record->object), reinterpret_cast<uint32_t>(&event)};
        deferred_entry_stack = 1;
        CallWithMisalignedStack(reinterpret_cast<const void*>(record->event_entry), arguments, 2, misalignment);
        ASSERT_NE(deferred_entry_stack, 1u) << "the routine ran";
        // At entry the return address lies on top of the caller's stack.
        EXPECT_EQ((deferred_entry_stack + 4) % 16, 0u) << "host's misalignment " << misalignment;
    }
}

TEST_F(EventTest, SampleClockIsAskedAnewEveryTime) {
    host.sample_clock = 1;
    EXPECT_EQ(module->SampleClock(), 1u);
    host.sample_clock = 2;
    EXPECT_EQ(module->SampleClock(), 2u);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].opcode, HOST_GET_SAMPLE_CLOCK);
    EXPECT_EQ(host.calls[0].index, 0);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].ptr, nullptr);
    EXPECT_EQ(host.calls[0].opt, 0.0f);
}

using EventDeathTest = EventTest;

TEST_F(EventDeathTest, AnEventMustBeStampedWithTheCurrentClock) {
    EXPECT_DEATH(Send(StatusEvent(1233, 0, 1)), AssertionReport("e->time_stamp == SampleClock()", "SEModule_base", 276));
}

class ProcessRoutineTest : public ::testing::Test {
protected:
    RecordingHost host;
    TestModule* module = new TestModule(host);
    SEModStruct* record = module->record();
    void TearDown() override { HostDispatch(record, 1); }
};

TEST_F(ProcessRoutineTest, TheHostCallsTheRoutineAsAPlainRoutineWithTheObject) {
    const SEProcessEntry before = record->process_entry;
    SEProcessEntry seen_during_call = nullptr;
    host.on_call = [&](const HostCall&) { seen_during_call = record->process_entry; };
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    ASSERT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_CHANGED});
    EXPECT_EQ(host.calls[0].index, 0);
    EXPECT_EQ(host.calls[0].ptr, nullptr);
    EXPECT_NE(record->process_entry, before);
    EXPECT_EQ(seen_during_call, record->process_entry) << "the record is up to date before the host hears";

    HostProcess(record);
    HostProcess(record);
    EXPECT_EQ(module->blocks, 2);
}

TEST_F(ProcessRoutineTest, InstallingTheCurrentRoutineAgainTellsTheHostNothing) {
    module->SetProcessRoutine(&SEModule_base::ProcessNothing);
    EXPECT_TRUE(host.calls.empty()) << "ProcessNothing is the routine from construction";
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 1u);
    module->SetProcessRoutine(&SEModule_base::ProcessNothing);
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 2u);
}

// The idle routine is offered by name: installed, it is a change the host
// hears of, and each block it runs tells the host that it needed no work.
TEST_F(ProcessRoutineTest, TheIdleRoutineInstalledByNameTellsTheHostEveryBlockIsIdle) {
    module->SetProcessRoutine(&SEModule_base::ProcessIdle);
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_CHANGED});
    host.Clear();
    HostProcess(record);
    HostProcess(record);
    ASSERT_EQ(host.Opcodes(), (std::vector<int32_t>{HOST_PROCESS_IDLE, HOST_PROCESS_IDLE}));
    EXPECT_EQ(host.calls[0].index, 0);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].ptr, nullptr);
}

// Any member routine installs through the template form, thiscall or not:
// the host gets a cdecl entry that calls it on the object.
TEST_F(ProcessRoutineTest, AnyMemberRoutineInstallsThroughItsCdeclEntry) {
    module->SetProcessRoutine<&TestModule::RunDeferred>();
    module->SetProcessRoutine<&TestModule::RunDeferred>();
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 1u) << "the same routine twice is one change";
    HostProcess(record);
    HostProcess(record);
    EXPECT_EQ(module->deferred_runs, 2);

    module->SetProcessRoutine<&TestModule::CountBlock>();
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 2u);
    HostProcess(record);
    EXPECT_EQ(module->blocks, 1);
    EXPECT_EQ(module->deferred_runs, 2);
}

ProcessFunction Routine(uint32_t function_word, int32_t adjustment) {
    const int32_t words[2] = {static_cast<int32_t>(function_word), adjustment};
    ProcessFunction routine;
    std::memcpy(&routine, words, sizeof routine);
    return routine;
}

TEST_F(ProcessRoutineTest, RoutinesAreEqualByWordAndAdjustmentOrBothNull) {
    const uint32_t word = reinterpret_cast<uint32_t>(record->process_entry);
    module->SetProcessRoutine(Routine(word, 4));
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 1u) << "another adjustment is another routine";
    module->SetProcessRoutine(Routine(0, 0));
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 2u);
    EXPECT_EQ(record->process_entry, nullptr);
    module->SetProcessRoutine(Routine(0, 12));
    EXPECT_EQ(host.Count(HOST_PROCESS_CHANGED), 2u) << "two null routines are equal whatever their adjustments";
    module->SetProcessRoutine(&SEModule_base::ProcessNothing);
}

}  // namespace
