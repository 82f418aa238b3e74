#include "omvilib/storage/failurebackoff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = FailureBackoff::Clock;

// A clock the test moves.
struct TestClock {
    Clock::time_point time{};
    FailureBackoff backoff{[this] { return time; }};
};

}  // namespace

// Each failure in a row doubles the wait, up to ten minutes; other names are not held back.
TEST(FailureBackoff, WaitGrowsWithEachFailureInARow) {
    TestClock c;
    const int waits[] = {10, 20, 40, 80, 160, 320, 600, 600};
    for (const int wait : waits) {
        c.backoff.failed("t.jpg");
        c.time += std::chrono::seconds(wait) - std::chrono::milliseconds(1);
        EXPECT_FALSE(c.backoff.mayTry("t.jpg")) << wait;
        EXPECT_TRUE(c.backoff.mayTry("other.jpg")) << wait;
        c.time += std::chrono::milliseconds(1);
        EXPECT_TRUE(c.backoff.mayTry("t.jpg")) << wait;
    }
}

TEST(FailureBackoff, SuccessForgetsTheFailures) {
    TestClock c;
    for (int i = 0; i < 4; ++i) c.backoff.failed("t.jpg");
    c.backoff.succeeded("t.jpg");
    EXPECT_TRUE(c.backoff.mayTry("t.jpg"));
    c.backoff.failed("t.jpg");
    c.time += FailureBackoff::firstDelay;
    EXPECT_TRUE(c.backoff.mayTry("t.jpg"));
}

// However many names fail, the memory stays bounded: names whose wait has ended make room for new ones, and a
// failure beyond the bound is not remembered.
TEST(FailureBackoff, RemembersABoundedNumberOfNames) {
    TestClock c;
    for (size_t i = 0; i < FailureBackoff::maxNames; ++i) c.backoff.failed("n" + std::to_string(i));
    c.backoff.failed("beyond");
    EXPECT_TRUE(c.backoff.mayTry("beyond"));
    EXPECT_FALSE(c.backoff.mayTry("n0"));
    c.time += FailureBackoff::firstDelay;
    c.backoff.failed("later");
    EXPECT_FALSE(c.backoff.mayTry("later"));
}
