/*
 * Polls the condition every 5 ms until it holds or the deadline passes; it is tried before the
 * clock is read, so zero seconds still asks once.
 */
#include "support/wait_until.h"

#include <chrono>
#include <thread>

namespace {

constexpr std::chrono::milliseconds askAgainAfter{5};

}  // namespace

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(askAgainAfter);
    }
    return true;
}
