/*
 * Runs each job's work on its own thread and reports its end through a State held by both the job
 * and the thread, guarded by a mutex and a condition variable.
 */
#include "backgroundjob.h"

#include <algorithm>
#include <chrono>

BackgroundJob::BackgroundJob(std::function<void(JobProgress&)> work)
    : state(std::make_shared<State>()), thread([state = state, work = std::move(work)]() {
          work(state->progress);
          std::lock_guard<std::mutex> lock(state->mutex);
          // Set under the mutex before notifying, so a waiter's predicate cannot miss the end.
          state->finished = true;
          state->ended.notify_all();
      }) {}

BackgroundJob::~BackgroundJob() {
    cancel();
    if (thread.joinable()) thread.join();
}

bool BackgroundJob::done() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->finished;
}

bool BackgroundJob::waitUntilDone(double seconds) const {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->ended.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return state->finished; });
}

void BackgroundJob::letGo() {
    if (thread.joinable()) thread.detach();
}

void stopJobsWithin(const std::vector<BackgroundJob*>& jobs, double seconds) {
    for (BackgroundJob* job : jobs) job->cancel();
    // One deadline covers all jobs, so the whole wait is at most seconds; once past it, left is
    // clamped to 0 and the rest are checked without waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (BackgroundJob* job : jobs) {
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (!job->waitUntilDone(std::max(left.count(), 0.0))) job->letGo();
    }
}
