#pragma once

#include <OpenThreads/Condition>
#include <OpenThreads/Mutex>

// A counting semaphore; every operation returns 0 on success and -1 on failure. Safe from any thread.
class Semaphore {
public:
    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks until the counter is non-zero, then decrements it.
    int wait();
    // Decrements a positive counter; -1 at once when it is zero.
    int trywait();
    // Increments the counter and wakes one waiter.
    int post();

private:
    OpenThreads::Mutex semMutex;
    OpenThreads::Condition condition;
    int counter = 0;
};
