// The sequencer's editor object (the frame's editor record and dispatcher
// are tested in tests/frame/gui_frame_tests.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GuiModule.h"
#include "RecordingHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

// Works the editor object through its record's dispatcher and watches what it sends to the host
// callback. Opcode 0 opens it and makes a register call with index 1; opcode 1 destroys it and
// makes one with index 0. Objects made with new are therefore not deleted here: a test sends
// opcode 1 once, as its last use of the record.
inline int32_t GuiDispatch(SEGuiStruct* record, int32_t opcode, int32_t index = 0, int32_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f) {
    return record->dispatch_entry(record, opcode, index, value, ptr, opt);
}

int32_t SE_CDECL AnswerMinusSeven(void*, int32_t, int32_t, int32_t, void*, float) { return -7; }

TEST(GuiAskHost, ReturnsTheHostsAnswerUnchanged) {
    GuiModule* gui = new GuiModule(&AnswerMinusSeven, nullptr);
    EXPECT_EQ(gui->AskHost(22, 1, 0, nullptr, 0.0f), -7);
    // The host answers -7 to the withdrawal too, yet closing still answers 1.
    EXPECT_EQ(GuiDispatch(gui->Record(), 1), 1);
}

TEST(GuiAskHostDeath, WithoutACallbackIsAContractViolation) {
    // The statement runs in a child process that dies inside AskHost, so the object can live on
    // the stack here.
    EXPECT_DEATH(
        {
            GuiModule gui(nullptr, nullptr);
            gui.AskHost(22, 1, 0, nullptr, 0.0f);
        },
        AssertionReport("seaudioMaster", "SEGUI_base", 134));
}

class GuiModuleTest : public ::testing::Test {
protected:
    RecordingHost host;
    // Must stay declared after host: members are initialised in declaration order, and this
    // initialiser uses host.
    SEGuiStruct* record = (new GuiModule(&RecordingHost::Callback, host.HostValue()))->Record();

    // Checks that each recorded call is a plain register call for this record, then returns just
    // the indexes in call order.
    std::vector<int32_t> RegisterIndexes() const {
        std::vector<int32_t> indexes;
        for (const HostCall& call : host.calls) {
            EXPECT_EQ(call.opcode, HOST_GUI_REGISTER);
            EXPECT_EQ(call.record, record);
            EXPECT_EQ(call.value, 0);
            EXPECT_EQ(call.ptr, nullptr);
            EXPECT_EQ(call.opt, 0.0f);
            indexes.push_back(call.index);
        }
        return indexes;
    }
};

TEST_F(GuiModuleTest, RegistersOnEveryOpenAndWithdrawsOnceWhenDestroyed) {
    EXPECT_EQ(GuiDispatch(record, 0, 1), 0);
    EXPECT_EQ(GuiDispatch(record, 0, 0), 0) << "the flag changes nothing";
    EXPECT_EQ(RegisterIndexes(), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(GuiDispatch(record, 1), 1);
    EXPECT_EQ(RegisterIndexes(), (std::vector<int32_t>{1, 1, 0}));
}

TEST_F(GuiModuleTest, ClosedWithoutOpeningOnlyWithdraws) {
    EXPECT_EQ(GuiDispatch(record, 1), 1);
    EXPECT_EQ(RegisterIndexes(), std::vector<int32_t>{0});
}

TEST_F(GuiModuleTest, OtherRequestsAnswerZeroAndTellTheHostNothing) {
    int32_t pair_target = 0;
    for (int32_t opcode = 2; opcode <= 12; ++opcode) {
        EXPECT_EQ(GuiDispatch(record, opcode, 3, 4, &pair_target, 1.0f), 0) << "opcode " << opcode;
    }
    // Checked before opcode 1, which would add the withdrawal to the recorded calls.
    EXPECT_TRUE(host.calls.empty());
    GuiDispatch(record, 1);
}

}  // namespace
