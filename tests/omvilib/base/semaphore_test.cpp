/*
 * Checks Semaphore's counting: post returns 0 and adds one, wait returns 0 after taking one, and
 * trywait returns -1 when nothing is left, including with several threads.
 */
#include "omvilib/base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Semaphore, TrywaitOnFreshSemaphoreFails) {
    Semaphore s;
    // A new semaphore starts with nothing to take.
    EXPECT_EQ(s.trywait(), -1);
}

TEST(Semaphore, PostsAreConsumedOneEach) {
    Semaphore s;
    EXPECT_EQ(s.post(), 0);
    EXPECT_EQ(s.post(), 0);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.trywait(), -1);
}

// started shows only that the waiter is running, so woke being false is checked right away, and
// the join proves that post released it.
TEST(Semaphore, WaitBlocksUntilTheNextPost) {
    Semaphore s, started;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        started.post();
        s.wait();
        woke = true;
    });
    started.wait();
    EXPECT_FALSE(woke);
    s.post();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Semaphore, ManyThreadsConsumeExactlyThePosts) {
    Semaphore s;
    constexpr int threads = 4, perThread = 1000;
    std::atomic<int> consumed{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < threads; ++i) {
        consumers.emplace_back([&] {
            for (int j = 0; j < perThread; ++j) {
                s.wait();
                ++consumed;
            }
        });
    }
    // 4000 posts for 4000 waits: every post is taken exactly once, and none is left for trywait.
    for (int i = 0; i < threads * perThread; ++i) s.post();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(consumed, threads * perThread);
    EXPECT_EQ(s.trywait(), -1);
}
