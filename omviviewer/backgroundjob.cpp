#include "backgroundjob.h"

#include <chrono>

BackgroundJob::BackgroundJob(std::function<void(JobProgress&)> work)
    : thread([this, work = std::move(work)]() {
          work(progress);
          std::lock_guard<std::mutex> lock(mutex);
          finished = true;
          ended.notify_all();
      }) {}

BackgroundJob::~BackgroundJob() {
    progress.cancel();
    thread.join();
}

bool BackgroundJob::done() const {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

bool BackgroundJob::waitUntilDone(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex);
    return ended.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished; });
}
