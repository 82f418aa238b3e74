#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "omvilib/decoding/decodeprotocol.h"

// What one decoding helper may take for one file. The helper sets the limits of its own process (address space
// where the build allows it, processor time, no files written, no network); the pool watches its resident memory,
// its output and the time it takes, and kills it when it passes them.
struct DecodeLimits {
    static constexpr int64_t megabyte = int64_t{1} << 20;

    int64_t memoryBytes = 1024 * megabyte;
    int cpuSeconds = 20;
    double wallSeconds = 30;
    // What its plug-ins may write to standard output and error (kept out of the viewer's log).
    int64_t outputBytes = 1 * megabyte;
    // The memory it shares with the viewer for the pixels of one reply: a tile's largest texture and then some.
    // Pixels that do not fit cross the reply pipe.
    int64_t sharedPixelBytes = 8 * megabyte;
};

class HelperProcess;
class JobProgress;

// What a job that waits for one file asks of the pool: to be told how far the helper has read (as a share of
// expectedBytes, the bytes the file's reader is expected to read), and that a cancel of the job stops the file at
// once, by stopping its helper.
struct DecodeWatch {
    JobProgress* progress = nullptr;
    int64_t expectedBytes = 0;
};

// A few long-lived helper processes that decode files from outside for the loader threads, so that a file costs
// no process start. A helper that failed (it crashed, passed a limit, answered what no request allows) is killed
// and started again for the next file. Safe from any thread.
class DecodePool {
public:
    // One for each of a storage's loader threads (LoadWorkers::count), which decode files in parallel: fewer would
    // leave a thread waiting for a helper where it decoded in its own process before.
    static constexpr size_t defaultHelpers = 4;

    // command: the helper program and its leading arguments; the limits' own arguments follow them.
    DecodePool(std::vector<std::string> command, size_t helpers, const DecodeLimits& limits = DecodeLimits());
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // The helper's reply, or one whose error says why there is none (stopped when the watching job was cancelled).
    // Any thread; waits for a free helper.
    DecodeReply decode(const DecodeRequest& request, const DecodeWatch& watch = DecodeWatch());

    // Helper processes started so far, replacements included.
    int startedHelpers() const;

private:
    // A free helper; null when the watching job was cancelled meanwhile.
    std::unique_ptr<HelperProcess> acquire(const DecodeWatch& watch);
    void release(std::unique_ptr<HelperProcess> helper);
    DecodeReply exchange(HelperProcess& helper, const DecodeRequest& request, const DecodeWatch& watch);

    const std::vector<std::string> command;
    const size_t helpers;
    const DecodeLimits limits;
    mutable std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<HelperProcess>> idle;
    size_t created = 0;
    int started = 0;
};
