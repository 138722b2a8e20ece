// The editor record and its dispatcher (SEGUI_base), driven as a host
// drives them, through a test editor object that logs every hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "SEGUI_base.h"

using namespace hostlib; using namespace test_support; 

namespace {

// Calls through the entry stored in the record, as a host does, so a wrong entry in the record
// fails these tests too.
inline int32_t GuiDispatch(SEGuiStruct* record, int32_t opcode, int32_t index = 0, int32_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f) {
    return record->dispatch_entry(record, opcode, index, value, ptr, opt);
}

// Addresses are logged in decimal: 0x40 appears as "64".
std::string Text(const void* ptr) { return std::to_string(reinterpret_cast<uintptr_t>(ptr)); }

// Turns each hook call into one line of text. The log belongs to the caller and is held by
// reference, so the "destroyed" line can still be read once the object is gone.
class RecordingGui : public SEGUI_base {
public:
    RecordingGui(RecordingHost& host, std::vector<std::string>& log)
        : SEGUI_base(&RecordingHost::Callback, host.HostValue()), log_(log) {}
    ~RecordingGui() override { log_.push_back("destroyed"); }

    void Open(bool flag) override { log_.push_back(std::string("Open ") + (flag ? "true" : "false")); }
    void Close() override { log_.push_back("Close"); }
    void OnGuiRequest2(int32_t index, void* ptr) override { log_.push_back("2 " + std::to_string(index) + " " + Text(ptr)); }
    void OnGuiRequest3(void* ptr, float opt, SEIntPair& pair) override { Pair("3", ptr, opt, pair); }
    void OnGuiRequest4(void* ptr, float opt, SEIntPair& pair) override { Pair("4", ptr, opt, pair); }
    void OnGuiRequest5(void* ptr, float opt, SEIntPair& pair) override { Pair("5", ptr, opt, pair); }
    void OnGuiRequest6(int32_t value, int32_t index, void* ptr) override {
        log_.push_back("6 " + std::to_string(value) + " " + std::to_string(index) + " " + Text(ptr));
    }
    void OnGuiRequest7(SEGuiPinHandle& handle) override {
        // Logs "this" only when the handle names this very editor, which shows that the dispatcher
        // filled in the module as well as the pin index.
        log_.push_back("7 " + std::to_string(handle.pin_index) + (handle.module == this ? " this" : " other"));
    }
    void OnGuiRequest8(void* ptr) override { log_.push_back("8 " + Text(ptr)); }
    void OnGuiRequest9(void* ptr) override { log_.push_back("9 " + Text(ptr)); }
    bool OnGuiRequest10() override {
        log_.push_back("10");
        return answer10;
    }
    void OnGuiRequest11(int32_t index) override { log_.push_back("11 " + std::to_string(index)); }
    void OnGuiRequest12(int32_t index) override { log_.push_back("12 " + std::to_string(index)); }

