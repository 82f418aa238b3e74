#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "omvilib/base/jobprogress.h"

// Work run on a thread of its own while the GUI thread goes on and asks, now and then, whether it is done. The work
// reports to the job's progress and checks it for a cancel where it can stop early. What the work makes it leaves
// in its owner's place, to be read once done() has answered true.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<void(JobProgress&)> work);
    // Cancels the work and waits until it has stopped: at its next check, or at its end where it has none.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Asks the work to stop early; it still ends on its own thread.
    void cancel() { progress.cancel(); }
    // 0 to 100, as the work last reported.
    int percent() const { return progress.percent(); }
    bool done() const;
    // Waits up to seconds for the work to end; whether it has.
    bool waitUntilDone(double seconds) const;

private:
    JobProgress progress;
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool finished = false;
    std::thread thread;  // last: started once the rest is ready
};
