// The processing record, its dispatcher and the way the object asks the host.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "TestModule.h"

using namespace hostlib; using namespace test_support; 

namespace {

// Each test owns a module made with new, and the object is freed the way a host frees it, by
// opcode 1 in TearDown. A test that sends opcode 1 to the fixture's module itself must leave
// closed true, or TearDown would dispatch to an object already destroyed. The host is declared
// first because the module's initialiser takes it, and it outlives the module because TearDown
// runs before the members are destroyed.
class FrameTest : public ::testing::Test {
protected:
    RecordingHost host;
    TestModule* module = new TestModule(host);
    SEModStruct* record = module->record();
    bool closed = false;

    void TearDown() override {
        if (!closed) {
            HostDispatch(record, 1);
        }
    }
    int32_t Close() {
        closed = true;
        return HostDispatch(record, 1);
    }
};

TEST_F(FrameTest, FreshRecordReadsAsTheHostExpects) {
    // Copied out as raw 32-bit words so that the layout itself is tested, not just the field
    // names. The pointer fields are then compared by name; words 4 and 8 to 11 must read zero.
    uint32_t words[12];
    std::memcpy(words, record, sizeof words);
    EXPECT_EQ(words[0], 0x5345504Cu);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(record->host_value, host.HostValue());
    EXPECT_EQ(record->object, static_cast<void*>(module));
    EXPECT_EQ(words[4], 0u);
    for (int word = 8; word < 12; ++word) {
        EXPECT_EQ(words[word], 0u) << "word " << word;
    }
    EXPECT_EQ(record->dispatch_entry, &SEModule_base::DispatchEntry);
    EXPECT_EQ(record->event_entry, &SEModule_base::EventEntry);
    ASSERT_NE(record->process_entry, nullptr);
    EXPECT_TRUE(host.calls.empty()) << "construction asks the host nothing";
    // The routine from construction, called as a host may call it before
    // open: it does nothing and asks the host nothing.
    HostProcess(record);
    EXPECT_TRUE(host.calls.empty()) << "a block before open asks the host nothing";
    EXPECT_EQ(module->SampleRate(), 44100.0f);
    // The bits pin the exact value: exponent field 0x8E is 142, so 2^15, and the mantissa gives
    // 1.345825, which makes 44100.
    EXPECT_EQ(FloatBits(module->SampleRate()), 0x472C4400u);
    EXPECT_EQ(module->BlockSize(), 1024);
}

TEST_F(FrameTest, SampleRateArrivesInOptAndBlockSizeInValue) {
    EXPECT_EQ(HostDispatch(record, 2, 0, 0, nullptr, 48000.0f), 0);
    EXPECT_EQ(module->SampleRate(), 48000.0f);
    EXPECT_EQ(HostDispatch(record, 3, 0, 512, nullptr, 0.0f), 0);
    EXPECT_EQ(module->BlockSize(), 512);
    // Both slots carry a plausible rate here: 96000 in value must be ignored and 22050 in opt
    // taken. The call with opt 3.0 below does the reverse for the block size, where only the 64 in
    // value counts.
    EXPECT_EQ(HostDispatch(record, 2, 7, 96000, nullptr, 22050.0f), 0);
    EXPECT_EQ(module->SampleRate(), 22050.0f);
    EXPECT_EQ(HostDispatch(record, 3, 0, 64, nullptr, 3.0f), 0);
    EXPECT_EQ(module->BlockSize(), 64);
}

// OnRequest8 runs for every index, and the second hook follows it only when the index is above
// zero. Zero and the negatives therefore log one line, 3 logs two.
TEST_F(FrameTest, Request8CallsTheIndexHookOnlyForPositiveIndexes) {
    const struct {
        int32_t index;
        std::vector<std::string> log;
    } cases[] = {
        {0, {"OnRequest8"}},
        {-1, {"OnRequest8"}},
        {INT32_MIN, {"OnRequest8"}},
        {3, {"OnRequest8", "OnRequest8Index 3"}},
    };
    for (const auto& c : cases) {
        // The module is shared by all rows, so what the previous row logged has to go first.
        module->log.clear();
        EXPECT_EQ(HostDispatch(record, 8, c.index), 0);
        EXPECT_EQ(module->log, c.log) << "index " << c.index;
    }
}

TEST_F(FrameTest, Request12PassesValueIndexAndPointer) {
    // The hook receives value before index, the reverse of the dispatcher's order: index 5 and
    // value 9 are logged as "9 5", and the pointer 0x1234 as decimal 4660.
    EXPECT_EQ(HostDispatch(record, 12, 5, 9, reinterpret_cast<void*>(0x1234)), 0);
    EXPECT_EQ(module->log, std::vector<std::string>{"OnRequest12 9 5 4660"});
}

TEST_F(FrameTest, UnlistedOpcodesAnswerZeroAndDoNothing) {
    for (int32_t opcode : {4, 5, 9, 11, 14, 100, -1, INT32_MIN}) {
        EXPECT_EQ(HostDispatch(record, opcode, 3, 4, nullptr, 1.0f), 0) << "opcode " << opcode;
    }
    EXPECT_TRUE(module->log.empty());
    EXPECT_TRUE(module->described.empty());
    EXPECT_TRUE(host.calls.empty());
    // No pin array exists, so none of these opcodes was taken for an open.
    EXPECT_EQ(module->pins(), nullptr);
}

TEST_F(FrameTest, PinDescriptionAnswersFromTheTableAndLeavesUnknownIndexesAlone) {
    int32_t variable = 0;
    // The table is filled after construction and the module is never opened: opcode 6 reads the
    // table at the time of the call and needs no pins.
    module->table = {PinEntry(DT_INT, &variable)};
    SEPinProperties answer{};
    EXPECT_EQ(HostDispatch(record, 6, 0, 0, &answer), 1);
    EXPECT_EQ(answer.variable, &variable);
    EXPECT_EQ(answer.datatype, DT_INT);

    SEPinProperties untouched;
    // A nonzero fill makes a stray write visible, even one that writes zeros. Index 1 is one past
    // the single entry and -1 lies before it; both must answer 0 and leave the record as it was.
    std::memset(&untouched, 0xA5, sizeof untouched);
    untouched.flags = 0;  // passes the storage check
    SEPinProperties before = untouched;
    EXPECT_EQ(HostDispatch(record, 6, 1, 0, &untouched), 0);
    EXPECT_EQ(HostDispatch(record, 6, -1, 0, &untouched), 0);
    EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0);
}