    bool answer10 = false;

private:
    // The float is logged as its bits, since decimal text would round it to six places.
    void Pair(const char* name, void* ptr, float opt, SEIntPair& pair) {
        log_.push_back(std::string(name) + " " + Text(ptr) + " " + std::to_string(FloatBits(opt)) + " " +
                       std::to_string(pair.index) + " " + std::to_string(pair.value));
    }
    std::vector<std::string>& log_;
};

// The log is declared before the editor that keeps a reference to it. TearDown ends the editor by
// opcode 1 while the log still exists, so its last lines have somewhere to go.
class GuiFrameTest : public ::testing::Test {
protected:
    RecordingHost host;
    std::vector<std::string> log;
    RecordingGui* gui = new RecordingGui(host, log);
    SEGuiStruct* record = gui->Record();
    bool closed = false;
    void TearDown() override {
        if (!closed) {
            GuiDispatch(record, 1);
        }
    }
};

TEST_F(GuiFrameTest, FreshRecordReadsAsTheHostExpects) {
    uint32_t words[10];
    std::memcpy(words, record, sizeof words);
    EXPECT_EQ(words[0], 0x5345504Du);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(record->dispatch_entry, &SEGUI_base::DispatchEntry);
    EXPECT_EQ(record->host_value, host.HostValue());
    // The record holds the address of the SEGUI_base part, hence the cast to the base before the
    // cast to void*; the two addresses need not agree for every derived class.
    EXPECT_EQ(record->object, static_cast<void*>(static_cast<SEGUI_base*>(gui)));
    for (int word = 5; word < 10; ++word) {
        EXPECT_EQ(words[word], 0u);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(GuiFrameTest, EachRequestReachesItsHookWithItsArguments) {
    // Pointer 64, index 7 and value 9 are all different, so swapped arguments would show in the
    // log. The bits of -1.5f are 0xBFC00000, so request 3 logs "3 64 3217031168 7 9".
    void* const p = reinterpret_cast<void*>(0x40);
    const float opt = -1.5f;
    // Open receives true for index 1 alone; 2 and -1 count as false. Opcode 1 is left out because
    // it would destroy the fixture's editor, and 10 because its answer is not always 0.
    const struct {
        int32_t opcode;
        int32_t index;
        std::string logged;
    } cases[] = {
        {0, 1, "Open true"},
        {0, 0, "Open false"},
        {0, 2, "Open false"},
        {0, -1, "Open false"},
        {2, 7, "2 7 64"},
        {3, 7, "3 64 " + std::to_string(FloatBits(opt)) + " 7 9"},
        {4, 7, "4 64 " + std::to_string(FloatBits(opt)) + " 7 9"},
        {5, 7, "5 64 " + std::to_string(FloatBits(opt)) + " 7 9"},
        {6, 7, "6 9 7 64"},
        {7, 2, "7 2 this"},
        {8, 7, "8 64"},
        {9, 7, "9 64"},
        {11, 7, "11 7"},
        {12, 7, "12 7"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(GuiDispatch(record, c.opcode, c.index, 9, p, opt), 0) << "opcode " << c.opcode;
        EXPECT_EQ(log, std::vector<std::string>{c.logged}) << "opcode " << c.opcode;
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(GuiFrameTest, Request10AnswersTheHooksBoolAsZeroOrOne) {
    EXPECT_EQ(GuiDispatch(record, 10), 0);
    gui->answer10 = true;
    EXPECT_EQ(GuiDispatch(record, 10), 1);
}

// Negative opcodes are covered too, so an upper bound alone on a signed opcode would not pass.
TEST_F(GuiFrameTest, OpcodesAbove12AnswerZeroAndCallNothing) {
    for (int32_t opcode : {13, 100, -1, INT32_MIN}) {
        EXPECT_EQ(GuiDispatch(record, opcode, 1, 1), 0);
    }
    EXPECT_TRUE(log.empty());
}

// A static operator delete gets only the memory, and the object's own log reference has ended by
// then, so the log is reached through this pointer. It must be set before a ReleasedGui is
// deleted.
std::vector<std::string>* released_log = nullptr;

class ReleasedGui : public RecordingGui {
public:
    using RecordingGui::RecordingGui;
    static void operator delete(void* memory) {
        released_log->push_back("released");
        ::operator delete(memory);
    }
};

TEST_F(GuiFrameTest, CloseRunsBeforeTheDestructorAndTheReleaseAndAnswersOne) {
    released_log = &log;
    // A second editor writing to the fixture's log. The fixture's own editor adds nothing until
    // TearDown, so the three lines expected below all come from this one.
    SEGuiStruct* ending = (new ReleasedGui(host, log))->Record();
    EXPECT_EQ(GuiDispatch(ending, 1), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"Close", "destroyed", "released"}));
}

TEST_F(GuiFrameTest, AskHostPassesTheRecordAndReturnsTheAnswer) {
    host.on_call = [](const HostCall&) {};
    // Each argument has a different value, so one passed in the wrong place is caught. 0.5 is
    // exact in binary and can be compared directly.
    const int32_t answer = gui->AskHost(5, 6, 7, reinterpret_cast<void*>(8), 0.5f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].record, record);
    EXPECT_EQ(host.calls[0].opcode, 5);
    EXPECT_EQ(host.calls[0].index, 6);
    EXPECT_EQ(host.calls[0].value, 7);
    EXPECT_EQ(host.calls[0].ptr, reinterpret_cast<void*>(8));
    EXPECT_EQ(host.calls[0].opt, 0.5f);
    EXPECT_EQ(answer, 0);
}

}  // namespace
