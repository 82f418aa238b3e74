#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "omvilib/base/jobprogress.h"

// Work run on a thread of its own while the GUI thread goes on and asks, now and then, whether it is done. The work
// reports to the job's progress and checks it for a cancel where it can stop early. What the work makes it leaves
// in its owner's place, to be read once done() has answered true.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<void(JobProgress&)> work);
    // Cancels the work and waits until it has stopped: at its next check, or at its end where it has none; a job let
    // go is not waited for.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Asks the work to stop early; it still ends on its own thread.
    void cancel() { state->progress.cancel(); }
    // 0 to 100, as the work last reported.
    int percent() const { return state->progress.percent(); }
    bool done() const;
    // Waits up to seconds for the work to end; whether it has.
    bool waitUntilDone(double seconds) const;
    // Lets the work run on without an owner: its thread ends with the work or with the process. Only for work that
    // owns (or outlives the process with) everything it touches.
    void letGo();

private:
    // What the thread shares with the job, kept by the thread too once the job lets it go.
    struct State {
        JobProgress progress;
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        bool finished = false;
    };

    std::shared_ptr<State> state;
    std::thread thread;  // last: started once the rest is ready
};

// How long a closing window waits for its cancelled jobs, in seconds: with the toolkit's own end, the process ends
// well within two seconds of the close.
constexpr double closingJobSeconds = 0.5;

// Cancels every job at once, waits until they have all stopped or `seconds` have passed, and lets go of those still
// running, whose threads end with the process. What the window does as it closes, so that no import keeps it
// (work whose check comes late, or that has none) from closing at once. GUI thread.
void stopJobsWithin(const std::vector<BackgroundJob*>& jobs, double seconds);
