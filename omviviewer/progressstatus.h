#pragma once

#include <chrono>

// When a running job's progress is shown again in the status line: when its percentage changed, and before the
// status line's text fades while it stays the same (a file whose reader tells no progress). GUI thread.
class ProgressStatus {
public:
    // Shorter than the time a status text stays.
    static constexpr std::chrono::seconds repeatAfter{2};

    // Whether to show percent now; if so, it counts as shown.
    bool due(int percent);

private:
    int shownPercent = -1;
    std::chrono::steady_clock::time_point shownAt;
};
