// The wire as the host sees it, written out as the literal numbers of the
// interface: the one place where they are typed a second time, so that a
// wrong value in se_types.h cannot pass because the code and the tests read
// the same name. (The records' sizes and offsets are held by the headers'
// static_asserts, and from C by wire_header_c.c.) Also the exact types of the host-facing routines and the
// order of the frame's virtual operations, which type-21 events name.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "SEGUI_base.h"
#include "SEModuleProperties.h"
#include "TestModule.h"

using namespace hostlib; using namespace test_support; 

namespace {

TEST(Wire, CodesAreTheInterfacesNumbers) {
    const struct {
        const char* name;
        long long in_header;
        long long on_the_wire;
    } codes[] = {
        {"HOST_PIN_STATUS", HOST_PIN_STATUS, 0},
        {"HOST_GET_SAMPLE_CLOCK", HOST_GET_SAMPLE_CLOCK, 3},
        {"HOST_GET_PIN_BUFFER", HOST_GET_PIN_BUFFER, 7},
        {"HOST_PROCESS_IDLE", HOST_PROCESS_IDLE, 10},
        {"HOST_GET_PIN_COUNT", HOST_GET_PIN_COUNT, 14},
        {"HOST_PROCESS_CHANGED", HOST_PROCESS_CHANGED, 22},
        {"HOST_GUI_REGISTER", HOST_GUI_REGISTER, 22},
        {"DR_IN", DR_IN, 0},
        {"DR_OUT", DR_OUT, 1},
        {"DT_INT16", DT_INT16, 0},
        {"DT_TEXT", DT_TEXT, 1},
        {"DT_BYTE", DT_BYTE, 4},
        {"DT_FSAMPLE", DT_FSAMPLE, 5},
        {"DT_FLOAT", DT_FLOAT, 6},
        {"DT_INT", DT_INT, 8},
        {"IO_REPEAT_LAST", IO_REPEAT_LAST, 0x8},
        {"IO_PRIVATE", IO_PRIVATE, 0x100},
        {"IO_UI_COMMUNICATION", IO_UI_COMMUNICATION, 0x400},
        {"IO_BOTH_SIDES", IO_BOTH_SIDES, 0x8000},
        {"IO_PATCH_STORE", IO_PATCH_STORE, 0x10000},
        {"SE_MODULE_MAGIC", SE_MODULE_MAGIC, 0x5345504C},
        {"SE_GUI_MAGIC", SE_GUI_MAGIC, 0x5345504D},
        {"SE_INTERFACE_VERSION", SE_INTERFACE_VERSION, 2230},
        {"SE_PROPERTIES_FLAGS", SE_PROPERTIES_FLAGS, 0x200},
        {"SE_PROPERTIES_FLAGS2", SE_PROPERTIES_FLAGS2, 0x100},
        {"ST_STOP", ST_STOP, 0},
        {"ST_ONE_OFF", ST_ONE_OFF, 1},
        {"ST_RUN", ST_RUN, 2},
        {"EVENT_PIN_STATUS", EVENT_PIN_STATUS, 0},
        {"EVENT_TYPE_2", EVENT_TYPE_2, 2},
        {"EVENT_DEFERRED_CALL", EVENT_DEFERRED_CALL, 21},
        {"MOD_OPEN", MOD_OPEN, 0},
        {"MOD_CLOSE", MOD_CLOSE, 1},
        {"MOD_SET_SAMPLE_RATE", MOD_SET_SAMPLE_RATE, 2},
        {"MOD_SET_BLOCK_SIZE", MOD_SET_BLOCK_SIZE, 3},
        {"MOD_DESCRIBE_PIN", MOD_DESCRIBE_PIN, 6},
        {"MOD_GET_PROCESS_FUNCTION", MOD_GET_PROCESS_FUNCTION, 13},
        {"GUI_OPEN", GUI_OPEN, 0},
        {"GUI_CLOSE", GUI_CLOSE, 1},
        {"SE_OBJECT_PROCESSING", SE_OBJECT_PROCESSING, 1},
        {"SE_OBJECT_EDITOR", SE_OBJECT_EDITOR, 2},
    };
    for (const auto& code : codes) {
        EXPECT_EQ(code.in_header, code.on_the_wire) << code.name;
    }
}

// What the host calls: 32-bit results (a bool defines only the low byte of
// EAX), cdecl, and nothing that can throw into the host.
static_assert(std::is_same_v<decltype(&getModuleProperties),
                             int32_t(SE_CDECL*)(int32_t, SEModuleProperties*) noexcept>);
static_assert(std::is_same_v<decltype(&makeModule),
                             void*(SE_CDECL*)(int32_t, int32_t, SEAudioMasterCallback, void*) noexcept>);
static_assert(std::is_same_v<decltype(&SEModule_base::DispatchEntry),
                             int32_t(SE_CDECL*)(SEModStruct*, int32_t, int32_t, int32_t, void*, float) noexcept>);
static_assert(std::is_same_v<decltype(&SEModule_base::EventEntry), void(SE_CDECL*)(void*, SEEvent*) noexcept>);
static_assert(std::is_same_v<decltype(&SEGUI_base::DispatchEntry),
                             int32_t(SE_CDECL*)(SEGuiStruct*, int32_t, int32_t, int32_t, void*, float) noexcept>);
static_assert(std::is_convertible_v<decltype(&SEModule_base::DispatchEntry), SEModDispatchEntry>);
static_assert(std::is_convertible_v<decltype(&SEModule_base::EventEntry), SEEventEntry>);
static_assert(std::is_convertible_v<decltype(&SEGUI_base::DispatchEntry), SEGuiDispatchEntry>);
// The process routines are called as plain cdecl routines with the object
// first: declared cdecl, not thiscall.
static_assert(std::is_same_v<decltype(&SEModule_base::ProcessNothing), void (SE_CDECL SEModule_base::*)()>);
static_assert(std::is_same_v<decltype(&SEModule_base::ProcessIdle), void (SE_CDECL SEModule_base::*)()>);
static_assert(std::is_same_v<SEAudioMasterCallback, int32_t(SE_CDECL*)(void*, int32_t, int32_t, int32_t, void*, float)>);

// The first word of a pointer to a virtual operation is one more than its
// offset in the table of virtual operations; the destructor takes the first
// two entries (the complete and the deleting one).
constexpr uintptr_t Slot(int entry) { return 4 * entry + 1; }

template <typename Routine>
uintptr_t Word(Routine routine) {
    return reinterpret_cast<uintptr_t>(RoutineWord(routine));
}

TEST(VirtualTable, TheFramesOperationsStandInTheInterfacesOrder) {
    const struct {
        const char* operation;
        uintptr_t word;
        uintptr_t expected;
    } processing[] = {
        {"OnPinStatusChange", Word(&SEModule_base::OnPinStatusChange), Slot(2)},
        {"ReceiveEvent", Word(&SEModule_base::ReceiveEvent), Slot(3)},
        {"Dispatch", Word(&SEModule_base::Dispatch), Slot(4)},
        {"Open", Word(&SEModule_base::Open), Slot(5)},
        {"Close", Word(&SEModule_base::Close), Slot(6)},
        {"ReservedA", Word(&SEModule_base::ReservedA), Slot(7)},
        {"SetSampleRate", Word(&SEModule_base::SetSampleRate), Slot(8)},
        {"SetBlockSize", Word(&SEModule_base::SetBlockSize), Slot(9)},
        {"SampleRate", Word(&SEModule_base::SampleRate), Slot(10)},
        {"BlockSize", Word(&SEModule_base::BlockSize), Slot(11)},
        {"DescribePin", Word(&SEModule_base::DescribePin), Slot(12)},
        {"ReservedB", Word(&SEModule_base::ReservedB), Slot(13)},
        {"ReservedC", Word(&SEModule_base::ReservedC), Slot(14)},
        {"OnRequest8", Word(&SEModule_base::OnRequest8), Slot(15)},
        {"OnRequest8Index", Word(&SEModule_base::OnRequest8Index), Slot(16)},
        {"OnEventType2", Word(&SEModule_base::OnEventType2), Slot(17)},
        {"OnRequest12", Word(&SEModule_base::OnRequest12), Slot(18)},
        {"GUI Dispatch", Word(&SEGUI_base::Dispatch), Slot(2)},
        {"GUI Open", Word(&SEGUI_base::Open), Slot(3)},
        {"GUI Close", Word(&SEGUI_base::Close), Slot(4)},
        {"OnGuiRequest2", Word(&SEGUI_base::OnGuiRequest2), Slot(5)},
        {"OnGuiRequest3", Word(&SEGUI_base::OnGuiRequest3), Slot(6)},
        {"OnGuiRequest4", Word(&SEGUI_base::OnGuiRequest4), Slot(7)},
        {"OnGuiRequest5", Word(&SEGUI_base::OnGuiRequest5), Slot(8)},
        {"OnGuiRequest8", Word(&SEGUI_base::OnGuiRequest8), Slot(9)},
        {"OnGuiRequest9", Word(&SEGUI_base::OnGuiRequest9), Slot(10)},
        {"OnGuiRequest10", Word(&SEGUI_base::OnGuiRequest10), Slot(11)},
        {"OnGuiRequest11", Word(&SEGUI_base::OnGuiRequest11), Slot(12)},
        {"OnGuiRequest12", Word(&SEGUI_base::OnGuiRequest12), Slot(13)},
        {"OnGuiRequest6", Word(&SEGUI_base::OnGuiRequest6), Slot(14)},
        {"OnGuiRequest7", Word(&SEGUI_base::OnGuiRequest7), Slot(15)},
    };
    for (const auto& entry : processing) {
        EXPECT_EQ(entry.word, entry.expected) << entry.operation;
    }
}

TEST(VirtualTable, ATypeTwentyOneEventWithAnOperationsWordRunsThatOperation) {
    RecordingHost host;
    host.pin_count = 1;
    host.sample_clock = 64;
    int32_t variable = 0;
    TestModule* module = new TestModule(host, {PinEntry(DT_INT, &variable)});
    SEModStruct* record = module->record();
    auto deferred = [&](uintptr_t word) {
        SEEvent event{};
        event.time_stamp = host.sample_clock;
        event.event_type = 21;
        event.ptr_value = reinterpret_cast<void*>(word);
        HostEvent(record, &event);
    };
    deferred(Slot(5));  // Open, which asks for the pin count
    EXPECT_EQ(host.Count(HOST_GET_PIN_COUNT), 1u);
    deferred(Slot(6));   // Close
    deferred(Slot(15));  // OnRequest8
    EXPECT_EQ(module->log, (std::vector<std::string>{"Close", "OnRequest8"}));
    EXPECT_EQ(HostDispatch(record, 1), 1);
}

}  // namespace
