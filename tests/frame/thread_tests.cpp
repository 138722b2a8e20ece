// The kit's threads, locks, conditions, signals and thread-local slots
// (SEThread.h): what they promise, failing softly included.
#include "SEThread.h"

#include <gtest/gtest.h>

#include <vector>



namespace {

// Runs the kit's thread, lock, condition, signal and thread-local classes on real Windows threads,
// and checks that what cannot be made or done is answered with false or null. Work is handed to a
// thread as the address of a local struct, so each test joins the thread before that struct goes
// out of scope. Results are read after the join, or under the lock that guards them.
TEST(KitThread, RunsTheRoutineAndJoins) {
    struct Work {
        int runs = 0;
        DWORD thread = 0;
        void Run() {
            ++runs;
            thread = GetCurrentThreadId();
        }
    } work;
    SEThread thread;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((thread.Start<Work, &Work::Run>(&work)));
    EXPECT_TRUE(thread.Started());
    // Refused until Join, even if the routine has already returned.
    EXPECT_FALSE(thread.Start([](void*) {}, nullptr)) << "a second thread started on one SEThread";
    thread.Join();
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(work.runs, 1);
    EXPECT_NE(work.thread, GetCurrentThreadId());
    thread.Join();  // nothing to join: does nothing
}

TEST(KitThread, AThreadThatCannotBeMadeIsAnAnswer) {
    // A stack reservation the 32-bit address space cannot hold.
    SEThread thread;
    int runs = 0;
    EXPECT_FALSE(thread.Start([](void* runs) { ++*static_cast<int*>(runs); }, &runs, 0x7FF00000u));
    EXPECT_FALSE(thread.Started());
    thread.Join();
    EXPECT_EQ(runs, 0);
    // A missing routine is refused at the start, not called on a new thread.
    EXPECT_FALSE(thread.Start(nullptr, nullptr));
}

TEST(KitThread, ALockAndAConditionHandAValueOver) {
    struct Channel {
        SELock lock;
        SECondition changed;
        int value = 0;
        bool ready = false;
        void Produce() {
            const SELockGuard hold(lock);
            value = 42;
            ready = true;
            changed.WakeAll();
        }
    } channel;
    SEThread producer;
    {
        // Held from before the start until Wait lets go of it, so the producer cannot set ready
        // and wake between the check and the wait; that wake would be lost.
        const SELockGuard hold(channel.lock);
        ASSERT_TRUE((producer.Start<Channel, &Channel::Produce>(&channel)));
        // A condition may wake without cause, so ready decides, not the return from Wait.
        while (!channel.ready) {
            channel.changed.Wait(channel.lock);
        }
        EXPECT_EQ(channel.value, 42);
        EXPECT_FALSE(channel.changed.WaitFor(channel.lock, 1)) << "a wait nobody ends answers false";
    }
    producer.Join();
    // Both guards are gone by now, so the first try succeeds; the second, on the same thread, must
    // fail, and one Unlock is enough.
    EXPECT_TRUE(channel.lock.TryLock());
    EXPECT_FALSE(channel.lock.TryLock()) << "the lock is not recursive";
    channel.lock.Unlock();
}

TEST(KitThread, ASignalWakesOneWaitAndResets) {
    SESignal unmade;
    EXPECT_FALSE(unmade.Wait(0));
    unmade.Set();  // does nothing before Create
    SESignal signal;
    ASSERT_TRUE(signal.Create());
    EXPECT_FALSE(signal.Wait(0));
    signal.Set();
    // A wait of 0 only polls: the first takes the Set, the next finds nothing.
    EXPECT_TRUE(signal.Wait(0));
    EXPECT_FALSE(signal.Wait(0)) << "the signal did not reset when its waiter woke";
}

// Create again (a module that opens twice, say) keeps the one event: a Set
// before it is still there after it, and no second event is made and lost.
TEST(KitThread, ASignalCreatedAgainKeepsItsEvent) {
    SESignal signal;
    ASSERT_TRUE(signal.Create());
    signal.Set();
    ASSERT_TRUE(signal.Create());
    EXPECT_TRUE(signal.Wait(0)) << "the Set before the second Create was lost: a new event replaced the first";
    EXPECT_FALSE(signal.Wait(0));
}

TEST(KitThreadLocal, EachThreadHasItsOwnPointer) {
    SEThreadLocal<int> local;
    ASSERT_TRUE(local.Valid());
    int mine = 1;
    EXPECT_EQ(local.Get(), nullptr);
    ASSERT_TRUE(local.Set(&mine));
    struct Other {
        SEThreadLocal<int>* local;
        int theirs = 2;
        // Starts as something other than null, so that null afterwards proves Run stored what Get
        // answered.
        int* seen_before = reinterpret_cast<int*>(1);
        int* seen_after = nullptr;
        void Run() {
            seen_before = local->Get();
            local->Set(&theirs);
            seen_after = local->Get();
        }
    } other{&local};
    SEThread thread;
    ASSERT_TRUE((thread.Start<Other, &Other::Run>(&other)));
    thread.Join();
    EXPECT_EQ(other.seen_before, nullptr);
    EXPECT_EQ(other.seen_after, &other.theirs);
    EXPECT_EQ(local.Get(), &mine);
}

TEST(KitThreadLocal, NoSlotLeftIsAnAnswer) {
    std::vector<DWORD> taken;
    // Uses up the slots of the whole process, which is why they are all freed again below.
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES && taken.size() < 4096;) {
        taken.push_back(slot);
    }
    {
        SEThreadLocal<int> local;
        int value = 3;
        EXPECT_FALSE(local.Valid());
        EXPECT_FALSE(local.Set(&value));
        EXPECT_EQ(local.Get(), nullptr);
    }
    for (DWORD slot : taken) {
        TlsFree(slot);
    }
    // And one destroyed gives its slot back.
    DWORD next;
    {
        SEThreadLocal<int> local;
        ASSERT_TRUE(local.Valid());
        // Relies on TlsAlloc giving the lowest free index: if local holds 5, next is 6, and once
        // local is destroyed again must be 5.
        next = TlsAlloc();
        TlsFree(next);
    }
    const DWORD again = TlsAlloc();
    TlsFree(again);
    EXPECT_LT(again, next) << "the slot was not given back";
}

}  // namespace