// The check is a chain of four alternatives, and each row passes by a different one: not stored
// with the patch, private, an output, or used for UI communication.
TEST_F(FrameTest, PinStorageCheckAcceptsEveryAllowedCombination) {
    const struct {
        int32_t flags;
        int32_t direction;
    } allowed[] = {
        {0, DR_IN},
        {IO_PATCH_STORE | IO_PRIVATE, DR_IN},
        {IO_PATCH_STORE, DR_OUT},
        {IO_PATCH_STORE | IO_UI_COMMUNICATION, DR_IN},
    };
    for (const auto& c : allowed) {
        module->table = {PinEntry(DT_INT, nullptr, c.flags, c.direction)};
        SEPinProperties answer{};
        EXPECT_EQ(HostDispatch(record, 6, 0, 0, &answer), 1);
    }
}

TEST_F(FrameTest, CloseDestroysTheObjectAfterCloseAndAnswersOne) {
    // The object reports its own destruction through this pointer. As it points at the fixture's
    // flag, it also keeps TearDown from sending opcode 1 a second time.
    module->destroyed = &closed;
    EXPECT_EQ(HostDispatch(record, 1), 1);  // never opened: no pins to touch
    EXPECT_TRUE(closed);
    EXPECT_TRUE(host.calls.empty());
}

// Records, across the object's end, what opcode 1 does and in which order.
std::vector<std::string> ending;

// The log is a global because its last entries are written when the object is ending or gone. The
// destructor can still read m_pins, since a derived destructor's body runs before the base class
// destroys its own members.
class EndingModule : public TestModule {
public:
    using TestModule::TestModule;
    ~EndingModule() override { ending.push_back("destroyed, pins " + std::to_string(m_pins != nullptr)); }
    void Close() override { ending.push_back("Close, pins " + std::to_string(m_pins != nullptr)); }
    // Found through the virtual destructor, so it runs even when the frame deletes through a base
    // pointer, and only after all destructors have finished. It must pass the memory on to the
    // global operator, or the object would leak.
    static void operator delete(void* memory) {
        ending.push_back("released");
        ::operator delete(memory);
    }
};

