#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "omvilib/decoding/decodepool.h"

// Decoding helpers of the tests' own making, and a pool of them installed for the imports to use.

// A helper made of a shell script; the limits' arguments follow as "$@".
std::vector<std::string> scriptHelper(const std::string& script);

// A helper that reads `file` in `parts` equal parts, each only once the test lets it (a line written to its gate, a
// FIFO), and then, let once more, decodes as the real helper does: what a job tells of the helper's reading can be
// seen step by step.
class GatedHelper {
public:
    // Makes the gate in dir.
    GatedHelper(const std::string& dir, const std::string& file, int parts);

    std::vector<std::string> command() const { return scriptHelper(script); }
    // Limits whose time in all leaves the test time to hold the helper at its gates.
    static DecodeLimits limits();
    // Lets the helper take its next step, once it has taken the one before; false when it has not come to the gate
    // within seconds.
    bool open(double seconds);
    // Lets the helper read its parts one by one, and after each waits until what shown() reads has risen; the first
    // part that did not raise it (or whose gate the helper did not reach), 0 when each did. The last gate, before
    // the decoding, stays shut.
    int openEachPartWatching(const std::function<int()>& shown, double seconds);

private:
    std::string gate, taken, script;
    int parts;
    int opened = 0;
};

// Sends the process's decodes to a pool of one helper of that command while it lives, then back to this process.
class ScopedDecodePool {
public:
    explicit ScopedDecodePool(std::vector<std::string> command, const DecodeLimits& limits = DecodeLimits());
    ~ScopedDecodePool();
    ScopedDecodePool(const ScopedDecodePool&) = delete;
    ScopedDecodePool& operator=(const ScopedDecodePool&) = delete;
};
