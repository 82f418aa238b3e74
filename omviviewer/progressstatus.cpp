/*
 * Decides by percentage change or elapsed steady time whether progress is shown again.
 */
#include "progressstatus.h"

bool ProgressStatus::due(int percent) {
    const auto now = std::chrono::steady_clock::now();
    if (percent == shownPercent && now - shownAt < repeatAfter) return false;
    shownPercent = percent;
    shownAt = now;
    return true;
}