TEST(FrameClose, ClosesThenDestroysThenReleasesAndAnswersOne) {
    RecordingHost host;
    // One pin with a matching table entry gives the open something to allocate, so "pins 1" in the
    // log shows that the array outlives both Close and the start of destruction.
    host.pin_count = 1;
    int32_t variable = 0;
    EndingModule* module = new EndingModule(host, {PinEntry(DT_INT, &variable)});
    HostDispatch(module->record(), 0);
    ending.clear();
    EXPECT_EQ(HostDispatch(module->record(), 1), 1);
    EXPECT_EQ(ending, (std::vector<std::string>{"Close, pins 1", "destroyed, pins 1", "released"}));
}

// Each object answers opcode 13 with a record of its own, which stays as it
// was written while other objects are asked: hosts ask on several threads.
TEST_F(FrameTest, Request13AnswersARecordOfTheObjectsOwn) {
    TestModule* other = new TestModule(host);
    other->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    // The int32_t answer carries an address, which works because pointers are 32 bits wide here.
    // An address in the upper half comes back negative and the cast to uintptr_t restores it.
    auto* first = reinterpret_cast<ProcessFunctionInfo*>(static_cast<uintptr_t>(HostDispatch(record, 13)));
    auto* second = reinterpret_cast<ProcessFunctionInfo*>(
        static_cast<uintptr_t>(HostDispatch(other->record(), 13)));
    ASSERT_NE(first, second) << "a record per object";
    // Both records are read only after both requests, so an answer kept in shared storage would
    // show the second object's routine under the first.
    for (const auto& [info, object] : {std::pair{first, module}, std::pair{second, other}}) {
        EXPECT_EQ(info->info_version, 1);
        EXPECT_EQ(info->function_size, 8);
        EXPECT_EQ(info->info_code, 1002);
        // The object's routine reference, where the record says.
        uint32_t words[2];
        std::memcpy(words, info->process_function, sizeof words);
        // The reference takes two words, which is the function_size of 8: the routine's entry,
        // then an adjustment that is 0 for a plain routine.
        EXPECT_EQ(words[0], reinterpret_cast<uint32_t>(object->record()->process_entry));
        EXPECT_EQ(words[1], 0u);
    }
    EXPECT_EQ(HostDispatch(record, 13), static_cast<int32_t>(reinterpret_cast<uintptr_t>(first)))
        << "asked again, the same record";
    // TearDown closes only the fixture's own module, so this one is closed here.
    EXPECT_EQ(HostDispatch(other->record(), 1), 1);
}

TEST(AskHost, PassesTheRecordAndEveryArgumentAndReturnsTheAnswer) {
    RecordingHost host;
    // On the stack, so it must never be sent opcode 1, which would delete it.
    TestModule module(host);
    host.on_call = [](const HostCall&) {};
    const int32_t answer = module.AskHost(HOST_PIN_STATUS, -5, 77, reinterpret_cast<void*>(0xBEEF), -0.375f);
    ASSERT_EQ(host.calls.size(), 1u);
    const HostCall& call = host.calls[0];
    EXPECT_EQ(call.record, module.Record());
    EXPECT_EQ(call.opcode, HOST_PIN_STATUS);
    EXPECT_EQ(call.index, -5);
    EXPECT_EQ(call.value, 77);
    EXPECT_EQ(call.ptr, reinterpret_cast<void*>(0xBEEF));
    EXPECT_EQ(FloatBits(call.opt), FloatBits(-0.375f));
    EXPECT_EQ(answer, 0);
    host.sample_clock = 0xFFFFFFF0u;
    // As a signed answer this clock reads -16; SampleClock turns the same bits back into
    // 4294967280.
    EXPECT_EQ(module.AskHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f), static_cast<int32_t>(0xFFFFFFF0u));
    EXPECT_EQ(module.SampleClock(), 0xFFFFFFF0u) << "the clock is unsigned";
}

TEST(AskHost, WithoutACallbackAnswersZeroAndTheFrameGoesOn) {
    TestModule* module = new TestModule(nullptr, nullptr);
    // The table describes a pin, yet the open below creates none: without a callback the question
    // for the pin count is answered 0.
    module->table = {PinEntry(DT_INT)};
    EXPECT_EQ(module->AskHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f), 0);
    SEModStruct* record = module->record();
    HostDispatch(record, 0);
    EXPECT_EQ(module->pins(), nullptr) << "a pin count of 0";
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    HostProcess(record);
    EXPECT_EQ(module->blocks, 1);
    EXPECT_EQ(HostDispatch(record, 1), 1);
}

