#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// Remembers the names whose fetch failed, so that a failing file is not asked for again at every pass over the
// tiles: after its n-th failure in a row a name waits firstDelay * 2^(n-1), at most maxDelay, before it may be tried
// again. A success forgets the name. Safe from any thread.
class FailureBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds firstDelay{10};
    static constexpr std::chrono::seconds maxDelay{600};
    // Beyond this many remembered names, those whose wait has ended are forgotten; a failure past it is not
    // remembered.
    static constexpr size_t maxNames = 65536;

    explicit FailureBackoff(std::function<Clock::time_point()> now = Clock::now);

    // Whether the name is not waiting.
    bool mayTry(const std::string& name);
    void failed(const std::string& name);
    void succeeded(const std::string& name);

private:
    struct Failures {
        int count = 0;
        Clock::time_point retryAt;
    };
    void forgetEnded(Clock::time_point now);

    std::function<Clock::time_point()> now;
    std::mutex mutex;
    std::unordered_map<std::string, Failures> names;
};
