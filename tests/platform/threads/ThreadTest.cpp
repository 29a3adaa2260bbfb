/*
 * Checks a thread wrapper through a worker that counts units of work between stop-aware waits:
 * stopping an object that never started, stopping before and during a wait, and that an object
 * starts only once. Each test starts the thread, requests a stop, then waits for exit. The
 * destructor repeats the stop and the wait, so a failed ASSERT still ends the worker.
 */
#include "platform/threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A worker that waits `period` between units of work and counts them.
class CountingThread : public CThread {
public:
    explicit CountingThread(int period) : period_(period) {}
    // The destructor stops and joins here, so a test that returns early still ends the worker
    // before period_ and units go away.
    ~CountingThread() override {
        RequestStop();
        WaitForExit(5000);
    }
    std::atomic<int> units{0};

protected:
    // StopRequested(period_) waits up to the period and returns true once a stop is requested. A
    // unit is counted each time a wait ends without a stop.
    int32_t Run() override {
        while (!StopRequested(period_)) ++units;
        return 42;  // the thread's own exit code does not depend on it
    }

private:
    int period_;
};

TEST(Thread, NeverStartedDoesNothing) {
    CountingThread thread(10);
    EXPECT_EQ(thread.RequestStop(), 0);
    EXPECT_EQ(thread.WaitForExit(1000), WAIT_FAILED);
    EXPECT_EQ(thread.threadId, 0u);
}

TEST(Thread, StopBeforeTheFirstWaitEndsWithoutWork) {
    // A 60000 ms period cannot run out during the test. So units stays 0 only if the stop ends the
    // very first wait.
    CountingThread thread(60000);
    ASSERT_EQ(thread.Start(THREAD_PRIORITY_NORMAL), 1);
    EXPECT_NE(thread.RequestStop(), 0);
    EXPECT_EQ(thread.WaitForExit(5000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.units, 0);
}

TEST(Thread, StopDuringALongWaitEndsItAtOnce) {
    CountingThread thread(30000);
    ASSERT_EQ(thread.Start(THREAD_PRIORITY_NORMAL), 1);
    // A timeout after 100 ms shows the worker is inside its 30000 ms wait before the stop is
    // requested. The 2 s bound then shows that the stop cut the wait short.
    EXPECT_EQ(thread.WaitForExit(100), WAIT_TIMEOUT);
    auto before = Clock::now();
    thread.RequestStop();
    EXPECT_EQ(thread.WaitForExit(30000), WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
}

TEST(Thread, WorksUntilStopped) {
    CountingThread thread(1);
    ASSERT_EQ(thread.Start(THREAD_PRIORITY_NORMAL), 1);
    // Polls through 5 ms exit waits, at most 1000 times (about 5 s), until three units are
    // counted.
    for (int i = 0; i < 1000 && thread.units < 3; ++i) thread.WaitForExit(5);
    EXPECT_GE(thread.units, 3);
    thread.RequestStop();
    EXPECT_EQ(thread.WaitForExit(5000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.Start(THREAD_PRIORITY_NORMAL), 0) << "an object starts once";
}

}  // namespace
