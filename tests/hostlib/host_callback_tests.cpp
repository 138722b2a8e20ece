// Which host answers a module's request: the one that adopted the record the
// request names, also when a new object gets the memory of a closed one
// (as with hosts on several threads, one making while another has closed).
#include <gtest/gtest.h>

#include <cstdint>

#include "HostCallback.h"

namespace {

using hostlib::HostCallback;

int32_t Clock(void* record) { return HostCallback::ForRecord(record, HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f); }

TEST(HostCallbackForRecord, AnswersByTheHostThatAdoptedTheRecord) {
    HostCallback first, second;
    first.sample_clock = 100;
    second.sample_clock = 200;
    int records[2];
    first.Adopt(&records[0], false);
    second.Adopt(&records[1], false);
    EXPECT_EQ(Clock(&records[0]), 100);
    EXPECT_EQ(Clock(&records[1]), 200);
    const uint32_t unknown = HostCallback::UnknownRecordRequests();
    int other;
    EXPECT_EQ(Clock(&other), 0);
    EXPECT_EQ(HostCallback::UnknownRecordRequests(), unknown + 1);
}

// A host keeps a closed object's record until it goes; the allocator hands
// the same address to an object of another host (on another thread, say),
// whose requests are then that host's, and stay so when the first host
// forgets or goes.
TEST(HostCallbackForRecord, AnswersAReusedRecordByItsNewHost) {
    int record;
    HostCallback newer;
    newer.sample_clock = 2;
    {
        HostCallback older;
        older.sample_clock = 1;
        older.Adopt(&record, false);
        EXPECT_EQ(Clock(&record), 1);
        newer.Adopt(&record, false);
        EXPECT_EQ(Clock(&record), 2);
        older.Forget(&record);
        EXPECT_EQ(Clock(&record), 2);
    }
    EXPECT_EQ(Clock(&record), 2);
    newer.Forget(&record);
    EXPECT_EQ(Clock(&record), 0);
}

}  // namespace
