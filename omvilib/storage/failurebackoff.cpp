/*
 * Keeps failed names in one map behind a mutex: failed doubles a name's wait with each failure in
 * a row, mayTry compares the injected clock with its retry time, and succeeded erases the name.
 */
#include "omvilib/storage/failurebackoff.h"

#include <algorithm>

namespace {

constexpr int doublingsToMax = 6;  // 10 s * 2^6 > 600 s

}  // namespace

FailureBackoff::FailureBackoff(std::function<Clock::time_point()> now) : now(std::move(now)) {}

bool FailureBackoff::mayTry(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = names.find(name);
    return found == names.end() || now() >= found->second.retryAt;
}

void FailureBackoff::failed(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point time = now();
    if (names.size() >= maxNames && names.find(name) == names.end()) {
        forgetEnded(time);
        if (names.size() >= maxNames) return;
    }
    Failures& failures = names[name];
    // The exponent counts the failures before this one and is capped so the shift stays small: the
    // first failure waits 10 s, the fourth 80 s, and the seventh and later 640 s, cut to 600 s.
    const int doublings = std::min(failures.count, doublingsToMax);
    ++failures.count;
    const auto delay = std::min<Clock::duration>(firstDelay * (1 << doublings), maxDelay);
    failures.retryAt = time + delay;
}

void FailureBackoff::succeeded(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    names.erase(name);
}

void FailureBackoff::forgetEnded(Clock::time_point time) {
    for (auto it = names.begin(); it != names.end();) {
        it = time >= it->second.retryAt ? names.erase(it) : std::next(it);
    }
}
