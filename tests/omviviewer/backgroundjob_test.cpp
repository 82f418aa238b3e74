#include "omviviewer/backgroundjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr double jobTimeout = 60;

}  // namespace

TEST(BackgroundJob, IsDoneOnceItsWorkHasEndedWithWhatItMade) {
    int made = 0;
    BackgroundJob job([&made](JobProgress& progress) {
        progress.setStage(0.5, 1);
        progress.report(0.5);
        made = 42;
    });
    ASSERT_TRUE(job.waitUntilDone(jobTimeout));
    EXPECT_TRUE(job.done());
    EXPECT_EQ(made, 42);
    EXPECT_EQ(job.percent(), 75);
}

// Closing the window destroys a job whose work would go on until cancelled: the work stops at its next check.
TEST(BackgroundJob, DestroyingItCancelsTheWork) {
    std::atomic<bool> started{false}, sawCancel{false};
    {
        BackgroundJob job([&](JobProgress& progress) {
            started = true;
            while (!progress.cancelled()) std::this_thread::yield();
            sawCancel = true;
        });
        EXPECT_FALSE(job.done());
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(sawCancel);
}

TEST(JobProgress, StagesScaleTheirReportsIntoTheWhole) {
    JobProgress progress;
    const struct {
        double begin, end, fraction;
        int percent;
    } cases[] = {{0, 0.3, 0.5, 15}, {0.3, 1, 0, 30}, {0.3, 1, 1, 100}, {0, 1, 2, 100}, {0, 1, -1, 0}};
    for (const auto& c : cases) {
        progress.setStage(c.begin, c.end);
        progress.report(c.fraction);
        EXPECT_EQ(progress.percent(), c.percent) << c.begin << " " << c.end << " " << c.fraction;
    }
}

// The window closes: the jobs are cancelled at once; one that stops at its check is waited for, one whose work
// cannot stop (it waits for what the test holds back) is let go, and its thread ends on its own after its job is
// gone, touching only what it owns.
TEST(BackgroundJob, ClosingWaitsForJobsThatStopAndLetsGoOfTheOthers) {
    auto holdBack = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = holdBack->get_future().share();
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> endedWith = ended->get_future();
    auto stopping = std::make_unique<BackgroundJob>([](JobProgress& progress) {
        while (!progress.cancelled()) std::this_thread::yield();
    });
    auto stuck = std::make_unique<BackgroundJob>([released, ended](JobProgress& progress) {
        released.wait();
        ended->set_value(progress.cancelled() ? 1 : 0);
    });
    stopJobsWithin({stopping.get(), stuck.get()}, 0.1);
    EXPECT_TRUE(stopping->done());
    EXPECT_FALSE(stuck->done());
    stopping.reset();
    stuck.reset();
    holdBack->set_value();
    ASSERT_EQ(endedWith.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(endedWith.get(), 1) << "the work saw its cancel";
}