using FrameDeathTest = FrameTest;

// A death test's statement runs in a child process, so the module here survives and TearDown can
// still close it.
TEST_F(FrameDeathTest, RequestsSevenAndTenAreContractViolations) {
    EXPECT_DEATH(HostDispatch(record, 7), AssertionReport("false", "SEModule_base", 99));
    EXPECT_DEATH(HostDispatch(record, 10), AssertionReport("false", "SEModule_base", 119));
}

// The condition as the report is expected to print it. It is false only for an input stored with
// the patch that is neither private nor for UI communication.
const char* const kPinStorageCheck =
    "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
    "(((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
    "((SEPinProperties*)ptr)->direction == DR_OUT || "
    "( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";

TEST_F(FrameDeathTest, AnInputStoredWithThePatchMustBePrivateOrUiCommunication) {
    module->table = {PinEntry(DT_INT, nullptr, IO_PATCH_STORE, DR_IN)};
    // Zeroed, so the offending flags can only have come from the table entry copied into it.
    SEPinProperties answer{};
    EXPECT_DEATH(HostDispatch(record, 6, 0, 0, &answer), AssertionReport(kPinStorageCheck, "SEModule_base", 80));
    // The check runs on the host's record even when the table has no entry.
    answer.flags = IO_PATCH_STORE | IO_BOTH_SIDES;
    answer.direction = DR_IN;
    EXPECT_DEATH(HostDispatch(record, 6, 5, 0, &answer), AssertionReport(kPinStorageCheck, "SEModule_base", 80));
}

TEST(HostEntries, WorkWithTheStackAlignedToFourBytesOnly) {
    RecordingHost host;
    host.pin_count = 1;
    host.sample_clock = 96;
    int32_t variable = 0;
    TestModule* module = new TestModule(host, {PinEntry(DT_INT, &variable)});
    module->SetProcessRoutine(static_cast<ProcessFunction>(&TestModule::CountBlock));
    SEModStruct* record = module->record();
    const uint32_t rate = FloatBits(32000.0f);
    // These four offsets are all the positions a stack aligned to 4 can have within 16 bytes.
    for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
        // The arguments are laid out as raw stack words in the dispatcher's order, so the float
        // rate travels as its bits.
        const uint32_t dispatch[] = {reinterpret_cast<uint32_t>(record), 2, 0, 0, 0, rate};
        EXPECT_EQ(CallWithMisalignedStack(reinterpret_cast<const void*>(record->dispatch_entry), dispatch, 6,
                                          misalignment),
                  0u);
        const uint32_t open[] = {reinterpret_cast<uint32_t>(record), 0, 0, 0, 0, 0};
        CallWithMisalignedStack(reinterpret_cast<const void*>(record->dispatch_entry), open, 6, misalignment);
        // The stamp has to equal the host's sample clock, 96, or the event entry asserts.
        SEEvent event = StatusEvent(96, 0, 1);
        const uint32_t event_arguments[] = {reinterpret_cast<uint32_t>(record->object),
                                            reinterpret_cast<uint32_t>(&event)};
        CallWithMisalignedStack(reinterpret_cast<const void*>(record->event_entry), event_arguments, 2,
                                misalignment);
        // The event and process entries take the object, whereas the dispatcher takes the record.
        const uint32_t process[] = {reinterpret_cast<uint32_t>(record->object)};
        CallWithMisalignedStack(reinterpret_cast<const void*>(record->process_entry), process, 1, misalignment);
    }
    // Read before the close below, which destroys the module. Four rounds give four status events
    // and four blocks.
    EXPECT_EQ(module->SampleRate(), 32000.0f);
    EXPECT_EQ(module->seen.size(), 4u);
    EXPECT_EQ(module->blocks, 4);
    const uint32_t close[] = {reinterpret_cast<uint32_t>(record), 1, 0, 0, 0, 0};
    EXPECT_EQ(CallWithMisalignedStack(reinterpret_cast<const void*>(record->dispatch_entry), close, 6, 4), 1u);
}

}  // namespace
