/*
 * Stores progress as a whole percent: a stage fraction of 0.5 in [0.2, 0.6] gives 0.4, so 40.
 */
#include "omvilib/base/jobprogress.h"

#include <algorithm>
#include <cmath>

void JobProgress::setStage(double begin, double end) {
    stageBegin = begin;
    stageEnd = end;
    report(0);
}

void JobProgress::report(double fraction) {
    const double whole = stageBegin + std::clamp(fraction, 0.0, 1.0) * (stageEnd - stageBegin);
    done = static_cast<int>(std::floor(std::clamp(whole, 0.0, 1.0) * 100));
}
