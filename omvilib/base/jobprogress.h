#pragma once

#include <atomic>

// What a long job on a worker thread and the thread that waits for it tell each other: how far the job has come
// (in stages, each a part of the whole) and whether it should stop. Any thread.
class JobProgress {
public:
    // The job goes on in the part [begin, end] of the whole (fractions); reports are scaled into it. Worker thread.
    void setStage(double begin, double end);
    // The fraction of the current stage that is done. Worker thread.
    void report(double fraction);
    // Of the whole, 0 to 100.
    int percent() const { return done.load(); }

    void cancel() { stop = true; }
    bool cancelled() const { return stop.load(); }

private:
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    double stageBegin = 0, stageEnd = 1;
};
