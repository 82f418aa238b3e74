#pragma once

#include <mutex>
#include <string>

// A failure that repeats for one cause (every tile of a pass, every request while a server is down) is worth one
// Warning: the first is logged, the repeats are counted, until the cause changes or a success ends the run of
// failures. Any thread.
class RepeatedWarning {
public:
    // True when the caller should log: the cause differs from the one last logged, or a success came since.
    bool shouldLog(const std::string& cause);
    // A success ends the run of failures; the number of failures that were not logged in it.
    unsigned succeeded();

private:
    std::mutex mutex;
    std::string lastCause;
    bool failing = false;
    unsigned unlogged = 0;
};
